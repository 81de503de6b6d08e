#!/usr/bin/env python3
"""The built kelvara tool run against its virtual controllers.

    tool_cli_test.py KELVARA CASE

Each CASE checks one command family: what it prints, as text and as JSON,
and its exit status. KELVARA_TOOL_RUNNER, when set, is the program that
runs the tool (Wine for a Windows build). Every run of the tool pays the library's stop pauses
(about 1.2 s with one controller), so independent runs go in parallel.
"""
import concurrent.futures
import copy
import csv
import json
import os
import pty
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

try:
    import jsonschema
except ImportError:
    sys.exit("FAILED: the JSON output is checked with python3-jsonschema "
             "(scripts/install-deps.sh installs it)")

TOOL = [*shlex.split(os.environ.get("KELVARA_TOOL_RUNNER", "")),
        sys.argv[1] if len(sys.argv) > 1 else "kelvara"]
WINDOWS = TOOL[-1].lower().endswith(".exe")
SVG = "{http://www.w3.org/2000/svg}"
SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                           "kelvara-json.schema.json")
CASES = {}


def case(function):
    CASES[function.__name__.removeprefix("case_")] = function
    return function


class Failure(Exception):
    pass


def expect(condition, message, result=None):
    if not condition:
        if result is not None:
            message += (f"\n  command: {' '.join(result.args)}\n  status: {result.returncode}"
                        f"\n  stdout: {result.stdout[-2000:]}\n  stderr: {result.stderr[-2000:]}")
        raise Failure(message)


def run(*args, timeout=60):
    return subprocess.run([*TOOL, *args], capture_output=True, encoding="utf-8", timeout=timeout)


def run_all(*commands):
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(commands)) as pool:
        return list(pool.map(lambda command: run(*command), commands))


def succeeded(result):
    expect(result.returncode == 0, "expected exit status 0", result)
    return result


def strict_schema():
    """The published schema with no key left undeclared: readers must ignore
    keys they do not know, but the tool prints none that the schema lacks."""
    with open(SCHEMA_FILE, encoding="utf-8") as file:
        schema = json.load(file)

    def close(node):
        if isinstance(node, dict):
            if "properties" in node and "additionalProperties" not in node:
                node["additionalProperties"] = False
            for value in node.values():
                close(value)
        elif isinstance(node, list):
            for value in node:
                close(value)

    strict = copy.deepcopy(schema)
    close(strict["$defs"])
    return strict


SCHEMA = strict_schema()
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)
SNAKE_CASE = re.compile(r"^[a-z][a-z0-9_]*$")


def check_schema(value, result, where="$"):
    """Every object as docs/json.md describes it: a known type, snake_case keys."""
    if isinstance(value, dict):
        for key, item in value.items():
            expect(SNAKE_CASE.match(key), f"{where}: key '{key}' is not snake_case", result)
            check_schema(item, result, f"{where}.{key}")
    elif isinstance(value, list):
        for index, item in enumerate(value):
            check_schema(item, result, f"{where}[{index}]")


def checked_object(line, result):
    try:
        value = json.loads(line)
    except json.JSONDecodeError as error:
        raise Failure(f"not a JSON line ({error}): {line[:300]!r}\n{result.stdout[:500]}")
    expect(isinstance(value, dict) and value.get("kelvara_json") == 1,
           f"each line an object with \"kelvara_json\": 1: {line[:300]}", result)
    expect(value.get("type") in SCHEMA["$defs"], f"a type the schema knows: {line[:300]}", result)
    check_schema(value, result)
    errors = sorted(VALIDATOR.iter_errors(value), key=lambda e: list(e.path))
    expect(not errors, f"as the schema says: {errors[0].message if errors else ''} in "
           f"{line[:300]}", result)
    return value


def json_lines(result, status=0):
    expect(result.returncode == status, f"expected exit status {status}", result)
    return [checked_object(line, result) for line in result.stdout.splitlines()]


def one_json(result):
    objects = json_lines(result)
    expect(len(objects) == 1, f"expected one JSON object, got {len(objects)}", result)
    return objects[0]


@case
def case_list():
    text, many, none_there, two = run_all(["list", "--simulate"], ["--json", "list", "--simulate=3"],
                                          ["list", "--simulate=0", "-d", "0"],
                                          ["list", "--simulate=2"])
    lines = succeeded(text).stdout.splitlines()
    expect(len(lines) == 1, "one controller, one line", text)
    expect(re.match(r"^0: f0c0:7a01 v[0-9a-f]{4} \"[^\"]+\" points 10 width-data (on|off) \\\\",
                    lines[0]), "index, vid:pid, version, product, points, width data, path", text)
    records = json_lines(many)
    expect([r["index"] for r in records] == [0, 1, 2], "three controllers, indexes 0..2", many)
    for record in records:
        for key in ("id", "version", "product", "max_points", "width_data", "path", "interfaces"):
            expect(key in record, f"list --json gives '{key}'", many)
    expect(len({r["path"] for r in records}) == 3, "each controller has its own path", many)
    succeeded(none_there)
    # The second controller's product goes beyond Latin-1: whole UTF-8, text and JSON. A
    # Windows record keeps the units up to 0xFF and ends before the first one above.
    product = "\u00c9cran tactile " + ("" if WINDOWS else "\u89e6\u6478")
    expect(records[1]["product"] == product, "the product in JSON", many)
    expect(re.search(rf'^1: f0c0:7a01 v[0-9a-f]{{4}} "{product}" ', succeeded(two).stdout, re.M),
           "the product in text", two)


