# CI's proof of release/publish's own guard of the repositories' folder: two
# releases published in order into an empty folder give the same bytes
# again; what it must not take, it refuses, naming what is wrong, and leaves
# the folder as it was; a run stopped part-way leaves the old tree or the new
# whole. Either way nothing of the run is left. Sourced by .ci/run from the
# top of the checkout, after .ci/repositories.sh.
# shellcheck shell=bash
# shellcheck source=.ci/repositories.sh
. .ci/repositories.sh
# shellcheck source=.ci/verify.sh
. .ci/verify.sh

# The maintainer's folder of the cases, each in a folder of its own.
publishing=/tmp/liikuja-publishing

# Beside the proof of the trees, which waits mostly on its root's download.
prove_publishing() {
    rm -rf "$publishing" && mkdir -m 755 "$publishing" && chown "$maintainer:" "$publishing"
    remove_at_exit "$publishing"
    publish_in_order; publish_dated
    refuse_publishing
    publish_addressed; publish_among_accounts
    heading "release/publish of the second release into the first's tree, stopped as Ctrl-C would: the old" \
        "tree or the new whole in place, and nothing of the run left"
    publish_stopped tree "once it has made its new tree beside the old"
    publish_stopped tree/releases "once it has carried the published release over"
    publish_stopped tree/apt/dists "while it indexes the pools"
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

# Makes the folder $publishing/$1 anew, the maintainer's, with `folder`, a
# copy of the first release's tree, and `release`, of the second release.
new_case() {
    rm -rf "${publishing:?}/$1" && mkdir "$publishing/$1"
    cp -a "$repositories/first" "$publishing/$1/folder" && cp -r "$second_checkout/dist" "$publishing/$1/release"
    chown -R "$maintainer:" "$publishing/$1" && chmod -R a+rX "$publishing/$1"
}

# The cases: each readies, in its folder from new_case, what its name says,
# and prints what release/publish must name in refusing it. Where it writes
# the file `keyring`, the release is proven by that, not by the signing key.
release_damaged() { local deb && deb=$(ls release/liikuja_*_amd64.deb) && changed_byte "$deb" && echo "${deb#*/}"; }
release_by_another_key() { (cd release && sign_with other) && echo SHA256SUMS.asc; }
# Known as a maintainer's key may be, yet not the one that signs the repositories.
release_by_another_known_key() {
    local other=(as_maintainer env GNUPGHOME="$keys/other" gpg --batch)
    (cd release && sign_with other)
    { cat "$keys/signing.asc" && "${other[@]}" --armor --export; } >keyring
    "${other[@]}" --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" && !found { print $10; found = 1 }'
}
pooled_package_changed() {
    local deb && deb=$(ls folder/apt/pool/main/l/liikuja/*_amd64.deb)
    changed_byte "$deb" && echo "${deb##*/}"
}
# The same bytes, but no file of the tree's own.
pooled_package_a_link() {
    local rpm && rpm=$(ls folder/rpm/packages/*.x86_64.rpm)
    rm "$rpm" && ln -s "$checkout/dist/${rpm##*/}" "$rpm" && echo "${rpm##*/}"
}
published_list_changed() { sed -i '1s/^0/1/;t;1s/^./0/' folder/releases/*/SHA256SUMS && echo SHA256SUMS; }
folder_of_other_files() { rm -r folder/* && echo '<html></html>' >folder/index.html && echo "other files"; }
published_beside_a_page() { echo '<html></html>' >folder/index.html && echo index.html; }
published_beside_no_version() { cp -a folder/releases/* folder/releases/1.2.0-rc1 && echo 1.2.0-rc1; }

# Fails unless release/publish refuses, naming what is wrong, the second
# release into each case's folder, and leaves it as it was.
refuse_publishing() {
    local case folder name errors keyring repository
    heading "release/publish refuses, naming what is wrong, a damaged release, one signed by another key, a changed" \
        "or linked package in the pool, a changed signed list of a published release, a folder of other files," \
        "a tree with other files beside, a release dated two days ahead, a tree dated later than the publish, and" \
        "the cases of .ci/folders.sh; each folder stays as it was, and nothing of the run is left"
    for case in release_damaged release_by_another_key release_by_another_known_key pooled_package_changed \
        pooled_package_a_link published_list_changed folder_of_other_files published_beside_a_page \
        published_beside_no_version release_dated_ahead tree_dated_later $(compgen -A function case_); do
        folder=$publishing/$case
        new_case "$case"
        name=$(cd "$folder" && "$case") && [[ -n $name ]] || fail "CI cannot ready the case ${case//_/ }"
        keyring=() && [[ ! -f "$folder/keyring" ]] || keyring=(--keyring "$folder/keyring")
        repository=$folder/folder && [[ ! -f "$folder/repository" ]] || repository=$(<"$folder/repository")
        cp -a "$folder/folder" "$folder/before"
        errors=$(cd "$folder" && as_maintainer "$checkout/release/publish" --url "file://$served" "${keyring[@]}" \
            "$folder/release" "$repository" 2>&1 >/dev/null) && fail "release/publish takes ${case//_/ }"
        [[ $'\n'$errors == *$'\n'"publish: "* && $errors == *"$name"* ]] ||
            fail "release/publish refuses ${case//_/ }, but does not name $name: $errors"
        diff -r --no-dereference "$folder/before" "$folder/folder" || fail "release/publish changes the folder" \
            "that it refuses for ${case//_/ }"
        left_nothing "$folder" "before folder keyring release repository" "refused for ${case//_/ }"
        echo "${case//_/ }: refused: $(grep -m 1 '^publish: ' <<<"$errors")"
        { ! mountpoint -q "$folder" || umount "$folder"; } && rm -rf "$folder"
    done
}

# Fails unless the folder $1 holds nothing but the names $2, and the
# maintainer's TMPDIR no folder of release/publish, after the run $3 says.
left_nothing() {
    local left
    left=$(comm -23 <(ls -A "$1" | sort) <(tr ' ' '\n' <<<"$2" | sort))
    [[ -z "$left" ]] || fail "release/publish, $3, leaves ${left//$'\n'/ } beside the folder"
    left=$(find "$maintainer_tmpdir" -mindepth 1 -maxdepth 1 -name 'liikuja-publish.*')
    [[ -z "$left" ]] || fail "release/publish, $3, leaves ${left//$'\n'/ }"
}

# Stops release/publish of the second release into a copy of the first's
# tree, as Ctrl-C would, once the path $1 is in the folder it makes beside,
# which $2 says; fails unless the folder holds the old tree, or the new
# whole where the run ended as the stop came, and nothing of the run is left.
publish_stopped() {
    local folder=$publishing/stopped run waited status=0 state
    rm -rf "$folder" && mkdir "$folder" && cp -a "$repositories/first" "$folder/folder"
    chown "$maintainer:" "$folder"
    set -m
    as_maintainer "$checkout/release/publish" --url "file://$served" "$second_checkout/dist" "$folder/folder" \
        >/dev/null 2>&1 &
    run=$!
    set +m
    for waited in {1..3000}; do
        ! compgen -G "$folder/.folder.new.*/$1" >/dev/null || break
        sleep 0.01
    done
    ((waited < 3000)) || fail "release/publish never made $1 beside the folder"
    kill -INT -- "-$run" || fail "release/publish ended before it could be stopped $2"
    wait "$run" || status=$?
    for waited in {1..100}; do
        pgrep -g "$run" >/dev/null || break
        sleep 0.1
    done
    ! pgrep -g "$run" >/dev/null || fail "release/publish, stopped $2, leaves processes: $(pgrep -a -g "$run")"
    if diff -r -q "$repositories/first" "$folder/folder" >/dev/null; then
        state="the old tree"
        ((status != 0)) || fail "release/publish, stopped $2, says that it succeeded, but leaves the old tree"
    else
        diff -r "$repositories/second" "$folder/folder" || fail "release/publish, stopped $2, leaves a tree" \
            "neither old nor new"
        state="the new tree"
    fi
    left_nothing "$folder" folder "stopped $2"
    echo "stopped $2, with status $status: $state in place, and nothing of the run left"
}
