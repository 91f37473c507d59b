"""Processes that end or fork with pulses pending, in every order Python allows:
no crash, no abort, no hang, and every pending reset written. Each scenario
runs in a Python of its own on the simulated port space; waits are on
conditions with generous deadlines."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

PORT = 888

# What a process must never print on the way out.
CRASHES = ("terminate called", "Fatal Python error", "Segmentation fault", "Aborted")


def byte(path, address=PORT):
    with open(path, "rb") as f:
        f.seek(address)
        return f.read(1)[0]


@pytest.fixture
def space(tmp_path):
    path = tmp_path / "ports"
    with open(path, "wb") as f:
        f.truncate(65536)
    return str(path)


def run_python(script, space, *arguments, timeout=60):
    environment = dict(os.environ, PORTIO_DEVICE=space)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *arguments], capture_output=True,
                          text=True, timeout=timeout, env=environment)


def assert_ended_cleanly(done, space, returncode=0):
    assert done.returncode == returncode, done.stderr
    assert not any(crash in done.stderr for crash in CRASHES), done.stderr
    assert byte(space) == 0, "a reset was not written"


# (what, script): each leaves a pulse pending, or pulses while Python ends.
EXIT_ORDERS = [
    ("an exit handler registered before the import pulses after mixlpt's has run", """
        import atexit

        def late_trigger():
            import mixlpt
            try:
                mixlpt.lpt_strobe(888, 255, 20)
            except mixlpt.MixlptError as refused:
                print("refused", refused.identifier, flush=True)

        atexit.register(late_trigger)
        import mixlpt
        mixlpt.lpt_strobe(888, 3, 300)
     """),
    ("sys.exit in a thread ends only that thread; the pulse it started ends as usual", """
        import sys, threading
        import mixlpt

        def trigger_and_leave():
            mixlpt.lpt_strobe(888, 6, 200)
            sys.exit(3)

        thread = threading.Thread(target=trigger_and_leave)
        thread.start()
        thread.join()
     """),
]


@pytest.mark.parametrize("what,script", EXIT_ORDERS, ids=[what for what, _ in EXIT_ORDERS])
def test_pulses_around_the_exit_handlers_end_with_their_reset(space, what, script):
    done = run_python(script, space)
    assert_ended_cleanly(done, space)
    if "before the import" in what:
        # Refused with its reason: no worker would be left to end it.
        assert done.stdout.split() == ["refused", "lptStrobe:writerClosed"]


DAEMON_PULSING = """
    import threading, time, warnings
    import mixlpt

    warnings.simplefilter("ignore", mixlpt.MixlptWarning)  # back-to-back pulses of one value warn

    def keep_pulsing():
        try:
            while True:
                mixlpt.lpt_strobe(888, 255, 2)
        except mixlpt.MixlptError as refused:
            assert refused.identifier == "lptStrobe:writerClosed", refused

    threading.Thread(target=keep_pulsing, daemon=True).start()
    time.sleep(0.05)
"""


def test_a_daemon_thread_pulsing_at_exit_neither_crashes_nor_leaves_the_port_set(space):
    for run in range(20):
        done = run_python(DAEMON_PULSING, space)
        assert_ended_cleanly(done, space)


DAEMON_DRAWING = """
    import threading, time
    import numpy as np
    import mixlpt

    def keep_drawing():
        while True:
            mixlpt.mixdraw(200000, np.zeros(3), np.eye(3))

    threading.Thread(target=keep_drawing, daemon=True).start()
    time.sleep(0.05)
"""


# CPython ends a daemon thread that takes the GIL back during shutdown by
# unwinding it; taken back in a destructor, that unwind aborts the process.
def test_a_daemon_thread_drawing_at_exit_does_not_abort(space):
    for run in range(20):
        done = run_python(DAEMON_DRAWING, space)
        assert done.returncode == 0, done.stderr
        assert not any(crash in done.stderr for crash in CRASHES), done.stderr


def test_keyboard_interrupt_during_a_pulse_ends_with_the_reset(space):
    # The same value again and again warns at every call; those warnings
    # would fill the pipe this test reads only at the end. Python's own
    # SIGINT handler is put back: a child of a background job (as CI may
    # run this) inherits SIGINT ignored, and Python then installs none.
    script = """
        import signal, time, warnings
        import mixlpt
        signal.signal(signal.SIGINT, signal.default_int_handler)
        warnings.simplefilter("ignore", mixlpt.LptStrobeSameValuePending)
        print("pulsing", flush=True)
        while True:
            mixlpt.lpt_strobe(888, 9, 50)
            time.sleep(0.001)
    """
    environment = dict(os.environ, PORTIO_DEVICE=space)
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=environment)
    assert process.stdout.readline().strip() == "pulsing"
    time.sleep(0.1)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=60)
    assert "KeyboardInterrupt" in stderr
    assert not any(crash in stderr for crash in CRASHES), stderr
    assert process.returncode == -signal.SIGINT
    assert byte(space) == 0


# The parent keeps a pulse pending (its worker waiting on its timer) and an
# idle worker while a child pulses: the child's pulse needs a worker of its
# own, its reset must come before the child is gone, and the parent's reset
# must stay on time (the child never touches the parent's timers).
MULTIPROCESSING = """
    import multiprocessing, os, sys, time
    import mixlpt

    def child():
        mixlpt.lpt_strobe(888, 4, 20)

    if __name__ == "__main__":
        method = sys.argv[1]
        # 892's reset is suppressed by 890's later value, and its worker is idle by the fork.
        mixlpt.lpt_strobe(892, 5, 1)
        mixlpt.lpt_strobe(890, 9, 400)
        time.sleep(0.05)
        process = multiprocessing.get_context(method).Process(target=child)
        process.start()
        process.join(30)
        print(process.exitcode, flush=True)
        deadline = time.monotonic() + 10
        while mixlpt.timing_report()["counts"]["resets_written"] < 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        print(max(mixlpt.timing_report()["reset_lateness_ms"]), flush=True)
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_a_child_process_pulses_with_workers_of_its_own(space, tmp_path, method):
    script = tmp_path / "study.py"  # a file, so that spawn can import the child's function
    script.write_text(textwrap.dedent(MULTIPROCESSING))
    environment = dict(os.environ, PORTIO_DEVICE=space)
    done = subprocess.run([sys.executable, str(script), method], capture_output=True, text=True, timeout=60,
                          env=environment)
    assert done.returncode == 0, done.stderr
    assert not any(crash in done.stderr for crash in CRASHES), done.stderr
    child_exit, parent_lateness_ms = done.stdout.split()
    assert child_exit == "0"
    assert byte(space, 888) == 0, "the child's reset was not written"
    assert byte(space, 890) == 0
    # Late by more than a loaded machine explains: a child moved the parent's timer.
    assert float(parent_lateness_ms) < 250
