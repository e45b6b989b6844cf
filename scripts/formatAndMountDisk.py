#!/usr/bin/env python3
"""Formats a new disk and mounts it, so that the mount survives a reboot.

    formatAndMountDisk.py -d DEVICE -f ext3|ext4|xfs -m MOUNT_DIR

DEVICE must be a block device and MOUNT_DIR an absolute path. The device is
formatted only when it holds no signature at all; one that already holds a
file system of the asked type (a former run that stopped before mounting) is
mounted as it is, and one holding anything else is refused, so no data is
ever formatted away. The directory is made when missing; the file system is
mounted there and entered in /etc/fstab by UUID (any earlier entry for the
directory replaced), with "nofail" so that a missing disk does not stop a
boot. Already mounted there: success without a change. Exit status 0 on
success, 1 with a message on standard error on any failure. Python 3,
standard library only.
"""
import argparse
import os
import stat
import subprocess
import sys

FSTAB = "/etc/fstab"
MKFS = {"ext3": ["mkfs.ext3", "-q", "-F"], "ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q"]}


class Failure(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        raise Failure("{} failed with status {}: {}".format(args[0], result.returncode, result.stderr.strip()))
    return result.stdout


def unescape_mount_field(text):
    """/proc/self/mountinfo and /etc/fstab write blanks and the like as \\ooo."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1:i + 4].isdigit() and len(text[i + 1:i + 4]) == 3:
            out.append(chr(int(text[i + 1:i + 4], 8)))
            i += 4
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def escape_mount_field(text):
    return "".join("\\{:03o}".format(ord(c)) if c in " \t\n\\" else c for c in text)


def mounts():
    """(major:minor, mount point) of every mount."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            found.append((fields[2], unescape_mount_field(fields[4])))
    return found


def block_device(path):
    try:
        st = os.stat(path)
    except OSError as err:
        raise Failure("no such block device {!r}: {}".format(path, err.strerror))
    if not stat.S_ISBLK(st.st_mode):
        raise Failure("{!r} is not a block device".format(path))
    return "{}:{}".format(os.major(st.st_rdev), os.minor(st.st_rdev))


def signature(device):
    """The blkid TYPE or PTTYPE of the device, "" when it holds none."""
    result = subprocess.run(["blkid", "-p", "-o", "export", device], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode == 2:
        return ""
    if result.returncode != 0:
        raise Failure("blkid {} failed with status {}: {}".format(device, result.returncode, result.stderr.strip()))
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    return values.get("TYPE") or values.get("PTTYPE") or "unknown signature"


def uuid_of(device):
    values = dict(line.split("=", 1) for line in run(["blkid", "-p", "-o", "export", device]).splitlines()
                  if "=" in line)
    if not values.get("UUID"):
        raise Failure("no UUID on {!r} after formatting".format(device))
    return values["UUID"]


def write_fstab(uuid, mount_dir, fs_type):
    # Rewritten in place: /etc/fstab may be a mount point of its own.
    with open(FSTAB, "r+") as f:
        kept = []
        for line in f.read().splitlines():
            fields = line.split()
            if fields and not fields[0].startswith("#") and len(fields) >= 2 and \
                    unescape_mount_field(fields[1]) == mount_dir:
                continue
            kept.append(line)
        kept.append("UUID={} {} {} defaults,nofail 0 2".format(uuid, escape_mount_field(mount_dir), fs_type))
        f.seek(0)
        f.write("\n".join(kept) + "\n")
        f.truncate()
        f.flush()
        os.fsync(f.fileno())


def format_and_mount(device, fs_type, mount_dir):
    if not os.path.isabs(mount_dir):
        raise Failure("mount directory {!r} is not an absolute path".format(mount_dir))
    mount_dir = os.path.normpath(mount_dir)
    dev = block_device(device)
    for mounted_dev, point in mounts():
        if mounted_dev == dev:
            if point == mount_dir:
                return
            raise Failure("{!r} is already mounted on {!r}".format(device, point))
        if point == mount_dir:
            raise Failure("{!r} is already a mount point of another device".format(mount_dir))

    held = signature(device)
    if held == "":
        run(MKFS[fs_type] + [device])
    elif held != fs_type:
        raise Failure("{!r} already holds {}; it is not formatted".format(device, held))
    uuid = uuid_of(device)
    os.makedirs(mount_dir, exist_ok=True)
    run(["mount", "-t", fs_type, device, mount_dir])
    write_fstab(uuid, mount_dir, fs_type)


def main(argv):
    parser = Parser(prog="formatAndMountDisk.py", allow_abbrev=False, add_help=False)
    parser.add_argument("-d", dest="device", required=True)
    parser.add_argument("-f", dest="fs_type", required=True, choices=sorted(MKFS))
    parser.add_argument("-m", dest="mount_dir", required=True)
    try:
        args = parser.parse_args(argv[1:])
        format_and_mount(args.device, args.fs_type, args.mount_dir)
    except Exception as err:  # every failure is a non-zero exit
        sys.stderr.write("formatAndMountDisk: {}\n".format(err))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
