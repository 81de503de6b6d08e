"""Fixtures of the kelvara package's tests.

The library starts once per process: the test command runs every test case
that starts it in a process of its own (one pytest run per case)."""

import collections

import pytest

import kelvara

Session = collections.namedtuple("Session", "sim controller kelvara tests device")


@pytest.fixture
def start():
    """start(**state) -> Session: a simulator with one controller of that
    firmware state, and the library started on it."""

    def start_session(**state):
        sim = kelvara.sim.Simulator()
        controller = sim.add_controller(**state)
        k = kelvara.Kelvara()
        devices = k.init_touch()
        assert len(devices) == 1
        return Session(sim, controller, k, kelvara.KelvaraTest(), devices[0])

    return start_session

