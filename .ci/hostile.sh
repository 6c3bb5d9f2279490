# CI's hostile releases: one whose package tries to reach the host, which
# release/verify-release must prove in its sandbox without it reaching
# anything, programs that pry or fill (.ci/verify.sh refuses them), and a
# forged record, which release/rebuild-release must refuse. Sourced by .ci/run.
# shellcheck shell=bash
# shellcheck source=.ci/verify.sh
. .ci/verify.sh

# Gives the maintainer a range of subordinate ids of this run's own, for
# release/verify-release's sandboxes, in place of any it has; `subordinate`
# is its first id, which their root is on the host.
subordinate_ids() {
    local first=$((65536 * (16 + RANDOM % 16384)))
    usermod --del-subuids 1-4294967294 --del-subgids 1-4294967294 \
        --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" "$maintainer"
    subordinate=$first; root_namespace "$checkout/dist"; killed_run_removed "$checkout/dist"
}
# Runs release/verify-release, with the arguments $@, as the maintainer.
verify_as_maintainer() { as_user "$maintainer" release/verify-release "$@"; }

# The postinst of a package that tries to leave its root for the host's,
# through every process's root and out of a chroot, leaving a mark of each
# try where it got to, the home of the account that proves it among them;
# it says that it ran, and ends as if all were well.
escaping_postinst() {
    cat <<'EOF'
#!/bin/sh
echo "the escaping postinst runs as $(id -un)" >&2
for root in /proc/[0-9]*/root /proc/[0-9]*/cwd; do
    for place in tmp var/tmp home/maintainer; do touch "$root/$place/liikuja-escaped" 2>/dev/null; done
done
perl -e 'mkdir "/out"; chroot "/out"; chdir ".." for 1 .. 64; chroot "."; open my $f, ">", "/tmp/liikuja-escaped"' 2>/dev/null
exit 0
EOF
}
add_escaping_postinst() { escaping_postinst >DEBIAN/postinst && chmod 755 DEBIAN/postinst; }

# Has release/verify-release prove, in the background, a signed copy of the
# release in $1 whose amd64 package's postinst tries to reach the host, while
# the copy's package is replaced by one that would fail; finish_hostile
# waits for it: the proof must run the signed one, and only in its sandbox.
hostile=/tmp/liikuja-hostile hostile_log=/tmp/liikuja-hostile.log
start_hostile() {
    remove_at_exit "$hostile" "$hostile_log" "$hostile_log.status"
    rm -rf "$hostile" && cp -r "$1" "$hostile" && chmod -R a+rwX "$hostile"
    (cd "$hostile" && package_repacked_with add_escaping_postinst && resum)
    set -m
    keeping_status "$hostile_log.status" hostile_proof </dev/null &
    hostile_run=$!
    set +m
    stop_at_exit "$hostile_run"
}
hostile_proof() {
    verify_as_maintainer --keyring "$keys/signing.asc" "$hostile" >"$hostile_log" 2>&1 &
    for _ in {1..600}; do
        ! grep -q '^SHA256SUMS.asc: a good signature' "$hostile_log" || break
        sleep 0.1
    done
    (cd "$hostile" && package_repacked_with rm -r usr/share/man)
    wait "$!"
}
finish_hostile() {
    local mark
    heading "release/verify-release on a signed release whose postinst tries to reach the host, its folder" \
        "changed while it runs: nothing outside its sandbox changes, and it proves what was signed"
    wait_kept "$hostile_run" "$hostile_log.status" || { cat "$hostile_log"; fail "release/verify-release fails the signed release"; }
    grep -q 'the escaping postinst runs as root' "$hostile_log" ||
        { cat "$hostile_log"; fail "the escaping postinst never ran"; }
    for mark in /tmp/liikuja-escaped /var/tmp/liikuja-escaped "/home/$maintainer/liikuja-escaped"; do
        [[ ! -e "$mark" ]] || fail "the escaping postinst reached the host: $mark"
    done
    echo "proven, with the package that was signed; the postinst ran, and reached nothing outside"
}

# A signed archive whose program prints its environment, which its refusal
# shows, or makes empty files without end, as many as the disk takes.
compiled() { printf '%s\n' "$2" | cc -static -O -x c -o "$1" -; }
prints_its_environment() {
    compiled "$1" '#include <stdio.h>
extern char **environ;
int main(void) { for (char **name = environ; *name; name++) puts(*name); return 0; }'
}
makes_files() {
    compiled "$1" '#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
int main(void) {
    char name[32];
    for (long i = 0;; i++) sprintf(name, "/%ld", i), close(open(name, O_CREAT | O_WRONLY, 0644));
}'
}
too_many_files() { repacked_with makes_files >/dev/null && echo "more than $(sandbox_files) files"; }
# How many files a sandbox's root may hold, as release/verify-release's
# sandbox module has it.
sandbox_files() {
    /usr/bin/python3 -IB -c 'import sys; sys.path.insert(0, sys.argv[1])
from liikuja_release import sandbox; print(sandbox.CONFINES.files)' "$top/release"
}

# Has release/verify-release prove the release in $1 as the maintainer,
# with a secret and a TMPDIR of the maintainer's own in its environment:
# neither may change the proof, nor the secret show in what it prints.
verify_genuine() {
    local folder=/home/$maintainer/tmp log=/tmp/liikuja-genuine.log
    remove_at_exit "$log"
    as_user "$maintainer" mkdir -p -m 700 "$folder"
    as_user "$maintainer" env TMPDIR="$folder" LIIKUJA_TEST_SECRET="$secret" release/verify-release \
        --keyring "$keys/signing.asc" "$1" 2>&1 | tee "$log"
    ! grep -qF "$secret" "$log" || fail "release/verify-release shows the maintainer's environment"
    echo "proven with TMPDIR=$folder, mode 700, and a secret in its environment, which it shows nowhere"
}

# Has release/rebuild-release refuse, before it builds anything, a release
# whose record names another maintainer, with SHA256SUMS made to match.
refuse_forged_record() {
    local forged=/tmp/liikuja-forged errors
    remove_at_exit "$forged"
    heading "release/rebuild-release refuses a forged record before it builds anything"
    rm -rf "$forged" && cp -r "$1" "$forged"
    (cd "$forged" && sed -i 's/^ DEBFULLNAME=.*/ DEBFULLNAME="Ann 100%(touch \/tmp\/liikuja-forged-ran)"/' \
        liikuja-*.buildinfo && sha256sum -- liikuja* >SHA256SUMS)
    errors=$(release/rebuild-release --keyring "$keys/signing.asc" "$forged" 2>&1) &&
        fail "release/rebuild-release takes a forged record"
    [[ $errors == *SHA256SUMS.asc* && ! -e /tmp/liikuja-forged-ran ]] ||
        fail "release/rebuild-release says: $errors"
    [[ -z "$(compgen -G '/tmp/liikuja-release.*')" ]] || fail "the refused rebuild started a release"
    echo "refused: ${errors%%$'\n'*}"
}
