#!/usr/bin/env bash
# Builds the Debian packages libkelvara3, libkelvara-dev, kelvara-tools and
# python3-kelvara into build/packages/deb (or the directory given): a release
# build for /usr with Debian's hardening flags, the tool and the Python
# extension without a run path (the library lies in the system's own
# directory), then cpack.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/packages/deb}
build=build/packages/tree
jobs=${KELVARA_JOBS:-$(nproc)}

command -v dpkg-buildflags >/dev/null || { echo "package.sh: dpkg-dev is missing (scripts/install-deps.sh)" >&2; exit 1; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DKELVARA_DEB_PACKAGES=ON -DKELVARA_INSTALL_RPATH=OFF \
    -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_EXAMPLES=OFF -DKELVARA_BUILD_BENCH=OFF \
    -DKELVARA_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
mkdir -p "$out"
out=$(realpath "$out")
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
