"""Kelvara for Python: drive USB touch-screen controllers from scripts.

    import kelvara
    k = kelvara.Kelvara()
    for device in k.init_touch():
        print(device.product, k.get_touch_format(device))
    for event in k.events(timeout=5.0):
        print(event)

One library per process, as in C++: it starts with the first init_touch and
stops with exit_touch or when the interpreter exits. Its events (Arrival,
Removal, Frame, Raw) wait in a bounded queue, filled on the library's
threads without the interpreter's lock; take them with ``k.events()`` (a
plain or an ``async for``), or have a callback run on a Python thread of
this package with ``k.on_event``. kelvara.sim drives virtual controllers.
"""

import asyncio as _asyncio
import atexit as _atexit
import sys as _sys
import threading as _threading

from . import _kelvara
from ._kelvara import (  # noqa: F401 (the package's names)
    AllTestValue,
    Arrival,
    COORDINATE_MAX,
    DeviceInfo,
    FORMAT_MULTI_TOUCH,
    FORMAT_SINGLE_TOUCH,
    FORMAT_TOUCH_OFF,
    FORMAT_TOUCH_ON,
    Frame,
    MAX_CONTACTS,
    MAX_DEVICES,
    REPORT_SIZE,
    Raw,
    Removal,
    SLOT_1,
    SLOT_2,
    SLOT_BOTH,
    STATE_DOWN,
    STATE_MOVE,
    STATE_NONE,
    STATE_UP,
    TEST_TYPE_0,
    TEST_TYPE_1,
    TEST_TYPE_2,
    TestParameters,
    TestValue,
    TotalTestValue,
    TouchPoint,
    VERSION,
    clear_events,
    dropped_events,
    library_version,
    pending_events,
    set_event_queue_size,
)


def _version_text(version):
    return ".".join(str((version >> shift) & 0xFF) for shift in (24, 16, 8, 0))


__version__ = _version_text(library_version())


class CommandFailed(RuntimeError):
    """A command failed while raise_on_failure was set: the record named no
    controller held, the request could not be written, no answer came in time
    or the answer was not the expected one. ``command`` is the command's C++
    name, e.g. "GetTouchFormat"."""

    def __init__(self, command):
        super().__init__(f"{command} failed")
        self.command = command


class Events:
    """The library's events in arrival order, as ``for`` or ``async for``
    takes them. Iteration ends once no event has come for ``timeout``
    seconds; with ``timeout=None`` it goes on until broken off. Only one
    consumer sees each event."""

    # How long one wait of the asyncio form holds an executor thread.
    _ASYNC_SLICE = 0.1

    def __init__(self, timeout):
        if timeout is not None and not 0 <= timeout <= 1e6:
            raise ValueError("timeout must be None or 0..1e6 seconds")
        self._timeout = timeout

    def __iter__(self):
        while True:
            event = _kelvara._next_event(self._timeout)
            if event is None:
                return
            yield event

    async def __aiter__(self):
        loop = _asyncio.get_running_loop()
        quiet = 0.0
        while True:
            wait = self._ASYNC_SLICE
            if self._timeout is not None:
                wait = min(wait, self._timeout - quiet)
            event = await loop.run_in_executor(None, _kelvara._next_event, max(wait, 0.0))
            if event is not None:
                quiet = 0.0
                yield event
                continue
            quiet += wait
            if self._timeout is not None and quiet >= self._timeout:
                return


class Kelvara(_kelvara.Kelvara):
    """Points, hot-plug and commands: the C++ facade Kelvara for Python.

    Every command takes the controller's DeviceInfo first and a ``timeout``
    in waiting passes of 1 ms last (default 100). Each has its Python name
    (get_touch_format) and its C++ name (GetTouchFormat). A failure gives
    None or False exactly where the C++ gives its empty value (0, false);
    with ``raise_on_failure=True`` it raises CommandFailed instead. A bad
    argument raises TypeError or ValueError before anything is sent. The
    interpreter's lock is released while a command waits."""

    def __init__(self, *, raise_on_failure=False):
        super().__init__(raise_on_failure=raise_on_failure)

    def events(self, timeout=None):
        """events(timeout: float | None = None) -> Events

        The queued events (Arrival, Removal, Frame, Raw), for ``for`` and
        ``async for``; iteration ends once none has come for ``timeout``
        seconds (None: never)."""
        return Events(timeout)

    def on_event(self, callback):
        """on_event(callback: Callable[[event], None] | None) -> None

        Hands every event to ``callback`` on a thread of this package (not a
        library thread), one at a time, in order; None stops that thread.
        While it runs, events() sees no event. An exception in the callback
        goes to threading.excepthook and the next event is handed on."""
        _callbacks.replace(callback)


class KelvaraTest(_kelvara.KelvaraTest):
    """Factory and service tests: the C++ facade KelvaraTest for Python.

    Its commands find controllers once a Kelvara's init_touch has started
    the library. Results and failures as for Kelvara."""

    def __init__(self, *, raise_on_failure=False):
        super().__init__(raise_on_failure=raise_on_failure)


class _CallbackThread:
    """The one Python thread that hands events to an on_event callback."""

    def __init__(self):
        self._lock = _threading.Lock()
        self._thread = None
        self._stop = None

    def replace(self, callback):
        with self._lock:
            self._stop_thread()
            if callback is None:
                return
            if not callable(callback):
                raise TypeError("callback must be callable or None")
            stop = _threading.Event()
            thread = _threading.Thread(target=self._run, args=(callback, stop),
                                       name="kelvara-events", daemon=True)
            self._thread, self._stop = thread, stop
            thread.start()

    def stop(self):
        with self._lock:
            self._stop_thread()

    def _stop_thread(self):
        if self._thread is None:
            return
        self._stop.set()
        if self._thread is not _threading.current_thread():
            self._thread.join()
        self._thread = self._stop = None

    @staticmethod
    def _run(callback, stop):
        while not stop.is_set():
            event = _kelvara._next_event(0.05)
            if event is None:
                continue
            try:
                callback(event)
            except Exception:  # the callback's own fault; the next event goes on
                _threading.excepthook(_threading.ExceptHookArgs(
                    (*_sys.exc_info(), _threading.current_thread())))


_callbacks = _CallbackThread()


@_atexit.register
def _stop():
    # Before the interpreter goes: the callback thread, then the library's
    # threads, which would otherwise still run while the process ends.
    _callbacks.stop()
    _kelvara._stop_library()


from . import sim  # noqa: E402 (needs the names above)

# The extension's classes under the names users know them by.
for _class in (AllTestValue, Arrival, DeviceInfo, Frame, Raw, Removal, TestParameters,
               TestValue, TotalTestValue, TouchPoint):
    _class.__module__ = __name__
for _class in (sim.Contact, sim.Controller, sim.Replay, sim.Simulator):
    _class.__module__ = sim.__name__
del _class

__all__ = [name for name in dir() if not name.startswith("_")]
