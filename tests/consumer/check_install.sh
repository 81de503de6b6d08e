#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and moves the prefix
# elsewhere, so nothing can lean on the path it was installed to. Then, with
# nothing set in the environment: the installed tool runs and loads the
# library from its own prefix; a consumer builds through find_package and
# one through pkg-config, whose .pc file must name the moved prefix.
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

cmake --install "$build_dir" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/prefix"
prefix=$scratch/prefix
libdir=$(dirname "$(find "$prefix" -name 'libkelvara.so.*' -print -quit)")

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -e "$prefix/bin/kelvara" ]; then
    loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$prefix/bin/kelvara" | awk '/libkelvara\.so/ {print $3}')
    [ "$(realpath "$loaded")" = "$(realpath "$libdir/$(basename "$loaded")")" ] ||
        fail "installed kelvara loads '$loaded', not the library in $libdir"
    version=$("$prefix/bin/kelvara" --version) || fail "installed kelvara does not run"
    echo "installed tool runs from a moved prefix: $version"
fi

cmake -S "$source_dir/tests/consumer" -B "$scratch/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$scratch/consumer/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(realpath "$(pkg-config --variable=prefix kelvara)")" = "$(realpath "$prefix")" ] ||
    fail "kelvara.pc names prefix '$(pkg-config --variable=prefix kelvara)', not $prefix"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 "$source_dir/tests/consumer/consumer_c.c" $(pkg-config --cflags --libs kelvara) \
    -o "$scratch/consumer_c"
LD_LIBRARY_PATH="$libdir" "$scratch/consumer_c"
echo "moved install found by find_package and pkg-config"
