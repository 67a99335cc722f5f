#!/usr/bin/env python3
"""A fake distributor server for the node tests, written from the frame and
record tables: a 16-byte big-endian header (mark, command, payload length),
then the record; strings end in a zero byte, byte blocks carry a varint
count, values are dynamic values in their serialized form.

Modes:
  encode                 print the frames of a fixed set of records as hex
  serve ARGS             drive a node (see main); prints "ok NAME",
                         "fail NAME WHY" and finally "done"
"""
import socket
import struct
import sys
import time
import zlib

MARK = 0xabdef18569fba39f
MARK_BYTES = struct.pack(">Q", MARK)
PROTOCOL = 127


# --- field encoders -----------------------------------------------------------

def s(text):
    return text.encode("utf-8") + b"\0"


def guid(b16):
    assert len(b16) == 16
    return b16


def u32(v):
    return struct.pack(">I", v)


def u64(v):
    return struct.pack(">Q", v)


def f64(v):
    return struct.pack(">d", v)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def block(data):
    return varint(len(data)) + data


def byte(v):
    return bytes([v & 0xFF])


# Dynamic values: a reserved tag is 0xFC and its identifier minus one (16-bit
# little-endian); then a varint length and the payload (little-endian).
TAG_VOID = b"\xfc\x01\x00"
TAG_NUM = b"\xfc\x02\x00"
TAG_ERROR = b"\xfc\x05\x00"


def v_void():
    return TAG_VOID + varint(0)


def v_num(x):
    if float(x).is_integer() and -2147483648 <= x <= 2147483647:
        x = int(x)
        if -128 <= x <= 127:
            data = struct.pack("<b", x)
        elif -32768 <= x <= 32767:
            data = struct.pack("<h", x)
        else:
            data = struct.pack("<i", x)
    else:
        data = struct.pack("<d", x)
    return TAG_NUM + varint(len(data)) + data


def frame(code, payload=b""):
    return MARK_BYTES + u32(code) + u32(len(payload)) + payload


# --- records -------------------------------------------------------------------

def server_id(name, text, url, sid, protocol=PROTOCOL):
    return s(name) + s(text) + s(url) + guid(sid) + u32(protocol)


def ping_request(sender, protocol=PROTOCOL):
    return guid(sender) + u32(protocol)


def ping_reply(protocol, type_name, address, host, sender):
    return u32(protocol) + s(type_name) + s(address) + s(host) + guid(sender)


def file_info(url, crc, in_service, load_module):
    return s(url) + u32(crc) + byte(in_service) + byte(load_module)


def file_request(url, flags, in_service, store, load_module):
    return s(url) + u64(flags) + byte(in_service) + byte(store) + byte(load_module)


def file_data(url, error, flags, data, in_service, store, load_module):
    return s(url) + s(error) + u64(flags) + block(data) + byte(in_service) + byte(store) + byte(load_module)


def query_capability(cap):
    return u32(cap)


def capability(cap, value):
    return u32(cap) + value


def time_record(first, reference, second, echo):
    return f64(first) + f64(reference) + f64(second) + f64(echo)


def work(module, method, args, work_id, issue, host):
    return s(module) + s(method) + b"".join(args) + guid(work_id) + f64(issue) + s(host)


def work_result(result, host, address, work_id, elapsed, latency, value):
    return s(result) + s(host) + s(address) + guid(work_id) + f64(elapsed) + f64(latency) + value


def configuration(url, relative):
    return s(url) + byte(relative)


def data_record(name, value, did):
    return s(name) + value + guid(did)


# --- decoding what the node sends ------------------------------------------------

