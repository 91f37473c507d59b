"""I/O port triggers over the same driver library and pulse writer as
Octave's lptStrobe, lptHold and lptSense.

The driver library is the one given as ``io_lib=`` to a call, else the one
set with :func:`set_io_lib`, else ``IO_LIB`` in the environment, else the
package's own build of the Linux driver library (:func:`driver_library`).
The driver follows ``PORTIO_DEVICE`` (a device, or a 64 KiB file standing for
the port space: :func:`simulated_ports`), ``PORTIO_TRACE`` and ``PORTIO_BAUD``
from the environment at every call, as in Octave.

Times are seconds on the pulse writer's clock, :func:`clock`: the monotonic
clock (CLOCK_MONOTONIC on Linux, which ``time.monotonic()`` reads too;
QueryPerformanceCounter on Windows), the clock of Octave's ``lptClock`` and
of the driver's ``PORTIO_TRACE`` lines.
"""

import atexit
import collections
import contextlib
import glob
import os
import sys
import tempfile

import numpy as np

from . import _core

_io_lib_setting = None


def driver_library():
    """The path of the port driver library built with this package."""
    found = glob.glob(os.path.join(os.path.dirname(__file__), "libportio*.so"))
    return found[0] if found else ""


def set_io_lib(path=None):
    """Sets the driver library for every call that names none (None: back to IO_LIB or the package's own)."""
    global _io_lib_setting
    _io_lib_setting = None if path is None else os.fspath(path)


def io_lib(path=None):
    """The driver library a call with ``io_lib=path`` uses."""
    if path is not None:
        return os.fspath(path)
    if _io_lib_setting is not None:
        return _io_lib_setting
    return os.environ.get("IO_LIB") or driver_library()


def _describe(value):
    """(non-empty real numeric, elements, first element as a float) for the core's checks."""
    try:
        array = np.asarray(value)
    except (TypeError, ValueError):
        return (False, 0, 0.0)
    numeric = array.dtype.kind in "iuf" and array.size > 0
    return (numeric, int(array.size), float(array.reshape(-1)[0]) if numeric else 0.0)


def _library_path(library):
    """The driver library's path for a call, or None for a choice that is no path, which the core refuses
    (``:ioLibNotText``) where Octave refuses an IO_LIB that is not text: after or before the inputs' checks."""
    try:
        return io_lib(library)
    except TypeError:
        return None


def _call(entry, library, *inputs):
    # Warnings are given during the call, before anything is written, so that
    # a filter that makes one an error ends the call as Octave's does.
    return entry(_library_path(library), [_describe(value) for value in inputs])


def clock():
    """The pulse writer's clock in seconds (Octave's ``lptClock``): read it when
    a stimulus appears, and compare with a pulse's time."""
    return _core.clock()


Pulse = collections.namedtuple("Pulse", "number time")
Pulse.__doc__ = """A pulse as lpt_strobe started it: its number in the timing record (0
while recording is off) and when its value was written, or is due for a
delayed pulse, in seconds on :func:`clock`."""


def lpt_strobe(address, value, duration_ms=None, delay_ms=None, *, io_lib=None):
    """Puts ``value`` on port ``address`` and sets the port back to 0 after
    ``duration_ms`` (default 10), after ``delay_ms`` (default 0), without
    waiting: Octave's ``lptStrobe(address, value, duration, delay)``. The reset
    follows the last-written rule: it is written only if no later pulse has
    written another value since. Every pulse goes into the timing record
    (:func:`timing_report`). Returns the :class:`Pulse` (number and time)."""
    inputs = [address, value]
    if duration_ms is not None or delay_ms is not None:
        inputs.append(10 if duration_ms is None else duration_ms)
    if delay_ms is not None:
        inputs.append(delay_ms)
    return Pulse(*_call(_core.lpt_strobe, io_lib, *inputs))


def lpt_hold(address, value, *, io_lib=None):
    """Writes ``value`` to port ``address`` and leaves it there: Octave's ``lptHold``."""
    _call(_core.lpt_hold, io_lib, address, value)


def lpt_sense(address, *, io_lib=None):
    """Reads one byte from port ``address``: Octave's ``lptSense``."""
    return _call(_core.lpt_sense, io_lib, address)


