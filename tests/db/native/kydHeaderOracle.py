#!/usr/bin/env python3
"""An independent reader and writer of the kyd header, written from the format.

  kydHeaderOracle.py read FILE
      prints "version=<n> text=<t> key=<k> modules=<a,b> body=<offset>"
  kydHeaderOracle.py rewrap FILE OUT VERSION MODE
      writes OUT: a header of its own (magic, VERSION, its own text, time and
      writer identifier, empty key field) followed by FILE's object stream.
      MODE "full" writes the module list (count 1, name "kyDbOracleModule"),
      "cut" ends the header right after the key field.
"""
import struct
import sys

MAGIC = 0x1A62644B44536B79


def read_text(data, at):
    end = data.find(b"\0", at)
    if end < 0:
        return data[at:].decode("utf-8", "replace"), len(data)
    return data[at:end].decode("utf-8", "replace"), end + 1


def parse(data):
    magic, version = struct.unpack_from("<QI", data, 0)
    if magic != MAGIC:
        raise SystemExit("wrong magic")
    at = 12
    text, at = read_text(data, at)
    _time, at = read_text(data, at)
    (_writer,) = struct.unpack_from("<Q", data, at)
    at += 8
    key, at = read_text(data, at)
    modules = []
    if not key and len(data) - at >= 4:
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        for _ in range(count):
            name, at = read_text(data, at)
            modules.append(name)
    return version, text, key, modules, at


def main():
    if sys.argv[1] == "read":
        data = open(sys.argv[2], "rb").read()
        version, text, key, modules, body = parse(data)
        print("version=%d text=%s key=%s modules=%s body=%d" % (version, text, key, ",".join(modules), body))
        return
    data = open(sys.argv[2], "rb").read()
    body = data[parse(data)[4]:]
    header = struct.pack("<QI", MAGIC, int(sys.argv[4]))
    header += b"oracle header\0" + b"2024-01-02 03:04:05\0" + struct.pack("<Q", 42) + b"\0"
    if sys.argv[5] == "full":
        header += struct.pack("<I", 1) + b"kyDbOracleModule\0"
    with open(sys.argv[3], "wb") as out:
        out.write(header + body)


main()
