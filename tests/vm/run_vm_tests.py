#!/usr/bin/env python3
"""The port modules on a real Linux kernel: boots the host's Debian kernel
under QEMU (TCG) with a parallel port, a second UART and a USB serial box,
shares the host's root read-only into the guest and runs guest.sh there,
which runs the Octave scenarios as an unprivileged user. QEMU writes what
reaches each device to a file (the UART: to a pipe that this side reads);
this side checks what arrived, unplugs and replugs the USB box, and stops
and resumes reading the UART, when the guest asks for it.

Usage: run_vm_tests.py CHECKOUT BUILD_DIR. Fails (exit status 1) when a
scenario fails, and when no kernel or QEMU is there to boot: nothing is
skipped."""
import fcntl
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

# Kernel modules the guest loads, each after those it depends on.
GUEST_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "parport_pc", "ppdev", "xhci-pci", "ftdi_sio"]
# The whole boot: on an idle machine the scenarios take about 2 minutes under
# TCG, several times that when other jobs share the cores.
VM_TIMEOUT_S = int(os.environ.get("VMTEST_TIMEOUT", "900"))


def fail(message):
    print("test-vm: FAILED: " + message, flush=True)
    sys.exit(1)


def find_kernel():
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    if not kernels:
        fail("no kernel in /boot (install linux-image-amd64: scripts/setup.sh vm)")
    kernel = kernels[-1]
    release = kernel[len("/boot/vmlinuz-"):]
    if not os.path.isdir("/lib/modules/" + release):
        fail("no modules for " + release + " in /lib/modules")
    if not os.access(kernel, os.R_OK):
        fail(kernel + " is not readable")
    return kernel, release


def module_order(release):
    """Module files in an order that loads each after its dependencies."""
    ordered, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        info = lambda field: subprocess.run(["modinfo", "-k", release, "-F", field, name], check=True,
                                            capture_output=True, text=True).stdout.strip()
        for dependency in filter(None, info("depends").split(",")):
            visit(dependency)
        path = info("filename")
        if path.endswith(".ko"):  # built-in modules have no file
            ordered.append(path)

    for name in GUEST_MODULES:
        visit(name)
    return ordered


def cpio_newc(entries):
    """An uncompressed newc archive of (name, mode, data) entries."""
    out = bytearray()
    for number, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        encoded = name.encode() + b"\0"
        fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out += b"070701" + b"".join(b"%08X" % field for field in fields) + encoded
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def build_initramfs(folder, release):
    busybox = shutil.which("busybox")
    if not busybox:
        fail("no busybox (install busybox-static)")
    with open(busybox, "rb") as file:
        entries = [("bin", 0o40755, b""), ("bin/busybox", 0o100755, file.read()), ("modules", 0o40755, b"")]
    for index, path in enumerate(module_order(release)):
        with open(path, "rb") as file:
            entries.append(("modules/%02d-%s" % (index, os.path.basename(path)), 0o100644, file.read()))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "init.sh"), "rb") as file:
        entries.append(("init", 0o100755, file.read()))
    image = os.path.join(folder, "initramfs.cpio")
    with open(image, "wb") as file:
        file.write(cpio_newc(entries))
    return image


class Monitor:
    """QEMU's machine protocol on a Unix socket."""

    def __init__(self, path):
        for _ in range(100):
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                time.sleep(0.1)
        else:
            fail("QEMU's monitor socket did not open")
        self.stream = self.socket.makefile("rw")
        self.stream.readline()  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.stream.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.stream.flush()
        while True:
            reply = json.loads(self.stream.readline())
            if "return" in reply:
                return
            if "error" in reply:
                fail("QEMU refused %s: %s" % (name, reply["error"]))


