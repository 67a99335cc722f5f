#!/usr/bin/env python3
"""An independent encoder and decoder of the stored identity forms.

Stored instance id (8 bytes): process id, machine id, each u32 big-endian.
Stored client id (n + 17 bytes): the name's bytes, one 0 byte, then a
16-byte block: machine id (u32 big-endian), process id (u32 big-endian),
8 filler bytes that readers skip.

Reads commands from standard input, one a line, and answers one line each:
  encode instance PID MID                 -> HEX
  encode client NAMEHEX PID MID FILLERHEX -> HEX
  decode instance HEX                     -> PID MID REST
  decode client HEX                       -> NAMEHEX PID MID REST
Numbers are decimal; REST is the hex of the bytes left after the record.
"""
import struct
import sys


def encode_instance(pid, mid):
    return struct.pack(">II", pid, mid)


def encode_client(name, pid, mid, filler):
    assert len(filler) == 8 and b"\0" not in name
    return name + b"\0" + struct.pack(">II", mid, pid) + filler


def decode_instance(data):
    pid, mid = struct.unpack_from(">II", data, 0)
    return pid, mid, data[8:]


def decode_client(data):
    end = data.index(b"\0")
    name = data[:end]
    mid, pid = struct.unpack_from(">II", data, end + 1)
    return name, pid, mid, data[end + 17:]


def answer(words):
    if words[:2] == ["encode", "instance"]:
        return encode_instance(int(words[2]), int(words[3])).hex()
    if words[:2] == ["encode", "client"]:
        return encode_client(bytes.fromhex(words[2]), int(words[3]), int(words[4]), bytes.fromhex(words[5])).hex()
    if words[:2] == ["decode", "instance"]:
        pid, mid, rest = decode_instance(bytes.fromhex(words[2]))
        return "%d %d %s" % (pid, mid, rest.hex() or "-")
    if words[:2] == ["decode", "client"]:
        name, pid, mid, rest = decode_client(bytes.fromhex(words[2]))
        return "%s %d %d %s" % (name.hex() or "-", pid, mid, rest.hex() or "-")
    raise ValueError("unknown command: %r" % words)


def main():
    for line in sys.stdin:
        words = [w if w != "-" else "" for w in line.split()]
        if words:
            print(answer(words), flush=True)


if __name__ == "__main__":
    main()
