"""The same bad port call gives the same error identifier in Octave and in Python.

Both run the one port core, so the checks come in one order: lptSense and
lptHold bind the driver library first and judge their inputs after it,
lptStrobe judges its inputs first. Each case runs on the simulated port
space with the package's driver library, or with a library that does not
exist.
"""

import os

import pytest

import mixlpt
from octave import needs_octave, run_octave

MISSING = "/nonexistent/libportio.so"

# (Octave call, Python call as (function name, arguments), the library, identifier)
BAD_CALLS = [
    ("lptHold(NaN, 1)", ("lpt_hold", (float("nan"), 1)), MISSING, "lptHold:libraryNotLoaded"),
    ("lptHold(888, 'a')", ("lpt_hold", (888, "a")), None, "lptHold:inputNotNumeric"),
    ("lptHold(888, true)", ("lpt_hold", (888, True)), None, "lptHold:inputNotNumeric"),
    ("lptHold(65536, 5)", ("lpt_hold", (65536, 5)), None, "lptHold:addressOutOfRange"),
    ("lptHold(-65536, 6)", ("lpt_hold", (-65536, 6)), None, "lptHold:addressOutOfRange"),
    ("lptHold(-65536, 6)", ("lpt_hold", (-65536, 6)), MISSING, "lptHold:libraryNotLoaded"),
    ("lptHold(888, 1)", ("lpt_hold", (888, 1)), "", "lptHold:libraryNotLoaded"),
    ("lptSense(NaN)", ("lpt_sense", (float("nan"),)), None, "lptSense:inputNotFinite"),
    ("lptSense([])", ("lpt_sense", ([],)), None, "lptSense:inputNotNumeric"),
    ("lptSense(-1)", ("lpt_sense", (-1,)), None, "lptSense:addressOutOfRange"),
    ("lptSense([])", ("lpt_sense", ([],)), MISSING, "lptSense:libraryNotLoaded"),
    ("lptStrobe(1e300, 7)", ("lpt_strobe", (1e300, 7)), None, "lptStrobe:addressOutOfRange"),
    ("lptStrobe(NaN, 1)", ("lpt_strobe", (float("nan"), 1)), MISSING, "lptStrobe:inputNotFinite"),
    ("lptStrobe(888, 1, Inf)", ("lpt_strobe", (888, 1, float("inf"))), None, "lptStrobe:inputNotFinite"),
    ("lptStrobe(888, 1 + 2i)", ("lpt_strobe", (888, 1 + 2j)), None, "lptStrobe:inputNotNumeric"),
    ("lptStrobe(888, 1, 10, [])", ("lpt_strobe", (888, 1, 10, [])), None, "lptStrobe:inputNotNumeric"),
    ("lptStrobe(888, 1)", ("lpt_strobe", (888, 1)), MISSING, "lptStrobe:libraryNotLoaded"),
    # IO_LIB that is no text: a number in Octave, no path in Python.
    ("lptSense(NaN)", ("lpt_sense", (float("nan"),)), 42, "lptSense:ioLibNotText"),
    ("lptStrobe(NaN, 1)", ("lpt_strobe", (float("nan"), 1)), 42, "lptStrobe:inputNotFinite"),
    ("lptStrobe(888, 1)", ("lpt_strobe", (888, 1)), 42, "lptStrobe:ioLibNotText"),
]


def library(choice):
    return mixlpt.driver_library() if choice is None else choice


def python_identifier(function, arguments, io_lib):
    with pytest.raises(mixlpt.MixlptError) as raised:
        getattr(mixlpt, function)(*arguments, io_lib=io_lib)
    return raised.value.identifier


@needs_octave
def test_octave_and_python_refuse_each_bad_call_alike(tmp_path):
    lines = [f"setenv('PORTIO_DEVICE', '{tmp_path / 'ports'}');", "global IO_LIB", "warning('off', 'all');"]
    for octave_call, _, choice, _ in BAD_CALLS:
        lines += [f"IO_LIB = {library(choice)!r};",
                  f"try, {octave_call}; printf('accepted\\n'); catch err, printf('%s\\n', err.identifier); end"]
    with mixlpt.simulated_ports(tmp_path / "ports"):
        octave = run_octave("\n".join(lines), cwd=tmp_path).split()
        python = [python_identifier(function, arguments, library(choice))
                  for _, (function, arguments), choice, _ in BAD_CALLS]
    expected = [identifier for *_, identifier in BAD_CALLS]
    calls = [octave_call for octave_call, *_ in BAD_CALLS]
    assert list(zip(calls, octave)) == list(zip(calls, expected))
    assert list(zip(calls, python)) == list(zip(calls, expected))
    assert os.path.getsize(tmp_path / "ports") == 65536
    with open(tmp_path / "ports", "rb") as space:
        assert not any(space.read())  # no bad call wrote anything
