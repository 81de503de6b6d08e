"""Runs `kelvara view` for a test and stops it afterwards."""
import json
import os
import select
import signal
import subprocess
import time
import urllib.parse


DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")


class Failure(Exception):
    pass


def view_validator():
    """A validator of docs/kelvara-view.schema.json, which refers to the
    tool's own schema for the types it shares with it."""
    import jsonschema
    with open(os.path.join(DOCS, "kelvara-json.schema.json"), encoding="utf-8") as file:
        tool = json.load(file)
    with open(os.path.join(DOCS, "kelvara-view.schema.json"), encoding="utf-8") as file:
        view = json.load(file)
    try:
        from referencing import Registry, Resource
    except ImportError:  # jsonschema before 4.18, as Debian 12 has it
        resolver = jsonschema.RefResolver.from_schema(view, store={tool["$id"]: tool})
        return jsonschema.Draft202012Validator(view, resolver=resolver)
    registry = Registry().with_resource(tool["$id"], Resource.from_contents(tool))
    return jsonschema.Draft202012Validator(view, registry=registry)


def expect(condition, message):
    if not condition:
        raise Failure(message)


class View:
    """`kelvara --json --simulate=2 view …` with its URL, host, port and token;
    `simulate` None for the system's controllers (or a replay)."""

    def __init__(self, tool, *args, simulate="--simulate=2"):
        command = [tool, "--json", *([simulate] if simulate else []), "view", *args]
        self.process = subprocess.Popen(command,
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
        self.announced = announced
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
