# The published trees that apt, dnf and zypper must refuse, made from the
# maintainer's by .ci/repositories.sh, which sources this with its variables
# `repositories`, `keys` and the maintainer's as_maintainer.
# shellcheck shell=bash disable=SC2154

# Flips a bit of the byte in the middle of the file $1.
changed_byte() {
    local offset byte
    offset=$(($(stat -c %s "$1") / 2))
    byte=$(od -An -tu1 -j "$offset" -N 1 "$1")
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

# Beside the trees first and second: other-key, the second with its indexes
# signed by another key; served-key, as a hostile mirror would serve it, the
# same with that key as its liikuja.asc and as the repomd.xml.key that
# zypper looks for; and changed-package, the first with a byte of every
# package changed.
refused_trees() {
    local package
    cp -a "$repositories/second" "$repositories/other-key"
    as_maintainer env GNUPGHOME="$keys/other" sh -c 'cd "$1" && gpg --batch --yes --clearsign --output InRelease \
        Release && gpg --batch --yes --armor --detach-sign --output Release.gpg Release && cd "$2" &&
        gpg --batch --yes --armor --detach-sign --output repomd.xml.asc repomd.xml' sh \
        "$repositories/other-key/apt/dists/stable" "$repositories/other-key/rpm/repodata"
    cp -a "$repositories/other-key" "$repositories/served-key"
    as_maintainer env GNUPGHOME="$keys/other" gpg --batch --armor --export >"$repositories/served-key/liikuja.asc"
    cp "$repositories/served-key/liikuja.asc" "$repositories/served-key/rpm/repodata/repomd.xml.key"
    cp -a "$repositories/first" "$repositories/changed-package"
    while read -r -d '' package; do changed_byte "$package"; done < <(find "$repositories/changed-package" \
        \( -name '*.deb' -o -name '*.rpm' \) -print0)
}
