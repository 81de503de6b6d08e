#!/usr/bin/env bash
# The Windows DLL, 32- and 64-bit, built with mingw-w64 and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/windows-lane.sh
