#!/usr/bin/env bash
# The tools component installs the udev rule, its helper and the group
# entry under the prefix, and the rule names the helper installed with it.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" --component tools >/dev/null
rule=$prefix/lib/udev/rules.d/70-kelvara.rules
helper=$prefix/lib/udev/kelvara-udev-id
[ -f "$rule" ] || fail "no rule at $rule"
[ -x "$helper" ] || fail "no helper at $helper"
[ -f "$prefix/lib/sysusers.d/kelvara.conf" ] || fail "no sysusers.d entry for group kelvara"
grep -qxF "IMPORT{program}=\"$helper %S%p\"" "$rule" || fail "the rule does not run $helper"
grep -qxF 'GROUP="kelvara", MODE="0660", TAG+="uaccess"' "$rule" || fail "the rule gives no access"
if grep -q '@' "$rule"; then fail "unreplaced placeholder in $rule"; fi
"$helper" 2>/dev/null && fail "the helper accepts no argument"
echo "rule, helper and group installed under $prefix"
