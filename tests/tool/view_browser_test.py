#!/usr/bin/env python3
"""The page of `kelvara view` in headless Chromium, on the simulator.

    view_browser_test.py KELVARA SCREENSHOT.png

Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: JSON messages ended by NUL on fds 3 and 4), so
no port is opened for it and nothing beyond the standard library is
needed. The page shows the demonstration's two-finger drag (two contacts
that move, then lift), a setting changed through the panel reads back
changed, the tests and a signal run, controller text stays text, and the
page throws nothing. A screenshot taken while contacts are down is
written to SCREENSHOT.png. Ends with a line "N passed, M failed".
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import urllib.request

from view_support import Failure, View, expect

WINDOW = (1400, 900)


class Browser:
    """Headless Chromium with one page, spoken to over the DevTools pipe."""

    def __init__(self):
        binary = shutil.which("chromium") or shutil.which("chromium-browser")
        if binary is None:
            raise Failure("chromium is not installed (scripts/install-deps.sh installs it)")
        self.profile = tempfile.mkdtemp(prefix="kelvara-view-chromium-")
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()

        def give_pipes():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        self.process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-sync", "--hide-scrollbars",
             "--mute-audio", f"--user-data-dir={self.profile}",
             f"--window-size={WINDOW[0]},{WINDOW[1]}", "about:blank"],
            preexec_fn=give_pipes, close_fds=False, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(answers_write)
        self.pending = b""
        self.next_id = 0
        self.session = None
        self.exceptions = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Runtime.enable")
        self.call("Page.enable")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for fd in (self.commands, self.answers):
            os.close(fd)
        shutil.rmtree(self.profile, ignore_errors=True)

    def message(self, deadline):
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.answers], [], [], max(0, left))
            if not ready:
                raise Failure("chromium did not answer in time")
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise Failure("chromium closed its DevTools pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session is not None:
            request["sessionId"] = self.session
        os.write(self.commands, json.dumps(request).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            message = self.message(deadline)
            if message.get("method") == "Runtime.exceptionThrown":
                self.exceptions.append(message["params"]["exceptionDetails"])
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise Failure(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.01)
        raise Failure(f"the page did not show {what} within {timeout} s: {expression}")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as file:
            file.write(base64.b64decode(data))


def screen(device):
    return f'document.querySelector(\'.screen[data-device="{device}"]\')'


def check_two_finger_drag(browser, view):
    browser.wait_for(f"{screen(0)} !== null", "controller 0's screen")
    # The demonstration plays a tap, a two-finger drag and an eight-finger
    # tap, again and again: wait for a drag whose two contacts both moved
    # and lifted ("2:2"), seen with both contacts down at once.
    browser.wait_for(f"{screen(0)}.dataset.gestures.split(' ').includes('2:2')",
                     "a two-finger drag that lifted")
    counts = browser.evaluate(f"({{...{screen(0)}.dataset}})")
    expect(int(counts["most"]) >= 2 and int(counts["moves"]) >= 2, f"counts: {counts}")
    expect(int(counts["ups"]) >= 3, f"lifts not shown: {counts}")


def check_controller_text_is_text(browser, view):
    title = browser.wait_for(f"{screen(1)}?.querySelector('h4')?.textContent",
                             "controller 1's title")
    expect("\u00c9cran tactile \u89e6\u6478" in title, f"controller 1 shown as {title!r}")
    # Every element of the page is the page's own: nothing came from a
    # controller's strings as markup.
    tags = browser.evaluate("[...new Set([...document.querySelectorAll('body *')]"
                            ".map(e => e.tagName.toLowerCase()))].sort()")
    allowed = {"header", "h1", "h2", "h3", "h4", "span", "main", "section", "p", "div",
               "canvas", "ol", "li", "label", "select", "option", "table", "thead", "tbody",
               "tr", "th", "td", "button", "input", "details", "summary"}
    expect(set(tags) <= allowed, f"unexpected elements: {set(tags) - allowed}")


def check_setting_changed_through_the_panel(browser, view):
    row = 'document.querySelector(\'#settings tr[data-setting="wheel-sensitivity"]\')'
    before = browser.wait_for(f"{row}?.dataset.value", "the settings")
    wanted = "23" if before != "23" else "24"
    browser.evaluate(f"{row}.querySelector('input').value = '{wanted}'; "
                     f"{row}.querySelector('button.change').click()")
    confirm = browser.evaluate(f"[{row}.querySelector('button.confirm').hidden, "
                               f"{row}.querySelector('button.confirm').textContent]")
    expect(confirm == [False, f"Set wheel-sensitivity to {wanted}"], f"confirm: {confirm}")
    time.sleep(0.3)
    expect(browser.evaluate(f"{row}.dataset.value") == before, "changed before the confirmation")
    browser.evaluate(f"{row}.querySelector('button.confirm').click()")
    browser.wait_for(f"{row}.dataset.value === '{wanted}'", f"wheel-sensitivity {wanted}")
    shown = browser.evaluate(f"[{row}.querySelector('.now').textContent, "
                             f"{row}.querySelector('.outcome').textContent.trim()]")
    expect(shown == [wanted, "acknowledged"], f"row shows {shown}")
    query = urllib.parse.urlencode({"token": view.token, "device": "0"})
    with urllib.request.urlopen(f"http://{view.host}:{view.port}/api/settings?{query}") as answer:
        settings = {s["name"]: s for s in json.load(answer)["settings"]}
    expect(settings["wheel-sensitivity"]["value"] == int(wanted),
           f"the controller reads {settings['wheel-sensitivity']}")


def check_tests_and_signal(browser, view):
    browser.evaluate("document.getElementById('run-tests').click()")
    browser.wait_for("document.getElementById('tests').dataset.ran === 'yes'", "the tests")
    tables = browser.evaluate("document.querySelectorAll('#tests table').length")
    expect(tables == 3, f"{tables} tables of test results")
    verdicts = browser.evaluate("[document.getElementById('tests').dataset.verdict, "
                                "document.querySelectorAll('#tests td[data-verdict]').length]")
    expect(verdicts[0] in ("pass", "fail") and verdicts[1] >= 5,
           f"verdict {verdicts[0]}, {verdicts[1]} readings judged")
    browser.evaluate("document.getElementById('read-x').click()")
    readings = browser.wait_for("Number(document.getElementById('signal-note')"
                                ".dataset.readings || 0)", "a signal")
    expect(readings > 0, f"{readings} readings")
    verdict = browser.evaluate("document.getElementById('signal-note').dataset.verdict")
    expect(verdict in ("pass", "fail"), f"signal verdict {verdict}")


def take_screenshot(browser, path):
    # While two contacts are down, so that the picture shows touches.
    browser.wait_for(f"{screen(0)}.dataset.active === '2'", "two contacts down", timeout=20)
    time.sleep(0.06)
    browser.screenshot(path)
    expect(os.path.getsize(path) > 10000, "the screenshot is empty")


def main():
    tool, shot = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
    passed = failed = 0
    with View(tool, "--port", "0") as view:
        browser = Browser()
        try:
            browser.call("Page.navigate", {"url": view.url})
            for check in [check_two_finger_drag, check_controller_text_is_text,
                          check_setting_changed_through_the_panel, check_tests_and_signal]:
                try:
                    check(browser, view)
                    passed += 1
                    print(f"ok    {check.__name__}")
                except Exception:  # noqa: BLE001 - every failure is reported
                    failed += 1
                    print(f"FAIL  {check.__name__}\n{traceback.format_exc()}")
            try:
                take_screenshot(browser, shot)
                expect(not browser.exceptions, f"the page threw: {browser.exceptions}")
                passed += 1
                print(f"ok    screenshot and no exceptions: {shot}")
            except Exception:  # noqa: BLE001
                failed += 1
                print(f"FAIL  screenshot\n{traceback.format_exc()}")
        finally:
            browser.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
