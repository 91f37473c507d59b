"""I/O port triggers over the same driver library and pulse writer as
Octave's lptStrobe, lptHold and lptSense.

The driver library is the one given as ``io_lib=`` to a call, else the one
set with :func:`set_io_lib`, else ``IO_LIB`` in the environment, else the
package's own build of the Linux driver library (:func:`driver_library`).
The driver follows ``PORTIO_DEVICE`` (a device, or a 64 KiB file standing for
the port space: :func:`simulated_ports`), ``PORTIO_TRACE`` and ``PORTIO_BAUD``
from the environment at every call, as in Octave.
"""

import atexit
import contextlib
import glob
import os
import sys
import tempfile

import numpy as np

from . import _core
from ._messages import give_warnings, raise_error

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


def _call(entry, library, *inputs):
    result, given, error = entry(io_lib(library), [_describe(value) for value in inputs])
    give_warnings(given)
    if error is not None:
        raise_error(*error)
    return result


def lpt_strobe(address, value, duration_ms=None, delay_ms=None, *, io_lib=None):
    """Puts ``value`` on port ``address`` and sets the port back to 0 after
    ``duration_ms`` (default 10), after ``delay_ms`` (default 0), without
    waiting: Octave's ``lptStrobe(address, value, duration, delay)``. The reset
    follows the last-written rule: it is written only if no later pulse has
    written another value since; a pulse that sends the value of one still
    pending warns (``LptStrobeSameValuePending``). Every pulse goes into the
    timing record (:func:`timing_report`). Once the process's exit has begun
    (mixlpt's exit handler has ended every pulse), a pulse is refused with
    ``lptStrobe:writerClosed``: no worker would be left to write its reset."""
    _end_pulses_when_this_process_ends()
    inputs = [address, value]
    if duration_ms is not None or delay_ms is not None:
        inputs.append(10 if duration_ms is None else duration_ms)
    if delay_ms is not None:
        inputs.append(delay_ms)
    _call(_core.lpt_strobe, io_lib, *inputs)


def lpt_hold(address, value, *, io_lib=None):
    """Writes ``value`` to port ``address`` and leaves it there: Octave's ``lptHold``."""
    _call(_core.lpt_hold, io_lib, address, value)


def lpt_sense(address, *, io_lib=None):
    """Reads one byte from port ``address``: Octave's ``lptSense``."""
    return _call(_core.lpt_sense, io_lib, address)


class TimingReport(dict):
    """The pulse writer's record: counts since the last clear and for the
    session, the lateness of each delayed value and written reset in ms, the
    late threshold, the late writes as (pulse, port, value, is_reset, late_ms)
    and when the record began. ``str()`` gives a summary."""

    def __str__(self):
        counts = self["counts"]
        lines = [f"{counts['pulses']} pulses ({counts['delayed_values']} delayed), resets: "
                 f"{counts['resets_written']} written, {counts['resets_suppressed']} suppressed by a later pulse, "
                 f"{counts['resets_lost']} lost; values lost: {counts['values_lost']}; "
                 f"real-time workers served {counts['realtime_pulses']}"]
        for name, key in (("delayed values", "value_lateness_ms"), ("resets", "reset_lateness_ms")):
            late = np.asarray(self[key])
            if late.size:
                median, p99 = np.quantile(late, [0.5, 0.99], method="inverted_cdf")
                lines.append(f"{name}: lateness median {median:.3f} ms, 99th percentile {p99:.3f} ms, "
                             f"largest {late.max():.3f} ms over {late.size}")
        lines.append(f"{len(self['late'])} writes later than {self['threshold_ms']:g} ms")
        return "\n".join(lines)


def timing_report(clear=False):
    """The timing record (Octave's ``lptStrobe('timing')``); ``clear=True`` then clears it."""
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
        lpt_strobe(self.address, data, duration_ms, delay_ms, io_lib=self.io_lib)


def _end_pulses_at_exit():
    # Pending pulses end within the pulse writer's wait limit; those ended
    # early are named on standard error, with no caller left to warn. The
    # writer then stays closed.
    for identifier, text in _core.end_pulses():
        print(f"warning: {identifier}: {text}", file=sys.stderr)


atexit.register(_end_pulses_at_exit)

# The process whose ending is known to end the pulses: the first pulse of
# each process checks how it will end.
_pulses_end_with = None


def _end_pulses_when_this_process_ends():
    """A process that multiprocessing started (fork, spawn or forkserver)
    may leave through os._exit, which runs no atexit handler, but runs
    multiprocessing's finalizers first: so its first pulse registers one."""
    global _pulses_end_with
    pid = os.getpid()
    if _pulses_end_with == pid:
        return
    _pulses_end_with = pid
    process = sys.modules.get("multiprocessing.process")
    if process is not None and process.parent_process() is not None:
        sys.modules["multiprocessing.util"].Finalize(None, _end_pulses_at_exit, exitpriority=0)
