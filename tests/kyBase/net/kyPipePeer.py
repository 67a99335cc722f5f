#!/usr/bin/env python3
"""A pipe end written from the datagram tables alone, for the handshake tests.

    kyPipePeer.py open <name>     ask for <name>, connect, send b"python-hello",
                                  print what comes back
    kyPipePeer.py create <name>   wait under <name>, accept, print what arrives,
                                  answer b"python-ack"

Datagrams: sync word AB 36 F3 E8, a 16-bit big-endian length L (1 + packet
size), the command byte, the packet. Texts end in a zero byte, numbers are
big-endian. Everything stays on the loopback: creators listen on
127.255.255.255:8101, openers send there.
"""
import select
import socket
import struct
import sys
import time
import uuid

SYNC = 0xAB36F3E8
PORT = 8101
BROADCAST = "127.255.255.255"
OPEN, ACK_SERVER, ACK_CLIENT, OPEN_OK, TERMINATE, QUERY, SERVER_INFO = range(7)


def datagram(command, texts=(), number=None):
    packet = b"".join(t.encode() + b"\0" for t in texts) + (number or b"")
    return struct.pack(">IHB", SYNC, len(packet) + 1, command) + packet


# How many texts each command's packet starts with; a number may follow.
TEXTS = {OPEN: 3, ACK_SERVER: 4, ACK_CLIENT: 3, OPEN_OK: 3, TERMINATE: 1, QUERY: 0, SERVER_INFO: 2}


def parse(data):
    """(command, texts, tail) of one datagram, or None."""
    if len(data) < 7:
        return None
    sync, length, command = struct.unpack(">IHB", data[:7])
    if sync != SYNC or length < 1:
        return None
    rest = data[7:6 + length]
    texts = []
    for _ in range(TEXTS.get(command, 0)):
        text, _, rest = rest.partition(b"\0")
        texts.append(text.decode())
    return command, texts, rest


def receive(sock, seconds):
    ready, _, _ = select.select([sock], [], [], seconds)
    if not ready:
        return None, None
    data, source = sock.recvfrom(2048)
    return parse(data), source


def say(text):
    print(text, flush=True)


def run_open(name):
    my_id = "{" + str(uuid.uuid4()).upper() + "}"
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.bind(("127.0.0.1", 0))
    target = (BROADCAST, PORT)
    request = datagram(OPEN, (name, my_id, ""), struct.pack(">I", 1))
    for _ in range(30):
        udp.sendto(request, target)
        message, source = receive(udp, 0.3)
        if not message or message[0] != ACK_SERVER:
            continue
        _, texts, _ = message
        if len(texts) < 3 or texts[0] != name or texts[1] != my_id:
            continue
        creator_id = texts[2]
        udp.sendto(datagram(ACK_CLIENT, (name, creator_id, my_id)), target)
        deadline = time.time() + 1.1
        while time.time() < deadline:
            message, ok_source = receive(udp, 0.1)
            if not message or message[0] != OPEN_OK:
                continue
            _, texts, tail = message
            if len(texts) < 3 or texts[0] != name or texts[1] != my_id or len(tail) < 2:
                continue
            port = struct.unpack(">H", tail[:2])[0]
            tcp = socket.create_connection((ok_source[0], port), timeout=5)
            tcp.sendall(b"python-hello")
            say("received " + tcp.recv(100).decode())
            tcp.close()
            return 0
    say("failed")
    return 1


def run_create(name):
    my_id = "{" + str(uuid.uuid4()).upper() + "}"
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    udp.bind((BROADCAST, PORT))
    say("waiting")
    deadline = time.time() + 20
    while time.time() < deadline:
        message, source = receive(udp, 0.1)
        if not message or message[0] != OPEN:
            continue
        _, texts, tail = message
        if len(texts) < 3 or texts[0] != name or len(tail) < 4:
            continue
        opener_id = texts[1]
        udp.sendto(datagram(ACK_SERVER, (name, opener_id, my_id, "")), source)
        acked = None
        for _ in range(11):
            message, ack_source = receive(udp, 0.1)
            if message and message[0] == ACK_CLIENT and message[1][:3] == [name, my_id, opener_id]:
                acked = ack_source
                break
        if not acked:
            continue
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        udp.sendto(datagram(OPEN_OK, (name, opener_id, my_id), struct.pack(">H", port)), acked)
        listener.settimeout(5)
        connection, _ = listener.accept()
        say("received " + connection.recv(100).decode())
        connection.sendall(b"python-ack")
        connection.close()
        return 0
    say("failed")
    return 1


if __name__ == "__main__":
    role, pipe_name = sys.argv[1], sys.argv[2]
    sys.exit(run_open(pipe_name) if role == "open" else run_create(pipe_name))
