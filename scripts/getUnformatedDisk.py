#!/usr/bin/env python3
"""Lists the machine's whole block devices that hold no file system.

Prints one JSON document on standard output:
    {"unformatedDisks": ["/dev/vdb", ...]}
("unformatedDisks" is the key the service reads, spelled as it is.) A device
is listed when it is a whole disk of non-zero size, writable, without
partitions, not in use by another device (LVM, RAID, device mapper), not
mounted, not swap, and when blkid finds no signature on it (no file system,
no partition table, no RAID or LVM label). Any failure exits with status 1
and a message on standard error. Python 3, standard library only; takes no
arguments.
"""
import json
import os
import stat
import subprocess
import sys

SYS_BLOCK = "/sys/block"


def read_sys(name, entry):
    with open(os.path.join(SYS_BLOCK, name, entry)) as f:
        return f.read().strip()


def has_partitions(name):
    base = os.path.join(SYS_BLOCK, name)
    return any(os.path.exists(os.path.join(base, sub, "partition")) for sub in os.listdir(base))


def devices_in_use():
    """major:minor of every mounted device and every swap device."""
    used = set()
    with open("/proc/self/mountinfo") as f:
        for line in f:
            used.add(line.split()[2])
    with open("/proc/swaps") as f:
        for line in f.readlines()[1:]:
            path = line.split()[0]
            try:
                st = os.stat(path)
            except OSError:
                continue
            if stat.S_ISBLK(st.st_mode):
                used.add("{}:{}".format(os.major(st.st_rdev), os.minor(st.st_rdev)))
    return used


def has_signature(device):
    """True when blkid finds any signature; blkid exits 2 when it finds none."""
    result = subprocess.run(["blkid", "-p", "-o", "export", device], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode == 0:
        return True
    if result.returncode == 2:
        return False
    raise RuntimeError("blkid {} failed with status {}: {}".format(device, result.returncode,
                                                                   result.stderr.strip()))


def unformatted_disks():
    used = devices_in_use()
    disks = []
    for name in sorted(os.listdir(SYS_BLOCK)):
        device = os.path.join("/dev", name)
        try:
            st = os.stat(device)
        except FileNotFoundError:
            continue
        if not stat.S_ISBLK(st.st_mode):
            continue
        if int(read_sys(name, "size")) == 0 or read_sys(name, "ro") != "0":
            continue
        if has_partitions(name) or os.listdir(os.path.join(SYS_BLOCK, name, "holders")):
            continue
        if read_sys(name, "dev") in used:
            continue
        if has_signature(device):
            continue
        disks.append(device)
    return disks


def main(argv):
    if len(argv) != 1:
        sys.stderr.write("usage: {} (no arguments)\n".format(argv[0]))
        return 1
    try:
        disks = unformatted_disks()
    except Exception as err:  # every failure is a non-zero exit
        sys.stderr.write("listing block devices failed: {}\n".format(err))
        return 1
    sys.stdout.write(json.dumps({"unformatedDisks": disks}) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
