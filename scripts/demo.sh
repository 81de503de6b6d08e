#!/usr/bin/env bash
# Builds Kelvara and runs a short session of the kelvara tool against the
# built-in simulated controller: list, info, settings, a monitored gesture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelvara_tool
exec build/default/tools/kelvara demo --simulate
