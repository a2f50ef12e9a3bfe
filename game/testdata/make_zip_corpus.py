#!/usr/bin/env python3
"""Writes the ZIP archives of the extraction tests into the folder given.

The zip command refuses most of these names, so they are made here with
zipfile, entry by entry.
"""
import binascii
import os
import stat
import sys
import zipfile


def entry(name, mode=0o100644):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.filename = name  # keep the name exactly as given
    info.create_system = 3  # Unix, so the mode below is read
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, *mode in entries:
            z.writestr(entry(name, *mode), data)


def main(out):
    write(os.path.join(out, "parent.zip"), [("ok.txt", b"ok"), ("../x", b"escaped")])
    write(os.path.join(out, "dotdot.zip"), [("..", b"escaped")])
    write(os.path.join(out, "nested.zip"), [("a/../../x", b"escaped")])
    write(os.path.join(out, "absolute.zip"), [("/abs", b"inside")])
    # A link entry, then a file through it: the link must not be followed.
    write(os.path.join(out, "link.zip"), [
        ("link", b"../outside", stat.S_IFLNK | 0o777),
        ("link/x", b"escaped"),
    ])
    # A file whose stored CRC-32 is wrong.
    path = os.path.join(out, "crc.zip")
    data = b"the quick brown fox jumps over the lazy dog\n" * 50
    write(path, [("fox.txt", data)])
    good = binascii.crc32(data).to_bytes(4, "little")
    bad = (binascii.crc32(data) ^ 0x5A5A5A5A).to_bytes(4, "little")
    with open(path, "rb") as f:
        raw = f.read()
    assert raw.count(good) == 2
    with open(path, "wb") as f:
        f.write(raw.replace(good, bad))
    # A bomb: 64 MiB of zeros that packs to a few dozen KiB, and many entries.
    write(os.path.join(out, "bomb.zip"), [("zeros", b"\0" * (64 << 20))])
    write(os.path.join(out, "many.zip"), [("f%05d" % i, b"x") for i in range(3000)])
    # What must unpack, and where.
    write(os.path.join(out, "good.zip"), [
        ("dir/", b"", stat.S_IFDIR | 0o755),
        ("a/../b", b"b"),
        ("./c", b"c"),
        ("..data/d", b"d"),
        ("/etc/x", b"x"),
        ("bin/java", b"#!/bin/sh\n", 0o100755),
        ("bin/suid", b"#!/bin/sh\n", 0o106755 | stat.S_ISVTX),
        ("notes.txt", b"plain", 0o100600),
        ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nImplementation-Version: 2.5.1 \r\r\n"),
    ])
    write(os.path.join(out, "dirs.zip"), [
        ("one/", b"", stat.S_IFDIR | 0o755),
        ("one/two/", b"", stat.S_IFDIR | 0o755),
    ])


if __name__ == "__main__":
    main(sys.argv[1])
