"""Triggers on the simulated port space: a 64 KiB file whose byte A stands for port A."""

import importlib.util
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
    mixlpt.lpt_strobe(PORT, 1, 50)
    mixlpt.lpt_strobe(PORT + 2, 2, 400)
    time.sleep(0.2)
    assert (byte(space), byte(space, PORT + 2)) == (1, 2)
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
        time.sleep(0.1)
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
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    took = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "6"
    assert byte(space) == 0  # the reset was written before the process ended
    assert took < 8  # within the pulse writer's 5 s wait limit, and start-up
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
    if identifier.endswith("libraryNotLoaded"):  # the path and the reason follow the fixed text
        assert "/nonexistent/libportio.so" in str(raised.value)
    assert not [w for w in given if issubclass(w.category, mixlpt.MixlptWarning)]


def test_a_closed_driver_raises_with_its_reason_and_no_warning(space, monkeypatch):
    monkeypatch.setenv("PORTIO_DEVICE", "/nonexistent/ttyUSB9")
    with warnings.catch_warnings():
        warnings.simplefilter("error", mixlpt.MixlptWarning)
        with pytest.raises(OSError) as raised:
            mixlpt.lpt_hold(PORT, 1)
    assert raised.value.identifier == "lptHold:driverClosed"
    fixed, _, reason = str(raised.value).partition("\n")
    assert fixed == "Parellel Port library is not loaded.(Try running as an administrator)."
    assert "/nonexistent/ttyUSB9" in reason


# (call, the warning made an error); each would write port 888 if it went on.
WARNED_WRITES = [
    (lambda: mixlpt.lpt_hold(PORT, 300), mixlpt.LptHoldValueConverted),
    (lambda: mixlpt.lpt_hold([PORT, PORT + 1], 5), mixlpt.LptHoldNotScalar),
    (lambda: mixlpt.lpt_strobe(PORT, 5, 2.5), mixlpt.LptStrobeDurationConverted),
    (lambda: mixlpt.lpt_strobe(PORT + 0.5, 5), mixlpt.LptStrobeAddressConverted),
]


@pytest.mark.parametrize("call,category", WARNED_WRITES, ids=[c[1].__name__ for c in WARNED_WRITES])
def test_a_warning_made_an_error_ends_the_call_before_the_write(space, call, category):
    with warnings.catch_warnings():
        warnings.simplefilter("error", category)
        with pytest.raises(category):
            call()
    assert byte(space) == 0
    assert mixlpt.timing_report()["counts"]["pulses"] == 0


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


def test_the_clock_is_the_monotonic_clock():
    before = time.monotonic()
    now = mixlpt.clock()
    after = time.monotonic()
    assert before <= now <= after


def test_a_pulse_gives_its_number_and_time_as_the_record_has_them(space):
    onset = mixlpt.clock()
    first = mixlpt.lpt_strobe(PORT, 3, 20)
    delayed = mixlpt.lpt_strobe(PORT + 2, 4, 20, 50)
    assert delayed.number == first.number + 1
    assert onset <= first.time <= mixlpt.clock() < delayed.time  # the delayed value is still due
    assert wait_for(settled)
    pulses = mixlpt.timing_report()["pulses"]
    assert pulses["pulse"] == [first.number, delayed.number]
    assert (pulses["port"], pulses["value"]) == ([PORT, PORT + 2], [3, 4])
    assert pulses["value_s"][0] == first.time
    assert pulses["value_s"][1] >= delayed.time  # written no earlier than due
    assert all(reset >= value + 0.020 for value, reset in zip(pulses["value_s"], pulses["reset_s"]))


def test_the_report_has_octaves_fields(space):
    for _ in range(3):
        mixlpt.lpt_strobe(PORT, 1, 5, 5)  # a delayed value and a reset
        assert wait_for(settled)
    report = mixlpt.timing_report()
    for key, lateness in (("value", "value_lateness_ms"), ("reset", "reset_lateness_ms")):
        assert report[key]["max"] == max(report[lateness])
        assert report[key]["p50"] <= report[key]["p99"] <= report[key]["max"]
    counts = report["counts"]
    assert report["realtime"] == (counts["realtime_pulses"] == counts["pulses"])


needs_matplotlib = pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None, reason="no matplotlib")


def bars(axes):
    return [patch for patch in axes.patches if patch.get_height() > 0]


@needs_matplotlib
def test_the_picture_draws_values_and_resets_apart_with_the_threshold(space, tmp_path):
    mixlpt.lpt_strobe(PORT, 1, 5, 5)
    assert wait_for(settled)
    report = mixlpt.timing_report()
    figure = report.plot()
    values, resets = figure.axes
    assert bars(values) and bars(resets)
    assert values.get_yscale() == resets.get_yscale() == "log"  # a single late write stays visible
    for axes in (values, resets):
        assert [line.get_xdata()[0] for line in axes.lines] == [report["threshold_ms"]]
    title = figure._suptitle.get_text()
    assert f"{len(report['late'])} of 2 writes later than" in title and "real-time workers" in title
    figure.savefig(tmp_path / "timing.png")
    assert (tmp_path / "timing.png").stat().st_size > 0


@needs_matplotlib
def test_an_empty_record_says_so_and_draws_no_bars(space):
    figure = mixlpt.timing_report().plot()
    assert len(figure.axes) == 2
    for axes in figure.axes:
        assert not bars(axes)
        assert any(text.get_text().startswith("no ") for text in axes.texts)
