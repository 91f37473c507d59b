"""Triggers on the simulated port space: a 64 KiB file whose byte A stands for port A."""

import os
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

import mixlpt

PORT = 888

# Lateness depends on the machine; the report test sets its own threshold.
pytestmark = pytest.mark.filterwarnings("ignore::mixlpt.LptStrobeLateWrite")


def settled():
    """Every pulse of the record has its reset written, suppressed or lost."""
    counts = mixlpt.timing_report()["counts"]
    return counts["resets_written"] + counts["resets_suppressed"] + counts["resets_lost"] >= counts["pulses"]


@pytest.fixture
def space(tmp_path):
    with mixlpt.simulated_ports(tmp_path / "ports") as path:
        mixlpt.timing_report(clear=True)
        yield path
        # The simulation ends with no pulse pending, or a reset would find no port.
        assert wait_for(settled)


def byte(path, address=PORT):
    """The port's byte as the file holds it, read past the driver."""
    with open(path, "rb") as f:
        f.seek(address)
        return f.read(1)[0]


def wait_for(condition, seconds=5.0):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def test_a_pulse_sets_the_port_then_resets_it(space):
    mixlpt.lpt_strobe(PORT, 7, 300)
    assert byte(space) == 7 and mixlpt.lpt_sense(PORT) == 7
    assert wait_for(lambda: byte(space) == 0)
    counts = mixlpt.timing_report()["counts"]
    assert (counts["pulses"], counts["resets_written"]) == (1, 1)


def test_a_delayed_pulse_writes_its_value_later(space):
    mixlpt.lpt_hold(PORT, 0)
    started = time.monotonic()
    mixlpt.lpt_strobe(PORT, 5, 200, 300)
    assert byte(space) == 0
    assert wait_for(lambda: byte(space) == 5)
    assert time.monotonic() - started >= 0.29
    assert wait_for(lambda: byte(space) == 0)
    report = mixlpt.timing_report()
    assert report["counts"]["delayed_values"] == 1 and len(report["value_lateness_ms"]) == 1


def test_a_later_pulse_suppresses_the_earlier_reset(space):
    """The last-written rule: a pulse resets its port only if no later pulse has written since."""
    mixlpt.lpt_strobe(PORT, 1, 200)
    mixlpt.lpt_strobe(PORT + 2, 2, 600)
    assert (byte(space), byte(space, PORT + 2)) == (1, 2)
    assert wait_for(lambda: mixlpt.timing_report()["counts"]["resets_suppressed"] == 1)
    assert byte(space) == 1
    assert wait_for(lambda: byte(space, PORT + 2) == 0)
    assert byte(space) == 1
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        mixlpt.lpt_strobe(PORT + 4, 0, 1)  # the next call gives what happened in the workers
    assert mixlpt.MixlptWarning in [w.category.__mro__[1] for w in given]
    assert "lptStrobe:resetSuppressed" in [w.category.identifier for w in given]
    assert mixlpt.timing_report()["counts"]["resets_suppressed"] == 1


def test_the_report_counts_and_clears(space):
    mixlpt.set_late_threshold(0)
    for value in (1, 2, 3):
        mixlpt.lpt_strobe(PORT, value, 20)
        assert wait_for(settled)  # each reset written, none left to the next pulse
    report = mixlpt.timing_report(clear=True)
    assert report["counts"]["pulses"] == 3 and report["session"]["pulses"] >= 3
    assert len(report["late"]) >= 1  # every write is late against a threshold of 0
    assert "3 pulses" in str(report)
    assert mixlpt.timing_report()["counts"]["pulses"] == 0
    mixlpt.set_late_threshold(1)


def test_the_trace_names_every_write(space, tmp_path, monkeypatch):
    trace = tmp_path / "trace"
    monkeypatch.setenv("PORTIO_TRACE", str(trace))
    mixlpt.lpt_hold(PORT, 9)
    mixlpt.lpt_hold(PORT, 4)
    lines = trace.read_text().split("\n")
    assert [line.split()[1:] for line in lines if line][-2:] == [[str(PORT), "9"], [str(PORT), "4"]]


