#!/usr/bin/env python3
"""Independent decoder of remote-message fragments, written from the wire
tables alone, for the tests of the remote messages and the protocol header.

Input on standard input: a first line naming what to decode, then one line
per fragment holding its bytes (the used length, header gap included) in
hexadecimal. Output: one "field=value" line per field.

    server    the class-1 payload of one fragment
    session   the class-2 session prefix over the fragments' payloads, then
              the rest as "body=<hex>"
    header    the 29-byte header of each fragment
"""
import struct
import sys

HEADER = 29
HEADER_FORMAT = ">BBBIIIHIIHH"


def payload(fragments):
    return b"".join(f[HEADER:] for f in fragments)


def cstring(data, pos):
    end = data.find(b"\0", pos)
    if end < 0:
        raise ValueError("string without its 0 byte")
    return data[pos:end].decode("utf-8"), end + 1


def server(fragments):
    if len(fragments) != 1:
        raise ValueError("a server message is one fragment")
    data = payload(fragments)
    status, priority, pid, mid = struct.unpack_from(">BBII", data, 0)
    name, end = cstring(data, 10)
    if end != len(data):
        raise ValueError("bytes after the server name")
    return [("status", status), ("priority", priority), ("pid", pid), ("mid", mid), ("name", name)]


def session(fragments):
    data = payload(fragments)
    pos = 0
    out = []
    for field in ("session", "name", "client"):
        text, pos = cstring(data, pos)
        out.append((field, text))
    pid, mid = struct.unpack_from(">II", data, pos)
    pos += 8
    out += [("pid", pid), ("mid", mid), ("body", data[pos:].hex())]
    return out


def header(fragments):
    out = []
    for f in fragments:
        (version, prio_channel, mtype, spid, smid, index, length, dpid, dmid, findex,
         fcount) = struct.unpack_from(HEADER_FORMAT, f, 0)
        out += [("version", version), ("prio", prio_channel >> 7), ("channel", prio_channel & 0x7F),
                ("type", mtype), ("spid", spid), ("smid", smid), ("index", index),
                ("length", length), ("dpid", dpid), ("dmid", dmid), ("findex", findex),
                ("fcount", fcount)]
    return out


def main():
    lines = sys.stdin.read().split("\n")
    kind = lines[0].strip()
    fragments = [bytes.fromhex(line.strip()) for line in lines[1:] if line.strip()]
    for key, value in {"server": server, "session": session, "header": header}[kind](fragments):
        print("%s=%s" % (key, value))


if __name__ == "__main__":
    main()