@case
def case_info():
    listing = json_lines(run("--json", "list", "--simulate=2"))
    second_path = listing[1]["path"]
    text, by_index, by_path, by_ids = run_all(
        ["info", "--simulate"], ["--json", "info", "1", "--simulate=2"],
        ["--json", "info", second_path, "--simulate=2"], ["--json", "info", "f0c0:7A01",
                                                          "--simulate=2"])
    out = succeeded(text).stdout
    for pattern in (r"^controller 0: f0c0:7a01 ", r"product model\s+\S", r"unique id\s+([0-9a-f]{2} ?)+",
                    r"LED totals\s+96 x 54", r"touch format\s+slot 1 \S+, slot 2 \S+",
                    r"wheel-sensitivity\s+\d+", r"right-click-time\s+\d+", r"input interface\s+\\\\"):
        expect(re.search(pattern, out, re.M), f"info shows /{pattern}/", text)
    info = one_json(by_index)
    expect(info["device"] == 1 and info["controller"]["path"] == second_path,
           "info 1 is the second", by_index)
    expect(info["leds"] == {"x": 96, "y": 54}, "LED totals", by_index)
    expect(isinstance(info["product_model"], str) and info["product_model"], "model", by_index)
    expect(set(info["settings"]) == {"all_enable", "right_click", "right_click_time",
                                     "right_click_range", "wheel", "wheel_sensitivity", "drag"},
           "the settings block", by_index)
    expect(one_json(by_path)["device"] == 1, "a path names its controller", by_path)
    expect(one_json(by_ids)["device"] == 0, "vid:pid names the first that matches", by_ids)


@case
def case_settings():
    every, one, changed, per_slot, slot_read = run_all(
        ["get", "--simulate"], ["--json", "get", "wheel-sensitivity", "--simulate"],
        ["set", "right-click-time", "0x2a5", "--simulate"],
        ["--json", "set", "touch", "off", "--slot", "both", "--simulate"],
        ["get", "format", "--slot", "2", "--simulate"])
    names = [line.split(":")[0] for line in succeeded(every).stdout.splitlines()]
    expect(names == ["touch", "mode", "format", "width-data", "all-enable", "right-click",
                     "right-click-time", "right-click-range", "wheel", "wheel-sensitivity",
                     "drag"], "get reads every readable setting", every)
    reading = one_json(one)
    expect(reading["device"] == 0 and isinstance(reading["settings"]["wheel_sensitivity"], int),
           "get --json", one)
    expect(succeeded(changed).stdout.strip() == "right-click-time: 677", "set confirms", changed)
    written = one_json(per_slot)
    expect(written["settings"] == {"touch": False} and written["read_back"] is True,
           "set --json: the value read back", per_slot)
    expect(re.fullmatch(r"format: 0x[0-9a-f]{2}\n", succeeded(slot_read).stdout),
           "a slot's format", slot_read)


BAD_USAGE = [
    [],
    ["frobnicate"],
    ["test", "frobnicate"],
    ["get", "nonsense"],
    ["get", "raw-data"],
    ["get", "drag", "--slot", "1"],
    ["get", "format", "--slot", "both"],
    ["set", "wheel"],
    ["set", "wheel", "maybe"],
    ["set", "wheel-sensitivity", "256"],
    ["send"],
    ["send", "fc", "zz"],
    ["send"] + ["00"] * 65,
    ["userkey"],
    ["userkey", "set"] + ["01"] * 57,
    ["test"],
    ["test", "agc", "--byte", "300", "--word", "1"],
    ["test", "ton", "maybe"],
    ["monitor", "--frames", "0"],
    ["monitor", "--frames", "99999999999999999999", "--simulate"],
    ["monitor", "--seconds", "nan", "--simulate"],
    ["monitor", "--seconds", "inf", "--simulate"],
    ["trace", "--svg", "x.svg", "--seconds", "-1", "--simulate"],
    ["--timeout", "0", "list", "--simulate"],
    ["info", "1", "-d", "0", "--simulate=2"],
    ["--json", "test", "signal", "--out", "-", "--simulate"],
    ["--json", "trace", "--svg", "-", "--simulate"],
    ["list", "--simulate", "2", "3"],
    ["trace", "--seconds", "1"],
    ["--simulate=9", "list"],
    ["--simulate=-1", "list"],
    ["--timeout", "-5", "list"],
    ["list", "extra"],
    ["test", "signal", "--selector", "7", "--simulate"],
]


