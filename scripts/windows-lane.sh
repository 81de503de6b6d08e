#!/usr/bin/env bash
# The Windows lane: KelvaraDll.dll and the tool cross-built for 32- and
# 64-bit Windows with mingw-w64, and the suite run under Wine.
#
#   scripts/windows-lane.sh [i686|x64 ...]      (default: both)
#
# Installs mingw-w64, Wine (32- and 64-bit) and Debian's GoogleTest sources
# when they are missing, cross-builds GoogleTest, builds the presets
# windows-i686 and windows-x64 and runs, under Wine in a fresh prefix:
# every test that does not need Linux (the stress run for
# KELVARA_STRESS_SECONDS, default 12 s), the tool's command-line tests, the
# export table check, a C++ program of the MSVC ABI (clang and lld-link)
# on the classes' MSVC names, the HID backend's tests on Wine's own HID
# devices, and the backend's cases on virtual controllers that a test bus
# driver of our own presents to Wine's HID stack
# (scripts/windows-lane.d/wine-controllers.sh), each architecture ending with
# "wine controllers: N passed, M failed".
# Each architecture's install tree is zipped as a Windows user gets it and
# its tool run from the unpacked copy.
#
# A machine that cannot run 32-bit Windows programs (no wine32) fails the
# lane: Wine would otherwise exit 0 for them without running anything.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i686 x64)
jobs=$(nproc)
# Wine's processes weigh more than native ones: half the host suite's
# parallel tests, at least four.
test_jobs=$(( jobs > 4 ? jobs : 4 ))
lane=build/windows-lane
mkdir -p "$lane"

fail() { echo "windows lane: FAILED: $*" >&2; exit 1; }
stamp() { echo "=== windows lane: $* ($(( SECONDS - start )) s) ==="; }

