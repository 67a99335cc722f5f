#!/usr/bin/env python3
"""A framed peer of the TCP transport, written from the frame's description
alone: each frame is the magic 0xBABBE1A0 and the payload length, both
big-endian 32-bit numbers, then the payload.

Usage: kyDistFramePeer.py PORT COUNT
Connects to 127.0.0.1:PORT, sends four frames (an empty one, "hello", 1,024
bytes 0..255 repeated, 3,000 bytes i*7 mod 256), then reads COUNT frames and
prints one line per frame: "frame LENGTH SUM" (SUM: the sum of the payload's
bytes), or "bad magic XXXXXXXX" and stops. Ends with "done".
"""
import socket
import struct
import sys

MAGIC = 0xBABBE1A0


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    payloads = [b"", b"hello", bytes(range(256)) * 4, bytes((i * 7) % 256 for i in range(3000))]
    for payload in payloads:
        sock.sendall(struct.pack(">II", MAGIC, len(payload)) + payload)
    for _ in range(count):
        magic, length = struct.unpack(">II", read_exactly(sock, 8))
        if magic != MAGIC:
            print("bad magic %08X" % magic)
            break
        payload = read_exactly(sock, length)
        print("frame %d %d" % (length, sum(payload)))
    sock.close()
    print("done")


if __name__ == "__main__":
    main()
