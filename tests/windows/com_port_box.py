#!/usr/bin/python3
"""A trigger box on a COM port for the Windows tests under Wine.

Opens a pseudo-terminal, points a link at its terminal side and maps COM1 of
a Wine prefix of its own to that link, then runs the test program under
Wine. The program asks the box for things on its standard output, one line
each ("box: REQUEST"), and reads the answer, one line, on its standard input;
every other line it prints is passed on. Requests:

  arrived N   the next N bytes that arrived, as "MICROSECONDS BYTE" pairs
              (wall-clock time, as the program's own clock), waiting up to
              10 s for them
  stop        stop reading, as a box whose firmware hung
  read        read again; answered once what was queued has been read
  unplug      the box goes: its pseudo-terminal closes and the link goes
  plug        a box is back: a new pseudo-terminal behind the same link

Usage: com_port_box.py FOLDER PROGRAM [ARGUMENTS...]; the program gets
COM_BOX_FOLDER=FOLDER (where it may put its files) and the exit status is
the program's.
"""
import os
import select
import subprocess
import sys
import termios
import threading
import time
import tty


class Box:
    def __init__(self, link):
        self.link = link
        self.lock = threading.Condition()
        self.arrived = []  # (microseconds, byte)
        self.taken = 0     # how many of them the program has been given
        self.reading = True
        self.controller = self.terminal = None
        self.polling = None  # the line the reader waits on, outside the lock
        self.plug()
        threading.Thread(target=self.read_forever, daemon=True).start()

    def plug(self):
        with self.lock:
            controller, terminal = os.openpty()
            tty.setraw(terminal)  # the line a real COM port is: no translation on this side either
            name = os.ttyname(terminal)
            if os.path.lexists(self.link):
                os.unlink(self.link)
            os.symlink(name, self.link)
            # The terminal side stays open here too, so that reading waits
            # for bytes rather than failing while Wine has not opened it.
            self.controller, self.terminal = controller, terminal
            self.lock.notify_all()

    def unplug(self):
        with self.lock:
            os.unlink(self.link)
            controller, self.controller = self.controller, None
            # A select still waiting on the line would keep it open a while.
            self.lock.wait_for(lambda: self.polling != controller)
            os.close(controller)
            os.close(self.terminal)
            self.terminal = None

    def read_available(self):
        """Reads what is there now; with the lock held."""
        while self.controller is not None:
            if not select.select([self.controller], [], [], 0)[0]:
                return
            try:
                chunk = os.read(self.controller, 4096)
            except OSError:  # no terminal side open yet
                return
            if not chunk:
                return
            now = time.time_ns() // 1000
            self.arrived.extend((now, byte) for byte in chunk)
            self.lock.notify_all()

    def read_forever(self):
        while True:
            with self.lock:
                controller = self.polling = self.controller if self.reading else None
            if controller is None:
                time.sleep(0.005)
                continue
            readable = select.select([controller], [], [], 0.05)[0]
            with self.lock:
                self.polling = None
                self.lock.notify_all()
                if readable and self.reading and self.controller == controller:
                    self.read_available()

    def answer(self, request):
        words = request.split()
        if words[0] == "arrived":
            wanted = int(words[1])
            with self.lock:
                self.lock.wait_for(lambda: len(self.arrived) - self.taken >= wanted, timeout=10)
                given = self.arrived[self.taken:self.taken + wanted]
                self.taken += len(given)
            return " ".join(f"{when} {byte}" for when, byte in given)
        if words[0] == "stop":
            with self.lock:
                self.reading = False
        elif words[0] == "read":
            with self.lock:
                self.reading = True
                self.read_available()
        elif words[0] == "unplug":
            self.unplug()
        elif words[0] == "plug":
            self.plug()
        else:
            return "unknown request"
        return "ok"


def main():
    folder, program = sys.argv[1], sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    prefix = os.path.join(folder, "wineprefix")
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                       COM_BOX_FOLDER=folder)
    box = Box(os.path.join(folder, "com1"))
    # Wine's mount manager makes dosdevices/com1 from this key when the
    # prefix starts, and would overwrite a link made by hand.
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/t", "REG_SZ",
                    "/d", box.link, "/f"], env=environment, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=environment, check=False, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=environment, check=False, stderr=subprocess.DEVNULL)
    # Started here, so that its dumps of a closed line's objects stay off the output.
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=environment, stderr=subprocess.DEVNULL)
    test = subprocess.Popen(["wine"] + program, env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, bufsize=1)
    for line in test.stdout:
        line = line.rstrip("\r\n")
        if line.startswith("box: "):
            test.stdin.write(box.answer(line[5:]) + "\n")
            test.stdin.flush()
        else:
            print(line, flush=True)
    status = test.wait()
    subprocess.run(["wineserver", "-k"], env=environment, check=False, stderr=subprocess.DEVNULL)
    server.wait()
    return status


if __name__ == "__main__":
    sys.exit(main())
