# CI's release stage: the release tools used as a maintainer, a rebuilder, a
# user and an intruder would, through their command lines alone, by the
# proofs of .ci/proofs, a pytest suite of tables, each case named with what
# it expects. Sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/packages.sh
. .ci/packages.sh

# The Debian packages that the release stage needs, one a line.
release_packages() {
    release/make-release --prerequisites && release/verify-release --prerequisites &&
        release/publish --prerequisites && role_packages ci-release
}

# As root, in this throwaway root: the proofs make accounts, keys and
# releases of their own, once a run (.ci/proofs/conftest.py), and remove
# them as they end.
release() {
    heading "The release tools' proofs, pytest $(version python3-pytest), in the order of the stage"
    mkdir -p /etc/pki/rpm-gpg
    LIIKUJA_THROWAWAY_ROOT=yes PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -p no:cacheprovider -v -rfEs .ci/proofs
}
