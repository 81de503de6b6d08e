#!/usr/bin/env python3
"""The simulator's C functions through ctypes, as a Python test suite
would use them: a virtual controller and a recording found by the flat
layer, gestures and the recording read by the library, the recorded
answers answering a command, and failures explained.

    sim_ctypes_test.py LIBKELVARA LIBKELVARA_SIMULATOR RECORDING
"""
import ctypes
import sys
import time

kelvara = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
simulator = ctypes.CDLL(sys.argv[2])
RECORDING = sys.argv[3].encode()

Controller = ctypes.c_void_p
simulator.kelvara_sim_last_error.restype = ctypes.c_char_p
simulator.kelvara_sim_add_controller.restype = Controller
simulator.kelvara_sim_add_controller.argtypes = [ctypes.c_char_p]
simulator.kelvara_sim_add_recording.restype = Controller
simulator.kelvara_sim_add_recording.argtypes = [ctypes.c_char_p, ctypes.c_double]
for name in ("play_recording", "unplug", "free"):
    getattr(simulator, "kelvara_sim_" + name).argtypes = [Controller]
for name in ("wait_arrival", "wait_removal", "wait_delivered", "wait_played"):
    getattr(simulator, "kelvara_sim_" + name).argtypes = [Controller, ctypes.c_int]
simulator.kelvara_sim_wait_reports_read.argtypes = [Controller, ctypes.c_ulonglong, ctypes.c_int]
simulator.kelvara_sim_tap.argtypes = [Controller, ctypes.c_int, ctypes.c_int, ctypes.c_int]

failures = []


def check(condition, what):
    if not condition:
        failures.append(f"{what} (last error: {simulator.kelvara_sim_last_error().decode()})")


check(simulator.kelvara_sim_install() == 1, "installed before InitTouch")
plain = simulator.kelvara_sim_add_controller(b"PY-0001")
bad = simulator.kelvara_sim_add_recording(b"/nonexistent.rec", 1.0)
check(not bad and b"cannot open" in simulator.kelvara_sim_last_error(), "a missing file says so")
replayed = simulator.kelvara_sim_add_recording(RECORDING, 0.0)
check(plain and replayed, "two controllers plugged in")

kelvara.InitTouch(None, 0, None, None, None)
check(kelvara.GetTouchDeviceCount() == 2, "the library holds both")
check(simulator.kelvara_sim_wait_arrival(plain, 5000) == 1, "the plain controller arrived")
check(simulator.kelvara_sim_tap(plain, 0, 100, 200) == 1, "a tap")
check(simulator.kelvara_sim_wait_reports_read(plain, 2, 5000) == 1, "its two reports read")
check(simulator.kelvara_sim_play_recording(replayed) == 1, "the recording plays")
check(simulator.kelvara_sim_wait_played(replayed, 5000) == 1, "and is read to its end")
check(simulator.kelvara_sim_wait_delivered(plain, 5000) == 1, "nothing left unread")

simulator.kelvara_sim_unplug(plain)
check(simulator.kelvara_sim_wait_removal(plain, 5000) == 1, "an unplugged controller goes")
deadline = time.monotonic() + 5
while kelvara.GetTouchDeviceCount() != 1 and time.monotonic() < deadline:
    time.sleep(0.01)
check(kelvara.GetTouchDeviceCount() == 1, "one controller left")
simulator.kelvara_sim_free(plain)
simulator.kelvara_sim_free(replayed)
check(simulator.kelvara_sim_wait_arrival(None, 10) == 0 and
      b"NULL" in simulator.kelvara_sim_last_error(), "a NULL controller is refused")
kelvara.ExitTouch()

for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
print(f"{14 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
