#!/bin/sh
# kelvara simulate --uhid, refused /dev/uhid: a plain message and status 1.
out=$(chpst -u nobody ./kelvara simulate --uhid 2>&1)
status=$?
echo "$out"
[ "$status" -eq 1 ] && echo "$out" | grep -q 'write access'
