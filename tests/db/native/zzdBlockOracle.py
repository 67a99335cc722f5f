#!/usr/bin/env python3
"""An independent reader and writer of zzd files (Python's zlib), written from
the compressed-block format: each block is the data's length and a method as
variable-length counts (7 bits a byte, lowest group first, high bit on every
byte but the last), then the payload: a zlib stream of the data (method 1) or
the data itself (method 0). Blocks follow each other without a separator.

  zzdBlockOracle.py unpack ZZD OUT   writes the data of every block of ZZD to OUT;
                                     prints "blocks=<n> methods=<m,...>"
  zzdBlockOracle.py pack DATA OUT    writes DATA as one block to OUT: a zlib
                                     stream at level 6 when it is no longer
                                     than the data, the data itself otherwise
  zzdBlockOracle.py store DATA OUT   writes DATA as one block of method 0
"""
import sys
import zlib


def read_count(data, at):
    value = 0
    shift = 0
    while True:
        if at >= len(data):
            raise SystemExit("block ends inside a count")
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def write_count(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def unpack(data):
    at = 0
    parts = []
    methods = []
    while at < len(data):
        length, at = read_count(data, at)
        method, at = read_count(data, at)
        methods.append(method)
        if method == 1:
            inflater = zlib.decompressobj()
            part = inflater.decompress(data[at:])
            if not inflater.eof:
                raise SystemExit("zlib stream does not end")
            at = len(data) - len(inflater.unused_data)
        elif method == 0:
            part = data[at:at + length]
            at += length
        else:
            raise SystemExit("unknown method %d" % method)
        if len(part) != length:
            raise SystemExit("block holds %d bytes, declares %d" % (len(part), length))
        parts.append(part)
    return b"".join(parts), methods


def pack(data, stored=False):
    stream = zlib.compress(data, 6)
    if len(stream) <= len(data) and not stored:
        return write_count(len(data)) + write_count(1) + stream
    return write_count(len(data)) + write_count(0) + data


def main():
    data = open(sys.argv[2], "rb").read()
    if sys.argv[1] == "unpack":
        plain, methods = unpack(data)
        with open(sys.argv[3], "wb") as out:
            out.write(plain)
        print("blocks=%d methods=%s" % (len(methods), ",".join(str(m) for m in methods)))
    elif sys.argv[1] in ("pack", "store"):
        with open(sys.argv[3], "wb") as out:
            out.write(pack(data, sys.argv[1] == "store"))
    else:
        raise SystemExit("unknown command")


main()
