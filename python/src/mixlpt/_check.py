"""A lab's check before an experiment: Octave's ``lptCheck`` from Python,
over the same check core."""

import operator

from . import _core
from ._port import io_lib as _io_lib


class CheckReport(list):
    """The check's rows, each a dict with ``item``, ``result`` ("PASS",
    "WARN" or "FAIL"), ``detail`` (what was found) and ``fix`` (what to do;
    empty for PASS). ``str()`` gives the table that Octave's ``lptCheck``
    prints; ``failed`` and ``warned`` list the rows that are not PASS."""

    def __init__(self, rows, table):
        super().__init__(rows)
        self.table = table

    def __str__(self):
        return self.table

    def row(self, item):
        """The row named ``item`` ("device", "pins 2-15", ...)."""
        return next(r for r in self if r["item"] == item)

    @property
    def failed(self):
        return [r for r in self if r["result"] == "FAIL"]

    @property
    def warned(self):
        return [r for r in self if r["result"] == "WARN"]


def check(address, loopback=False, pinout=None, *, io_lib=None):
    """Checks the triggers on port ``address`` before an experiment
    (Octave's ``lptCheck``): the driver library and the device that serves the
    address, this user's rights on it, real-time priority for pulse workers,
    the timer's overshoot, the printer driver, a serial box's line and the CPU
    governor; nothing is written to any port. ``loopback=True`` also tests
    the wiring through a loopback plug (the usual one wires pins 2-15, 3-13,
    4-12, 5-10, 6-11; ``pinout`` gives a lab's own as (data pin, status pin)
    pairs), or a serial box's echo, writing patterns to the port. Returns a
    :class:`CheckReport`; ``print()`` it for the table."""
    address = operator.index(address)
    if not 0 <= address <= 65535:
        raise ValueError(f"the port address must be from 0 to 65535, not {address}")
    wires = [] if pinout is None else [(operator.index(d), operator.index(s)) for d, s in pinout]
    if pinout is not None and not wires:
        raise ValueError("the pinout must give at least one (data pin, status pin) pair")
    rows, table = _core.check(_io_lib(io_lib), address, bool(loopback), wires)
    return CheckReport(rows, table)
