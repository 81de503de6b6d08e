# The Windows lane's virtual controllers: a bus driver and a HID minidriver
# (tests/windows/driver), built for 64-bit Windows, since Wine runs its
# drivers in a 64-bit process also for 32-bit programs, and installed into
# the lane's prefix; then the Windows backend's cases on them, for each
# architecture, summed up as "wine controllers: N passed, M failed".
# Sourced by scripts/windows-lane.sh.

vc_dir=$lane/virtual-controllers

# The two drivers and the installer, from tests/windows/driver.
build_virtual_controllers() {
    local source=tests/windows/driver cc=x86_64-w64-mingw32-gcc
    mkdir -p "$vc_dir"
    local flags=(-O2 -Wall -Wextra -Werror -ffreestanding -fno-builtin -fno-stack-protector
                 -fno-tree-loop-distribute-patterns -mno-stack-arg-probe -shared -nostdlib
                 -nostartfiles -Wl,--subsystem,native -Wl,--entry,DriverEntry -Wl,--dynamicbase)
    "$cc" "${flags[@]}" -o "$vc_dir/kelvara_vc_bus.sys" "$source/vc_bus.c" -lntoskrnl -lgcc
    "$cc" "${flags[@]}" -o "$vc_dir/kelvara_vc_hid.sys" "$source/vc_hid.c" -lntoskrnl -lhidclass -lgcc
    x86_64-w64-mingw32-g++ -std=c++20 -O2 -Wall -Wextra -Werror -municode -static \
        -o "$vc_dir/vc_install.exe" "$source/vc_install.cpp" -lsetupapi -lnewdev
    cp "$source/vc.inf" "$vc_dir/"
}

# Once per prefix. Wine starts the bus when it next starts its drivers
# (run_wine_hid_tests restarts the prefix before each architecture's tests),
# and at every start after that.
install_virtual_controllers() {
    "$(wine_of x64)" "$vc_dir/vc_install.exe" "$(winepath -w "$vc_dir/vc.inf")" ||
        fail "the virtual controller bus does not install into Wine's prefix"
}

run_wine_controller_tests() {
    local arch=$1 log=$lane/wine-controllers-$arch.log status=0
    ctest --preset "windows-$arch" -L wine-controllers --timeout 120 2>&1 | tee "$log" ||
        status=$?
    local passed failed
    passed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed' "$log" || true)
    failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Timeout|Exception)' "$log" || true)
    echo "wine controllers: $passed passed, $failed failed"
    [ "$passed" -gt 0 ] || fail "$arch: no test ran on the virtual controllers"
    [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] || fail "$arch: tests on the virtual controllers failed"
}
