"""The simulator: the library's own simulated HID system with virtual
controllers whose firmware answers its commands, and touch gestures to play
on them. Create the Simulator before init_touch.

    sim = kelvara.sim.Simulator()
    controller = sim.add_controller(max_points=5)
    k = kelvara.Kelvara()
    device, = k.init_touch()
    controller.play(kelvara.sim.tap(0, 1200, 800))

A Simulator(record=True) records what crosses it; add_recording plays a
recording back, with its recorded answers to the library's commands.
"""

from . import _kelvara

_sim = _kelvara.sim

Contact = _sim.Contact
Controller = _sim.Controller
Replay = _sim.Replay
Simulator = _sim.Simulator
STATUS_NONE = _sim.STATUS_NONE
STATUS_TOGGLE = _sim.STATUS_TOGGLE
STATUS_MOVE = _sim.STATUS_MOVE
tap = _sim.tap
drag = _sim.drag
multi_finger = _sim.multi_finger
contact_row = _sim.contact_row
many_finger_tap = _sim.many_finger_tap

__all__ = [name for name in dir() if not name.startswith("_")]