class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def string(self):
        end = self.d.index(b"\0", self.p)
        t = self.d[self.p:end].decode("utf-8", "replace")
        self.p = end + 1
        return t

    def take(self, n):
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def f64(self):
        return struct.unpack(">d", self.take(8))[0]

    def byte(self):
        return self.take(1)[0]

    def varint(self):
        n = 0
        shift = 0
        while True:
            b = self.take(1)[0]
            n |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return n

    def block(self):
        return self.take(self.varint())

    def value(self):
        if self.d[self.p] == 0xFC:
            tag = self.take(3)
            ident = tag[1] + 256 * tag[2] + 1
        else:
            ident = self.string()
        data = self.take(self.varint())
        if ident == 3:
            if len(data) == 1:
                return ("num", struct.unpack("<b", data)[0])
            if len(data) == 2:
                return ("num", struct.unpack("<h", data)[0])
            if len(data) == 4:
                return ("num", struct.unpack("<i", data)[0])
            return ("num", struct.unpack("<d", data)[0])
        if ident == 2:
            return ("void", None)
        return (ident, data)


def encode_samples():
    """The frames the record test compares byte for byte."""
    g1 = bytes(range(16))
    g2 = bytes(range(16, 32))
    out = []
    out.append(("ping_request", frame(1, ping_request(g1, 0x7F))))
    out.append(("alive", frame(11)))
    out.append(("start_working", frame(18)))
    out.append(("working_started", frame(19)))
    out.append(("server_id", frame(0, server_id("srv", "text", "tcp:127.0.0.1:1?blocking=no", g2))))
    out.append(("ping_reply", frame(2, ping_reply(127, "kyDistributor", "127.0.0.1", "host", g1))))
    out.append(("file_info", frame(3, file_info("dir/a.bin", 0xCBF43926, 1, 0))))
    out.append(("file_request", frame(4, file_request("x/y.txt", 0x0102030405060708, 0, 1, 1))))
    out.append(("file_data", frame(5, file_data("f.bin", "", 7, bytes(range(200)), 1, 1, 0))))
    out.append(("query_capability", frame(6, query_capability(1))))
    out.append(("capability", frame(7, capability(1, v_num(4)))))
    out.append(("time", frame(8, time_record(0.25, 1700000000.5, -0.125, 0.0))))
    out.append(("work", frame(9, work("calc", "add", [v_num(1), v_num(2.5), v_void(), v_num(-40000)], g1,
                                       12.5, "node"))))
    out.append(("work_result", frame(10, work_result("", "node", "127.0.0.1", g2, 0.5, -1.0, v_num(3.5)))))
    out.append(("configuration", frame(12, configuration("keys.xml", 1))))
    out.append(("data_request", frame(13, data_record("q", v_num(300), g1))))
    out.append(("data", frame(14, data_record("d", v_void(), g2))))
    for name, data in out:
        print(name, data.hex())


# --- serving a node ----------------------------------------------------------------

class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def next_frame(self, timeout=10.0):
        """(code, payload) of the next frame, or None after the time-out."""
        end = time.monotonic() + timeout
        while True:
            at = self.buf.find(MARK_BYTES)
            if at >= 0 and len(self.buf) >= at + 16:
                code, length = struct.unpack(">II", self.buf[at + 8:at + 16])
                if len(self.buf) >= at + 16 + length:
                    payload = self.buf[at + 16:at + 16 + length]
                    self.buf = self.buf[at + 16 + length:]
                    return code, payload
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buf += chunk

    def expect(self, codes, timeout=10.0, skip=(2, 11)):
        """The next frame whose code is in codes; frames in skip (ping and
        alive) are passed over; anything else is returned as it is."""
        end = time.monotonic() + timeout
        while True:
            f = self.next_frame(max(0.0, end - time.monotonic()))
            if f is None:
                return None
            if f[0] in codes or f[0] not in skip:
                return f


class Server:
    def __init__(self, out):
        self.out = out
        self.failed = False

    def ok(self, name):
        self.out.write("ok %s\n" % name)
        self.out.flush()

    def fail(self, name, why):
        self.failed = True
        self.out.write("fail %s %s\n" % (name, why))
        self.out.flush()

    def check(self, name, cond, why=""):
        if cond:
            self.ok(name)
        else:
            self.fail(name, why)
        return cond


