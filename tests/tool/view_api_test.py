#!/usr/bin/env python3
"""The HTTP API of `kelvara view` on the simulator.

    view_api_test.py KELVARA

What it lets through and what not (token, Host, methods, POST rules, bad
requests), settings changed and read back, the tests and signals, and the
event stream. Ends with a line "N passed, M failed".
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

from view_support import Failure, View, expect, view_validator

VALIDATOR = view_validator()

CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


def request(view, method, path, params=None, body=None, headers=None, host=None):
    """(status, headers, body) of one request; `params` lacking "token" get none."""
    query = urllib.parse.urlencode(params or {})
    connection = http.client.HTTPConnection(view.host, view.port, timeout=30)
    try:
        connection.putrequest(method, path + ("?" + query if query else ""), skip_host=True)
        connection.putheader("Host", host if host is not None else f"{view.host}:{view.port}")
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def get(view, path, host=None, **params):
    return request(view, "GET", path, {"token": view.token, **params}, host=host)


def post(view, path, body, headers=None, content_type="application/json"):
    base = {"X-Kelvara-Token": view.token, "Content-Type": content_type}
    return request(view, "POST", path, body=body, headers={**base, **(headers or {})})


def conforms(document):
    """`document` as docs/kelvara-view.schema.json describes it."""
    problems = [error.message for error in VALIDATOR.iter_errors(document)]
    expect(not problems, f"{json.dumps(document)[:300]}: {problems[:3]}")
    return document


def json_of(status, body, wanted=200):
    expect(status == wanted, f"status {status}, wanted {wanted}: {body[:300]!r}")
    return conforms(json.loads(body))


@check
def page_and_its_files_need_the_token(view):
    for path in ["/", "/app.js", "/style.css", "/api/controllers", "/api/events",
                 "/api/settings", "/no/such/page"]:
        for params in [{}, {"token": ""}, {"token": view.token[:-1]},
                       {"token": view.token.upper() if view.token.upper() != view.token
                        else "0" * 32}]:
            status, _, body = request(view, "GET", path, params)
            expect(status == 403, f"GET {path} {params}: {status}")
            json_of(status, body, 403)
    status, headers, body = get(view, "/")
    expect(status == 200 and headers["Content-Type"].startswith("text/html"), f"page: {status}")
    expect(view.token in body.decode(), "the page does not carry the token to its requests")
    policy = headers.get("Content-Security-Policy", "")
    for directive in ["default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"]:
        expect(directive in policy, f"no {directive} in {policy!r}")
    expect(headers.get("X-Content-Type-Options") == "nosniff", "no nosniff")
    expect(headers.get("Referrer-Policy") == "no-referrer", "the URL's token may leak by Referer")
    for path, kind in [("/app.js", "text/javascript"), ("/style.css", "text/css")]:
        status, headers, _ = get(view, path)
        expect(status == 200 and headers["Content-Type"].startswith(kind), f"{path}: {status}")


@check
def host_must_name_this_server(view):
    for host in ["evil.example", f"evil.example:{view.port}", f"127.0.0.1:{view.port + 1}",
                 f"localhost.evil.example:{view.port}", ""]:
        status, _, _ = get(view, "/api/controllers", host=host)
        expect(status == 403, f"Host {host!r} was let through: {status}")
    for host in [f"localhost:{view.port}", f"127.0.0.1:{view.port}"]:
        status, _, _ = get(view, "/api/controllers", host=host)
        expect(status == 200, f"Host {host!r} was refused: {status}")
    # HTTP/1.0 without any Host header
    with socket.create_connection((view.host, view.port), timeout=10) as raw:
        raw.sendall(f"GET /?token={view.token} HTTP/1.0\r\n\r\n".encode())
        answer = raw.recv(100)
    expect(answer.split()[1] == b"403", f"no Host header: {answer!r}")


@check
def only_the_page_and_its_api_with_their_methods(view):
    for path in ["/index.html", "/api", "/api/", "/../etc/passwd", "/api/controllers/0",
                 "/APP.JS", "/favicon.ico"]:
        status, _, _ = get(view, path)
        expect(status == 404, f"GET {path}: {status}")
    for method in ["PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"]:
        status, _, _ = request(view, method, "/api/settings", {"token": view.token},
                               headers={"X-Kelvara-Token": view.token})
        expect(status == 405, f"{method}: {status}")
    for path in ["/", "/api/controllers", "/api/events", "/api/info"]:
        status, headers, _ = post(view, path, {})
        expect(status == 405 and headers.get("Allow") == "GET", f"POST {path}: {status}")
    for path in ["/api/tests", "/api/signal"]:
        status, headers, _ = get(view, path)
        expect(status == 405 and headers.get("Allow") == "POST", f"GET {path}: {status}")


@check
def changes_need_the_token_in_a_header_from_the_page_itself(view):
    status, _, body = get(view, "/api/settings", device="0")
    now = next(s for s in json_of(status, body)["settings"] if s["name"] == "wheel-sensitivity")
    refused = 5 if now["value"] != 5 else 6
    change = {"device": 0, "name": "wheel-sensitivity", "value": str(refused)}
    status, _, _ = request(view, "POST", "/api/settings", {"token": view.token}, body=change,
                           headers={"Content-Type": "application/json"})
    expect(status == 403, f"token in the query of a POST: {status}")
    status, _, _ = post(view, "/api/settings", change, headers={"X-Kelvara-Token": "0" * 32})
    expect(status == 403, f"wrong token: {status}")
    status, _, _ = post(view, "/api/settings", change, headers={"Origin": "http://evil.example"})
    expect(status == 403, f"another site's Origin: {status}")
    for kind in ["text/plain", "application/x-www-form-urlencoded", ""]:
        status, _, _ = post(view, "/api/settings", change, content_type=kind)
        expect(status == 415, f"Content-Type {kind!r}: {status}")
    status, _, body = get(view, "/api/settings", device="0")
    value = next(s for s in json_of(status, body)["settings"] if s["name"] == "wheel-sensitivity")
    expect(value["value"] == now["value"], "a refused change was made")


@check
def bad_requests_are_refused(view):
    cases = [
        (b"{not json", 400), (b"[1, 2]", 400), (b"", 400),
        ({"name": "wheel-sensitivity", "value": "5"}, 400),
        ({"device": "0", "name": "wheel-sensitivity", "value": "5"}, 400),
        ({"device": -1, "name": "wheel-sensitivity", "value": "5"}, 400),
        ({"device": 8, "name": "wheel-sensitivity", "value": "5"}, 400),
        ({"device": 0, "name": "no-such-setting", "value": "5"}, 400),
        ({"device": 0, "name": "wheel-sensitivity", "value": "256"}, 400),
        ({"device": 0, "name": "wheel-sensitivity", "value": 5}, 400),
        ({"device": 0, "name": "touch", "value": "maybe"}, 400),
        ({"device": 5, "name": "wheel-sensitivity", "value": "5"}, 404),  # none there
        (b"{" + b" " * 5000 + b"}", 413),
    ]
    for body, wanted in cases:
        status, _, answer = post(view, "/api/settings", body)
        expect(status == wanted, f"{body!r:.80}: {status}, wanted {wanted}: {answer[:200]!r}")
        if status != 413:
            expect(json_of(status, answer, wanted)["type"] == "error", f"{answer!r}")
    for params in [{}, {"device": "x"}, {"device": "9"}, {"device": "-0"}]:
        status, _, _ = get(view, "/api/settings", **params)
        expect(status == 400, f"settings {params}: {status}")
    status, _, _ = post(view, "/api/signal", {"device": 0, "selector": 7})
    expect(status == 400, f"signal selector 7: {status}")


@check
def a_setting_changed_reads_back_changed(view):
    status, _, body = get(view, "/api/settings", device="0")
    before = {s["name"]: s for s in json_of(status, body)["settings"]}
    expect(before["raw-data"]["readable"] is False, "raw-data is write only")
    wanted = 17 if before["wheel-sensitivity"]["value"] != 17 else 18
    status, _, body = post(view, "/api/settings",
                           {"device": 0, "name": "wheel-sensitivity", "value": str(wanted)})
    changed = json_of(status, body)
    expect(changed["type"] == "setting_changed" and changed["acknowledged"], f"{changed}")
    expect(changed["setting"]["value"] == wanted, f"read back {changed['setting']}")
    status, _, body = post(view, "/api/settings", {"device": 0, "name": "drag", "value": "off"})
    expect(json_of(status, body)["setting"]["value"] is False, "drag did not read back off")
    status, _, body = get(view, "/api/settings", device="0")
    after = {s["name"]: s for s in json_of(status, body)["settings"]}
    expect(after["wheel-sensitivity"]["value"] == wanted and after["drag"]["value"] is False,
           f"settings read afresh: {after['wheel-sensitivity']}, {after['drag']}")


@check
def record_identity_tests_and_signal(view):
    status, _, body = get(view, "/api/controllers")
    controllers = json_of(status, body)["controllers"]
    expect([c["index"] for c in controllers] == [0, 1], f"controllers: {controllers}")
    expect("vendor_id" in controllers[0] and "vendorId" not in controllers[0], "keys not snake")
    expect(controllers[1]["product"] == "\u00c9cran tactile \u89e6\u6478", "product text")
    status, _, body = get(view, "/api/info", device="1")
    info = json_of(status, body)
    leds = info["leds"]
    expect(info["controller"]["serial_number"] == "KV-1001" and leds["x"] > 0, f"{info}")
    status, _, body = post(view, "/api/tests", {"device": 0})
    tests = json_of(status, body)
    edge = tests["edge"]
    expect(tests["total"] and len(edge["values"]) == 5 and len(tests["values"]["values"]) == 6,
           f"{tests}")
    # The default limits: every edge reading 1..254.
    expect(edge["limits"] == [{"min": 1, "max": 254}] * 5, f"edge limits {edge['limits']}")
    judged = ["pass" if 1 <= v <= 254 else "fail" for v in edge["values"]]
    expect(edge["verdicts"] == judged, f"edge verdicts {edge['verdicts']} for {edge['values']}")
    expect(tests["verdict"] == ("pass" if "fail" not in judged else "fail"), f"{tests['verdict']}")
    status, _, body = post(view, "/api/signal", {"device": 1, "selector": 0})
    signal = json_of(status, body)
    expect(signal["complete"] and len(signal["values"]) == leds["x"], f"signal: {signal}")
    expect(signal["limit"] == {"min": 1, "max": 254} and
           signal["failed"] == sum(1 for v in signal["values"] if not 1 <= v <= 254),
           f"signal limit {signal.get('limit')}, failed {signal.get('failed')}")


def stream_events(view, seconds):
    """The JSON events of one event stream, read for `seconds`."""
    connection = http.client.HTTPConnection(view.host, view.port, timeout=10)
    connection.request("GET", "/api/events?" + urllib.parse.urlencode({"token": view.token}))
    response = connection.getresponse()
    expect(response.status == 200, f"event stream: {response.status}")
    expect(response.getheader("Content-Type").startswith("text/event-stream"), "not SSE")
    events = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        line = response.readline().decode()
        if line.startswith("data: "):
            events.append(conforms(json.loads(line[6:])))
    connection.close()
    return events


@check
def the_stream_carries_every_down_and_up_in_order(view):
    events = stream_events(view, 4.0)
    frames = [e for e in events if e["type"] == "touch_frame"]
    expect(len(frames) > 20, f"{len(frames)} frames in 4 s")
    down = {}
    completed = 0
    for frame in frames:
        expect(frame["kelvara_json"] == 1 and frame["device"] in (0, 1), f"{frame}")
        for contact in frame["contacts"]:
            key = (frame["device"], contact["contact"])
            if contact["state"] == "down":
                expect(key not in down, f"a second down for {key} without an up")
                down[key] = frame
            elif contact["state"] == "up" and key in down:
                completed += 1
                del down[key]
    expect(completed >= 3, f"only {completed} contacts went down and up")
    two = [f for f in frames if len(f["contacts"]) == 2 and
           all(c["state"] == "move" for c in f["contacts"])]
    expect(two, "no two-finger drag in the stream")


def wait_for_a_free_stream(view):
    """The server notices a closed stream by its next write (an event, or a
    keep-alive every 5 s)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        connection = http.client.HTTPConnection(view.host, view.port, timeout=10)
        connection.request("GET", "/api/events?token=" + view.token)
        status = connection.getresponse().status
        connection.close()
        if status != 503:
            return
        time.sleep(0.2)
    raise Failure("streams' places stay taken after their pages went")


