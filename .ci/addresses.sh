# CI's proof of the URL that release/publish's trees name, and of whose key
# signs them: without --url, a published tree keeps its own, and an empty
# folder takes the placeholder, which the run says no user can reach;
# another URL is said, the old and the new; a tree whose two files name
# other URLs is refused; and the maintainer whom git alone names signs, as
# release/make-release takes them. Sourced by .ci/run from the top of the
# checkout, after .ci/publishing.sh, whose prove_publishing runs the cases.
# shellcheck shell=bash
# shellcheck source=.ci/publishing.sh
. .ci/publishing.sh

# Runs the command $@ as the maintainer whom git's user.name and
# user.email alone name, with no DEBFULLNAME or DEBEMAIL.
as_git_maintainer() {
    as_maintainer env -u DEBFULLNAME -u DEBEMAIL GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=user.name \
        GIT_CONFIG_VALUE_0="$maintainer_name" GIT_CONFIG_KEY_1=user.email GIT_CONFIG_VALUE_1="$DEBEMAIL" "$@"
}

# Makes the folder $publishing/$1/tree, the maintainer's, as $2 says: empty,
# a copy of the first release's tree, or one whose liikuja.repo names
# another URL than its liikuja.sources.
addressed_folder() {
    rm -rf "${publishing:?}/$1" && mkdir -p "$publishing/$1"
    case $2 in
        empty) mkdir "$publishing/$1/tree" ;;
        first) cp -a "$repositories/first" "$publishing/$1/tree" ;;
        disagreeing) cp -a "$repositories/first" "$publishing/$1/tree" &&
            sed -i 's|^baseurl=.*|baseurl=https://elsewhere.invalid/rpm/|' "$publishing/$1/tree/liikuja.repo" ;;
    esac
    chown -R "$maintainer:" "$publishing/$1" && chmod -R a+rX "$publishing/$1"
}

# Fails unless the tree $1 is the tree $2 (=NAME, of $repositories), or
# its users' files name the URL $2.
expect_addressed() {
    if [[ $2 == =* ]]; then
        diff -r "$repositories/${2#=}" "$1" >/dev/null || fail "the tree is not the same as $repositories/${2#=}"
        return 0
    fi
    grep -q -x -F "URIs: $2/apt/" "$1/liikuja.sources" && grep -q -x -F "baseurl=$2/rpm/" "$1/liikuja.repo" ||
        fail "the users' files do not name $2"
}

# The rows: the case, who publishes, the folder before, the release
# published, the --url given, what the run must say, and the tree it leaves
# (its URL, =NAME for a tree of $repositories, or "refused", the folder
# as it was).
publish_addressed() {
    local case who start release url said result output status fingerprint
    fingerprint=$(as_maintainer gpg --with-colons --list-secret-keys 2>/dev/null |
        awk -F: '$1 == "fpr" && !found { print $10; found = 1 }')
    heading "release/publish without --url keeps a published tree's URL, says where another changes it and" \
        "that the placeholder reaches no one, refuses a tree of two URLs, and signs as git names the maintainer"
    while IFS='|' read -r case who start release url said result; do
        addressed_folder "$case" "$start"
        cp -a "$publishing/$case/tree" "$publishing/$case/before"
        status=0
        output=$("$who" "$checkout/release/publish" ${url:+--url "$url"} "$release/dist" \
            "$publishing/$case/tree" 2>&1 </dev/null) || status=$?
        [[ $status == 0 && $result != refused || $status != 0 && $result == refused ]] ||
            fail "release/publish, ${case//_/ }, ends with status $status: $output"
        [[ $output == *"$said"* ]] || fail "release/publish, ${case//_/ }, does not say \"$said\", but: $output"
        if [[ $result == refused ]]; then
            diff -r "$publishing/$case/before" "$publishing/$case/tree" || fail "release/publish changes the tree" \
                "that it refuses, ${case//_/ }"
        else
            expect_addressed "$publishing/$case/tree" "$result"
        fi
        echo "${case//_/ }: $(grep -m 1 -F -- "$said" <<<"$output")"
        rm -rf "${publishing:?}/$case"
    done <<EOF
kept|as_maintainer|first|$second_checkout||stay at file://$served|=second
moved|as_maintainer|first|$second_checkout|file:///srv/moved|from file://$served to file:///srv/moved|file:///srv/moved
placeholder|as_maintainer|empty|$checkout||no user can reach|https://liikuja.invalid
signed_as_git_names|as_git_maintainer|empty|$checkout|file://$served|signed by $fingerprint|=first
two_urls|as_maintainer|disagreeing|$second_checkout||liikuja.sources and liikuja.repo|refused
a_variable_of_dnf_in_the_url|as_maintainer|first|$second_checkout|https://x.invalid/\$basearch|a scheme, a host and port|refused
a_quote_and_a_comment_in_the_url|as_maintainer|first|$second_checkout|https://x.invalid/a"#b|a scheme, a host and port|refused
a_user_in_the_url|as_maintainer|first|$second_checkout|https://user@x.invalid/|a scheme, a host and port|refused
EOF
}