@case
def case_bad_usage():
    for result in run_all(*BAD_USAGE):
        expect(result.returncode == 2, "bad usage exits with 2", result)
        expect(result.stderr.strip(), "bad usage says why on standard error", result)
        expect(result.stdout == "", "bad usage prints nothing on standard output", result)
    unknown, nested, ranged = run_all(["frobnicate"], ["--timeout", "5", "test", "frob"],
                                      ["set", "wheel-sensitivity", "300"])
    expect(unknown.stderr.startswith("kelvara: unknown command 'frobnicate'; the commands are: "
                                     "list, info,"), "an unknown command, and the list", unknown)
    expect("unknown command 'frob'; the commands of 'test' are: total," in nested.stderr,
           "an unknown test", nested)
    expect("give 0 to 255" in ranged.stderr, "the range a value must be in", ranged)


# Whatever an argument holds, a message repeats a short, escaped part of it.
ECHOED = [["get", "\x1b[2J" + "x" * 100000], ["info", "\x1b]0;" + "y" * 100000, "--simulate"],
          ["list", "\u009b" + "z" * 100000], ["set", "wheel", "\u202e" + "w" * 100000]]


@case
def case_messages_are_short_and_escaped():
    for result in run_all(*ECHOED):
        expect(result.returncode in (1, 2), "refused", result)
        expect(len(result.stderr) < 1000, f"a short message ({len(result.stderr)} bytes)", result)
        expect(not re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f\u202e]", result.stderr),
               "no control character in the message", result)


MISSING_DEVICES = [
    ["info", "5", "--simulate"],
    ["--json", "get", "-d", "abcd:0001", "--simulate"],
    ["monitor", "/no/such/controller", "--simulate"],
    ["send", "fc", "a3", "01", "-d", "3", "--simulate=2"],
    ["test", "total", "--simulate=0"],
]


@case
def case_missing_device():
    for result in run_all(*MISSING_DEVICES):
        expect(result.returncode == 1, "a missing controller exits with 1", result)
        expect("no controller" in result.stderr, "and says so", result)
    unanswered = run("send", "fc", "77", "00", "00", "00", "--simulate")
    expect(unanswered.returncode == 1 and "did not answer" in unanswered.stderr,
           "a packet nothing answers is a failed command", unanswered)


def contact_events(events):
    return [e for e in events if e["type"] == "contact"]


@case
def case_monitor():
    whole, few, second = run_all(["--json", "monitor", "--simulate"],
                                 ["monitor", "--simulate", "--frames", "3"],
                                 ["--json", "monitor", "1", "--simulate=2", "--raw", "--frames",
                                  "2"])
    events = json_lines(whole)
    expect(events and events[0]["type"] == "added" and events[0]["device"] == 0,
           "the controller present at the start arrives first", whole)
    contacts = contact_events(events)
    first = [e["state"] for e in contacts if e["contact"] == 0]
    expect(first[:3] == ["down", "up", "down"] and first[3] == "move" and
           first[-4:] == ["move", "up", "down", "up"], f"contact 0's life: {first}", whole)
    expect(all(e["state"] in ("down", "move", "up") for e in contacts), "only changes", whole)
    downs_at = {}
    for e in contacts:
        if e["state"] == "down":
            downs_at.setdefault(e["time"], set()).add(e["contact"])
    expect(set(range(8)) in downs_at.values(), "eight fingers down in one frame", whole)
    times = [e["time"] for e in events]
    expect(times == sorted(times), "events in time order", whole)
    # A frame object ends each frame's contacts, as evtest's SYN_REPORT does.
    pending = 0
    for e in events:
        if e["type"] == "contact":
            pending += 1
        elif e["type"] == "frame":
            expect(e["contacts"] == pending and pending > 0, f"a frame counts its contacts: {e}",
                   whole)
            pending = 0
    expect(pending == 0, "the last contacts end in a frame", whole)

    lines = [line for line in succeeded(few).stdout.splitlines() if " contact " in line]
    expect(len(lines) == 4, "three frames: tap down, tap up, two fingers down", few)
    frames = re.findall(r"^\s+\d+\.\d{3}  dev 0  frame  (\d+) changed, \d+ reported$",
                        few.stdout, re.M)
    expect(frames == ["1", "1", "2"], "a line ends each frame", few)
    expect(re.match(r"^\s+\d+\.\d{3}  dev 0  contact  0  down  x\s+\d+  y\s+\d+  w\s+\d+  h\s+\d+  toggle$",
                    lines[0]), "time, device, contact, state, x, y, width, height", few)

    events = json_lines(second)
    expect({e["device"] for e in events} == {1}, "DEVICE 1: only controller 1", second)
    raw = [e for e in events if e["type"] == "raw"]
    expect(raw and all(len(e["data"].split()) == 64 for e in raw), "--raw: whole reports", second)
    expect(len(contact_events(events)) == 2, "two frames of one contact", second)


@case
def case_simulate_count():
    # "--simulate 2" is two controllers, not --simulate and a device 2.
    spaced, joined = run_all(["--json", "list", "--simulate", "2"],
                             ["--json", "info", "--simulate", "2"])
    expect(len(json_lines(spaced)) == 2, "two controllers", spaced)
    expect(one_json(joined)["device"] == 0, "and the first one by default", joined)


