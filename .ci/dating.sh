# CI's proof of the dates of the trees that release/publish makes: each
# dated at its publish's SOURCE_DATE_EPOCH, later ones moving the Date on,
# valid for the days that --valid-for gives; the tree that apt must find
# expired; and the cases of .ci/publishing.sh that it must refuse for their
# dates. Sourced by .ci/stages.sh, with .ci/repositories.sh and
# .ci/publishing.sh, whose functions and variables it uses.
# shellcheck shell=bash disable=SC2154

# Runs release/publish as the maintainer at the time $1, with the rest as its
# options and arguments, for the URL of $served.
publish_at() { as_maintainer env SOURCE_DATE_EPOCH="$1" "$checkout/release/publish" --url "file://$served" "${@:2}"; }

# Fails unless the tree $1 is dated $2, in its Release and InRelease and as
# the revision of repomd.xml, and valid until $3 days later, or for ever
# where $3 is -; then says so of what $4 names.
expect_dated() {
    local want file dates valid="for ever"
    want="Date: $(date -u -R -d "@$2")"
    [[ $3 == - ]] || want+=$'\n'"Valid-Until: $(date -u -R -d "@$(($2 + $3 * 86400))")" valid="for $3 day(s)"
    for file in Release InRelease; do
        dates=$(grep -E '^(Date|Valid-Until): ' "$1/apt/dists/stable/$file") || true
        [[ $dates == "$want" ]] || fail "$4: $file is not dated ${want//$'\n'/, }: ${dates//$'\n'/, }"
    done
    grep -q "<revision>$2</revision>" "$1/rpm/repodata/repomd.xml" || fail "$4: repomd.xml is not of the revision $2"
    echo "$4: dated $(date -u -d "@$2" '+%F %T UTC'), valid $valid"
}

# The first release published three days before its time, valid for one
# day: a tree that apt must refuse as expired.
publish_expired() {
    local at=$((SOURCE_DATE_EPOCH - 3 * 86400))
    publish_at "$at" --valid-for 1 "$checkout/dist" "$repositories/expired" >/dev/null ||
        fail "release/publish fails the first release three days back, valid for one day"
    expect_dated "$repositories/expired" "$at" 1 "the first release, three days back, for one day"
}

# The publishes, in order, into a copy of the first release's tree, each a
# row: its SOURCE_DATE_EPOCH, in seconds after the first release's (the
# second is a minute after it); the days of --valid-for, or -; and what it
# publishes: the second release, or with --refresh the tree as it stands.
dated_publishes=("70 - second" "80 30 refresh" "90 - second")
publish_dated() {
    local folder=$publishing/dated row after days what options said
    heading "release/publish dated at its SOURCE_DATE_EPOCH, later than the releases': the second release, the" \
        "tree signed anew with --refresh for 30 days, and the same releases again, each moving the Date on"
    rm -rf "$folder" && mkdir "$folder" && cp -a "$repositories/first" "$folder/folder"
    chown -R "$maintainer:" "$folder"
    for row in "${dated_publishes[@]}"; do
        read -r after days what <<<"$row"
        options=() && [[ $days == - ]] || options=(--valid-for "$days")
        if [[ $what == refresh ]]; then options+=(--refresh) said=--refresh; else
            options+=("$second_checkout/dist") said="the second release"
        fi
        [[ $days == - ]] || said+=" for $days days"
        said+=", $after seconds after the first release"
        publish_at $((SOURCE_DATE_EPOCH + after)) "${options[@]}" "$folder/folder" >/dev/null ||
            fail "release/publish fails $said"
        expect_dated "$folder/folder" $((SOURCE_DATE_EPOCH + after)) "$days" "$said"
    done
    check_added "$repositories/first" "$folder/folder" "$(release_version "$second_checkout/dist")"
    rm -rf "$folder"
}

# The cases of refuse_publishing: the second release's record dated two days
# ahead, signed again; and the tree signed anew two minutes after the first
# release, later than the publish's SOURCE_DATE_EPOCH.
release_dated_ahead() {
    local record ahead=$(($(date +%s) + 2 * 86400))
    record=$(ls release/liikuja-*.buildinfo)
    sed -i "s/^ SOURCE_DATE_EPOCH=\"[0-9]*\"\$/ SOURCE_DATE_EPOCH=\"$ahead\"/" "$record"
    grep -q "^ SOURCE_DATE_EPOCH=\"$ahead\"\$" "$record" || return 1
    (cd release && resum)
    date -u -d "@$ahead" +%F
}
tree_dated_later() {
    local later=$((SOURCE_DATE_EPOCH + 120))
    publish_at "$later" --refresh "$PWD/folder" >/dev/null && date -u -d "@$later" '+%Y-%m-%d %H:%M:%S UTC'
}
