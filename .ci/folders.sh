# The rows of .ci/publishing.sh's refusals that its page has no room for,
# each a function case_*: the folder or its parent another account's to
# write, a file system that cannot exchange, pools that a run would not
# carry whole, and names that are no folder's own. Each readies, in its folder from new_case, what its name
# says, and prints what release/publish must name in refusing it; where it
# writes the file `repository`, that names the folder, from the case's own.
# Sourced by .ci/run from the top of the checkout; it uses .ci/release.sh's
# `rebuilder`.
# shellcheck shell=bash disable=SC2154

# Another account made the name its own before a first publish, as it could
# between the two renames of old.
case_taken_by_another_account() {
    rm -r folder && mkdir -m 777 folder && chown "$rebuilder:" folder && echo "belongs to $rebuilder"
}
case_beside_every_account() { chmod 1777 . && echo "writable by every account"; }
case_beside_another_group() {
    chgrp "$rebuilder" . && chmod g+w . && echo "the group $rebuilder, which $rebuilder is in too"
}
# bindfs, as FUSE file systems may, renames nothing in one step with a flag.
case_on_a_file_system_without_exchange() { bindfs . . && echo "cannot exchange two folders in one step"; }
# Its packages stay in the pool, which no signed list proves any more.
case_release_list_missing() {
    local version && version=$(ls folder/releases) && rm -r "folder/releases/$version" && echo "no releases/$version/"
}
case_pool_a_link() {
    mv folder/rpm/packages folder/rpm/pool && ln -s pool folder/rpm/packages && echo "rpm/packages is a link"
}
case_package_of_no_release() {
    local deb && deb=$(ls folder/apt/pool/main/l/liikuja/*_amd64.deb) && cp -p "$deb" "${deb%_amd64.deb}_sparc64.deb"
    deb=${deb##*/} && echo "${deb%_amd64.deb}_sparc64.deb is in no published release's SHA256SUMS"
}
case_named_dot() { echo . >repository && echo 'ends in ".", which names the folder it is in'; }
case_named_dot_dot() { echo .. >repository && echo 'ends in "..", which names the folder above'; }
# As dist/.. would be.
case_named_release_dot_dot() { echo release/.. >repository && echo 'ends in "..", which names the folder above'; }
