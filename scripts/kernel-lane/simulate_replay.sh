#!/bin/sh
# kelvara simulate --uhid --replay: a committed recording played through the
# kernel; the library on hidraw (kelvara monitor) must receive the contacts
# and frames the in-process replay of the same file delivers.
./kelvara --json simulate --uhid --replay demo-session.rec --speed 0 \
    >/tmp/replay-uhid.out 2>/tmp/replay-uhid.err &
pid=$!
tries=0
until grep -q 'Ctrl-C' /tmp/replay-uhid.err; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        cat /tmp/replay-uhid.out /tmp/replay-uhid.err
        kill "$pid" 2>/dev/null
        exit 1
    fi
    usleep 100000
done
touches() {
    grep -E '"type":"(contact|frame)"' "$1" | sed 's/"time":[^,]*,//'
}
./kelvara --json monitor --frames 16 --seconds 30 >/tmp/monitor.out 2>&1
monitored=$?
./kelvara --json replay --speed 0 demo-session.rec >/tmp/in-process.out 2>&1
touches /tmp/monitor.out >/tmp/monitor.touches
touches /tmp/in-process.out >/tmp/in-process.touches
kill -INT "$pid"
wait "$pid"
stopped=$?
cat /tmp/replay-uhid.out /tmp/replay-uhid.err
echo "monitor ended with status $monitored: $(wc -l </tmp/monitor.touches) contact and" \
    "frame lines, the in-process replay $(wc -l </tmp/in-process.touches)"
diff /tmp/in-process.touches /tmp/monitor.touches || cat /tmp/monitor.out
[ "$monitored" -eq 0 ] && [ "$stopped" -eq 0 ] && [ -s /tmp/monitor.touches ] &&
    cmp -s /tmp/in-process.touches /tmp/monitor.touches &&
    grep -q '"type":"replay_played"' /tmp/replay-uhid.out && [ -z "$(ls /sys/class/hidraw)" ]
