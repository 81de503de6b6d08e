#!/bin/sh
# kelvara simulate --uhid: two virtual controllers with a maximum of points
# and a firmware version of their own, found by the tool itself on hidraw
# while they play the demonstration; Ctrl-C (SIGINT) removes them.
./kelvara simulate --uhid --controllers 2 --max-points 7 --firmware-version 0x3456 --demo \
    >/tmp/simulate.out 2>&1 &
pid=$!
tries=0
until grep -q 'Ctrl-C' /tmp/simulate.out; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        cat /tmp/simulate.out
        kill "$pid" 2>/dev/null
        exit 1
    fi
    usleep 100000
done
cat /tmp/simulate.out
./kelvara list >/tmp/list.out 2>&1
listed=$?
cat /tmp/list.out
kill -INT "$pid"
wait "$pid"
stopped=$?
echo "simulate ended with status $stopped; hidraw nodes left: $(ls /sys/class/hidraw | wc -l)"
[ "$listed" -eq 0 ] && [ "$(grep -c 'points 7' /tmp/list.out)" -eq 2 ] &&
    [ "$(grep -c 'v3456' /tmp/list.out)" -eq 2 ] && [ "$stopped" -eq 0 ] &&
    [ -z "$(ls /sys/class/hidraw)" ]
