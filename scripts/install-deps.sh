#!/usr/bin/env bash
# Installs what building, testing and the tool need on a fresh Debian 12.
set -euo pipefail
packages=(cmake ninja-build gcc g++ binutils clang libclang-rt-14-dev llvm pkg-config python3
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libhidapi-dev
          dpkg-dev file lintian doxygen python3-jsonschema pybind11-dev python3-dev python3-pytest
          libcpp-httplib-dev chromium fonts-wqy-microhei mandoc)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
        "${missing[@]}"
fi
