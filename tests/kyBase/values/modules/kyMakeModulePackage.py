#!/usr/bin/env python3
"""Writes a module package: one compressed block (varint length, varint
method 1, zlib stream) of the content: varint magic 0x2DF0A8F320, the module
name with a zero byte, then per entry the platform and the file name (each
with a zero byte), a varint size and the data.

usage: kyMakeModulePackage.py OUT MODULE [PLATFORM NAME FILE [SIZE]]...
An entry is given as PLATFORM,NAME,FILE or PLATFORM,NAME,FILE,SIZE (a declared
size that may differ from the file's length, for damaged packages).
"""
import sys
import zlib


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def main(argv):
    out_path, module = argv[1], argv[2]
    content = bytearray(varint(0x2DF0A8F320))
    content += module.encode() + b"\0"
    for spec in argv[3:]:
        parts = spec.split(",")
        platform, name, path = parts[0], parts[1], parts[2]
        with open(path, "rb") as f:
            data = f.read()
        size = int(parts[3]) if len(parts) > 3 else len(data)
        content += platform.encode() + b"\0" + name.encode() + b"\0" + varint(size) + data
    block = varint(len(content)) + varint(1) + zlib.compress(bytes(content))
    with open(out_path, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main(sys.argv)
