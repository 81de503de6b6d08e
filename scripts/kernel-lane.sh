#!/usr/bin/env bash
# The kernel lane: boots Debian's Linux 6.1 cloud kernel under qemu (TCG, one
# CPU) with a busybox initramfs, loads hid, uhid, hid-generic,
# hid-multitouch and evdev, and runs the Linux backend's guest tests against
# virtual controllers on /dev/uhid, each test case as its own process. The
# guest prints "kernel-lane: N passed, M failed" and ends qemu through its
# isa-debug-exit port; any failed case, a guest that does not finish in
# time, or a machine that cannot run the lane (no qemu, no kernel package)
# fails this script, with the guest's log printed.
#
#   scripts/kernel-lane.sh                    build, boot, run every case
#   KELVARA_LANE_FILTER='KernelTouch*' ...    only the gtest cases matching
#   KELVARA_LANE_BUILD=build/other ...        take the programs from there
#                                             (default build/ci, ci preset)
#
# Adding a case:
# - a test of the backend or the library: a TEST in tests/kernel/*.cpp
#   (built into kernel_lane_test); every test case is run on its own;
# - another program: add its build target to `lane_targets`, its binary to
#   `guest_programs` (copied to /lane/ with the libraries it needs) and one
#   "name|command" line to `guest_cases` below; the command runs in the
#   guest as root from /lane/, and its exit status is the case's result.
#
# The kernel package is downloaded once (apt-get download, no install) and
# kept in build/kernel-lane/cache/.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
start=$SECONDS

build=${KELVARA_LANE_BUILD:-build/ci}
work=build/kernel-lane
cache=$work/cache
guest_timeout=${KELVARA_LANE_TIMEOUT:-170}

lane_targets=(kernel_lane_test kernel_lane_exit kelvara_tool)
guest_programs=("$build/tests/kernel/kernel_lane_test" "$build/tests/kernel/kernel_lane_exit"
                "$build/tools/kelvara")
guest_cases=(
    "kelvara-simulate-uhid|./simulate_uhid.sh"
    "kelvara-simulate-uhid-refused|./simulate_refused.sh"
    "kelvara-simulate-uhid-replay|./simulate_replay.sh"
)

fail() {
    echo "kernel-lane: FAILED: $*" >&2
    exit 1
}

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

install_packages() {
    local packages=(qemu-system-x86 busybox-static cpio xz-utils libhidapi-dev libhidapi-hidraw0)
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "kernel-lane: installing ${missing[*]}"
        $sudo_cmd apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq \
            -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
    fi
    command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not available"
    [ -x /bin/busybox ] || fail "busybox (busybox-static) is not available"
}