class UartReader:
    """Reads what the guest's second UART sends through QEMU's pipe, and
    stops reading when asked, as a box whose firmware hung: the pipe,
    shrunk to one page, then fills, and so do the UART and its driver."""

    def __init__(self, folder):
        base = os.path.join(folder, "uart")
        for end in (".in", ".out"):
            os.mkfifo(base + end)
        self.chardev = "pipe,id=s1,path=" + base
        self.pipe = os.open(base + ".out", os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.pipe, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        self.received = bytearray()
        self.reading = threading.Event()
        self.reading.set()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.ended.is_set():
            if not self.reading.wait(0.1):
                continue
            try:
                chunk = os.read(self.pipe, 65536)
            except BlockingIOError:
                chunk = b""
            self.received += chunk
            if not chunk:  # nothing yet, or QEMU has not opened its end
                time.sleep(0.01)

    def end(self):
        self.ended.set()
        self.reading.set()
        self.thread.join()
        try:
            self.received += os.read(self.pipe, 65536)
        except BlockingIOError:
            pass
        return list(self.received)


def read_bytes(path):
    with open(path, "rb") as file:
        return list(file.read())


def brief(values):
    return str(values) if len(values) <= 24 else str(values[:12])[:-1] + ", ..., " + str(values[-12:])[1:]


def main():
    checkout, build = (os.path.abspath(argument) for argument in sys.argv[1:3])
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        fail("no qemu-system-x86_64 (install qemu-system-x86: scripts/setup.sh vm)")
    kernel, release = find_kernel()
    folder = os.path.join(build, "vm")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    initramfs = build_initramfs(folder, release)
    files = {name: os.path.join(folder, name + ".out") for name in ("parport", "usbbox")}
    uart = UartReader(folder)
    monitor_path = os.path.join(folder, "qmp.sock")
    box = {"driver": "usb-serial", "chardev": "u1", "id": "box", "bus": "xhci.0"}
    command = [
        qemu, "-accel", "tcg", "-cpu", "max", "-m", "1024", "-smp", "1", "-no-reboot",
        "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyS0 quiet panic=-1 vmtest.checkout=%s vmtest.build=%s" % (checkout, build),
        "-display", "none", "-monitor", "none", "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
        "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
        "-chardev", "file,id=p0,path=" + files["parport"], "-device", "isa-parallel,chardev=p0",
        "-chardev", uart.chardev, "-device", "isa-serial,chardev=s1",
        "-device", "qemu-xhci,id=xhci", "-chardev", "file,id=u1,path=" + files["usbbox"],
        "-device", "usb-serial,chardev=u1,id=box,bus=xhci.0",
        "-qmp", "unix:%s,server=on,wait=off" % monitor_path,
    ]
    started = time.monotonic()
    vm = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    watchdog = threading.Timer(VM_TIMEOUT_S, vm.kill)
    watchdog.start()
    monitor = Monitor(monitor_path)
    results, finished, stall_sent = {}, False, None
    for raw in vm.stdout:
        line = raw.decode(errors="replace").rstrip("\r\n")
        print(line, flush=True)
        if "VMTEST-UNPLUG" in line:
            monitor.command("device_del", id="box")
        elif "VMTEST-REPLUG" in line:
            monitor.command("device_add", **box)
        elif "VMTEST-STOP-READING" in line:
            uart.reading.clear()
        elif "VMTEST-READ-AGAIN" in line:
            uart.reading.set()
        elif line.startswith("VMTEST-SENT "):
            stall_sent = int(line.split()[1])
        elif line.startswith("VMTEST-RESULT "):
            _, name, status = line.split()
            results[name] = status
        elif "VMTEST-END" in line:
            finished = True
            threading.Timer(30, vm.kill).start()  # powering off takes a second or two
    vm.wait()
    watchdog.cancel()
    elapsed = time.monotonic() - started
    print("test-vm: the guest ran for %.0f s" % elapsed, flush=True)
    if not finished:
        fail("the guest did not finish within %d s (a call blocked, or it did not boot)" % VM_TIMEOUT_S)

    failures = [name for name, status in results.items() if status != "0"]
    # What the devices received, as the host sees it.
    expected = {
        # lptHold's bytes strobed by hand, a pulse's value and its reset:
        # the ppdev scenario without the printer driver, then with it, then
        # from Python.
        "parport": [42, 7, 0] * 3,
        # Before the unplug, then after the replug; nothing in between.
        "usbbox": list(range(1, 11)) + list(range(100, 111)),
    }
    received = {name: read_bytes(files[name]) for name in expected}
    # The UART: every byte value, in order, from Octave; the bytes sent
    # before the stall and, after it, 200 to 210, nothing written during the
    # stall (the byte reported lost may come, which the UART held); every
    # byte value from Python.
    received["uart"] = uart.end()
    filled = [k % 250 + 1 for k in range(stall_sent or 0)]
    lost = [(stall_sent or 0) % 250 + 1]
    after = list(range(200, 211))
    without_lost, with_lost = (list(range(256)) + filled + held + after + list(range(256)) for held in ([], lost))
    expected["uart"] = with_lost if received["uart"] == with_lost else without_lost
    if stall_sent is None:
        failures.append("the serial stall scenario did not say how many bytes it sent")
    for name, wanted in expected.items():
        got = received[name]
        if got != wanted:
            failures.append("the %s device received %d bytes %s, not %d bytes %s"
                            % (name, len(got), brief(got), len(wanted), brief(wanted)))
    for scenario in ("ppdev", "serial", "serial-stall", "not-realtime", "realtime", "ppdev-lp", "python-ppdev",
                     "python-serial", "held", "check-not-in-lp", "check-uart", "check-not-realtime", "check-realtime",
                     "check-lp"):
        if scenario not in results:
            failures.append(scenario + " scenario did not report")
    for name in sorted(results):
        print("test-vm: scenario %s: %s" % (name, "passed" if results[name] == "0" else "FAILED"))
    if failures:
        fail("; ".join(failures))
    print("test-vm: all scenarios passed")


if __name__ == "__main__":
    main()
