# CI's proof of release/publish's tree over more than one release: two
# releases published in order into an empty folder give the same bytes
# again. Sourced by .ci/run from the top of the checkout, after
# .ci/repositories.sh.
# shellcheck shell=bash
# shellcheck source=.ci/repositories.sh
. .ci/repositories.sh

# The maintainer's folder of the cases, each in a folder of its own.
publishing=/tmp/liikuja-publishing

# Beside the proof of the trees, which waits mostly on its root's download.
prove_publishing() {
    rm -rf "$publishing" && mkdir -m 755 "$publishing" && chown "$maintainer:" "$publishing"
    remove_at_exit "$publishing"
    publish_in_order
    stop_gpg
    rm -rf "$publishing"
}

publish_in_order() {
    local folder="$publishing/in order"
    heading "release/publish, as $maintainer: the first release, then the second, into another empty folder," \
        "which must hold the same bytes as the tree of both"
    publish_as_maintainer "$checkout/dist" "$folder"
    publish_as_maintainer "$second_checkout/dist" "$folder"
    diff -r "$repositories/second" "$folder" || fail "the two releases published again, in order, differ"
    echo "the same bytes again: $(find "$folder" -type f | wc -l) files"
}