@check
def event_streams_are_bounded(view):
    wait_for_a_free_stream(view)
    time.sleep(0.5)  # the probe's own stream closes too
    connections = []
    try:
        for _ in range(4):
            connection = http.client.HTTPConnection(view.host, view.port, timeout=10)
            connection.request("GET", "/api/events?token=" + view.token)
            response = connection.getresponse()
            expect(response.status == 200, f"stream {len(connections)}: {response.status}")
            connections.append(connection)
        fifth = http.client.HTTPConnection(view.host, view.port, timeout=10)
        fifth.request("GET", "/api/events?token=" + view.token)
        status = fifth.getresponse().status
        fifth.close()
        expect(status == 503, f"a fifth stream: {status}")
        status, _, _ = get(view, "/api/controllers")
        expect(status == 200, f"the API while four streams are open: {status}")
    finally:
        for connection in connections:
            connection.close()
    wait_for_a_free_stream(view)


def a_recording_plays_once_a_page_is_open(tool):
    with tempfile.TemporaryDirectory() as folder:
        recording = os.path.join(folder, "drag.rec")
        made = subprocess.run([tool, "--simulate", "record", "-o", recording, "--frames", "30"],
                              capture_output=True, encoding="utf-8", timeout=60)
        expect(made.returncode == 0, f"record: {made.stderr}")
        with View(tool, "--replay", recording, "--speed", "0", simulate=None) as view:
            status, _, body = get(view, "/api/controllers")
            controllers = json_of(status, body)["controllers"]
            expect([c["serial_number"] for c in controllers] == ["KV-1000"], f"{controllers}")
            events = stream_events(view, 2.0)
            frames = [e for e in events if e["type"] == "touch_frame"]
            expect(len(frames) == 30, f"{len(frames)} frames of the recording's 30")
            two = [f for f in frames if [c["state"] for c in f["contacts"]] == ["move", "move"]]
            expect(two, "the recorded two-finger drag did not arrive")
            status, _, body = get(view, "/api/settings", device="0")
            expect(json_of(status, body)["settings"][0]["answered"], "settings unanswered")
    refused = subprocess.run([tool, "--simulate", "view", "--replay", "x.rec"],
                             capture_output=True, encoding="utf-8", timeout=60)
    expect(refused.returncode == 2, f"--simulate with --replay: {refused.returncode}")


