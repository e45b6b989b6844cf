#!/usr/bin/env python3
"""Unmounts a disk and takes it out of /etc/fstab.

    umountDisk.py -d DEVICE -m MOUNT_DIR

DEVICE must be a block device and MOUNT_DIR an absolute path, taken by its
real path (a symbolic link to the mount point names the mount point). When
the device is mounted anywhere but there, nothing is touched and the run
fails naming where: the disk is about to be detached and removed, which must
never happen to a mounted disk. When the directory is a mount point of the
device it is unmounted; when it is one of another device nothing is touched
and the run fails; when nothing is mounted there and the device is mounted
nowhere it is already unmounted. Then every /etc/fstab entry for the
directory (as given or by its real path) is removed. Exit status 0 on
success, 1 with a message on standard error on any failure. Python 3,
standard library only.
"""
import argparse
import os
import stat
import subprocess
import sys

FSTAB = "/etc/fstab"


class Failure(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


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


def block_device(path):
    try:
        st = os.stat(path)
    except OSError as err:
        raise Failure("no such block device {!r}: {}".format(path, err.strerror))
    if not stat.S_ISBLK(st.st_mode):
        raise Failure("{!r} is not a block device".format(path))
    return "{}:{}".format(os.major(st.st_rdev), os.minor(st.st_rdev))


def mounts():
    """(major:minor, mount point) of every mount, in mount order (the topmost
    on a directory last)."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            found.append((fields[2], unescape_mount_field(fields[4])))
    return found


def drop_fstab_entries(mount_dirs):
    # Rewritten in place: /etc/fstab may be a mount point of its own.
    with open(FSTAB, "r+") as f:
        lines = f.read().splitlines()
        kept = [line for line in lines
                if not (line.split() and not line.split()[0].startswith("#") and len(line.split()) >= 2 and
                        unescape_mount_field(line.split()[1]) in mount_dirs)]
        if kept == lines:
            return
        f.seek(0)
        f.write("\n".join(kept) + ("\n" if kept else ""))
        f.truncate()
        f.flush()
        os.fsync(f.fileno())


def umount(device, mount_dir):
    if not os.path.isabs(mount_dir):
        raise Failure("mount directory {!r} is not an absolute path".format(mount_dir))
    mount_dir = os.path.normpath(mount_dir)
    real_dir = os.path.realpath(mount_dir)
    dev = block_device(device)
    now = mounts()
    elsewhere = sorted({point for numbers, point in now if numbers == dev and point != real_dir})
    if elsewhere:
        raise Failure("{!r} is mounted elsewhere than {!r}: at {}; nothing was unmounted".format(
            device, real_dir, ", ".join(repr(point) for point in elsewhere)))
    on_dir = [numbers for numbers, point in now if point == real_dir]
    if on_dir:
        if on_dir[-1] != dev:
            raise Failure("{!r} is a mount point of another device than {!r}".format(real_dir, device))
        result = subprocess.run(["umount", real_dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
        if result.returncode != 0:
            raise Failure("umount failed with status {}: {}".format(result.returncode, result.stderr.strip()))
    drop_fstab_entries({mount_dir, real_dir})


def main(argv):
    parser = Parser(prog="umountDisk.py", allow_abbrev=False, add_help=False)
    parser.add_argument("-d", dest="device", required=True)
    parser.add_argument("-m", dest="mount_dir", required=True)
    try:
        args = parser.parse_args(argv[1:])
        umount(args.device, args.mount_dir)
    except Exception as err:  # every failure is a non-zero exit
        sys.stderr.write("umountDisk: {}\n".format(err))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
