# CI's checks of its own shell scripts and the release's, sourced by .ci/run
# from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/builds.sh
. .ci/builds.sh

# Prints every shell script of the checkout, each name ended by a NUL: those
# named *.sh, and the programs whose first line starts a shell, which the
# release tools' Python launchers' does not.
shell_scripts() {
    { git_free_find -type f -name '*.sh' -print0
        git_free_find -type f -perm -u+x -exec sh -c 'head -n 1 "$1" | grep -q "^#!.*sh$"' sh {} \; -print0; } |
        sort -zu
}
