#!/bin/busybox sh
# The guest's first process: loads the kernel's modules, mounts the host's
# root read-only, gives the port devices to their groups (there is no udev)
# and runs guest.sh from the checkout inside the host's root.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /host
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in /modules/*.ko; do insmod "$module" || echo "VMTEST: insmod $module failed"; done
for word in $(cat /proc/cmdline); do
  case "$word" in
    vmtest.checkout=*) checkout=${word#vmtest.checkout=} ;;
    vmtest.build=*) build=${word#vmtest.build=} ;;
  esac
done
# Large messages and the page cache: Octave reads many files at start.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose host /host || { echo "VMTEST: no 9p root"; poweroff -f; }
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
# Scratch space; the host's /tmp stays visible (a checkout may live there).
mount -t tmpfs tmpfs /host/run
chroot /host /bin/sh "$checkout/tests/vm/guest.sh" "$checkout" "$build"
echo VMTEST-END
poweroff -f
