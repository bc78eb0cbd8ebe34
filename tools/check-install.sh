#!/usr/bin/env bash
# Installs into a temporary DESTDIR twice, under the default PREFIX and under
# /opt/sigwire, and checks each install: the files are there, the archive
# exports its list alone, the man pages format without a warning, and one
# version stands everywhere. A small program (tests/install/) is then built
# against it through find_package(liblum 1.0 REQUIRED), linked into the
# program and into a shared library, and through pkg-config, both searches
# kept inside the DESTDIR so that nothing already on the machine can satisfy
# them. Last, make uninstall must leave no file behind.
#
#   tools/check-install.sh        (make check-install)
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
# make install and make uninstall use the release tree's list of what was
# installed: a real install's list is kept aside and put back.
manifest=build/release/install_manifest.txt
if [[ -f $manifest ]]; then
    cp "$manifest" "$work/install_manifest.txt"
fi
finish() {
    if [[ -f $work/install_manifest.txt ]]; then
        cp "$work/install_manifest.txt" "$manifest"
    fi
    rm -rf "$work"
}
trap finish EXIT
version=$(sed -n 's/^project(sigwire VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
jobs=${JOBS:-$(nproc)}

fail() {
    echo "check-install: $*" >&2
    exit 1
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}

check_files() {
    local tree=$1 file
    for file in bin/server bin/client lib/liblum.a include/liblum/liblum.h \
        include/liblum/lum_printf.h lib/cmake/liblum/liblumConfig.cmake \
        lib/cmake/liblum/liblumConfigVersion.cmake lib/pkgconfig/liblum.pc \
        share/man/man1/server.1 share/man/man1/client.1; do
        [[ -f $tree/$file ]] || fail "$tree/$file was not installed"
    done
    quietly cmake -DNM=nm -DARCHIVE="$tree/lib/liblum.a" -DLIST=liblum/exported_symbols.txt \
        -P tests/liblum/exported_symbols_check.cmake
}

check_man_pages() {
    local tree=$1 page warnings
    for page in server client; do
        warnings=$(groff -man -ww -z "$tree/share/man/man1/$page.1" 2>&1)
        [[ -z $warnings ]] || fail "groff warns of $page(1): $warnings"
        grep -q "^\.TH .* \"sigwire $version\"" "$tree/share/man/man1/$page.1" ||
            fail "$page(1) does not carry version $version"
    done
    grep -q "set(PACKAGE_VERSION \"$version\")" "$tree/lib/cmake/liblum/liblumConfigVersion.cmake" ||
        fail "liblumConfigVersion.cmake does not carry version $version"
}

run_consumer() {
    quietly cmake -DPROGRAM="$1" -P tests/install/run_consumer.cmake
}

# The search is rooted in the DESTDIR alone, the package registry off.
check_find_package() {
    local root=$1 prefix=$2 build=$work/find-package found
    rm -rf "$build"
    quietly cmake -S tests/install -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" \
        -DCMAKE_FIND_ROOT_PATH="$root" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_PREFIX_PATH="$prefix"
    found=$(sed -n 's/^liblum_DIR:PATH=//p' "$build/CMakeCache.txt")
    [[ $found == "$root$prefix/lib/cmake/liblum" ]] || fail "find_package found liblum in '$found'"
    quietly cmake --build "$build" --parallel "$jobs"
    run_consumer "$build/consumer"
    run_consumer "$build/consumer_of_shared"
}

# pkg-config reads the DESTDIR's .pc alone and puts the DESTDIR before the
# paths it gives.
check_pkg_config() {
    local root=$1 prefix=$2 build=$work/pkg-config cflags libs standard
    rm -rf "$build" && mkdir -p "$build"
    export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root$prefix/lib/pkgconfig
    unset PKG_CONFIG_PATH
    [[ $(pkg-config --modversion liblum) == "$version" ]] || fail "liblum.pc does not carry $version"
    pkg-config --atleast-version=1.0 liblum || fail "liblum.pc is older than 1.0"
    # pkgconf ends its lines with a space.
    cflags=$(pkg-config --cflags liblum | sed 's/ *$//')
    libs=$(pkg-config --libs liblum | sed 's/ *$//')
    standard=$(pkg-config --variable=cxx_standard liblum)
    [[ $cflags == "-I$root$prefix/include" ]] || fail "pkg-config --cflags gives '$cflags'"
    [[ $libs == "-L$root$prefix/lib -llum" ]] || fail "pkg-config --libs gives '$libs'"
    # shellcheck disable=SC2086 # the flags are words
    quietly c++ -std="c++$standard" -Wall -Wextra -Wpedantic -Werror $cflags \
        tests/install/main.cpp tests/install/consumer.cpp $libs -o "$build/consumer"
    unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
    run_consumer "$build/consumer"
}

check_uninstall() {
    local root=$1 left
    quietly make uninstall DESTDIR="$root"
    left=$(find "$root" ! -type d)
    [[ -z $left ]] || fail "make uninstall left: $left"
}

for prefix in /usr/local /opt/sigwire; do
    root=$work/root
    rm -rf "$root"
    if [[ $prefix == /usr/local ]]; then
        quietly make install DESTDIR="$root"
    else
        quietly make install DESTDIR="$root" PREFIX="$prefix"
    fi
    check_files "$root$prefix"
    check_man_pages "$root$prefix"
    check_find_package "$root" "$prefix"
    check_pkg_config "$root" "$prefix"
    check_uninstall "$root"
    echo "check-install: $prefix passed"
done