# The newest linux-image-6.1.0-N-cloud-amd64 the package lists know (the
# bare metapackage name would fetch the wrong thing).
fetch_kernel() {
    local package
    package=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-cloud-amd64$' |
              awk '{print $1}' | sort -V | tail -n 1)
    [ -n "$package" ] || fail "no linux-image-6.1.0-*-cloud-amd64 package is known to apt"
    kernel_tree=$cache/$package
    if [ ! -d "$kernel_tree/boot" ]; then
        echo "kernel-lane: downloading $package"
        rm -rf "$cache/download" "$kernel_tree"
        mkdir -p "$cache/download"
        (cd "$cache/download" && apt-get download -q "$package" >/dev/null 2>&1) ||
            fail "apt-get download $package failed"
        dpkg-deb -x "$cache"/download/"$package"_*.deb "$kernel_tree.partial"
        mv "$kernel_tree.partial" "$kernel_tree"
        rm -rf "$cache/download"
    fi
    vmlinuz=$(ls "$kernel_tree"/boot/vmlinuz-* 2>/dev/null | head -n 1)
    [ -n "$vmlinuz" ] || fail "$package holds no kernel image"
    modules=$(ls -d "$kernel_tree"/lib/modules/* | head -n 1)
    echo "kernel-lane: kernel $(basename "$vmlinuz")"
}

build_programs() {
    if [ ! -f "$build/CMakeCache.txt" ]; then
        [ "$build" = build/ci ] || fail "$build is not a configured build folder"
        cmake --preset ci >/dev/null
    else
        # Configured before the lane's packages came: look for them again.
        cmake "$build" >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target "${lane_targets[@]}" >/dev/null ||
        fail "building ${lane_targets[*]} failed"
}

# Copies a program and every library ldd names for it, at the same paths.
copy_with_libraries() {
    local program=$1 target=$2
    cp "$program" "$target"
    ldd "$program" 2>/dev/null | grep -o '/[^ ]*' | while read -r library; do
        [ -e "$image$library" ] && continue
        mkdir -p "$image$(dirname "$library")"
        cp -L "$library" "$image$library"
    done
}

# The module of `name` from the kernel tree, decompressed on the host.
copy_module() {
    local name=$1 file
    file=$(find "$modules" -name "$name.ko" -o -name "$name.ko.xz" -o -name "$name.ko.zst" |
           head -n 1)
    [ -n "$file" ] || fail "module $name is not in $modules"
    case "$file" in
        *.xz) xz -dc "$file" >"$image/modules/$name.ko" ;;
        *.zst) zstd -qdc "$file" >"$image/modules/$name.ko" ;;
        *) cp "$file" "$image/modules/$name.ko" ;;
    esac
}

make_initramfs() {
    image=$work/image
    rm -rf "$image"
    mkdir -p "$image"/{bin,dev,proc,sys,tmp,lane,modules}
    cp /bin/busybox "$image/bin/busybox"
    # In load order: each after the modules it needs.
    local module_order=(evdev hid uhid hid-generic hid-multitouch)
    for m in "${module_order[@]}"; do copy_module "$m"; done
    for program in "${guest_programs[@]}"; do
        [ -x "$program" ] || fail "$program was not built"
        copy_with_libraries "$program" "$image/lane/$(basename "$program")"
    done
    # The test data at the path the programs were built with.
    mkdir -p "$image$root_dir/tests/data"
    cp -r tests/data/hid-data "$image$root_dir/tests/data/"
    cp scripts/kernel-lane/*.sh tests/data/recordings/demo-session.rec "$image/lane/"
    {
        echo "LANE_MODULES='${module_order[*]}'"
        echo "LANE_FILTER='${KELVARA_LANE_FILTER:-*}'"
        for c in "${guest_cases[@]}"; do printf 'LANE_CASES="$LANE_CASES\n%s"\n' "$c"; done
    } >"$image/lane/cases.conf"
    cp scripts/kernel-lane/init "$image/init"
    chmod +x "$image/init" "$image"/lane/*.sh
    (cd "$image" && find . -print0 | cpio --null -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"
}

boot() {
    log=$work/guest.log
    local status=0
    echo "kernel-lane: booting (guest log: $log)"
    timeout --foreground "$guest_timeout" qemu-system-x86_64 \
        -machine q35,accel=tcg -m 512 -smp 1 -nographic -no-reboot \
        -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
        -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
        </dev/null >"$log" 2>&1 || status=$?
    # The guest ends qemu with (value << 1) | 1: 1 all passed, 3 some failed.
    grep -E '^(\[ *(RUN|OK|FAILED) *\]|kernel-lane:|case |latency|  )' "$log" | tr -d '\r' || true
    case $status in
        1) ;;
        3) echo "=== guest log ==="; tr -d '\r' <"$log"; fail "cases failed in the guest" ;;
        124) echo "=== guest log ==="; tr -d '\r' <"$log"; fail "the guest did not finish in ${guest_timeout} s" ;;
        *) echo "=== guest log ==="; tr -d '\r' <"$log"; fail "qemu ended with status $status" ;;
    esac
    grep -q 'kernel-lane: .* passed, 0 failed' "$log" || fail "the guest gave no result line"
}

install_packages
fetch_kernel
build_programs
make_initramfs
boot
echo "kernel-lane: passed in $(( SECONDS - start )) s"
