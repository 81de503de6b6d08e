#!/usr/bin/env bash
# The Debian packages: scripts/package.sh builds libkelvara3,
# libkelvara-simulator3, libkelvara-dev, kelvara-tools and python3-kelvara;
# lintian checks them (errors fail the step); they are unpacked into a
# scratch root, where the installed tool runs, the Python package imports
# and drives a virtual controller, and a consumer builds from the installed
# files alone, through find_package and through pkg-config, and a C program
# against the installed simulator library. Then the API reference builds with Doxygen, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/common.bash
start=$SECONDS

fail() { echo "35-packages: FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb lintian doxygen pkg-config; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

echo "=== packages: build ==="
out=build/packages/deb
rm -rf "$out"
KELVARA_JOBS=$build_jobs scripts/package.sh "$out"
for package in libkelvara3 libkelvara-simulator3 libkelvara-dev kelvara-tools python3-kelvara; do
    ls "$out/${package}_"*.deb >/dev/null 2>&1 || fail "no $package package"
done

echo "=== packages: lintian ==="
# Warnings are shown; errors fail.
lintian --fail-on error --display-info "$out"/*.deb

echo "=== packages: unpacked into a scratch root ==="
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "$out"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
[ -e "$libdir/libkelvara.so.3" ] || fail "libkelvara.so.3 is not in $libdir"
[ -e "$libdir/libkelvara_simulator.so.3" ] || fail "libkelvara_simulator.so.3 is not in $libdir"
for header in kelvara_sim.h sim/controller.h sim/replay.h sim/recording.h; do
    [ -s "$root/usr/include/kelvara/$header" ] || fail "no installed kelvara/$header"
done
# The packaged tool has no run path: the library lies in the system's
# directory once installed, here in the scratch root.
version=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/kelvara" --version) ||
    fail "the packaged kelvara does not run"
echo "$version"
[ "$version" = "kelvara $(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "the packaged kelvara says '$version'"
[ -s "$root/usr/share/man/man1/kelvara.1.gz" ] || fail "no man page"
completion=$root/usr/share/bash-completion/completions/kelvara
[ -s "$completion" ] && bash -n "$completion" || fail "no bash completion, or not bash"

echo "=== packages: the Python package from the scratch root ==="
# The system's interpreter, which python3-kelvara is built for.
python_version=$(cd "$root" && PYTHONPATH=$root/usr/lib/python3/dist-packages \
    LD_LIBRARY_PATH=$libdir /usr/bin/python3 -c '
import kelvara
sim = kelvara.sim.Simulator()
controller = sim.add_controller()
k = kelvara.Kelvara()
device, = k.init_touch()
controller.play(kelvara.sim.tap(0, 100, 200))
assert controller.wait_delivered(), "the tap was not delivered"
assert kelvara.__file__.startswith("'"$root"'/usr/lib/python3/dist-packages/"), kelvara.__file__
print(kelvara.__version__)') || fail "the packaged Python package does not work"
[ "$python_version" = "${version#kelvara }" ] ||
    fail "the packaged Python package says '$python_version'"
echo "python3-kelvara $python_version"

echo "=== packages: a consumer built from the installed files ==="
cmake -S tests/consumer -B "$root/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$root/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir "$root/consumer/consumer"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(realpath "$(pkg-config --variable=prefix kelvara)")" = "$(realpath "$root/usr")" ] ||
    fail "kelvara.pc does not name the scratch root's /usr"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 tests/consumer/consumer_c.c $(pkg-config --cflags --libs kelvara) -o "$root/consumer_c"
LD_LIBRARY_PATH=$libdir "$root/consumer_c"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 tests/consumer/consumer_sim_c.c $(pkg-config --cflags --libs kelvara) \
    -lkelvara_simulator -o "$root/consumer_sim_c"
LD_LIBRARY_PATH=$libdir "$root/consumer_sim_c" || fail "the installed simulator library does not work"
echo "the installed simulator library: a C program's tap delivered"
# The examples too, on their own against the unpacked files.
cmake -S examples -B "$root/examples" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$root/examples" >/dev/null
LD_LIBRARY_PATH=$libdir "$root/examples/touch_points" --simulate | tail -n 1

echo "=== docs: API reference, Doxygen warnings as errors ==="
cmake -S . -B build/docs -G Ninja -DKELVARA_BUILD_TESTS=OFF -DKELVARA_BUILD_TOOLS=OFF >/dev/null
cmake --build build/docs --target docs
[ -s build/docs/docs/html/index.html ] || fail "no API reference"

echo "=== packages and docs: $(( SECONDS - start )) s ==="
