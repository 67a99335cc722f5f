#!/usr/bin/env python3
"""Writes a font stream of two font records without texture, independently of
the library's writer: big-endian records back to back, compressed as one block
(var-uint length, var-uint method 1, a zlib stream).

usage: kyFontOracle.py OUTPUT [raw]   (raw: the records uncompressed)
"""
import struct
import sys
import zlib


def varuint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def record(name, face, characters, size, row_height, width, italic, bold, underline, strike, smooth, glyphs,
           base_offset, texture_width, texture_height):
    out = bytearray()
    out += name.encode() + b"\0"
    out += face.encode() + b"\0"
    out += struct.pack(">Hiii", characters, size, row_height, width)
    out += bytes([italic, bold, underline, strike, smooth])
    out += struct.pack(">H", len(glyphs))
    for g in glyphs:  # x, y, width, height, stepX, stepY, offsetX, offsetY
        out += struct.pack(">8f", *g)
    out += struct.pack(">fII", base_offset, texture_width, texture_height)
    out += struct.pack(">I", 0)  # no texture image
    return bytes(out)


def records():
    # Built-in records 2 and 3 (the plain and the underlined 24-pixel face),
    # with the glyph of 'A' of the first at index 65.
    glyphs = [(0.0,) * 8] * 65 + [(64.0, 108.0, 17.0, 17.0, 15.0, 0.0, -1.0, 4.0)]
    first = record("arial-24-*-*-*", "arial", 256, 24, 27, 11, 0, 0, 0, 0, 1, glyphs, 21.0, 1024, 512)
    second = record("arial-24-*-*-U", "arial", 256, 24, 27, 11, 0, 0, 1, 0, 1, glyphs[:3], 21.0, 1024, 512)
    return first + second


def main():
    data = records()
    if len(sys.argv) > 2 and sys.argv[2] == "raw":
        out = data
    else:
        packed = zlib.compress(data, 6)
        out = varuint(len(data)) + (varuint(1) + packed if len(packed) <= len(data) else varuint(0) + data)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