@case
def case_monitor_stops():
    start = time.monotonic()
    timed = run("monitor", "--simulate", "--seconds", "0.5")
    succeeded(timed)
    expect(time.monotonic() - start < 10, "--seconds ends the stream", timed)

    process = subprocess.Popen([*TOOL, "monitor", "--simulate", "--seconds", "120"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    while line and " contact " not in line:
        line = process.stdout.readline()
    process.send_signal(signal.SIGINT)
    try:
        status = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure("Ctrl-C did not stop the monitor")
    expect(status == 0, f"Ctrl-C ends the monitor normally, not with {status}")


@case
def case_send_and_maintenance():
    sent, sent_json, key, key_set, saved, reloaded, restarted, initialised = run_all(
        ["send", "fc", "a3", "01", "00", "00", "--simulate"],
        ["--json", "send", "fca30100", "00", "--simulate"],
        ["--json", "userkey", "get", "--simulate"],
        ["userkey", "set", "0102", "03", "--simulate"],
        ["userkey", "save", "--simulate"], ["userkey", "reload", "--simulate"],
        ["restart", "--simulate"], ["--json", "signal-init", "--simulate"])
    reply = succeeded(sent).stdout
    expect(re.fullmatch(r"reply: fc a3 81( [0-9a-f]{2}){61}\n", reply), "the whole answer", sent)
    answer = one_json(sent_json)
    expect(answer["request"].startswith("fc a3 01 00 00 00") and answer["reply"][:8] == "fc a3 81",
           "send --json", sent_json)
    expect(re.fullmatch(r"([0-9a-f]{2} ?)*", one_json(key)["user_key"]), "the user key", key)
    expect("01 02 03" in succeeded(key_set).stdout, "set user key", key_set)
    for result in (saved, reloaded, restarted):
        expect(succeeded(result).stdout.endswith(": done\n"), "acknowledged", result)
    expect(one_json(initialised)["command"] == "signal-init", "signal-init --json", initialised)


def rows_of(path):
    with open(path, newline="") as file:
        return list(csv.reader(file))


@case
def case_signal_cut_short():
    # The simulator's X signal holds 96 readings: asking for more reads those,
    # keeps them, says where the controller stopped and fails.
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "x.csv")
        as_json, to_file = run_all(["--json", "test", "signal", "--count", "5000", "--simulate"],
                                   ["test", "signal", "--count", "5000", "--out", out,
                                    "--simulate"])
        signal_read = json_lines(as_json, status=1)[0]
        expect(signal_read["complete"] is False and signal_read["count"] == 96 and
               len(signal_read["values"]) == 96 and signal_read["asked"] == 5000,
               "the readings read are kept", as_json)
        expect("at position 96: 96 of 5000 readings kept" in as_json.stderr, "where it stopped",
               as_json)
        expect(to_file.returncode == 1 and len(rows_of(out)) == 97, "and written", to_file)


@case
def case_test_verdicts():
    with tempfile.TemporaryDirectory() as folder:
        limits, bad = os.path.join(folder, "limits.txt"), os.path.join(folder, "bad.txt")
        with open(limits, "w") as file:
            # The simulator's edge readings are 130 126 128 133 124, its X
            # signal 160..183, its type-1 value0 560 and 544.
            file.write("# shop floor limits\nedge 127 200\nedge.4 100 130\n"
                       "signal 165 255   # tighter than the default\nvalue0 550 600\n")
        with open(bad, "w") as file:
            file.write("edge 1 2\nedge 9\n")
        csv_report, svg_report, json_report = (os.path.join(folder, f"x.{kind}")
                                               for kind in ("csv", "svg", "json"))
        (default_edge, edge, signal_read, values, text_signal, refused, unreadable,
         wrong_kind) = run_all(
            ["--json", "test", "edge", "--simulate"],
            ["--json", "test", "edge", "--limits", limits, "--simulate"],
            ["--json", "test", "signal", "--limits", limits, "--report", csv_report, "--report",
             svg_report, "--report", json_report, "--simulate"],
            ["--json", "test", "values", "--type", "1", "--limits", limits, "--simulate"],
            ["test", "signal", "--simulate"],
            ["test", "edge", "--limits", bad, "--simulate"],
            ["test", "edge", "--limits", os.path.join(folder, "none"), "--simulate"],
            ["test", "edge", "--report", os.path.join(folder, "x.svg"), "--simulate"])
        passed = one_json(default_edge)
        expect(passed["verdict"] == "pass" and passed["verdicts"] == ["pass"] * 5 and
               passed["limits"][0] == {"min": 1, "max": 254}, "the default limits pass",
               default_edge)
        failed = json_lines(edge, status=1)[0]
        expect(failed["verdicts"] == ["pass", "fail", "pass", "pass", "pass"] and
               failed["limits"][4] == {"min": 100, "max": 130} and failed["verdict"] == "fail",
               "a verdict per reading; edge.4 over edge; fail exits 1", edge)

        signal_json = json_lines(signal_read, status=1)[0]
        outside = [i for i, v in enumerate(signal_json["values"]) if v < 165]
        expect(signal_json["failed"] == len(outside) > 0 and signal_json["verdict"] == "fail" and
               [i for i, v in enumerate(signal_json["verdicts"]) if v == "fail"] == outside,
               "each reading outside the limit fails", signal_read)
        rows = rows_of(csv_report)
        expect(rows[0] == ["test", "device", "name", "position", "value", "min", "max",
                           "verdict"] and len(rows) == 97 and
               [int(r[3]) for r in rows[1:] if r[7] == "fail"] == outside,
               "the CSV report", signal_read)
        with open(json_report, encoding="utf-8") as file:
            expect(json.loads(file.read()) == signal_json, "the JSON report is the JSON line",
                   signal_read)
        root = ElementTree.parse(svg_report).getroot()
        expect(sorted(int(line.attrib["data-limit"]) for line in root.iter(f"{SVG}line")) ==
               [165, 255], "the plot draws the limits", signal_read)
        expect(sorted(int(c.attrib["data-position"]) for c in root.iter(f"{SVG}circle")) ==
               outside, "and marks the readings outside them", signal_read)

        value_json = json_lines(values, status=1)[0]
        expect([v["verdicts"]["value0"] for v in value_json["values"]] == ["pass", "fail"] and
               value_json["values"][0]["verdicts"]["group_a"] == [None] * 8 and
               value_json["verdict"] == "fail", "limited fields get verdicts", values)
        expect(re.search(r"^verdict: pass: all 96 readings within 1\.\.254$",
                         succeeded(text_signal).stdout, re.M), "a text verdict", text_signal)
        expect(refused.returncode == 2 and "limits, line 2: give NAME MIN MAX" in refused.stderr,
               "a bad limits line is named", refused)
        expect(unreadable.returncode == 3, "a limits file that cannot be read exits 3",
               unreadable)
        expect(wrong_kind.returncode == 2, "a plot is for the signal only", wrong_kind)


@case
def case_factory_tests():
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "y.csv")
        total, edge, values, one_type, signal_x, signal_y, gain, ton_on, ton = run_all(
            ["--json", "test", "total", "--simulate"], ["--json", "test", "edge", "--simulate"],
            ["test", "values", "--simulate"], ["--json", "test", "values", "--type", "1",
                                               "--simulate"],
            ["--json", "test", "signal", "--simulate"],
            ["test", "signal", "--selector", "1", "--out", out, "--simulate"],
            ["test", "agc", "--byte", "64", "--word", "511", "--first", "--type", "2",
             "--simulate"],
            ["--json", "test", "ton", "on", "--simulate"], ["test", "ton", "--simulate"])
        parameters = one_json(total)
        expect(parameters["values"][2:4] == [96, 54] and
               parameters["value_count"] == len(parameters["values"]), "the parameter list", total)
        expect(len(one_json(edge)["values"]) == 5, "five edge readings", edge)
        expect(len(succeeded(values).stdout.splitlines()) == 6, "three types, two flags", values)
        records = one_json(one_type)["values"]
        expect([(r["test_type"], r["flag"]) for r in records] == [(1, True), (1, False)] and
               all(len(r["group_a"]) == 8 for r in records), "one type's values", one_type)
        x = one_json(signal_x)
        expect(x["count"] == 96 and len(x["values"]) == 96, "the X signal, one reading per LED",
               signal_x)
        expect(f"wrote 54 readings to {out}" in succeeded(signal_y).stdout, "--out", signal_y)
        unwritable = os.path.join(folder, "no", "such", "folder.csv")
        failed_write, to_stdout = run_all(
            ["test", "signal", "--out", unwritable, "--simulate"],
            ["test", "signal", "--selector", "1", "--out", "-", "--simulate"])
        expect(failed_write.returncode == 3 and "cannot write" in failed_write.stderr,
               "a file that cannot be written exits 3", failed_write)
        expect(succeeded(to_stdout).stdout.splitlines()[:2] == ["position,value", "0," +
                                                                rows_of(out)[1][1]],
               "--out - writes the CSV to standard output", to_stdout)
        rows = rows_of(out)
        expect(rows[0] == ["position", "value"] and len(rows) == 55 and
               [int(r[0]) for r in rows[1:]] == list(range(54)), "the CSV", signal_y)
        expect(all(0 <= int(r[1]) <= 255 for r in rows[1:]), "byte readings", signal_y)
    succeeded(gain)
    expect(one_json(ton_on)["ton"] is True, "TON on", ton_on)
    expect(succeeded(ton).stdout == "ton: off\n", "a fresh controller's TON switch", ton)