def _three(lateness):
    """p50, p99 (nearest rank) and max of a lateness list, NaN when it is empty, as Octave's report gives them."""
    late = np.asarray(lateness, dtype=float)
    if not late.size:
        return {"p50": float("nan"), "p99": float("nan"), "max": float("nan")}
    p50, p99 = np.quantile(late, [0.5, 0.99], method="inverted_cdf")
    return {"p50": float(p50), "p99": float(p99), "max": float(late.max())}


class TimingReport(dict):
    """The pulse writer's record, with the fields of Octave's
    ``lptTimingReport()`` struct in Python's names: ``counts`` and
    ``session`` (since the last clear and for the session), the lateness of
    each delayed value and written reset in ms (``value_lateness_ms``,
    ``reset_lateness_ms``) and their ``value`` and ``reset`` p50, p99 and max
    (NaN when there is none), ``threshold_ms``, the ``late`` writes as
    (pulse, port, value, is_reset, late_ms), ``realtime`` (every pulse's
    worker ran at real-time priority), ``since_s`` (when the record began)
    and ``pulses``: columns ``pulse``, ``port``, ``value``, ``value_s`` and
    ``reset_s``, when each value and reset was written in seconds on
    :func:`clock` (NaN for a write not made). ``str()`` gives a summary;
    :meth:`plot` draws the lateness."""

    def __init__(self, record):
        super().__init__(record)
        self["value"] = _three(self["value_lateness_ms"])
        self["reset"] = _three(self["reset_lateness_ms"])
        counts = self["counts"]
        self["realtime"] = counts["pulses"] > 0 and counts["realtime_pulses"] == counts["pulses"]

    def __str__(self):
        counts = self["counts"]
        lines = [f"{counts['pulses']} pulses ({counts['delayed_values']} delayed), resets: "
                 f"{counts['resets_written']} written, {counts['resets_suppressed']} suppressed by a later pulse, "
                 f"{counts['resets_lost']} lost; values lost: {counts['values_lost']}; "
                 f"real-time workers served {counts['realtime_pulses']}"]
        for name, key, three in (("delayed values", "value_lateness_ms", self["value"]),
                                 ("resets", "reset_lateness_ms", self["reset"])):
            if self[key]:
                lines.append(f"{name}: lateness median {three['p50']:.3f} ms, 99th percentile {three['p99']:.3f} ms, "
                             f"largest {three['max']:.3f} ms over {len(self[key])}")
        lines.append(f"{len(self['late'])} writes later than {self['threshold_ms']:g} ms")
        return "\n".join(lines)

    def plot(self, figure=None):
        """Draws the lateness of the delayed values and of the resets in two
        panels, as Octave's ``lptTimingReport('histogram')``: counts on a log
        axis (a single late write stays visible), the late threshold as a
        dashed line, the late count and the real-time status in the title; a
        panel with nothing recorded says so and draws no bars. Needs
        matplotlib (Debian: python3-matplotlib). Draws into ``figure`` (a
        matplotlib Figure) or a new one, which it returns: save it with
        ``report.plot().savefig("timing.png")``."""
        try:
            from matplotlib.figure import Figure
        except ImportError as missing:
            raise ImportError("TimingReport.plot needs matplotlib (Debian: python3-matplotlib)") from missing
        figure = Figure(figsize=(7, 6)) if figure is None else figure
        values_axes, resets_axes = figure.subplots(2, 1)
        threshold = self["threshold_ms"]
        for axes, name, key in ((values_axes, "delayed values", "value_lateness_ms"),
                                (resets_axes, "resets", "reset_lateness_ms")):
            lateness = np.asarray(self[key], dtype=float)
            if lateness.size:
                bins = max(10, min(100, int(np.ceil(np.sqrt(lateness.size)))))
                axes.hist(lateness, bins=bins, log=True)
                three = self["value" if key == "value_lateness_ms" else "reset"]
                axes.set_title(f"{name}: {lateness.size} written, p99 {three['p99']:.3f} ms, "
                               f"max {three['max']:.3f} ms", fontsize="medium")
            else:
                axes.text(0.5, 0.5, f"no {name} recorded", transform=axes.transAxes, ha="center", va="center")
                axes.set_title(name, fontsize="medium")
            axes.axvline(threshold, color="red", linestyle="--", label=f"threshold {threshold:g} ms")
            axes.set_xlabel("lateness (ms)")
            axes.set_ylabel("writes")
            axes.legend(loc="upper right", fontsize="small")
        writes = len(self["value_lateness_ms"]) + len(self["reset_lateness_ms"])
        figure.suptitle(f"lptStrobe: {len(self['late'])} of {writes} writes later than {threshold:g} ms; "
                        f"real-time workers: {'yes' if self['realtime'] else 'no'}")
        return figure