def announce_and_accept(listener, udp_port, name, url, timeout=20.0):
    """Sends server ids to the node's channel until it connects."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.settimeout(0.05)
    end = time.monotonic() + timeout
    record = frame(0, server_id(name, "fake server", url, bytes(16)))
    try:
        while time.monotonic() < end:
            udp.sendto(record, ("127.0.0.1", udp_port))
            try:
                sock, _ = listener.accept()
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return Connection(sock)
            except socket.timeout:
                continue
    finally:
        udp.close()
    return None


def scenario_basic(srv, conn, udp_port):
    f = conn.expect((11,), timeout=5.0, skip=(2,))
    srv.check("alive", f is not None and f[0] == 11 and len(f[1]) == 0, repr(f))

    # Capabilities 0, 1 and 7; the marker (start working) shows that 7 got no answer.
    conn.send(frame(6, query_capability(0)) + frame(6, query_capability(1)) + frame(6, query_capability(7)) +
              frame(18))
    answers = []
    while True:
        f = conn.expect((7, 19))
        if f is None or f[0] == 19:
            break
        r = Reader(f[1])
        answers.append((r.u32(), r.value()))
    srv.check("capabilities", answers == [(1, ("num", 2)), (1, ("num", 2))], repr(answers))

    # Time: echoTime 0 is answered with the node's clock in echoTime.
    before = time.time()
    conn.send(frame(8, time_record(1.0, 1000.0, 2.0, 0.0)))
    f = conn.expect((8,))
    ok = False
    if f is not None and f[0] == 8:
        r = Reader(f[1])
        first, ref, second, echo = r.f64(), r.f64(), r.f64(), r.f64()
        ok = first == 1.0 and ref == 1000.0 and second == 2.0 and abs(echo - before) < 60.0
    srv.check("time_echo", ok, repr(f))


def scenario_bad_frames(srv, conn):
    good = frame(18)
    garbage = b"\x00\x01garbage\xab\xde\xf1" * 3
    damaged = bytearray(frame(18))
    damaged[3] ^= 0xFF
    garbled = frame(1, bytes([0x5A] * 20))
    unknown = frame(16, b"xx" + MARK_BYTES + b"yy")
    above = MARK_BYTES + u32(18) + u32(0xFFFFFFF0)
    cut = MARK_BYTES + u32(3) + u32(60) + b"short"
    stream = (garbage + good + bytes(damaged) + good + garbled + good + unknown + good + above + good + cut + good)
    conn.send(stream)
    count = 0
    while count < 6:
        f = conn.expect((19,), timeout=5.0)
        if f is None or f[0] != 19:
            break
        count += 1
    srv.check("bad_frames", count == 6, "answered %d of 6" % count)


def scenario_work(srv, conn, host):
    wid = bytes([7] * 16)
    conn.send(frame(9, work("kyDistributorTestWork", "args", [v_num(1), v_num(2), v_num(3), v_num(4)], wid, 0.0,
                            host)))
    f = conn.expect((10,), timeout=15.0)
    ok = False
    why = repr(f)
    if f is not None and f[0] == 10:
        r = Reader(f[1])
        result = r.string()
        r.string()
        r.string()
        got_id = r.take(16)
        r.f64()
        r.f64()
        value = r.value()
        ok = result == "" and got_id == wid and value == ("num", 1114321)
        why = "%r %r" % (result, value)
    srv.check("work", ok, why)
    conn.send(frame(9, work("kyDistributorMissing", "x", [v_void()] * 4, wid, 0.0, "")))
    f = conn.expect((10,), timeout=15.0)
    result = Reader(f[1]).string() if f is not None and f[0] == 10 else repr(f)
    srv.check("work_missing", result.startswith("Error loading module (kyDistributorMissing):"), result)


def scenario_files(srv, conn, service_dir):
    content = b"deployed file\n" * 100
    # A file info for a missing file asks for it, to be stored.
    conn.send(frame(3, file_info("deploy/sub/a.txt", zlib.crc32(content), 0, 0)))
    f = conn.expect((4,))
    ok = False
    if f is not None and f[0] == 4:
        r = Reader(f[1])
        url, flags, isd, store, load = r.string(), r.u64(), r.byte(), r.byte(), r.byte()
        ok = url == "deploy/sub/a.txt" and store == 1 and isd == 0 and load == 0
    srv.check("file_info_requests", ok, repr(f))
    conn.send(frame(5, file_data("deploy/sub/a.txt", "", 0, content, 0, 1, 0)) + frame(18))
    conn.expect((19,))
    path = service_dir + "/deploy/sub/a.txt"
    try:
        with open(path, "rb") as fh:
            stored = fh.read()
    except OSError as e:
        stored = repr(e).encode()
    srv.check("file_stored", stored == content, "%d bytes" % len(stored))
    # The same announcement again matches: nothing is requested.
    conn.send(frame(3, file_info("deploy/sub/a.txt", zlib.crc32(content), 0, 0)) + frame(18))
    f = conn.expect((4, 19))
    srv.check("file_info_match", f is not None and f[0] == 19, repr(f))
    # Names outside the service directory are refused.
    conn.send(frame(5, file_data("../escape.txt", "", 0, b"x", 0, 1, 0)) +
              frame(5, file_data("/tmp/escape.txt", "", 0, b"x", 0, 1, 0)) + frame(18))
    f = conn.expect((19,))
    import os
    srv.check("file_refused", f is not None and not os.path.exists(os.path.dirname(service_dir) + "/escape.txt"),
              repr(f))


def scenario_remote(srv, conn, size):
    """The node copies remote:src to remote:dst on a thread of its own."""
    content = bytes((i * 7 + 3) & 0xFF for i in range(size))
    conn.send(frame(14, data_record("copy", v_void(), bytes(16))))
    f = conn.expect((4,), timeout=15.0)
    ok = False
    if f is not None and f[0] == 4:
        r = Reader(f[1])
        url = r.string()
        ok = url == "src.bin"
    if not srv.check("remote_read_request", ok, repr(f)):
        return
    conn.send(frame(5, file_data("src.bin", "", 0, content, 0, 0, 0)))
    f = conn.expect((5,), timeout=60.0)
    ok = False
    why = repr(f)[:200]
    if f is not None and f[0] == 5:
        r = Reader(f[1])
        url, err, flags, data = r.string(), r.string(), r.u64(), r.block()
        isd, store, load = r.byte(), r.byte(), r.byte()
        ok = url == "dst.bin" and err == "" and data == content and store == 1
        why = "%s %d bytes" % (url, len(data))
    srv.check("remote_copy", ok, why)


def serve(args):
    udp_port = int(args[0])
    service_dir = args[1]
    host = args[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(args[3])))
    listener.listen(4)
    url = "tcp:127.0.0.1:%d?blocking=no" % listener.getsockname()[1]
    srv = Server(sys.stdout)
    conn = announce_and_accept(listener, udp_port, "fake", url)
    if not srv.check("connected", conn is not None, "no connection"):
        print("done")
        return 1
    scenario_basic(srv, conn, udp_port)
    scenario_bad_frames(srv, conn)
    scenario_work(srv, conn, host)
    scenario_files(srv, conn, service_dir)
    scenario_remote(srv, conn, 300000)
    # A server that closes in the middle of a frame is dropped; the node then
    # takes the next server id.
    conn.send(MARK_BYTES + u32(8) + u32(32) + b"\x00" * 10)
    conn.sock.close()
    conn = announce_and_accept(listener, udp_port, "fake", url)
    if srv.check("reconnected", conn is not None, "no second connection"):
        conn.send(frame(18))
        f = conn.expect((19,))
        srv.check("answers_after_reconnect", f is not None and f[0] == 19, repr(f))
        conn.sock.close()
    print("done")
    sys.stdout.flush()
    return 1 if srv.failed else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "encode":
        encode_samples()
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "serve":
        return serve(sys.argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
