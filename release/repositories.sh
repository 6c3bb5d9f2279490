# The indexes and files of the repositories' tree that release/publish makes
# from its pools, each signed with the maintainer's key. Sourced, with bash,
# with LC_ALL=C; every
# date in the tree is `epoch`, the publish's (release/dates.sh), or, for the
# signatures, `signed_at`, and the pools' files carry their releases' own.
# shellcheck shell=bash
# shellcheck source=release/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# shellcheck source=release/carry.sh
. "$(dirname "${BASH_SOURCE[0]}")/carry.sh"
# shellcheck source=release/dates.sh
. "$(dirname "${BASH_SOURCE[0]}")/dates.sh"

# Where gpg's and createrepo_c's messages go, for a failure to show them.
log=/dev/null

# Prints the Debian or rpm architectures, column $1 of release/targets, one
# a line, in the table's order.
architectures() { targets | while read_target; do [[ ${row[$1]} == - ]] || echo "${row[$1]}"; done; }

# gpg starts an agent in the maintainer's GnuPG home where none answers:
# one started for this run ends with it; one that the maintainer had stays.
# gpg-connect-agent succeeds either way: only an agent gives its pid.
own_agent() {
    [[ $(gpg-connect-agent --no-autostart 'getinfo pid' /bye 2>/dev/null) == "D "* ]] || call_at_exit stop_agent
}
stop_agent() { gpgconf --kill gpg-agent 2>/dev/null; }

# Sets `fingerprint` to the primary key's of the key that signs for the
# maintainer, as release/make-release's sign chooses it, `signing` to the
# key that made the trial signature, the one that then signs every index,
# and `sender` to the user ID that the trial names as its signer's, if any;
# exports its public key, minimal, into the file $1, with the new folder $2
# for the trial.
signing_key() {
    local trial=$2/trial fields=()
    own_agent
    mkdir -m 700 "$trial"
    echo "a trial of the key that signs the repositories" >"$trial/text"
    sign_trial "$trial/text" "$trial/text.asc" "$trial"
    # A check that fails is told below, with gpg's own words.
    read -r -a fields < <(gpg --batch --status-fd 1 --verify "$trial/text.asc" "$trial/text" 2>>"$log" |
        awk '$2 == "NEWSIG" { uid = $3 } $2 == "VALIDSIG" { print $3, $12, uid; exit }') || true
    signing=${fields[0]:-} fingerprint=${fields[1]:-} sender=${fields[2]:-}
    [[ $signing =~ ^[0-9A-F]{40,}$ && $fingerprint =~ ^[0-9A-F]{40,}$ ]] ||
        fail "gpg cannot check its own trial signature: $(cat "$log")"
    gpg --batch --armor --export-options export-minimal --export -- "$fingerprint" >"$1" 2>>"$log" && [[ -s "$1" ]] ||
        fail "gpg cannot export the public key $fingerprint: $(cat "$log")"
}

# Signs with the key of the trial, exactly that one ("!"), lest a key
# chosen anew by name be another, naming the signer as the trial does, as
# at the time `signed_at`, which the key had: gpg refuses to sign before a
# key was made, which may be later than SOURCE_DATE_EPOCH.
# $@ are gpg's options; $log its messages.
sign_as_released() {
    sign_as "$signing!" ${sender:+--sender "$sender"} --faked-system-time "$signed_at!" "$@" 2>>"$log" ||
        fail "gpg cannot sign: $(cat "$log")"
}

# Makes the apt repository of the pool in the tree $1: one Packages index an
# architecture, and their Release, signed inline and apart. apt-ftparchive
# reads apt's settings, which could change what it writes: it reads none of
# this host's, only the file in the folder $2 that sends it to none.
make_apt() {
    local apt=$1/apt dists=$1/apt/dists/stable arch archs
    printf '%s\n' 'Dir::Etc::main "/dev/null";' 'Dir::Etc::parts "/dev/null";' >"$2/apt.conf"
    local -x APT_CONFIG=$2/apt.conf
    archs=$(architectures debian | tr '\n' ' ')
    for arch in $archs; do
        mkdir -p "$dists/main/binary-$arch"
        (cd "$apt" && apt-ftparchive --arch "$arch" packages pool/main) >"$dists/main/binary-$arch/Packages" ||
            fail "apt-ftparchive cannot index the packages for $arch"
        gzip -9n <"$dists/main/binary-$arch/Packages" >"$dists/main/binary-$arch/Packages.gz"
    done
    local field=APT::FTPArchive::Release
    apt-ftparchive -o "$field::Origin=liikuja" -o "$field::Label=liikuja" -o "$field::Suite=stable" \
        -o "$field::Codename=stable" -o "$field::Architectures=${archs% }" -o "$field::Components=main" \
        -o "$field::Date=$(date -u -R -d "@$epoch")" "${valid_until[@]}" \
        -o "$field::Description=liikuja, as its releases hold it" release "$dists" >"$1/Release" ||
        fail "apt-ftparchive cannot write the Release index"
    mv "$1/Release" "$dists/Release"
    sign_as_released --clearsign --output "$dists/InRelease" "$dists/Release"
    sign_as_released --detach-sign --output "$dists/Release.gpg" "$dists/Release"
}