def verdicts_follow_a_limits_file(tool):
    with tempfile.TemporaryDirectory() as folder:
        limits = os.path.join(folder, "limits.txt")
        with open(limits, "w", encoding="utf-8") as file:
            file.write("edge 0 0\nedge.2 0 255\nsignal.0 0 255\nvalue0 0 0\n")
        with View(tool, "--limits", limits, simulate="--simulate") as view:
            status, _, body = post(view, "/api/tests", {"device": 0})
            tests = json_of(status, body)
            edge = tests["edge"]
            expect(edge["limits"][2] == {"min": 0, "max": 255} and edge["verdicts"][2] == "pass",
                   f"edge.2 {edge['limits'][2]} {edge['verdicts'][2]}")
            wanted = ["pass" if v == 0 else "fail" for v in edge["values"]]
            wanted[2] = "pass"
            expect(edge["verdicts"] == wanted, f"edge verdicts {edge['verdicts']}")
            values = tests["values"]["values"]
            expect(all(v["verdicts"]["value0"] == ("pass" if v["value0"] == 0 else "fail")
                       for v in values), f"value0 verdicts {[v['verdicts'] for v in values]}")
            expect(all(v["verdicts"]["group_a"] == [None] * 8 for v in values), "group_a judged")
            expect(tests["verdict"] == "fail" or all(v == "pass" for v in wanted), "overall")
            status, _, body = post(view, "/api/signal", {"device": 0, "selector": 0})
            signal = json_of(status, body)
            expect(signal["limit"] == {"min": 0, "max": 255} and signal["verdict"] == "pass",
                   f"signal {signal.get('limit')} {signal.get('verdict')}")
    missing = subprocess.run([tool, "--simulate", "view", "--limits", "/no/such/limits"],
                             capture_output=True, encoding="utf-8", timeout=60)
    expect(missing.returncode == 3 and missing.stdout == "",
           f"a missing limits file: exit {missing.returncode}")


