"""mixlpt.check: the preflight and the loopback test on the simulated port
space, whose driver can put a loopback plug (PORTIO_LOOPBACK) with injected
faults on port 888, and on pseudo-terminals standing for serial boxes."""

import os
import select
import threading

import pytest

import mixlpt

PORT = 888
PREFLIGHT = ["library", "device", "access", "realtime", "timer", "printer", "serial", "governor"]
USUAL = ["pins 2-15", "pins 3-13", "pins 4-12", "pins 5-10", "pins 6-11"]
WIRES = "2-15 3-13 4-12 5-10 6-11"


@pytest.fixture
def plugged(tmp_path, monkeypatch):
    """Runs the check on a fresh port space with the plug given (None: no plug)."""
    spaces = iter(range(100))

    def run(plug, **options):
        if plug is None:
            monkeypatch.delenv("PORTIO_LOOPBACK", raising=False)
        else:
            monkeypatch.setenv("PORTIO_LOOPBACK", f"{PORT} {plug}")
        # A new device: the driver opens it, with the plug, at the next call.
        with mixlpt.simulated_ports(tmp_path / f"ports{next(spaces)}"):
            return mixlpt.check(PORT, loopback=True, **options)
    return run


def wires_found(report):
    return {r["item"]: r["detail"] for r in report if r["item"].startswith("pins ")}


# Each injected fault, named exactly by the connector pins of the wires concerned.
FAULTS = [
    ("usual plug", WIRES, None, {}),
    ("stuck high", WIRES + " 13=1", None, {"pins 3-13": "stuck high"}),
    ("stuck low", WIRES + " 10=0", None, {"pins 5-10": "stuck low"}),
    ("busy stuck low", WIRES + " 11=0", None, {"pins 6-11": "stuck low"}),
    ("shorted", WIRES + " 15+13", None, {"pins 2-15": "shorted to pins 3-13", "pins 3-13": "shorted to pins 2-15"}),
    ("swapped pair", "2-13 3-15 4-12 5-10 6-11", None,
     {"pins 2-15": "swapped with pins 3-13", "pins 3-13": "swapped with pins 2-15"}),
    ("one wire on another data pin", "2-15 2-13 4-12 5-10 6-11", None,
     {"pins 3-13": "wired to pin 2 instead of pin 3"}),
]


@pytest.mark.parametrize("plug, pinout, faults", [case[1:] for case in FAULTS], ids=[case[0] for case in FAULTS])
def test_each_wiring_fault_is_named(plugged, plug, pinout, faults):
    found = wires_found(plugged(plug, pinout=pinout))
    assert list(found) == USUAL
    assert found == {pins: faults.get(pins, "OK") for pins in USUAL}


@pytest.mark.parametrize("plug, faults", [
    ("7-10 8-11 9-12", {}),
    ("7-11 8-10 9-12", {"pins 7-10": "swapped with pins 8-11", "pins 8-11": "swapped with pins 7-10"}),
])
def test_a_labs_own_pinout_with_the_busy_line(plugged, plug, faults):
    found = wires_found(plugged(plug, pinout=[(7, 10), (8, 11), (9, 12)]))
    assert found == {pins: faults.get(pins, "OK") for pins in ["pins 7-10", "pins 8-11", "pins 9-12"]}


def test_without_a_plug_every_wire_is_stuck_and_the_fix_says_so(plugged):
    report = plugged(None)
    # The plain port space reads 0 at 889: every line low, Busy (inverted) high.
    assert wires_found(report) == {pins: "stuck low" for pins in USUAL[:-1]} | {"pins 6-11": "stuck high"}
    assert all("is the loopback plug in?" in report.row(pins)["fix"] for pins in USUAL)


@pytest.mark.parametrize("pinout, problem", [
    ([(1, 15)], "pin 1 is no data pin"),
    ([(2, 14)], "pin 14 is no status pin"),
    ([(2, 15), (3, 15)], "pin 15 is wired twice"),
])
def test_an_unusable_pinout_is_a_failed_row(plugged, pinout, problem):
    report = plugged(WIRES, pinout=pinout)
    row = report.row("loopback")
    assert row["result"] == "FAIL" and problem in row["detail"]


def test_the_preflight_writes_nothing_and_the_loopback_puts_the_data_back(tmp_path):
    with mixlpt.simulated_ports(tmp_path / "ports") as space:
        report = mixlpt.check(PORT)
        with open(space, "rb") as f:
            assert f.read() == bytes(65536)
        mixlpt.lpt_hold(PORT, 7)
        mixlpt.check(PORT, loopback=True)
        assert mixlpt.lpt_sense(PORT) == 7
    assert [r["item"] for r in report] == PREFLIGHT
    assert report.row("device") == {"item": "device", "result": "PASS",
                                    "detail": f"port-space {space} serves address {PORT}", "fix": ""}
    assert report.row("access")["result"] == "PASS"
    assert str(report).splitlines()[0].split() == ["item", "result", "what", "was", "found"]
    for row in report:
        assert row["result"] in ("PASS", "WARN", "FAIL")
        assert (row["fix"] == "") == (row["result"] == "PASS"), row


def test_what_fails_before_the_port_is_a_row_with_its_fix(tmp_path, monkeypatch):
    missing = mixlpt.check(PORT, io_lib=tmp_path / "nothing.so")
    assert missing.row("library")["result"] == "FAIL" and "cannot load" in missing.row("library")["detail"]
    assert missing.row("device")["result"] == "FAIL"
    monkeypatch.setenv("PORTIO_DEVICE", str(tmp_path / "ttyUSB9"))
    closed = mixlpt.check(PORT)
    device = closed.row("device")
    assert device["result"] == "FAIL" and f"cannot open {tmp_path}/ttyUSB9" in device["detail"] and device["fix"]
    assert closed.row("access")["result"] == "FAIL" and "No such file" in closed.row("access")["detail"]
    assert closed.row("serial")["result"] == "WARN"


@pytest.mark.parametrize("address", [-1, 65536])
def test_an_address_outside_the_port_space_is_refused(address):
    with pytest.raises(ValueError):
        mixlpt.check(address)


class Box:
    """A pseudo-terminal standing for a serial box: the driver opens its
    terminal side; a thread reads the box's side and, if `echoes`, sends
    each byte back."""

    def __init__(self, echoes):
        # The terminal side stays open here too: a pseudo-terminal whose
        # terminal side has no opener hangs up its box side.
        self.box, self.terminal = os.openpty()
        self.path = os.ttyname(self.terminal)
        self.echoes = echoes
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            if select.select([self.box], [], [], 0.05)[0]:
                try:
                    data = os.read(self.box, 64)
                except OSError:
                    return
                if self.echoes:
                    os.write(self.box, data)

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.box)
        os.close(self.terminal)


@pytest.mark.parametrize("echoes, result, detail", [
    (True, "PASS", "the box echoes every byte of 16"),
    (False, "WARN", "the box does not echo"),
])
def test_a_serial_box_echo(monkeypatch, echoes, result, detail):
    box = Box(echoes)
    monkeypatch.setenv("PORTIO_DEVICE", box.path)
    try:
        report = mixlpt.check(PORT, loopback=True)
    finally:
        box.close()
    assert report.row("device")["detail"] == f"serial {box.path} serves address {PORT}"
    assert report.row("serial")["result"] == "PASS"
    assert "open at 115200 baud, 8N1 raw, no flow control, 0 bytes queued" in report.row("serial")["detail"]
    echo = report.row("echo")
    assert echo["result"] == result and echo["detail"].startswith(detail), echo
