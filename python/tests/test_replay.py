"""Recordings from Python: a session recorded through the simulator, and
played back into the library with the recorded answers."""

import pytest

import kelvara
from kelvara import sim as ksim


def frames_of(events):
    return [[(p.contact_id, p.state, p.x, p.y) for p in e.contacts]
            for e in events if isinstance(e, kelvara.Frame)]


def test_a_recorded_session_plays_back_with_its_answers(tmp_path):
    simulator = ksim.Simulator(record=True)
    original = simulator.add_controller(product_model="RECORDED-MODEL", max_points=7)
    k = kelvara.Kelvara()
    device, = k.init_touch()
    original.play(ksim.tap(0, 1200, 800) + ksim.many_finger_tap(8, (4000, 9000), 900))
    assert original.wait_delivered()
    recorded_frames = frames_of(k.events(timeout=0.3))
    assert k.get_product_model(device) == "RECORDED-MODEL"
    path = tmp_path / "session.rec"
    path.write_text(simulator.recording(device.device_path))
    original.unplug()
    assert original.wait_for_removal()

    replay = simulator.add_recording(path, speed=0)
    assert replay.controller.wait_for_arrival()
    replay.play()
    assert replay.wait_played()
    assert replay.reports_played == replay.reports_to_play > 0
    events = list(k.events(timeout=0.3))
    assert [type(e).__name__ for e in events][:2] == ["Removal", "Arrival"]
    assert frames_of(events) == recorded_frames
    replayed, = k.get_touch_device_infos()
    assert replayed == device and replayed.max_points == 7
    # The firmware model would say otherwise: the answer is the recording's.
    assert k.get_product_model(replayed) == "RECORDED-MODEL"
    assert replay.requests_answered > 0 and replay.requests_unanswered == 0


def test_a_malformed_recording_is_refused():
    simulator = ksim.Simulator()
    with pytest.raises(ValueError, match="line"):
        simulator.add_recording(text="# kelvara-recording 1\nE: not a report\n")
    with pytest.raises(TypeError):
        simulator.add_recording()
    with pytest.raises(RuntimeError):
        simulator.recording("no such path")
