#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small, well-formed inputs that take each target deep at once;
libFuzzer mutates from there. Rerun after changing an input format:
    python3 fuzz/make_seeds.py [path to tests/data/hid-data/touchscreens.json]
Inputs kept as regression cases live beside the seeds (crash-*: they once
crashed a target; case-*: they once broke a target's own checks) and are
not touched here.
"""
import json
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def clear(target):
    folder = os.path.join(CORPUS, target)
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))


# Touch decoder: records of control byte, length byte, report bytes.
def touch_report(contacts, count, width):
    entry = 10 if width else 6
    report = bytearray(64)
    report[0] = 0xFD
    for j, (status, cid, x, y) in enumerate(contacts):
        at = 1 + j * entry
        report[at] = status
        report[at + 1] = cid
        struct.pack_into("<HH", report, at + 2, x, y)
        if width:
            struct.pack_into("<HH", report, at + 6, 40, 30)
    report[6 * entry + 1] = count
    return report


def frame(contacts, width):
    """The reports of one frame: six entries each, the count in the first."""
    reports = []
    for start in range(0, max(len(contacts), 1), 6):
        part = contacts[start:start + 6]
        reports.append(touch_report(part, len(contacts) if start == 0 else 0, width))
    return reports


def record(control, report):
    return bytes([control, len(report)]) + bytes(report)


def touch_seeds():
    target = "touch_decoder"
    clear(target)
    tap = [frame([(2, 0, 100, 200)], False)[0], frame([(2, 0, 100, 200)], False)[0]]
    write(target, "seed-tap", b"".join(record(0x00, r) for r in tap))
    moves = [frame([(2, 1, 10, 10)], True)[0]] + [frame([(3, 1, 10 + i, 10)], True)[0] for i in range(4)]
    write(target, "seed-drag-width", b"".join(record(0x10, r) for r in moves))
    eight = [(2, i, 100 * i, 50) for i in range(8)]
    write(target, "seed-eight-fingers", b"".join(record(0x02, r) for r in frame(eight, False)))
    two = b"".join(record(0x00, frame([(2, 0, 1, 1)] * 7, False)[0]) + record(0x01, r)
                   for r in frame([(3, 3, 5, 5)], False))
    write(target, "seed-two-controllers", two)
    gap = record(0x03, frame(eight, False)[0]) + record(0x23, frame([(3, 2, 9, 9)], False)[0])
    write(target, "seed-after-gap", gap)
    bad = record(0x00, touch_report([(5, 0, 1, 1)], 1, False)) + \
        record(0x00, touch_report([(2, 40, 1, 1)], 1, False)) + \
        record(0x09, touch_report([(2, 0, 1, 1)], 1, False)) + record(0x00, bytes(10))
    write(target, "seed-refused", bad)
    many = [(2, i % 32, i, i) for i in range(40)]
    write(target, "seed-forty-contacts", b"".join(record(0xC4, r) for r in frame(many, True)))


# Commands: version, flags, count, (selector + 6 argument bytes) per command,
# then the answers (mode byte; length byte and bytes).
QUERY, ACK, RAW = 1, 2, 3


AT_ONCE, LATER, TWICE, FROM_OTHER = 0, 1, 2, 3


def answer(mode, payload=b"", ahead=(), when=AT_ONCE, delay=0, burst=False):
    out = bytes([mode | (len(ahead) << 2) | (when << 4) | (0x40 if burst else 0)])
    if when in (LATER, TWICE):
        out += bytes([delay])
    for packet in ahead:
        out += bytes([len(packet)]) + bytes(packet)
    return out + bytes([len(payload)]) + bytes(payload)


def query_data(n, fill):
    """Report bytes 3.. of a query reply: data length, then data."""
    return bytes([n, 0]) + bytes((fill + i) & 0xFF for i in range(57))


def command(selector, timeout=5, slot=0, flags=0, size=72, b4=8, b5=0):
    return bytes([selector, timeout, slot, flags, size, b4, b5])


def command_table():
    """(name, seed kind) per selector, from the table the fuzzer runs."""
    with open(os.path.join(HERE, "command_table.inc")) as table:
        return re.findall(r"^COMMAND\((\w+), (\w+)\)$", table.read(), re.MULTILINE)


COMMANDS = command_table()
SELECTOR = {name: selector for selector, (name, _) in enumerate(COMMANDS)}


def selectors(kind):
    return [selector for selector, (_, seed) in enumerate(COMMANDS) if seed == kind]


QUERIES = selectors("query")
CHANGES = selectors("change")
READ_THEN_CHANGE = selectors("read_change")


def command_seed(version, flags, commands, answers):
    return struct.pack("<H", version) + bytes([flags, len(commands)]) + b"".join(commands) + \
        b"".join(answers)


def command_seeds():
    target = "commands"
    clear(target)
    for selector in QUERIES:
        answers = [answer(QUERY, query_data(8, selector))]
        write(target, f"seed-query-{selector:02}", command_seed(0x4400, 0, [command(selector)], answers))
    for selector in CHANGES:
        answers = [answer(ACK)]
        write(target, f"seed-change-{selector:02}", command_seed(0x4400, 0, [command(selector)], answers))
    for selector in READ_THEN_CHANGE:
        answers = [answer(QUERY, query_data(8, selector)), answer(ACK)]
        write(target, f"seed-read-change-{selector:02}",
              command_seed(0x4400, 0, [command(selector)], answers))
    # Test values of both layouts, all of them at once.
    for version in (0x3000, 0x3400, 0x5000):
        answers = [answer(QUERY, query_data(4, k)) for k in range(6)]
        write(target, f"seed-total-test-values-{version:04x}",
              command_seed(version, 0, [command(SELECTOR["GetTotalTestValue"])], answers))
    write(target, "seed-all-test-values",
          command_seed(0x3400, 0, [command(SELECTOR["GetAllTestValue"])], [answer(QUERY, query_data(4, 1))] * 2))
    # Answers in time after some passes, too late (during the next command),
    # twice, from the other controller, and after a burst that overflows the
    # reply queue.
    info = SELECTOR["GetProductModel"]
    fmt = SELECTOR["GetTouchFormat"]
    write(target, "seed-timed", command_seed(0x4400, 0, [command(info, timeout=15)],
                                             [answer(QUERY, query_data(8, 1), when=LATER, delay=8)]))
    write(target, "seed-late", command_seed(0x4400, 0, [command(info, timeout=3), command(info, timeout=25)],
                                            [answer(QUERY, query_data(8, 2), when=LATER, delay=10),
                                             answer(QUERY, query_data(8, 3))]))
    write(target, "seed-twice", command_seed(0x4400, 0, [command(fmt), command(fmt)],
                                             [answer(QUERY, query_data(1, 4), when=TWICE, delay=1),
                                              answer(0)]))
    write(target, "seed-other-controller", command_seed(0x4400, 0, [command(info, timeout=25)],
                                                        [answer(QUERY, query_data(8, 5), when=FROM_OTHER),
                                                         answer(QUERY, query_data(8, 6))]))
    write(target, "seed-overflow", command_seed(0x4400, 0, [command(fmt, timeout=25)],
                                                [answer(QUERY, query_data(1, 7), burst=True)]))
    # The arrival's handshake: device information, maximum points, width data.
    handshake = [answer(QUERY, query_data(20, 0x30)), answer(QUERY, query_data(1, 10)),
                 answer(QUERY, query_data(6, 1))]
    write(target, "seed-handshake", command_seed(0x0100, 0, [command(SELECTOR["StartupHandshake"])], handshake))
    # The application's own packet, answered by anything.
    write(target, "seed-send-data",
          command_seed(0x4400, 0, [command(SELECTOR["SendData"], b4=64, b5=0x30)], [answer(RAW, b"\xfc\x30\x80" + bytes(61))]))
    # A controller that talks out of turn, answers with a short report and a
    # long one, and is asked twice in a row after a resend.
    noisy = [answer(QUERY, query_data(2, 0), ahead=[b"\xfc\xfe\x81\x02\x00", bytes(80)]),
             answer(RAW, b"\xfc"), answer(ACK)]
    write(target, "seed-noisy", command_seed(0x4400, 1, [command(SELECTOR["GetTouchFormat"], timeout=25),
                                                  command(SELECTOR["EnableTouchOfSlot"])], noisy))
    write(target, "seed-not-held", command_seed(0x4400, 2, [command(SELECTOR["GetTouchFormat"]),
                                                 command(SELECTOR["GetProductModel"])],
                                                 [answer(QUERY, query_data(8, 0))] * 2))


# Enumeration: operations over a simulated HID system.
def caps_bytes(page_choice, usage, inp, out, feat, path=None):
    """A collection: usage page choice, usage, three length choices, path."""
    data = bytes([page_choice, usage, inp, out, feat])
    if path is None:
        return data + b"\x00"
    raw = path.encode()
    if len(raw) % 2:
        raw += b"0"
    return data + bytes([1, len(raw) // 2]) + raw


# Length choices: index into {0, 5, 7, 64, 65, 63, 8, 1}.
L0, L5, L7, L64 = 0, 1, 2, 3


def controller_collections():
    return [caps_bytes(2, 4, L0, L0, L0),       # touch screen 0x0D/4
            caps_bytes(0, 0, L7, L0, L5),       # feature
            caps_bytes(0, 0, L64, L64, L0),     # reply
            caps_bytes(0, 0, L64, L64, L0)]     # input


def plug(vid, pid, ver, iface, instance, collections):
    out = bytes([0]) + struct.pack("<HHH", vid, pid, ver) + bytes([iface])
    if isinstance(instance, int):
        out += bytes([instance])
    else:
        raw = instance.encode()
        if len(raw) % 2:
            raw += b"0"
        out += bytes([4, len(raw) // 2]) + raw
    return out + bytes([len(collections)]) + b"".join(collections)


ENUMERATE = b"\x02"


def enumeration_seeds():
    target = "enumeration"
    clear(target)
    one = plug(0xF0C0, 0x7A01, 0x0100, 0, 0, controller_collections())
    write(target, "seed-one-controller", one + ENUMERATE)
    write(target, "seed-plug-unplug", one + ENUMERATE + one + ENUMERATE + b"\x01\x00" + ENUMERATE)
    mouse = [caps_bytes(1, 2, L0, L0, L0)] + controller_collections()[1:]
    write(target, "seed-mouse-controller", plug(0xF0C5, 0x0001, 0x0200, 1, 1, mouse) + ENUMERATE)
    nine = b"".join(plug(0xF0C0, 0x7A00 + i, 0x0100, 0, 0, controller_collections()) for i in range(9))
    write(target, "seed-nine-controllers", nine + ENUMERATE)
    paths = [caps_bytes(0, 0, L64, L64, L0, "\\\\?\\hid#vid_1&pid_2&col03#9&abc&0&0002#{g}"),
             caps_bytes(0, 0, L64, L64, L0, "\\\\?\\hid#vid_1&pid_2&col04#9&abc&0&0003#{g}"),
             caps_bytes(2, 4, L0, L0, L0, "\\\\?\\hid#vid_1&pid_2&col01#9&abc&0&0000#{g}"),
             caps_bytes(0, 0, L7, L0, L5, "##"),
             caps_bytes(0, 0, L64, L64, L0, "#vid#pid")]
    write(target, "seed-own-paths", plug(1, 2, 3, 0, 0, paths) + ENUMERATE)
    faults = one + b"\x04\x00\x02\x02" + ENUMERATE + b"\x05\x00\x03" + ENUMERATE + b"\x03" + \
        ENUMERATE + b"\x03" + ENUMERATE
    write(target, "seed-faults", faults)
    shared = plug(0xF0C0, 0x7A01, 0x0100, 0, 1, controller_collections()[:2]) + \
        plug(0xF0C0, 0x7A01, 0x0100, 0, 1, controller_collections()[2:])
    write(target, "seed-shared-instance", shared + ENUMERATE + b"\x01\x01" + ENUMERATE)


# Report descriptors: a few real touch screens and the controller's layout.
CONTROLLER_DESCRIPTOR = bytes.fromhex(
    "05 0d 09 04 a1 01 85 01 09 22 a1 02 09 42 15 00 25 01 75 01 95 01 81 02"
    " 95 07 81 03 75 08 09 51 81 02 05 01 26 ff 7f 75 10 09 30 09 31 81 02 c0 c0"
    " 06 00 ff 09 00 a1 01 85 fb 15 00 26 ff 00 75 08 95 04 b1 02 95 06 81 02 c0"
    " 06 00 ff 09 00 a1 01 85 fc 15 00 26 ff 00 75 08 95 3f 81 02 95 3f 91 02 c0"
    " 06 00 ff 09 00 a1 01 85 fd 15 00 26 ff 00 75 08 95 3f 81 02 95 3f 91 02 c0")


def descriptor_seeds(touchscreens):
    target = "report_descriptor"
    clear(target)
    write(target, "seed-controller", CONTROLLER_DESCRIPTOR)
    if touchscreens and os.path.exists(touchscreens):
        with open(touchscreens) as f:
            screens = json.load(f)
        # A spread of sizes: push/pop, several collections, large features.
        picked = sorted(screens, key=lambda s: len(s["descriptor"]))
        for i in range(0, len(picked), max(1, len(picked) // 8)):
            screen = picked[i]
            name = f"seed-{screen['vendorId'][2:]}-{screen['productId'][2:]}".lower()
            write(target, name, bytes.fromhex(screen["descriptor"]))


# Sysfs attributes: the text itself; its first 10 bytes also seed the round
# trips.
def sysfs_seeds():
    target = "sysfs_attributes"
    clear(target)
    write(target, "seed-uevent",
          b"DRIVER=hid-generic\nHID_ID=0003:0000F0C1:00007A01\nHID_NAME=Kelvara Touch\n"
          b"HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=KV-0001\nMODALIAS=hid:b0003g0001\n")
    write(target, "seed-uevent-i2c", b"HID_ID=0018:0000F0C3:00002A5B\nHID_NAME=TPNL0001:00\n")
    write(target, "seed-hex", b" 0213\n")
    write(target, "seed-hex-word", b"ffffffff\r\n")
    write(target, "seed-node", b"hidraw12")
    write(target, "seed-folder", b"/sys/devices/usb1/1-1/1-1:1.0/0003:F0C1:7A01.001F")


# Hidraw paths: 17 bytes of parts (vendor, product, interface, collection
# count, node, sequence, collection), then a text.
def path_parts(vid, pid, iface, count, node, sequence, collection):
    return struct.pack("<HHBHIIH", vid, pid, iface, count, node, sequence, collection)


def path_seeds():
    target = "hidraw_paths"
    clear(target)
    guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}"
    write(target, "seed-usb-four", path_parts(0xF0C1, 0x7A01, 0, 4, 3, 0x0C, 2) +
          ("\\\\?\\hid#vid_f0c1&pid_7a01&mi_00&col03#3&0000000c&0002" + guid).encode())
    write(target, "seed-i2c", path_parts(0xF0C3, 0x2ABC, 0xFF, 1, 0x1A, 0xBEEF, 0) +
          ("\\\\?\\hid#vid_f0c3&pid_2abc#1a&0000beef&0000" + guid).encode())
    write(target, "seed-large", path_parts(0xFFFF, 0xFFFF, 0x0B, 300, 0xFFFFFFFF, 0xFFFFFFFF, 299))


# Hidraw channel: flags, input report length, identifiers, then reports
# (length, bytes).
def channel_seed(numbered, length, ids, reports):
    data = bytes([1 if numbered else 0]) + struct.pack("<H", length)
    data += bytes([len(ids)]) + bytes(ids)
    for report in reports:
        data += struct.pack("<H", len(report)) + bytes(report)
    return data


def channel_seeds():
    target = "hidraw_channel"
    clear(target)
    own = [0xFC] + [0x11] * 63
    other = [0xFD] + [0x22] * 63
    write(target, "seed-numbered", channel_seed(True, 64, [0xFC], [own, other, own[:10], other]))
    write(target, "seed-long-reports", channel_seed(True, 14, [0x01, 0x02],
                                                   [[1] * 20, [2] * 14, [3] * 5, [1]]))
    write(target, "seed-unnumbered", channel_seed(False, 9, [0], [[5] * 8, [6] * 3, [7] * 12]))
    write(target, "seed-no-input", channel_seed(True, 0, [], [own]))


# Tool text: byte 0 picks the maximum of ParseNumber, the rest is the text.
def tool_text_seeds():
    target = "tool_text"
    clear(target)
    write(target, "seed-hex-words", b"\x00fc a3 0x01 0Xff c fca301")
    write(target, "seed-number", b"\x010x7a01")
    write(target, "seed-vid-pid", b"\x04" + b"0xf0c1:7a01")
    write(target, "seed-index", b"\x0312")
    write(target, "seed-path", b"\x02\\\\?\\hid#vid_f0c1&pid_7a01#3&0000000c&0000")
    write(target, "seed-utf8", "\x00Caf\u00e9 \u20ac \U0001F600".encode())
    write(target, "seed-controls", b"\x00a\x1b[2J\xc2\x9b\xe2\x80\xae\xc0\xaf\xed\xa0\x80\xff")


# Recordings: a controller's header, an exchange and touches; a file with
# hid-recorder's own lines and comments; escapes and odd times.
def recording_text(descriptor, events, strings=True):
    lines = ["# kelvara-recording 1", "# kelvara device f0c1 7a01 0100"]
    if strings:
        lines += ["# kelvara manufacturer Kelvara\\x5cx Labs\\", "# kelvara product \\x20Caf\u00e9",
                  "# kelvara serial KV-0001"]
    for usage_page, usage, inp, out, feat in ((0x0D, 4, 64, 0, 2), (0xFF00, 0, 7, 0, 5),
                                              (0xFF00, 0, 64, 64, 0), (0xFF00, 0, 64, 64, 0)):
        lines.append("# kelvara collection %04x %04x %d %d %d \\\\?\\hid#vid_f0c1&pid_7a01"
                     "&mi_00#7&1&0&%04x#{4d1e55b2-f16f-11cf-88cb-001111000030}"
                     % (usage_page, usage, inp, out, feat, len(lines)))
    lines += ["D: 0", "R: %d %s" % (len(descriptor), " ".join("%02x" % b for b in descriptor)),
              "N: Caf\u00e9", "P: usb-0000:00:14.0-1/input0", "I: 3 f0c1 7a01"]
    lines += events
    return ("\n".join(lines) + "\n").encode()


def hex_report(first, size=64):
    data = bytes(first) + bytes(size - len(first))
    return "%d %s" % (len(data), " ".join("%02x" % b for b in data))


def recording_seeds(touchscreens):
    target = "recording"
    clear(target)
    with open(touchscreens) as f:
        descriptor = bytes.fromhex(json.load(f)[0]["descriptor"])
    exchange = ["# kelvara W: 2 000000.000100 " + hex_report([0xFC, 0x08, 0x00]),
                "# kelvara at 2", "E: 000000.000180 " + hex_report([0xFC, 0x08, 0x80, 1, 0, 10])]
    touches = ["# kelvara at 3",
               "E: 000001.016000 " + hex_report([0xFD, 2, 0, 0x10, 0x27, 0x40, 0x1F] + [0] * 30
                                                 + [1]),
               "E: 000001.032000 " + hex_report([0xFD, 2, 0, 0x10, 0x27, 0x40, 0x1F] + [0] * 30
                                                 + [1])]
    write(target, "seed-session", recording_text(descriptor, exchange + touches))
    write(target, "seed-no-strings", recording_text(b"", touches, strings=False))
    write(target, "seed-comments", recording_text(descriptor[:8], [
        "# ReportID: 253 / Contact: 0", "", "E: 0.5 2 fd 00"][0:2] + touches[:2] + [
        "E: 2.25 2 fd 00", "E: 000002.2500009 1 fd"]))


def main():
    recording_seeds(os.path.join(HERE, "..", "tests", "data", "hid-data", "touchscreens.json"))
    touch_seeds()
    command_seeds()
    enumeration_seeds()
    default = os.path.join(HERE, "..", "tests", "data", "hid-data", "touchscreens.json")
    descriptor_seeds(sys.argv[1] if len(sys.argv) > 1 else default)
    sysfs_seeds()
    path_seeds()
    channel_seeds()
    tool_text_seeds()


if __name__ == "__main__":
    main()
