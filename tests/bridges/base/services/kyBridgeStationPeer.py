#!/usr/bin/env python3
"""A console peer for a debug command station on 127.0.0.1.

Listens on a free port of 127.0.0.1 and prints it; the station connects to
it. Then, for each line read from standard input, types that line into the
station (again until the station echoes it: the station takes input only at
its first pass after its last output) with a carriage return, waits for the
prompt that follows the queued line and prints "queued". Ends at the end of
its input, or after 30 seconds without progress.
"""
import socket
import sys
import time

TIMEOUT = 30.0
PROMPT = b"\n> "


class Peer:
    def __init__(self, connection):
        self.connection = connection
        self.pending = b""
        self.last_output = time.monotonic()

    def read_until(self, token, limit):
        """Reads until token arrives (True) or limit seconds pass (False);
        what follows the token stays pending."""
        end = time.monotonic() + limit
        while token not in self.pending:
            left = end - time.monotonic()
            if left <= 0:
                return False
            self.connection.settimeout(left)
            try:
                data = self.connection.recv(4096)
            except socket.timeout:
                return False
            if not data:
                return False
            self.pending += data
            self.last_output = time.monotonic()
        self.pending = self.pending[self.pending.index(token) + len(token):]
        return True

    def type_line(self, text):
        data = text.encode("utf-8")
        for _ in range(50):
            # Input is taken again at the station's first pass (200 ms apart)
            # after its last output.
            wait = self.last_output + 0.22 - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            self.connection.sendall(data + b"\r")
            if self.read_until(data, 0.45):
                return True
        return False


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    print(listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    listener.close()
    peer = Peer(connection)
    if not peer.read_until(PROMPT, TIMEOUT):
        print("no prompt", flush=True)
        return 1
    for line in sys.stdin:
        text = line.rstrip("\n")
        if not peer.type_line(text) or not peer.read_until(PROMPT, TIMEOUT):
            print("not queued", flush=True)
            return 1
        print("queued", flush=True)
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
