# What CI's stages are made of, each file sourcing what it needs, and what
# they install: sourced by .ci/run from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/common.sh
. .ci/common.sh
# shellcheck source=.ci/packages.sh
. .ci/packages.sh
# shellcheck source=.ci/background.sh
. .ci/background.sh
# shellcheck source=.ci/builds.sh
. .ci/builds.sh
# shellcheck source=.ci/shells.sh
. .ci/shells.sh
# shellcheck source=.ci/cross.sh
. .ci/cross.sh
# shellcheck source=.ci/distributions.sh
. .ci/distributions.sh
# shellcheck source=.ci/release.sh
. .ci/release.sh

# Prints the Debian packages that the stage $1 needs where it runs, one a
# line. A stage in a fresh root needs mmdebstrap here; its .ci/run there
# installs what the root's stages need.
stage_packages() {
    case $1 in
        checks) role_packages build-and-test checks ;;
        floor) role_packages build-and-test floor ;;
        windows) role_packages windows && echo "${windows_msvcrt[1]}" ;;
        windows-ucrt) role_packages windows && echo "${windows_ucrt[1]}" ;;
        architectures) cross_packages ;;
        release) release_packages ;;
        distributions) role_packages distributions ;;
        debian13 | debian13-release | debian13-packagers | debian11) role_packages roots ;;
        *) fail "no Debian packages are named for the stage $1" ;;
    esac
}

# Installs what the stages $@ need, with one apt-get update and one install,
# before any of them starts: apt runs one at a time. Python 3 first, where
# it is missing, since release/tables, which names them, runs on it.
install_stages() {
    local what packages
    install_packages python3
    packages=$(for what in "$@"; do stage_packages "$what"; done | sort -u)
    mapfile -t packages <<<"$packages"
    install_packages "${packages[@]}"
}
