"""Another program on the parallel port: claims it as any ppdev program
does, and holds it until it is killed."""
import fcntl
import os
import sys
import time

PPCLAIM = 0x708B  # _IO('p', 0x8b)
port = os.open(sys.argv[1], os.O_RDWR)
fcntl.ioctl(port, PPCLAIM)
print("VMTEST: the port is held", flush=True)
while True:
    time.sleep(3600)