def on_screen(drawn):
    """Terminal output as it shows: Wine's console draws through escape
    sequences, moving the cursor over spaces and hiding it around each
    character."""
    moved = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), drawn)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", moved)


@case
def case_signal_progress():
    # The progress bar is drawn only when standard error is a terminal.
    controller, terminal = pty.openpty()
    process = subprocess.Popen([*TOOL, "test", "signal", "--simulate"], stdout=subprocess.PIPE,
                               stderr=terminal)
    os.close(terminal)
    drawn = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    process.communicate(timeout=30)
    os.close(controller)
    expect(process.returncode == 0, "signal read on a terminal")
    shown = on_screen(drawn)
    expect(b"signal [" in shown and b"100% 96/96" in shown, f"a progress bar: {drawn!r}")
    piped = run("test", "signal", "--simulate")
    expect("signal [" not in succeeded(piped).stderr, "no progress bar into a pipe", piped)


def strokes_of(path):
    root = ElementTree.parse(path).getroot()
    expect(root.tag == f"{SVG}svg", "an SVG document")
    expect(root.find(f"{SVG}title") is not None, "with a title")
    return [g for g in root.iter(f"{SVG}g") if "data-contact" in g.attrib]


@case
def case_trace():
    with tempfile.TemporaryDirectory() as folder:
        two, one = os.path.join(folder, "two.svg"), os.path.join(folder, "one.svg")
        text, summary = run_all(["trace", "--svg", two, "--simulate=2"],
                                ["--json", "trace", "--svg", one, "--frames", "2", "--simulate"])
        expect("wrote 22 strokes" in succeeded(text).stdout, "a stroke per contact path", text)
        strokes = strokes_of(two)
        expect(len(strokes) == 22, "eleven strokes per controller")
        colours = {}
        for stroke in strokes:
            shape = stroke.find(f"{SVG}circle")
            colours.setdefault(stroke.attrib["data-contact"], set()).add(shape.attrib["fill"])
        expect(all(len(c) == 1 for c in colours.values()), "one colour per contact id")
        expect(len(set().union(*colours.values())) == len(colours), "each id its own colour")
        drags = [s for s in strokes if s.find(f"{SVG}polyline") is not None and
                 len(s.find(f"{SVG}polyline").attrib["points"].split()) > 2]
        expect(len(drags) == 4, "two two-finger drags")
        expect(one_json(summary) == {"kelvara_json": 1, "type": "trace", "svg": one, "frames": 2,
                                     "strokes": 1}, "--json", summary)
        expect(len(strokes_of(one)) == 1, "two frames: one tap")
        to_stdout = run("trace", "--svg", "-", "--frames", "2", "--simulate")
        expect(succeeded(to_stdout).stdout.lstrip().startswith("<") and
               "wrote 1 strokes" in to_stdout.stderr, "--svg - writes the picture to standard "
               "output", to_stdout)
        root = ElementTree.fromstring(to_stdout.stdout)
        expect(root.tag == f"{SVG}svg", "an SVG document", to_stdout)