def timing_report(clear=False):
    """The timing record (Octave's ``lptTimingReport()``); ``clear=True`` then clears it."""
    report = TimingReport(_core.timing_record())
    if clear:
        _core.clear_timing_record()
    return report


def set_late_threshold(ms):
    """Writes later than ``ms`` after they were due count as late (default 1 ms)."""
    if not (0 <= ms < 1e9):
        raise ValueError("the late threshold must be from 0 to 1e9 ms")
    _core.set_late_threshold(float(ms))


@contextlib.contextmanager
def simulated_ports(path=None):
    """Points the driver at a 64 KiB file standing for the port space (byte A
    is port A), as Octave's ``lptSimulatedPorts``: ``with
    mixlpt.simulated_ports() as space: ...``. A new temporary file unless
    ``path`` names one; PORTIO_DEVICE is put back afterwards. Start and end it
    with no pulse pending."""
    made = path is None
    if made:
        handle, path = tempfile.mkstemp(prefix="mixlpt-ports-")
        os.close(handle)
    path = os.fspath(path)
    if made or not os.path.exists(path):
        with open(path, "wb") as space:
            space.truncate(65536)
    before = os.environ.get("PORTIO_DEVICE")
    os.environ["PORTIO_DEVICE"] = path
    try:
        yield path
    finally:
        if before is None:
            os.environ.pop("PORTIO_DEVICE", None)
        else:
            os.environ["PORTIO_DEVICE"] = before
        if made:
            os.unlink(path)


class ParallelPort:
    """A parallel port under the method names Python experiment software uses,
    so that a script switches with one import::

        from mixlpt import ParallelPort
        port = ParallelPort(address=0x378)
        port.setData(3)          # lpt_hold
        port.readData()          # lpt_sense
        port.setPin(2, 1)        # data pins 2 to 9
        port.readPin(10)         # status pins 10, 11, 12, 13, 15 (and data pins)
        port.pulse(3, 5)         # lpt_strobe: 3 for 5 ms, then 0

    ``io_lib`` names the driver library as for :func:`lpt_hold`.
    """

    # Status register pins, as bit numbers of the byte at address + 1; pin 11
    # (busy) is inverted by the hardware.
    _STATUS_BITS = {10: 6, 11: 7, 12: 5, 13: 4, 15: 3}

    def __init__(self, address=0x378, io_lib=None):
        self.address = int(address)
        self.io_lib = io_lib

    def setData(self, data):
        lpt_hold(self.address, data, io_lib=self.io_lib)

    def readData(self):
        return lpt_sense(self.address, io_lib=self.io_lib)

    def setPin(self, pin, state):
        if not 2 <= pin <= 9:
            raise ValueError("only data pins 2 to 9 can be set")
        bit = 1 << (pin - 2)
        data = self.readData()
        self.setData(data | bit if state else data & ~bit)

    def readPin(self, pin):
        if 2 <= pin <= 9:
            return (self.readData() >> (pin - 2)) & 1
        if pin in self._STATUS_BITS:
            status = lpt_sense(self.address + 1, io_lib=self.io_lib)
            level = (status >> self._STATUS_BITS[pin]) & 1
            return level ^ 1 if pin == 11 else level
        raise ValueError("pins 2 to 13 and 15 can be read")

    def pulse(self, data, duration_ms=10, delay_ms=0):
        return lpt_strobe(self.address, data, duration_ms, delay_ms, io_lib=self.io_lib)


def _end_pulses_at_exit():
    # Pending pulses end within the pulse writer's wait limit; those ended
    # early are named on standard error, with no caller left to warn.
    for identifier, text in _core.end_pulses():
        print(f"warning: {identifier}: {text}", file=sys.stderr)


atexit.register(_end_pulses_at_exit)