install_packages() {
    local packages=(mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
                    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 googletest
                    lld wine wine64 wine32:i386)
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "installing: ${missing[*]}"
    local sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo_cmd dpkg --add-architecture i386
    $sudo_cmd apt-get update -qq -o DPkg::Lock::Timeout=600
    # With Wine's recommended packages: the lane was proven on such a system,
    # and its HID tests use Wine's virtual mouse and keyboard.
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# The loader that runs a program of this architecture itself (Debian's
# `wine` starts a 64-bit one under start.exe).
wine_of() {
    if [ "$1" = x64 ] && [ -x /usr/lib/wine/wine64 ]; then
        echo /usr/lib/wine/wine64
    else
        echo wine
    fi
}

toolchain_of() { echo "$PWD/cmake/toolchains/mingw-$1.cmake"; }
triplet_of() { [ "$1" = i686 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32; }

# GoogleTest from Debian's sources, built once per architecture and version.
build_googletest() {
    local arch=$1 root=build/gtest-$1
    local version
    version=$(dpkg-query -W -f='${Version}' googletest)
    if [ -f "$root/install/.built" ] && [ "$(cat "$root/install/.built")" = "$version" ]; then
        return 0
    fi
    rm -rf "$root"
    cmake -S /usr/src/googletest -B "$root/build" -G Ninja --toolchain "$(toolchain_of "$arch")" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$PWD/$root/install" >/dev/null
    cmake --build "$root/build" -j "$jobs" >/dev/null
    cmake --install "$root/build" >/dev/null
    echo "$version" >"$root/install/.built"
}

# Wine runs a program of this architecture and hands back its exit status.
check_wine_runs() {
    local arch=$1 probe=$lane/exit-status-$1.exe
    printf 'int main(void) { return 7; }\n' >"$lane/exit-status.c"
    "$(triplet_of "$arch")-gcc" -o "$probe" "$lane/exit-status.c"
    local status=0
    "$(wine_of "$arch")" "$probe" || status=$?
    if [ "$status" -ne 7 ]; then
        [ "$arch" = i686 ] && fail "wine gave $status, not 7, for a 32-bit program: is wine32 installed?"
        fail "wine gave $status, not 7, for a 64-bit program"
    fi
}

start_wine() {
    export WINEPREFIX=$PWD/$lane/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    trap stop_wine EXIT
    boot_wine
}

# One server for every test, instead of one per gap between them.
boot_wine() {
    wineserver -p || fail "wineserver does not start"
    wineboot -i >/dev/null 2>&1 || fail "wineboot could not start the prefix"
}

# Wine's virtual mouse and keyboard are listed for some seconds after the
# prefix starts, then no longer (Wine 8 without a display): their tests run
# first, on a freshly started prefix.
run_wine_hid_tests() {
    local arch=$1
    # Listing runs every test program once (under Wine): done before.
    ctest --preset "windows-$arch" -N >/dev/null
    stop_wine
    boot_wine
    ctest --preset "windows-$arch" -R '^WineHid\.' || fail "$arch: the tests on Wine's HID devices failed"
}

# shellcheck source=windows-lane.d/wine-controllers.sh
. scripts/windows-lane.d/wine-controllers.sh

stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

# The install tree as a zip, and the tool run from the unpacked copy.
package_and_check() {
    local arch=$1 version tree zip
    version=$(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    tree=Kelvara-$version-windows-$arch
    rm -rf "$lane/$tree" "$lane/unpacked-$arch"
    # Stripped: the build tree keeps the debugging information.
    cmake --install "build/windows-$arch" --prefix "$PWD/$lane/$tree" --strip >/dev/null
    zip=$lane/$tree.zip
    (cd "$lane" && cmake -E tar cf "$tree.zip" --format=zip "$tree")
    mkdir -p "$lane/unpacked-$arch"
    (cd "$lane/unpacked-$arch" && cmake -E tar xf "../$tree.zip")
    local unpacked=$lane/unpacked-$arch/$tree f
    local files=(bin/KelvaraDll.dll bin/kelvara.exe lib/KelvaraDll.lib lib/KelvaraDll.def
                 include/kelvara/kelvara.h)
    [ "$arch" = i686 ] && files+=(bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll)
    for f in "${files[@]}"; do
        [ -f "$unpacked/$f" ] || fail "$zip lacks $f"
    done
    local listed
    listed=$("$(wine_of "$arch")" "$unpacked/bin/kelvara.exe" list --simulate) ||
        fail "the unpacked kelvara.exe does not run"
    [[ $listed == "0: "* ]] || fail "the unpacked kelvara.exe listed: $listed"
    # A C program links the import library and runs against the DLL.
    "$(triplet_of "$arch")-gcc" -I"$unpacked/include" -o "$unpacked/bin/consumer_c.exe" \
        tests/consumer/consumer_c.c -L"$unpacked/lib" -lKelvaraDll
    "$(wine_of "$arch")" "$unpacked/bin/consumer_c.exe" || fail "a C program against the unpacked DLL failed"
    echo "$zip: $(du -k "$zip" | cut -f1) KiB"
}

run_arch() {
    local arch=$1 arch_start=$SECONDS
    stamp "$arch: GoogleTest"
    build_googletest "$arch"
    check_wine_runs "$arch"
    stamp "$arch: build"
    cmake --preset "windows-$arch" >/dev/null
    cmake --build --preset "windows-$arch" -j "$jobs"
    stamp "$arch: the HID backend on Wine's HID devices"
    run_wine_hid_tests "$arch"
    stamp "$arch: the HID backend on virtual controllers"
    run_wine_controller_tests "$arch"
    stamp "$arch: tests under Wine"
    ctest --preset "windows-$arch" -j "$test_jobs" --timeout 180 -LE 'stress|wine-controllers' \
        -E '^WineHid\.' ||
        fail "$arch: tests failed"
    # Alone: under Wine on two cores, other tests beside it starve the
    # simulated controllers' replies.
    stamp "$arch: stress run under Wine"
    KELVARA_STRESS_SECONDS=${KELVARA_STRESS_SECONDS:-12} \
        ctest --preset "windows-$arch" -L stress || fail "$arch: the stress run failed"
    stamp "$arch: install tree"
    package_and_check "$arch"
    stamp "$arch: done in $(( SECONDS - arch_start )) s"
}

stamp "packages"
install_packages
scripts/install-deps.sh
stamp "virtual controllers"
build_virtual_controllers
start_wine
install_virtual_controllers
for arch in "${arches[@]}"; do
    case $arch in
    i686 | x64) run_arch "$arch" ;;
    *) fail "unknown architecture $arch" ;;
    esac
done
stamp "passed"
