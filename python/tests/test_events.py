"""Events from the library's threads: order, frames, removal, the queue's
bound, the asyncio form, callbacks on a Python thread, and the
interpreter's lock released while the library waits."""

import asyncio
import threading
import time

import kelvara
from kelvara import sim as ksim


def kinds(events):
    return [type(event).__name__ for event in events]


def test_events_in_order_from_arrival_to_removal(start):
    s = start()
    k, c = s.kelvara, s.controller
    k.init_touch(raw_events=True)  # a second call changes nothing but the raw switch
    c.play(ksim.tap(3, 1200, 800))
    assert c.wait_delivered()
    c.unplug()
    events = list(k.events(timeout=1.0))
    assert kinds(events) == ["Arrival", "Raw", "Frame", "Raw", "Frame", "Removal"]
    assert all(event.device == s.device for event in events)
    down, up = events[2].contacts, events[4].contacts
    assert [(p.contact_id, p.state, p.x, p.y) for p in down] == [(3, kelvara.STATE_DOWN, 1200, 800)]
    assert [(p.contact_id, p.state) for p in up] == [(3, kelvara.STATE_UP)]
    assert events[1].data[0] == 0xFD and len(events[1].data) == 64
    assert k.get_touch_device_count() == 0


def test_frame_of_two_reports_comes_once(start):
    s = start(max_points=10)
    k, c = s.kelvara, s.controller
    kelvara.clear_events()
    c.inject_frame(ksim.contact_row(8, ksim.STATUS_TOGGLE, (100, 200), 50))
    assert c.wait_delivered()
    frames = [event for event in k.events(timeout=0.3) if isinstance(event, kelvara.Frame)]
    assert len(frames) == 1
    frame = frames[0]
    assert frame.contact_count == 8 and frame.slot_count == 10
    assert [p.contact_id for p in frame.contacts] == list(range(8))
    assert [p.x for p in frame.contacts] == [100 + 50 * i for i in range(8)]
    assert all(p.state == kelvara.STATE_DOWN for p in frame.contacts)


def test_arrival_after_start_and_commands_on_it(start):
    s = start()
    k = s.kelvara
    second = s.sim.add_controller(product_id=0x7A02, max_points=4)
    arrivals = []
    for event in k.events(timeout=3.0):
        if isinstance(event, kelvara.Arrival) and event.device.product_id == 0x7A02:
            arrivals.append(event)
            break
    assert len(arrivals) == 1
    device = arrivals[0].device
    assert device.device_path == second.device_path and device.max_points == 4
    assert k.get_touch_device_count() == 2
    assert k.set_multi_touch_mode(device) and second.state()["touch_format"][0] == 3


def test_async_for_takes_the_same_events(start):
    s = start()
    c = s.controller
    gesture = ksim.drag(1, [(10, 10), (50, 10)], steps_per_segment=2)
    c.play(gesture)

    async def collect():
        return [event async for event in s.kelvara.events(timeout=0.5)]

    events = asyncio.run(collect())
    frames = [event for event in events if isinstance(event, kelvara.Frame)]
    assert kinds(events)[0] == "Arrival"
    states = [frame.contacts[0].state for frame in frames]
    moves = len(gesture) - 2
    assert moves > 0
    assert states == [kelvara.STATE_DOWN] + [kelvara.STATE_MOVE] * moves + [kelvara.STATE_UP]


def test_callbacks_run_on_a_python_thread_in_order(start, monkeypatch):
    s = start()
    faults = []
    monkeypatch.setattr(threading, "excepthook", lambda args: faults.append(args.exc_value))
    received = []
    done = threading.Event()

    def on_event(event):
        received.append((type(event).__name__, threading.current_thread().name))
        if isinstance(event, kelvara.Frame) and event.contacts[0].state == kelvara.STATE_UP:
            done.set()
        if len(received) == 2:
            raise RuntimeError("a faulty callback does not stop the events")

    s.kelvara.on_event(on_event)
    s.controller.play(ksim.tap(0, 5, 5))
    assert done.wait(5.0)
    s.kelvara.on_event(None)
    assert [kind for kind, _ in received] == ["Arrival", "Frame", "Frame"]
    assert {thread for _, thread in received} == {"kelvara-events"}
    assert [str(fault) for fault in faults] == ["a faulty callback does not stop the events"]
    # Stopped: events queue up again for events().
    s.controller.play(ksim.tap(0, 5, 5))
    assert len([e for e in s.kelvara.events(timeout=0.5) if isinstance(e, kelvara.Frame)]) == 2


def test_lock_not_held_while_the_library_waits(start):
    s = start()
    s.controller.silent = True
    counts = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counts[0] += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.05)
        before = counts[0]
        started = time.monotonic()
        assert s.kelvara.get_touch_format(s.device, timeout=300) is None
        waited = time.monotonic() - started
        during_command = counts[0] - before
        before = counts[0]
        assert list(s.kelvara.events(timeout=0.3)) != []  # the arrival, then 0.3 s of nothing
        during_events = counts[0] - before
    finally:
        stop.set()
        spinner.join()
    assert waited >= 0.25
    # A thread that never got the lock would count nothing.
    assert during_command > 10000 and during_events > 10000


def test_queue_bound_drops_the_newest(start):
    kelvara.set_event_queue_size(3)
    s = start()
    s.controller.play(ksim.tap(0, 1, 1) * 3)
    assert s.controller.wait_delivered()
    events = list(s.kelvara.events(timeout=0.2))
    assert kinds(events) == ["Arrival", "Frame", "Frame"]
    assert kelvara.dropped_events() == 4


def test_exit_touch_stops_the_library_for_good(start):
    s = start()
    k = s.kelvara
    k.exit_touch()
    assert k.get_touch_format(s.device, timeout=20) is None
    s.sim.add_controller(product_id=0x7A03)
    arrivals = [e.device.product_id for e in k.events(timeout=0.5) if isinstance(e, kelvara.Arrival)]
    assert arrivals == [0x7A01]
    assert k.init_touch() == [s.device]
