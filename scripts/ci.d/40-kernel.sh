#!/usr/bin/env bash
# The kernel lane: the Linux backend and the uhid virtual controllers on a
# real Linux 6.1 HID stack under qemu (scripts/kernel-lane.sh). A machine
# that cannot run it fails here, loudly; a failed case prints the guest's
# log.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/kernel-lane.sh
