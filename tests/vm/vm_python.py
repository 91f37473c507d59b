"""The ppdev and serial scenarios once more from Python, as an unprivileged
user: mixlpt's lpt_hold, lpt_sense and lpt_strobe over the package's own
driver library (no IO_LIB). QEMU writes what reaches each device to a file
that the host checks.

    vm_python.py ppdev     the parallel port through ppdev (group lp), found
                           without PORTIO_DEVICE, beside the printer driver
    vm_python.py serial    the second UART (group dialout): every byte value

Each also runs mixlpt.check's preflight, which must write nothing.
"""

import os
import sys
import time

import mixlpt


def strobe():
    # QEMU's port takes the data byte when the strobe bit goes from set to
    # clear with INIT and SELECT set.
    mixlpt.lpt_hold(890, 13)
    mixlpt.lpt_hold(890, 12)


def expect_rows(expected):
    """mixlpt.check(888)'s rows, printed into the log, say what `expected` says."""
    report = mixlpt.check(888)
    print(report, flush=True)
    for item, result, text in expected:
        row = report.row(item)
        assert row["result"] == result and text in row["detail"] + " " + row["fix"], row


def ppdev():
    expect_rows([("device", "PASS", "parallel /dev/parport0 serves address 888"),
                 ("printer", "PASS", "lp is loaded and idle on parport0")])
    mixlpt.lpt_hold(888, 42)
    assert mixlpt.lpt_sense(888) == 42
    for value in (4, 10, 5, 12):  # the claim holds: the control register keeps each value
        mixlpt.lpt_hold(890, value)
        assert mixlpt.lpt_sense(890) == value, (mixlpt.lpt_sense(890), value)
    # A strobed byte, a pulse's value and its reset reach the device: 42, 7, 0.
    strobe()
    mixlpt.timing_report(clear=True)
    mixlpt.lpt_strobe(888, 7, 400)
    strobe()
    time.sleep(1)
    assert mixlpt.lpt_sense(888) == 0
    strobe()
    counts = mixlpt.timing_report()["counts"]
    assert counts["pulses"] == 1 and counts["resets_written"] == 1, counts


def serial():
    os.environ["PORTIO_DEVICE"] = "/dev/ttyS1"
    expect_rows([("device", "PASS", "serial /dev/ttyS1 serves address 888"),
                 ("serial", "PASS", "/dev/ttyS1 open at 115200 baud, 8N1 raw, no flow control, 0 bytes queued")])
    for value in range(256):
        mixlpt.lpt_hold(888, value)
    assert mixlpt.lpt_sense(888) == 255
    time.sleep(1)  # the bytes leave the line


if __name__ == "__main__":
    print("VMTEST: Python started, driver library %s" % mixlpt.driver_library(), flush=True)
    {"ppdev": ppdev, "serial": serial}[sys.argv[1]]()
    print("VMTEST: Python %s scenario done" % sys.argv[1], flush=True)