@case
def case_batch():
    with tempfile.TemporaryDirectory() as folder:
        steps = os.path.join(folder, "steps.txt")
        failing, refused = os.path.join(folder, "failing.txt"), os.path.join(folder, "refused.txt")
        for path, lines in ((steps, "# a technician's steps\nset wheel-sensitivity 9\n\n"
                                    "kelvara get wheel-sensitivity\nset -d 1 right-click off\n"
                                    "--json get right-click -d 1\n"),
                            (failing, "get drag\ninfo 5\nget drag\n"),
                            (refused, "set drag off\nget drag\nget frob\n")):
            with open(path, "w") as file:
                file.write(lines)
        text, as_json, unreadable, failing, kept_going, missing = run_all(
            ["batch", steps, "--simulate=2"], ["--json", "batch", steps, "--simulate=2"],
            ["batch", steps + ".none", "--simulate"], ["--json", "batch", failing, "--simulate"],
            ["batch", "--keep-going", failing, "--simulate"], ["batch", refused, "--simulate"])
    lines = succeeded(text).stdout.splitlines()
    expect(lines[:3] == ["wheel-sensitivity: 9", "wheel-sensitivity: 9", "right-click: off"],
           "a set reads back on the next line: one library, one state", text)
    expect(json.loads(lines[3])["settings"] == {"right_click": False},
           "a line's own --json and -d", text)
    objects = json_lines(as_json)
    expect([o["line"] for o in objects if o["type"] == "step"] == [2, 4, 5, 6],
           "a step object before each line's output", as_json)
    expect(objects[-1] == {"kelvara_json": 1, "type": "batch", "lines": 4, "ran": 4, "failed": 0,
                           "status": 0}, "the batch's end", as_json)
    expect(unreadable.returncode == 3, "a batch file that cannot be read exits 3", unreadable)
    ran = json_lines(failing, status=1)
    expect([o["type"] for o in ran] == ["step", "settings", "step", "batch"] and
           ran[-1]["status"] == 1 and ran[-1]["ran"] == 2, "it stops at the first failure",
           failing)
    expect(kept_going.returncode == 1 and kept_going.stdout.count("drag:") == 2,
           "--keep-going runs the rest; the status stays the failure's", kept_going)
    expect(missing.returncode == 2 and missing.stdout == "" and
           "batch line 3: unknown setting 'frob'" in missing.stderr,
           "every line is checked before the first runs", missing)


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                        "tool")


@case
def case_example_service_check():
    # examples/tool: the service check README shows runs as it says.
    with tempfile.TemporaryDirectory() as folder:
        for name in ("service-check.txt", "shop-limits.txt"):
            with open(os.path.join(EXAMPLES, name), encoding="utf-8") as source:
                with open(os.path.join(folder, name), "w", encoding="utf-8") as copy:
                    copy.write(source.read())
        tool = [*TOOL[:-1], os.path.abspath(TOOL[-1])]
        result = subprocess.run([*tool, "--json", "--simulate", "batch", "service-check.txt"],
                                capture_output=True, encoding="utf-8", timeout=60, cwd=folder)
        objects = json_lines(result)
        verdicts = [o["verdict"] for o in objects if o["type"] in ("test_edge", "test_signal")]
        expect(verdicts == ["pass"] * 3 and objects[-1]["ran"] == 6, "every step passes", result)
        expect(len(rows_of(os.path.join(folder, "x-signal.csv"))) == 97, "the report", result)


