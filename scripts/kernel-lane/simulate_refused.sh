#!/bin/sh
# kelvara simulate --uhid by a user who may not write /dev/uhid: a plain
# message that says what is needed, and exit status 1.
out=$(su -s /bin/sh nobody -c './kelvara simulate --uhid' 2>&1)
status=$?
echo "$out"
[ "$status" -eq 1 ] && echo "$out" | grep -q 'need write access'