# Makes the rpm repository of the pool in the tree $1, its repomd.xml signed
# apart. One worker reads the packages, and the indexes are gzipped, which
# createrepo_c 0.17 and 1.x both write the same way every time.
make_rpm() {
    createrepo_c --quiet --revision "$epoch" --set-timestamp-to-revision --no-database --workers 1 \
        --general-compress-type gz "$1/rpm" >>"$log" 2>&1 || fail "createrepo_c cannot index the rpm packages:" \
        "$(cat "$log")"
    sign_as_released --detach-sign --output "$1/rpm/repodata/repomd.xml.asc" "$1/rpm/repodata/repomd.xml"
}

# Writes the files that a user installs into the tree $1, for the
# repositories served at the URL $2, with the public key in $1/liikuja.asc,
# which dnf's and zypper's users install as /etc/pki/rpm-gpg/liikuja.asc.
make_user_files() {
    local url=$2
    {
        printf '%s\n' "Types: deb" "URIs: $url/apt/" "Suites: stable" "Components: main" "Signed-By:"
        # deb822 continues a field on lines that begin with a space, and holds a blank line as " .".
        sed 's/^$/./; s/^/ /' "$1/liikuja.asc"
    } >"$1/liikuja.sources"
    # The rpm packages are not signed themselves: rpmsign would change their
    # bytes, which the rebuild compares; repomd.xml, which is, holds their checksums.
    # The key is the user's own copy: dnf imports, without a question under -y,
    # whatever key its gpgkey names, which a mirror could replace at its URL.
    printf '%s\n' "[liikuja]" "name=liikuja" "baseurl=$url/rpm/" "enabled=1" "repo_gpgcheck=1" "gpgcheck=0" \
        "gpgkey=file:///etc/pki/rpm-gpg/liikuja.asc" >"$1/liikuja.repo"
}

# Fails unless gpgv finds the signature $2 of the file $3 in the tree $1
# good by its own liikuja.asc; its status lines go to the folder $4.
expect_signed() {
    limited "$gpgv_limit" gpgv --keyring "$4/keyring.gpg" --status-fd 3 "$1/$2" ${3:+"$1/$3"} 3>"$4/status" \
        >"$4/gpgv.log" 2>&1 </dev/null || fail "$2 is no good signature: $(cat "$4/gpgv.log")"
    grep -q '^\[GNUPG:\] VALIDSIG ' "$4/status" || fail "$2 is no good signature: $(cat "$4/gpgv.log")"
}

# Fails unless the tree $1 is whole, with the new folder $2 for gpg's files:
# every signature good by the tree's key, and each index naming every
# package of its pool.
check_tree() {
    local arch listed pooled
    mkdir -m 700 "$2"
    import_keyring "$1/liikuja.asc" "$2"
    expect_signed "$1" apt/dists/stable/InRelease "" "$2"
    expect_signed "$1" apt/dists/stable/Release.gpg apt/dists/stable/Release "$2"
    expect_signed "$1" rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml "$2"
    for arch in $(architectures debian); do
        listed=$(sed -n 's|^Filename: pool/main/l/liikuja/||p' "$1/apt/dists/stable/main/binary-$arch/Packages")
        pooled=$(find "$1/$deb_pool" -name "*_$arch.deb" -printf '%f\n' | sort)
        [[ -n "$listed" && $listed == "$pooled" ]] || fail "the Packages index for $arch lists" \
            "${listed//$'\n'/ }, not ${pooled//$'\n'/ }"
    done
    pooled=$(find "$1/$rpm_pool" -name '*.rpm' | wc -l)
    grep -q "<metadata .* packages=\"$pooled\">" < <(zcat "$1"/rpm/repodata/*-primary.xml.gz) ||
        fail "the rpm index does not list the $pooled packages of its pool"
}