def test_parallel_port_names(space):
    port = mixlpt.ParallelPort(address=PORT)
    port.setData(0b101)
    assert port.readData() == 5 and byte(space) == 5
    port.setPin(3, 1)
    port.setPin(2, 0)
    assert port.readData() == 0b110
    assert [port.readPin(pin) for pin in (2, 3, 4)] == [0, 1, 1]
    port.pulse(9, 30)
    assert byte(space) == 9 and wait_for(lambda: byte(space) == 0)


@pytest.mark.parametrize("due_ms,ended_early", [(1500, False), (60000, True)])
def test_exit_with_a_pulse_pending_is_bounded_and_writes_the_reset(space, due_ms, ended_early):
    script = textwrap.dedent(f"""
        import mixlpt, os
        os.environ["PORTIO_DEVICE"] = {space!r}
        mixlpt.lpt_strobe({PORT}, 6, {due_ms})
        print(mixlpt.lpt_sense({PORT}), flush=True)
    """)
    started = time.monotonic()
    # Bounded: the pulse writer waits at most 5 s at exit, and a 60 s pulse
    # would outlast this generous deadline.
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    took = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "6"
    assert byte(space) == 0  # the reset was written before the process ended
    assert ("lptStrobe:pulseEndedEarly" in done.stderr) == ended_early
    if not ended_early:
        assert took >= 1.4  # a pulse due within the limit ends as usual


# (name, call, exception class, identifier, start of the text)
PORT_ERRORS = [
    ("no such driver library", lambda: mixlpt.lpt_hold(PORT, 1, io_lib="/nonexistent/libportio.so"),
     OSError, "lptHold:libraryNotLoaded", "LoadLibrary Failed."),
    ("NaN address", lambda: mixlpt.lpt_sense(float("nan")), ValueError, "lptSense:inputNotFinite",
     "The port address must be a finite number"),
    ("text value", lambda: mixlpt.lpt_strobe(PORT, "seven"), TypeError, "lptStrobe:inputNotNumeric",
     "The value must be a non-empty real numeric array."),
    ("infinite duration", lambda: mixlpt.lpt_strobe(PORT, 1, float("inf")), ValueError,
     "lptStrobe:inputNotFinite", "The duration must be a finite number"),
]


@pytest.mark.parametrize("name,call,kind,identifier,text", PORT_ERRORS, ids=[c[0] for c in PORT_ERRORS])
def test_port_errors(space, name, call, kind, identifier, text):
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        with pytest.raises(kind) as raised:
            call()
    assert raised.value.identifier == identifier
    assert str(raised.value).startswith(text)
    if identifier.endswith("libraryNotLoaded"):  # the warning before it names the path and the reason
        assert any("/nonexistent/libportio.so" in str(w.message) for w in given)


def test_converted_inputs_warn(space):
    with pytest.warns(mixlpt.LptHoldValueConverted):
        mixlpt.lpt_hold(PORT, 300)
    assert byte(space) == 300 % 256


def test_the_driver_library_comes_from_argument_setting_environment_or_package(monkeypatch):
    own = mixlpt.driver_library()
    assert os.path.exists(own)
    monkeypatch.delenv("IO_LIB", raising=False)
    assert mixlpt.io_lib() == own
    monkeypatch.setenv("IO_LIB", "/from/environment.so")
    assert mixlpt.io_lib() == "/from/environment.so"
    mixlpt.set_io_lib("/from/setting.so")
    try:
        assert mixlpt.io_lib() == "/from/setting.so"
        assert mixlpt.io_lib("/from/argument.so") == "/from/argument.so"
    finally:
        mixlpt.set_io_lib(None)
