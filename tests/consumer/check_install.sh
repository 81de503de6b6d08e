#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs
# consumers against it: one through find_package, one through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source_dir/tests/consumer" -B "$scratch/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64:${LD_LIBRARY_PATH:-}" \
    "$scratch/consumer/consumer"

libdir=$(ls -d "$scratch"/prefix/lib*/pkgconfig | head -n1)
# The .pc file names the prefix it was configured with; point it at the scratch one.
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --define-variable=prefix="$scratch/prefix" \
    --cflags --libs kelvara)
cc -std=c11 "$source_dir/tests/consumer/consumer_c.c" $flags -o "$scratch/consumer_c"
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64:${LD_LIBRARY_PATH:-}" "$scratch/consumer_c"
echo "installed package found by find_package and pkg-config"
