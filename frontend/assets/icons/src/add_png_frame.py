#!/usr/bin/env python3
"""Adds a PNG-compressed 256-pixel frame to an ICO file of BMP frames.

ImageMagick stores every frame as a bitmap, which for 256 pixels is a
quarter of a megabyte; ICO readers take PNG data for that size, the way
Windows' own icons store it.

usage: add_png_frame.py <in.ico> <frame.png> <out.ico>
"""
import struct
import sys


def main(src, png_path, dst):
    ico = open(src, "rb").read()
    png = open(png_path, "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1:
        sys.exit(f"{src}: not an ICO file")
    entries = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        entries.append(((w, h, colours, res, planes, bits), ico[offset:offset + size]))
    entries = [e for e in entries if e[0][0] != 0]  # drop any 256-pixel frame
    entries.append(((0, 0, 0, 0, 1, 32), png))
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory = b""
    for (w, h, colours, res, planes, bits), data in entries:
        directory += struct.pack("<BBBBHHII", w, h, colours, res, planes, bits, len(data), offset)
        offset += len(data)
    with open(dst, "wb") as out:
        out.write(header + directory + b"".join(data for _, data in entries))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