@case
def case_demo():
    start = time.monotonic()
    demo, as_json = run_all(["demo"], ["--json", "demo"])
    out = succeeded(demo).stdout
    expect(time.monotonic() - start < 20, "the demonstration ends by itself, soon", demo)
    for step in ("list", "info 0", "get wheel-sensitivity", "set wheel-sensitivity 8", "get",
                 "monitor"):
        expect(f"$ kelvara {step} --simulate\n" in out, f"the demonstration runs '{step}'", demo)
    last_get = out.split("$ kelvara get --simulate\n")[1]
    for changed in ("wheel-sensitivity: 8", "right-click: off", "mode: multi"):
        expect(f"{changed}\n" in last_get, f"the changed setting reads back: {changed}", demo)
    expect(len(re.findall(r" contact  \d  (down|move|up) ", out)) >= 20, "a monitored gesture",
           demo)
    objects = json_lines(as_json)
    steps = [o["command"] for o in objects if o["type"] == "step"]
    expect(steps[0] == "kelvara list --simulate" and len(steps) == 8, "each step named", as_json)
    expect(sum(o["type"] == "contact" for o in objects) >= 20, "the gesture as JSON", as_json)


COMMANDS = ("list", "info", "monitor", "get", "set", "send", "userkey", "restart", "signal-init",
            "test", "trace", "batch", "demo", "simulate", "record", "replay", "view", "completion")
MAN_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                        "kelvara.1")


def commands_in_help(text):
    return re.findall(r"^  ([a-z][a-z-]*)\s", text.split("Subcommands:")[1].split("\n\n")[0], re.M)


@case
def case_help():
    top, nested, version, get, set_help = run_all(["--help"], ["test", "--help"], ["--version"],
                                                  ["get", "--help"], ["set", "--help"])
    listed = commands_in_help(succeeded(top).stdout)
    expected = COMMANDS if "view" in listed else tuple(c for c in COMMANDS if c != "view")
    expect(tuple(listed) == expected, f"--help lists every command: {listed}", top)
    expect("signal" in succeeded(nested).stdout, "test --help lists its tests", nested)
    expect("3.0.6.1" in succeeded(version).stdout, "--version", version)
    for text in (top.stdout, succeeded(get).stdout, succeeded(set_help).stdout):
        for option in ("-d,--device", "--json", "--simulate", "--timeout"):
            expect(option in text, f"{option} in every command's help")
    expect(re.search(r"^  wheel-sensitivity\s+0 to 255 .*how fast the wheel turns$",
                     set_help.stdout, re.M), "each setting with its values and what it is",
           set_help)
    for status in ("0", "1", "2", "3"):
        expect(re.search(rf"^  {status}  \S", top.stdout, re.M), f"exit status {status}", top)
    # Every command's help gives examples.
    commands = [c for c in COMMANDS if c in listed] + [
        "userkey get", "userkey set", "userkey save", "userkey reload", "test total",
        "test edge", "test values", "test signal", "test agc", "test ton"]
    helps = run_all(*[[*command.split(), "--help"] for command in commands])
    for result in helps:
        expect("Examples:\n  kelvara " in succeeded(result).stdout, "examples", result)


@case
def case_man_page():
    # The man page names every command and exit status, and lints clean.
    with open(MAN_PAGE, encoding="utf-8") as file:
        page = file.read()
    for command in COMMANDS:
        roff_name = re.escape(command.replace("-", "\\-"))
        expect(re.search(rf"^\.B[IR]? {roff_name}\b", page, re.M),
               f"the man page describes {command}")
    for section in ("EXIT STATUS", "EXAMPLES", "JSON OUTPUT", "SETTINGS"):
        expect(f"\n.SH {section}\n" in page, f"the man page has {section}")
    exits = re.findall(r"^\.B (\d)$", page.split(".SH EXIT STATUS")[1].split(".SH")[0], re.M)
    expect(exits == ["0", "1", "2", "3"], f"every exit status: {exits}")
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", MAN_PAGE],
                          capture_output=True, text=True)
    expect(lint.returncode == 0 and not lint.stdout.strip() and not lint.stderr.strip(),
           f"mandoc -T lint: {lint.stdout}{lint.stderr}")


def completions(script, *words):
    """What bash completes for `words` (the last one being typed)."""
    program = (f"source {shlex.quote(script)}\n"
               f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})\n"
               f"COMP_CWORD={len(words) - 1}\nCOMPREPLY=()\n_kelvara\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "--norc", "-c", program], capture_output=True, text=True)
    expect(result.returncode == 0, f"completion of {words}: {result.stderr}")
    return set(result.stdout.split())


