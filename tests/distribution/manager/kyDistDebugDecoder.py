#!/usr/bin/env python3
"""An independent decoder of the debug monitor protocol.

A frame is u32 total length (the 5 header bytes included), one type byte and
the body; numbers are most significant byte first; a string is its UTF-8
bytes and one 0 byte; a client id is string name, u32 process id, u32
machine id. Bodies by type:

  0   u32 process id, u32 machine id, string host, u32 system pid, string manager
  3   client id [u32 pool id: replayed at start only]
  4, 15, 16          client id
  5   string session, byte global
  6   string session
  7, 8               string session, client id
  9   string session, string event type, event state
  10  string session, string object type, object state
  11  string session, string object
  12  string session, string object, string attribute, client id [u16 n, n client ids]
  13  string session, string object, u16 n, n x (string attribute, value)
  14  string session, string object, u16 n, n x string attribute
  17 to 20           string session, string class type, client id
  21, 22             string session, string object, client id
  23  string session, string object, string attribute, u16 n, n client ids
  24  string session, string object, string attribute, client id
  25  u16 n, n x (u16 unique-string id, string)

Usage: kyDistDebugDecoder.py RECORD. Prints one JSON object per frame, one a
line; a frame whose body does not decode exactly prints {"error": ...} and
the program exits with status 1.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "values"))
import kyDistValueCodec as codec  # noqa: E402


class Body:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("body ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def byte(self):
        return self.take(1)[0]

    def u16(self):
        return int.from_bytes(self.take(2), "big")

    def u32(self):
        return int.from_bytes(self.take(4), "big")

    def string(self):
        end = self.data.index(b"\0", self.pos)
        text = self.data[self.pos:end].decode("utf-8")
        self.pos = end + 1
        return text

    def client(self):
        return [self.string(), self.u32(), self.u32()]

    def clients(self):
        return [self.client() for _ in range(self.u16())]

    def record(self, kind):
        reader = codec.Reader(self.data[self.pos:])
        described = codec.read_record(kind, reader)
        self.pos += reader.at
        return described

    def value(self):
        reader = codec.Reader(self.data[self.pos:])
        described = codec.read_value(reader)
        self.pos += reader.at
        return described


def decode(kind, b):
    m = {"type": kind}
    if kind == 0:
        m.update(pid=b.u32(), mid=b.u32(), host=b.string(), ospid=b.u32(), manager=b.string())
    elif kind == 3:
        m["client"] = b.client()
        if b.left():
            m["pool"] = b.u32()
    elif kind in (4, 15, 16):
        m["client"] = b.client()
    elif kind == 5:
        m.update(session=b.string(), glob=b.byte())
    elif kind == 6:
        m["session"] = b.string()
    elif kind in (7, 8):
        m.update(session=b.string(), client=b.client())
    elif kind == 9:
        m.update(session=b.string(), cls=b.string(), state=b.record("event"))
    elif kind == 10:
        m.update(session=b.string(), cls=b.string(), state=b.record("object"))
    elif kind == 11:
        m.update(session=b.string(), object=b.string())
    elif kind == 12:
        m.update(session=b.string(), object=b.string(), attribute=b.string(), client=b.client())
        if b.left():
            m["clients"] = b.clients()
    elif kind == 13:
        m.update(session=b.string(), object=b.string())
        m["values"] = [[b.string(), b.value()] for _ in range(b.u16())]
    elif kind == 14:
        m.update(session=b.string(), object=b.string())
        m["names"] = [b.string() for _ in range(b.u16())]
    elif 17 <= kind <= 20:
        m.update(session=b.string(), cls=b.string(), client=b.client())
    elif kind in (21, 22):
        m.update(session=b.string(), object=b.string(), client=b.client())
    elif kind == 23:
        m.update(session=b.string(), object=b.string(), attribute=b.string(), clients=b.clients())
    elif kind == 24:
        m.update(session=b.string(), object=b.string(), attribute=b.string(), client=b.client())
    elif kind == 25:
        m["strings"] = [[b.u16(), b.string()] for _ in range(b.u16())]
    else:
        raise ValueError("unknown type %d" % kind)
    if b.left():
        raise ValueError("%d bytes left in a frame of type %d" % (b.left(), kind))
    return m


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    while pos < len(data):
        if len(data) - pos < 5:
            print(json.dumps({"error": "cut header"}))
            return 1
        length = int.from_bytes(data[pos:pos + 4], "big")
        if length < 5 or pos + length > len(data):
            print(json.dumps({"error": "bad length %d" % length}))
            return 1
        try:
            print(json.dumps(decode(data[pos + 4], Body(data[pos + 5:pos + length]))))
        except (ValueError, IndexError) as error:
            print(json.dumps({"error": str(error)}))
            return 1
        pos += length
    return 0


if __name__ == "__main__":
    sys.exit(main())