def an_address_that_cannot_be_bound_is_bad_usage(tool):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        # 203.0.113.1 is a documentation address that no machine here has.
        for args in [["--port", port], ["--listen", "203.0.113.1"]]:
            result = subprocess.run([tool, "--simulate", "view", *args], capture_output=True,
                                    encoding="utf-8", timeout=60)
            expect(result.returncode == 2 and "cannot listen" in result.stderr,
                   f"{args}: exit {result.returncode}: {result.stderr}")
            expect(result.stdout == "", f"{args}: printed a URL: {result.stdout}")


def main():
    tool = sys.argv[1]
    passed = failed = 0
    for alone in [a_recording_plays_once_a_page_is_open, verdicts_follow_a_limits_file,
                  an_address_that_cannot_be_bound_is_bad_usage]:
        try:
            alone(tool)
            passed += 1
            print(f"ok    {alone.__name__}")
        except Exception:  # noqa: BLE001 - every failure is reported
            failed += 1
            print(f"FAIL  {alone.__name__}\n{traceback.format_exc()}")
    with View(tool, "--port", "0") as view:
        expect(view.host == "127.0.0.1", f"not bound to loopback by default: {view.url}")
        conforms(view.announced)
        for function in CHECKS:
            try:
                function(view)
                passed += 1
                print(f"ok    {function.__name__}")
            except Exception:  # noqa: BLE001 - every failure is reported
                failed += 1
                print(f"FAIL  {function.__name__}\n{traceback.format_exc()}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
