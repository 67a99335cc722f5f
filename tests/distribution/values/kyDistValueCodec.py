#!/usr/bin/env python3
"""An independent decoder and encoder of the stored forms of distributed values.

Numbers are big-endian unless said otherwise; a text is its bytes and one 0 byte.

name        0xFC, u16 little-endian k (k != 0xFFFF): the interned string k + 1
            0xFC 0xFF 0xFF, text: a name whose first byte is 0xFC
            text: any other name (an empty name is the single byte 0)
value       tag (0xFC + u16 little-endian k, 0xFC 0xFF 0xFF + text, or text),
            length as a variable-length integer (7 bits a byte, low group
            first, bit 7 set on all but the last byte), then length data bytes
attribute   name, value
objattr     attribute, u16 c, c owner entries (text, u32 process id, u32 machine id)
object      text, u16 count, count objattrs
event       u16 count, count attributes
transaction u16 count, count attributes

Descriptions are JSON: a name is {"id": n} or {"text": HEX}, a value is the
HEX of its whole stored form, owners are [NAMEHEX, PID, MID] lists.

Reads commands from standard input, one a line, and answers one line each:
  decode KIND HEX   -> JSON REST   (REST: hex of the bytes after the record, or -)
  encode KIND JSON  -> HEX
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("stream ends inside a record")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def text(self):
        end = self.data.index(b"\0", self.at)
        piece = self.data[self.at:end]
        self.at = end + 1
        return piece

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]


def read_name(r):
    if r.data[r.at] == 0xFC:
        r.take(1)
        (k,) = struct.unpack("<H", r.take(2))
        if k == 0xFFFF:
            return {"text": r.text().hex()}
        return {"id": k + 1}
    return {"text": r.text().hex()}


def read_value(r):
    start = r.at
    read_name(r)  # the tag has the forms of a name
    length, shift = 0, 0
    while True:
        (b,) = r.take(1)
        length |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    r.take(length)
    return r.data[start:r.at].hex()


def read_attribute(r):
    return {"name": read_name(r), "value": read_value(r)}


def read_objattr(r):
    attribute = read_attribute(r)
    owners = []
    for _ in range(r.u16()):
        name = r.text().hex()
        pid = r.u32()
        mid = r.u32()
        owners.append([name, pid, mid])
    attribute["owners"] = owners
    return attribute


def read_record(kind, r):
    if kind == "attribute":
        return read_attribute(r)
    if kind == "objattr":
        return read_objattr(r)
    if kind == "object":
        name = r.text().hex()
        return {"name": name, "attributes": [read_objattr(r) for _ in range(r.u16())]}
    if kind in ("event", "transaction"):
        return {"attributes": [read_attribute(r) for _ in range(r.u16())]}
    raise ValueError("unknown kind: %s" % kind)


def write_name(name):
    if "id" in name:
        return b"\xfc" + struct.pack("<H", name["id"] - 1)
    text = bytes.fromhex(name["text"])
    escape = b"\xfc\xff\xff" if text[:1] == b"\xfc" else b""
    return escape + text + b"\0"


def write_attribute(a):
    return write_name(a["name"]) + bytes.fromhex(a["value"])


def write_objattr(a):
    out = write_attribute(a) + struct.pack(">H", len(a["owners"]))
    for name, pid, mid in a["owners"]:
        out += bytes.fromhex(name) + b"\0" + struct.pack(">II", pid, mid)
    return out


def write_record(kind, d):
    if kind == "attribute":
        return write_attribute(d)
    if kind == "objattr":
        return write_objattr(d)
    if kind == "object":
        return (bytes.fromhex(d["name"]) + b"\0" + struct.pack(">H", len(d["attributes"])) +
                b"".join(write_objattr(a) for a in d["attributes"]))
    if kind in ("event", "transaction"):
        return struct.pack(">H", len(d["attributes"])) + b"".join(write_attribute(a) for a in d["attributes"])
    raise ValueError("unknown kind: %s" % kind)


def answer(line):
    command, kind, rest = line.split(" ", 2)
    if command == "decode":
        r = Reader(bytes.fromhex(rest.strip()))
        record = read_record(kind, r)
        return "%s %s" % (json.dumps(record, sort_keys=True, separators=(",", ":")), r.data[r.at:].hex() or "-")
    if command == "encode":
        return write_record(kind, json.loads(rest)).hex()
    raise ValueError("unknown command: %r" % line)


def main():
    for line in sys.stdin:
        if line.strip():
            print(answer(line.strip()), flush=True)


if __name__ == "__main__":
    main()
