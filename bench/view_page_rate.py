#!/usr/bin/env python3
"""How the page of `kelvara view` keeps up with a fast controller.

    bench/view_page_rate.py KELVARA [SECONDS] [INTERVAL_US]

A virtual controller plays a two-finger drag of 5000 frames, a frame every
INTERVAL_US microseconds (default 1000), in headless Chromium. A second event stream, read
here, counts what the server sent; the page's data attributes tell what it
took and drew. Prints the rates and how far the page's last frame lagged
behind the stream's, sampled every 0.25 s. Numbers only; nothing is judged.
"""
import http.client
import json
import os
import statistics
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tool"))
from view_browser_test import Browser, screen  # noqa: E402
from view_support import View  # noqa: E402


def main():
    tool = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    interval = sys.argv[3] if len(sys.argv) > 3 else "1000"
    with View(tool, "--port", "0", "--frame-interval-us", interval, "--drag-frames", "5000") as view:
        sent = {"frames": 0, "time": 0.0}
        stop = threading.Event()

        def read_stream():
            connection = http.client.HTTPConnection(view.host, view.port, timeout=10)
            connection.request("GET", "/api/events?" + urllib.parse.urlencode({"token": view.token}))
            response = connection.getresponse()
            while not stop.is_set():
                line = response.readline()
                if line.startswith(b"data: "):
                    event = json.loads(line[6:])
                    if event["type"] == "touch_frame" and event["device"] == 0:
                        sent["frames"] += 1
                        sent["time"] = event["time"]
            connection.close()

        browser = Browser()
        try:
            browser.call("Page.navigate", {"url": view.url})
            browser.wait_for(f"{screen(0)}?.dataset.lastTime !== undefined", "frames")
            reader = threading.Thread(target=read_stream, daemon=True)
            reader.start()
            time.sleep(1)
            state = f"({{...{screen(0)}.dataset}})"
            first = browser.evaluate(state)
            first_sent = sent["frames"]
            start = time.monotonic()
            lags = []
            while time.monotonic() - start < seconds:
                page = browser.evaluate(state)
                lags.append(max(0.0, sent["time"] - float(page["lastTime"])) * 1000)
                time.sleep(0.25)
            elapsed = time.monotonic() - start
            last = browser.evaluate(state)
            stop.set()
        finally:
            browser.close()
    took = int(last["frames"]) - int(first["frames"])
    drew = int(last["draws"]) - int(first["draws"])
    print(f"server sent   {(sent['frames'] - first_sent) / elapsed:8.0f} frames/s")
    print(f"page took     {took / elapsed:8.0f} frames/s")
    print(f"page drew     {drew / elapsed:8.0f} times/s")
    print(f"page behind   median {statistics.median(lags):.1f} ms, max {max(lags):.1f} ms "
          f"({len(lags)} samples)")
    print(f"downs {last['downs']}, ups {last['ups']}, active {last['active']}")


if __name__ == "__main__":
    main()
