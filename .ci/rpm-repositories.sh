# CI's proof of the rpm repository as dnf's and zypper's users take it: each
# package manager confined with this system read-only, into an empty
# root of its own, with only the tree's liikuja.repo and its key in place,
# installing the first release, upgrading to the second, and refusing the
# trees signed by another key, that key served too or not, and the one with a
# changed package. Sourced by .ci/prove-repositories, whose with_tree and
# installed_version it uses, with its variables `work`, `roots`, `trees`,
# `served`, `first` and `second`, and sets the `folders` of with_tree.
# shellcheck shell=bash disable=SC2154,SC2034

# The version-release of liikuja in the installroot of the root $1, or nothing.
rpm_installed() { installed_version "$1" 'rpm --root /target -q --qf %{VERSION}-%{RELEASE} liikuja' \
    'package liikuja is not installed'; }

# The package manager that the cases below run, as ${manager}_with TREE ROOT
# COMMAND, its output, standard error too, left in $work/$manager.out; and
# whether it may skip a tree that it refuses, ending with status 0.
manager=
skips=

# Fails unless the package manager's command $5 from the tree $2 into the
# root $1 leaves the version $6 installed, or none, for the reason $3 says,
# which its output names as the pattern $4 does; unless it skips, it must
# end with another status than 0.
refuses() {
    local installed status=0
    "${manager}_with" "$2" "$1" "$5" || status=$?
    ((status != 0 || skips)) || { cat "$work/$manager.out" && fail "$manager $5 from the tree $3 succeeds"; }
    installed=$(rpm_installed "$1")
    [[ -z ${6:-} && -z $installed || -n ${6:-} && $installed == "${6:-}"-* ]] ||
        fail "$manager $5 from the tree $3 leaves liikuja ${installed:-not installed}"
    grep -qiE "$4" "$work/$manager.out" ||
        { cat "$work/$manager.out" && fail "$manager refuses the tree $3, but not for that"; }
    echo "$manager $5, $3: refused, status $status, liikuja ${installed:-not installed}:" \
        "$(grep -m 1 -iE "$4" "$work/$manager.out")"
}
# Fails unless the package manager's command $3 from the tree $2 leaves the version $4 in the root $1.
gives() {
    local installed
    "${manager}_with" "$2" "$1" "$3" || { cat "$work/$manager.out" && fail "$manager $3 fails"; }
    installed=$(rpm_installed "$1")
    [[ $installed == "$4"-* ]] || fail "$manager $3 gives liikuja ${installed:-not at all}, not $4"
    echo "$manager $3 gives liikuja $installed"
}

# The cases of the package manager, with its commands $1 that installs and
# $2 that upgrades, and $3 the pattern of its words refusing a changed
# package: the trees refused, then the first release installed and run,
# the other key's refused again, also where the mirror serves that key as
# liikuja.asc, and the second release as the upgrade.
prove_rpm() {
    local root=$roots/$manager signature='signature.*(error|fail|bad)'
    refuses "$root" other-key "signed by another key" "$signature" "$1"
    refuses "$root" changed-package "with a changed package" "$3" "$1"
    gives "$root" first "$1" "$first"
    start_program "$root/target" /usr/bin/liikuja >"$work/$manager.lines"
    expect_lines "$work/$manager.lines" "/usr/bin/liikuja, installed by $manager,"
    refuses "$root" other-key "signed by another key" "$signature" "$2" "$first"
    refuses "$root" served-key "signed by another key, served as its key" "$signature" "$2" "$first"
    gives "$root" second "$2" "$second"
}

# The key as the README's lines install it, from the first tree, into the
# root $1, which the confined system has read-only at /etc/pki/rpm-gpg, the
# path that liikuja.repo names: no tree served later changes it. dnf and
# zypper read a file:// gpgkey on the confined /, not in their installroot;
# its mount point must be on this system, where /etc is read-only.
installed_key() {
    [[ -d /etc/pki/rpm-gpg ]] || fail "no folder /etc/pki/rpm-gpg here, where the confined key is mounted:" \
        "make it, as root, with mkdir -p /etc/pki/rpm-gpg"
    cp "$trees/first/liikuja.asc" "$1/keys/liikuja.asc"
    folders+=(--ro "$1/keys" /etc/pki/rpm-gpg)
}

# Makes the root of the package manager, with the folders $@, the tree's
# and the key's, which it has installed, and the system's to mount.
manager_root() {
    mapfile -t folders < <(system_folders)
    new_root "$manager" "$@" keys "${served#/}"
    installed_key "$roots/$manager"
}

# dnf, into the empty installroot /target, with the reposdir /repos and the
# cache and logs in /dnf, all in the confined root. Its status says little:
# a repository it skips is no error of its own, so that an upgrade from it succeeds.
dnf='dnf -y --refresh --config /etc/dnf/dnf.conf --installroot /target --releasever 1 --setopt=reposdir=/repos \
    --setopt=cachedir=/dnf/cache --setopt=logdir=/dnf/log --setopt=persistdir=/dnf/persist'
dnf_with() { with_tree "$1" "$2" "$dnf $3" </dev/null >"$work/dnf.out" 2>&1; }

prove_dnf() {
    manager=dnf skips=1
    heading "dnf $(dpkg-query -W -f '${Version}' dnf), confined with this system read-only, with only liikuja.repo in" \
        "a reposdir of its own, its key in /etc/pki/rpm-gpg, and the tree at file://$served, into an empty installroot"
    manager_root tmp target repos dnf/cache dnf/log dnf/persist
    with_tree first "$roots/dnf" 'cp "$1/liikuja.repo" /repos/' "$served" </dev/null
    prove_rpm "install liikuja" upgrade checksum
}

# zypper, into the empty root /target, which holds its repositories, cache
# and rpm database; its log is the confined system's /var/log/zypper.log. Each
# command follows a refresh: the autorefresh that the README's addrepo turns
# on refreshes only once the last refresh is some minutes old.
zypper='zypper --non-interactive --root /target'
zypper_with() { with_tree "$1" "$2" "$zypper refresh && $zypper $3" </dev/null >"$work/zypper.out" 2>&1; }

# As the README has openSUSE's users do: the installed key given to rpm,
# then the repository added from the tree's liikuja.repo.
prove_zypper() {
    manager=zypper skips=0
    heading "zypper $(dpkg-query -W -f '${Version}' zypper), confined with this system read-only, with only" \
        "liikuja.repo added, its key in /etc/pki/rpm-gpg imported by rpm, and the tree at file://$served, into an empty root"
    manager_root tmp var/log var/tmp target
    with_tree first "$roots/zypper" 'rpm --root /target --import /etc/pki/rpm-gpg/liikuja.asc &&
        $2 addrepo --refresh "$1/liikuja.repo"' "$served" "$zypper" </dev/null >"$work/zypper.out" 2>&1 ||
        { cat "$work/zypper.out" && fail "zypper cannot add the repository from liikuja.repo"; }
    prove_rpm "install liikuja" update 'digest verification failed'
}
