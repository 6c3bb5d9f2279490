# CI's checks of its own shell scripts and the release's, sourced by .ci/run
# from the top of the checkout.
# shellcheck shell=bash
# shellcheck source=.ci/builds.sh
. .ci/builds.sh

# Prints every shell script of the checkout, each name ended by a NUL: those
# named *.sh, and the programs that start with a shell.
shell_scripts() {
    { git_free_find -type f -name '*.sh' -print0
        git_free_find -type f -perm -u+x -exec grep -q '^#!.*sh$' {} \; -print0; } | sort -zu
}

# Fails naming each shell script over a page, 150 lines, and each function of
# one over 40: from its line `name() {` to the first `}` that starts a line,
# or its one line. A function that no such `}` closes is named too.
shell_pages() {
    local long
    long=$(shell_scripts | xargs -0 awk '
        function ended() {
            if (name != "") print file ": " name "() is never closed by a } at the start of a line"
            if (lines > 150) print file ": " lines " lines, over 150"
        }
        FNR == 1 { ended(); file = FILENAME; name = "" }
        { lines = FNR }
        name == "" && /^[A-Za-z_][A-Za-z0-9_-]*\(\) *\{ *$/ { name = $0; sub(/\(.*/, "", name); start = FNR }
        name != "" && /^\}/ {
            if (FNR - start >= 40) print file ": " name "() " FNR - start + 1 " lines, over 40"
            name = ""
        }
        END { ended() }')
    [[ -z "$long" ]] || fail "longer than a page:"$'\n'"$long"
    echo "none longer"
}
