#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and moves the prefix
# elsewhere, so nothing can lean on the path it was installed to. Then, with
# nothing set in the environment: the installed tool runs and loads the
# library from its own prefix; a consumer builds through find_package and
# one through pkg-config, whose .pc file must name the moved prefix, and a C
# program against the installed simulator library; the
# Python package, where it was built, imports and loads the library of its
# own prefix.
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
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 "$source_dir/tests/consumer/consumer_sim_c.c" $(pkg-config --cflags --libs kelvara) \
    -lkelvara_simulator -o "$scratch/consumer_sim_c"
LD_LIBRARY_PATH="$libdir" "$scratch/consumer_sim_c" ||
    fail "a C program on the installed simulator library fails"
echo "the installed simulator library: a C program's tap delivered"

extension=$(find "$prefix" -name '_kelvara*.so' -print -quit)
if [ -n "$extension" ]; then
    site=$(dirname "$(dirname "$extension")")
    python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build_dir/CMakeCache.txt")
    version=$(cd "$scratch" && PYTHONPATH=$site "${python:-python3}" -c \
        'import kelvara; print(kelvara.__version__, kelvara.__file__)') ||
        fail "the installed Python package does not import"
    case "$version" in
        "$(sed -n 's/^project(Kelvara VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt") $site/"*) ;;
        *) fail "the installed Python package says '$version'" ;;
    esac
    loaded=$(ldd "$extension" | awk '/libkelvara\.so/ {print $3}')
    [ "$(realpath "$loaded")" = "$(realpath "$libdir/$(basename "$loaded")")" ] ||
        fail "the installed extension loads '$loaded', not the library in $libdir"
    echo "installed Python package imports from a moved prefix: $version"
fi
