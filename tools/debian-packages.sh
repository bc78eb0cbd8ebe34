#!/usr/bin/env bash
# The Debian packages that each use of the build needs, and their check.
#
#   tools/debian-packages.sh PURPOSE...    PURPOSE: test, bench, fuzz, lint, install or targets
#
# Run as root, it installs whatever is missing. Run as another user, it names
# the apt-get line that would and fails. Silent when nothing is missing. An
# install waits for a dpkg lock that another install holds, up to ten minutes.
# Plain `make` and `make demo` need only a compiler and cmake: no purpose here.
set -euo pipefail

packages_for() {
    case $1 in
        test) echo cmake make g++ libgtest-dev spin util-linux ;;
        bench) echo cmake make g++ libbenchmark-dev musl-dev ;;
        fuzz) echo cmake make clang libclang-rt-14-dev ;;
        lint) echo cmake make g++ clang-format clang-tidy git ;;
        # make check-install: pkg-config reads the installed liblum.pc and
        # groff checks the man pages.
        install) echo cmake make g++ pkgconf groff-base ;;
        # The other targets: cross compilers with their C libraries and
        # UndefinedBehaviorSanitizer runtimes, qemu-user to run aarch64 and
        # s390x binaries, and GoogleTest's sources to build for each.
        targets)
            echo cmake make g++ qemu-user googletest \
                g++-aarch64-linux-gnu libc6-dev-arm64-cross libubsan1-arm64-cross \
                g++-i686-linux-gnu libc6-dev-i386-cross libubsan1-i386-cross \
                g++-s390x-linux-gnu libc6-dev-s390x-cross libubsan1-s390x-cross
            ;;
        *)
            echo "debian-packages: unknown purpose '$1' (test, bench, fuzz, lint, install or targets)" >&2
            return 1
            ;;
    esac
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if (($# == 0)); then
    echo "usage: tools/debian-packages.sh PURPOSE... (test, bench, fuzz, lint, install or targets)" >&2
    exit 2
fi
if ! command -v dpkg-query >/dev/null; then
    echo "debian-packages: no dpkg-query on this machine; the packages are not checked" >&2
    exit 0
fi

declare -A seen=()
missing=()
for purpose in "$@"; do
    packages=$(packages_for "$purpose")
    for package in $packages; do
        if [[ -z ${seen[$package]:-} ]] && ! installed "$package"; then
            missing+=("$package")
        fi
        seen[$package]=1
    done
done
((${#missing[@]} == 0)) && exit 0

lock_wait=(-o DPkg::Lock::Timeout=600)
install_line="apt-get install --no-install-recommends ${missing[*]}"
if ((EUID != 0)); then
    echo "debian-packages: missing ${missing[*]}; as root, run: $install_line" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get "${lock_wait[@]}" update
apt-get "${lock_wait[@]}" install -y --no-install-recommends "${missing[@]}"
