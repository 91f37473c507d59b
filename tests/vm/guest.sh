#!/bin/sh
# Runs in the guest, as root, inside the host's root: gives the port devices
# to their groups, then runs each scenario's Octave script as the user nobody
# in the group a lab's user would be in. Each scenario ends with a line
# "VMTEST-RESULT <name> <exit status>" for the host.
checkout=$1
build=$2
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/run/home TMPDIR=/run/scratch
mkdir -p "$HOME" "$TMPDIR"
chown nobody "$HOME" "$TMPDIR"

# devtmpfs makes every node root's alone; udev would hand them out.
give() { [ -e "$1" ] && chgrp "$2" "$1" && chmod 660 "$1"; }
for wait in $(seq 50); do [ -e /dev/parport0 ] && [ -e /dev/ttyUSB0 ] && break; sleep 0.2; done
give /dev/parport0 lp
give /dev/ttyS1 dialout
# The USB box comes and goes.
while true; do give /dev/ttyUSB0 dialout 2>/dev/null; sleep 0.2; done &
watcher=$!

run() {
  name=$1 group=$2 script=$3
  shift 3
  echo "VMTEST: scenario $name as nobody in $group"
  timeout -k 10 400 runuser -u nobody -g "$group" -- env "$@" BUILD_DIR="$build" \
    octave-cli --no-gui --norc --no-history --quiet --no-window-system \
    --eval "addpath('$build/mex'); addpath('$checkout/tests/vm'); $script"
  echo "VMTEST-RESULT $name $?"
}

# The same from Python, with the package built into the build tree's venv.
run_python() {
  name=$1 group=$2
  shift 2
  echo "VMTEST: scenario $name as nobody in $group"
  timeout -k 10 400 runuser -u nobody -g "$group" -- env PYTHONDONTWRITEBYTECODE=1 \
    "$build/python/venv/bin/python" "$checkout/tests/vm/vm_python.py" "$@"
  echo "VMTEST-RESULT $name $?"
}

run ppdev lp vm_ppdev
run serial dialout vm_serial
# lptCheck's preflight: outside the group lp, on the UART.
run check-not-in-lp dialout "vm_check('not-in-lp')"
run check-uart dialout "vm_check('uart')"
run serial-stall dialout vm_serial_stall

# The workers' priority as an unprivileged user: first without an rtprio
# limit, then with the README's limits.d line, which pam_limits applies when
# runuser opens the session, as a login would. The line names the user, not
# a group: the guest's groups are the host's, read-only.
run not-realtime lp "vm_realtime(false)"
run check-not-realtime lp "vm_check('not-realtime')"
mount -t tmpfs tmpfs /etc/security/limits.d
echo "nobody  -  rtprio  50" > /etc/security/limits.d/90-lab-rtprio.conf
run realtime lp "vm_realtime(true)"
run check-realtime lp "vm_check('realtime')"
umount /etc/security/limits.d

# The printer driver, as Debian loads it at boot with printing installed
# (after parport_pc): registered on the port, and idle.
modprobe lp || echo "VMTEST: modprobe lp failed"
devices=/proc/sys/dev/parport/parport0/devices
echo "VMTEST: lp loaded; registered on the port: $(ls $devices | grep -v '^active$'); its holder: $(cat $devices/active)"
run ppdev-lp lp vm_ppdev
run check-lp lp "vm_check('lp')"
run_python python-ppdev lp ppdev
run_python python-serial dialout serial
# Last: a program that holds the port and never lets go (a holder that
# lets go while a claim waits can hang the kernel).
runuser -u nobody -g lp -- python3 "$checkout/tests/vm/hold_parport.py" /dev/parport0 &
holder=$!
for wait in $(seq 50); do grep -qv none /proc/sys/dev/parport/parport0/devices/active && break; sleep 0.2; done
echo "VMTEST: the kernel lists $(cat /proc/sys/dev/parport/parport0/devices/active) as the port's holder"
run held lp vm_held PORTIO_DEVICE=/dev/parport0

# Nothing waits for the port, so the holder may let go now.
kill "$watcher" "$holder"
wait
