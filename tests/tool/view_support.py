"""Runs `kelvara view` for a test and stops it afterwards."""
import json
import os
import select
import signal
import subprocess
import time
import urllib.parse


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class View:
    """`kelvara --json --simulate=2 view …` with its URL, host, port and token."""

    def __init__(self, tool, *args):
        self.process = subprocess.Popen([tool, "--json", "--simulate=2", "view", *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        encoding="utf-8")
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            self.stop()
            raise Failure(f"kelvara view printed no URL; stderr: {self.process.stderr.read()}")
        announced = json.loads(line)
        expect(announced["kelvara_json"] == 1 and announced["type"] == "view",
               f"not the view's announcement: {line}")
        self.url = announced["url"]
        parts = urllib.parse.urlsplit(self.url)
        self.host = parts.hostname
        self.port = parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def stop(self):
        """Ends the tool as Ctrl-C would; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise Failure("kelvara view did not stop within 20 s of SIGINT")
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        status = self.stop()
        if exc[0] is None:
            expect(status == 0, f"kelvara view exited {status}: {self.process.stderr.read()}")
