#!/usr/bin/env python3
"""A purl end written from the frame and record tables alone, over a plain
TCP connection on 127.0.0.1 (the other end is a direct pipe).

    kyPurlPeer.py server
        listens on a free port (prints "listening <port>"), accepts one
        connection and answers frames: command 0 with command 1 carrying
        b"content of <url> flags <flags>"; command 3 with command 4 (prints
        "saved <url> <password> <data>"); any other command with command 2
        {0x5000, "unknown <n>", "python", 8}; ends when the connection does.
    kyPurlPeer.py client <port> <url>
        connects, asks for <url> (command 0, flags 1), prints "data <n>
        <text>" or "error <code> <text>"; then asks to save <url> (command
        5) and prints "ok" or "error <code> <text>"; then sends command 9 and
        prints the answer the same way.

Frame: sync word CF DE F1 76 69 FA B3 9F, version 203, command, length
(32-bit big-endian each), then the record and the raw data. Strings end in
a zero byte; numbers are big-endian.
"""
import socket
import struct
import sys
import time

SYNC = bytes.fromhex("CFDEF17669FAB39F")
VERSION = 203


def frame(command, record=b"", data=b""):
    return SYNC + struct.pack(">III", VERSION, command, len(record) + len(data)) + record + data


def text(s):
    return s.encode() + b"\0"


class Reader:
    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""

    def take(self, n):
        while len(self.buffer) < n:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def string(self):
        out = b""
        while True:
            b = self.take(1)
            if b == b"\0":
                return out.decode()
            out += b

    def header(self):
        window = self.take(8)
        while window != SYNC:
            window = window[1:] + self.take(1)
        version, command, length = struct.unpack(">III", self.take(12))
        assert version == VERSION, version
        return command, length


def serve():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("listening", listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    reader = Reader(connection)
    try:
        while True:
            command, length = reader.header()
            if command == 0:
                url = reader.string()
                flags = struct.unpack(">Q", reader.take(8))[0]
                reader.string()
                connection.sendall(frame(1, data=("content of %s flags %d" % (url, flags)).encode()))
            elif command == 3:
                url = reader.string()
                reader.take(8)
                password = reader.string()
                record_size = len(url.encode()) + len(password.encode()) + 10
                data = reader.take(length - record_size)
                connection.sendall(frame(4))
                print("saved", url, password, data.decode(), flush=True)
            else:
                reader.take(length)
                record = struct.pack(">I", 0x5000) + text("unknown %d" % command) + text("python") + struct.pack(">I", 8)
                connection.sendall(frame(2, record))
    except EOFError:
        pass
    return 0


def answer(reader):
    command, length = reader.header()
    if command == 1:
        return "data %d %s" % (length, reader.take(length).decode(errors="replace"))
    if command == 4:
        return "ok"
    if command == 2:
        reader.take(4)
        message = reader.string()
        reader.string()
        code = struct.unpack(">I", reader.take(4))[0]
        return "error %d %s" % (code, message)
    return "other %d" % command


def client(port, url):
    # The other end may still be setting up its listener.
    deadline = time.time() + 10
    while True:
        try:
            connection = socket.create_connection(("127.0.0.1", port))
            break
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.02)
    reader = Reader(connection)
    connection.sendall(frame(0, text(url) + struct.pack(">Q", 1) + text("")))
    print(answer(reader), flush=True)
    connection.sendall(frame(5, text(url)))
    print(answer(reader), flush=True)
    connection.sendall(frame(9))
    print(answer(reader), flush=True)
    connection.close()
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "server":
        sys.exit(serve())
    sys.exit(client(int(sys.argv[2]), sys.argv[3]))