@case
def case_completion():
    generated = run("completion", "bash")
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "kelvara")
        with open(script, "w") as file:
            file.write(succeeded(generated).stdout.replace("\r\n", "\n"))
        top = completions(script, "kelvara", "")
        expect(set(COMMANDS) - {"view"} <= top and "--json" in top,
               f"every command: {sorted(top)}")
        expect(completions(script, "kelvara", "test", "s") == {"signal"}, "a test")
        expect(completions(script, "kelvara", "--json", "get", "wheel") ==
               {"wheel", "wheel-sensitivity"}, "setting names")
        expect(completions(script, "kelvara", "set", "--slot", "") == {"1", "2", "both"},
               "slots")
        expect("--simulate" in completions(script, "kelvara", "monitor", "--s"),
               "global options after the command")
        open(os.path.join(folder, "steps.txt"), "w").close()
        expect(os.path.join(folder, "steps.txt") in
               completions(script, "kelvara", "test", "signal", "--out",
                           os.path.join(folder, "st")), "file names for --out")


@case
def case_record_replay():
    def without_time(events):
        return [{k: v for k, v in e.items() if k != "time"} for e in events]

    with tempfile.TemporaryDirectory() as folder:
        recording, bad = os.path.join(folder, "demo.rec"), os.path.join(folder, "bad.rec")
        made, watched, piped = run_all(
            ["--json", "--simulate", "record", "--frames", "16", "-o", recording],
            ["--json", "--simulate", "monitor", "--frames", "16"],
            ["--simulate", "record", "--frames", "2"])
        summary = one_json(made)
        expect(summary["type"] == "recording" and summary["frames"] == 16 and
               summary["reports"] > 16 and summary["dropped"] == 0, "--json: the summary", made)
        lines = piped.stdout.splitlines()
        expect(succeeded(piped).stdout.startswith("# kelvara-recording 1\n") and
               "D: 0" in lines and any(line.startswith("R: 127 05 0d 09 04") for line in lines)
               and "I: 3 f0c0 7a01" in lines and any(line.startswith("E: ") for line in lines),
               "no -o: the recording on standard output, hid-recorder's lines in it", piped)

        drawn = os.path.join(folder, "replay.svg")
        replayed, paced = run_all(["--json", "replay", recording, "--speed", "0"],
                                  ["replay", recording, "--svg", drawn])
        expect(len(strokes_of(drawn)) == 11, "--svg: the demonstration's eleven strokes", paced)
        expect(without_time(json_lines(replayed)) == without_time(json_lines(watched)),
               "the replay delivers what the recorded session delivered", replayed)
        # The handshake's three requests (and the device-information query
        # again, where it was answered late) all answered from the recording.
        expect(re.search(r"; [3-9] requests answered from the recording, 0 by the firmware model",
                         succeeded(paced).stderr), "the handshake answered from the recording",
               paced)
        expect(len([line for line in paced.stdout.splitlines() if " contact " in line]) ==
               len(contact_events(json_lines(watched))), "text output as monitor's", paced)

        with open(recording, encoding="utf-8") as f:
            text = f.read().splitlines()
        at = next(i for i, line in enumerate(text) if line.startswith("E: "))
        text[at] = text[at].replace("E: ", "E: x", 1)
        with open(bad, "w", encoding="utf-8") as f:
            f.write("\n".join(text) + "\n")
        refused, missing, slow, piped_svg = run_all(
            ["replay", bad], ["replay", os.path.join(folder, "no")],
            ["replay", recording, "--speed", "-1"], ["replay", recording, "--svg", "-"])
        expect(refused.returncode == 2 and f"line {at + 1}: 'x" in refused.stderr and
               "is not a time" in refused.stderr, "a malformed line is named", refused)
        expect(missing.returncode == 3 and "cannot read" in missing.stderr,
               "a file that cannot be read exits 3", missing)
        expect(slow.returncode == 2, "a negative speed is a usage error", slow)
        expect(piped_svg.returncode == 2 and "--svg -" in piped_svg.stderr,
               "--svg - is refused: standard output carries the events", piped_svg)

        # Into the kernel: the same checks of the file, before /dev/uhid.
        uhid = ["simulate", "--uhid", "--uhid-device", os.path.join(folder, "no-uhid"), "--replay"]
        refused, missing, mixed, unplayable = run_all(
            uhid + [bad], uhid + [os.path.join(folder, "no")], uhid + [recording, "--demo"],
            uhid + [recording])
        expect(refused.returncode == 2 and f"line {at + 1}: 'x" in refused.stderr,
               "--replay: a malformed line is named", refused)
        expect(missing.returncode == 3 and "cannot read" in missing.stderr,
               "--replay: a file that cannot be read exits 3", missing)
        expect(mixed.returncode == 2 and "--demo" in mixed.stderr,
               "--replay plays the recording only", mixed)
        expect(unplayable.returncode == 1 and
               ("needs Linux" if WINDOWS else "cannot open") in unplayable.stderr,
               "--replay: no uhid device exits 1", unplayable)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(f"usage: {sys.argv[0]} KELVARA {{{','.join(CASES)}}}", file=sys.stderr)
        return 2
    try:
        CASES[sys.argv[2]]()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
