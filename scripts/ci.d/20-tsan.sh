#!/usr/bin/env bash
# The whole test suite built with clang under ThreadSanitizer; the stress
# run goes its full length.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/common.bash
sanitizer_preset tsan
