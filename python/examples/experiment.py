"""An experiment loop with event triggers and the timing report.

Each trial shows a stimulus (here: a wait), sends its code as a 5 ms pulse
on the parallel port, and reads the response lines. After the run, the
timing report says how punctual the triggers were. Without hardware it runs
on a simulated port space (a file); on a lab machine give the port address:

    python experiment.py            # simulated
    python experiment.py 0x378      # the real port, through the package's driver
"""

import random
import sys
import time

import mixlpt

TRIALS = 20


def run(address):
    port = mixlpt.ParallelPort(address)
    port.setData(0)
    codes = []
    for trial in range(TRIALS):
        code = random.choice([10, 20, 30])
        time.sleep(0.03)       # the stimulus
        port.pulse(code, 5)    # its trigger: the code for 5 ms, then 0
        codes.append(code)
        port.readPin(10)       # a response button on the acknowledge line
    time.sleep(0.05)           # the last pulse's reset
    report = mixlpt.timing_report()
    print(report)
    return report


def main(argv):
    mixlpt.timing_report(clear=True)
    if len(argv) > 1:
        return run(int(argv[1], 0))
    with mixlpt.simulated_ports():
        return run(0x378)


if __name__ == "__main__":
    main(sys.argv)
