#!/usr/bin/env python3
"""Object frames made and read with nothing but struct and zlib.

    kyObjectFrame.py write FILE   writes a fixed set of frames into FILE
    kyObjectFrame.py read FILE    prints one line per good frame of FILE:
                                  "<name> <object tree>", and exits with 1
                                  when a frame is malformed

A frame: start mark, name and a zero byte, checksum, payload length, end
mark (all big-endian), then the payload: a compressed block (base-128
little-endian length, method 1 and a zlib stream) of one object chunk.
A chunk: type key (the string hash of the class name), size counting the
12 head bytes, identifier (all big-endian), then the object's data: a
little-endian entry count and per entry a zero-terminated name and a chunk.
"""
import struct
import sys
import zlib

START_MARK = 0xFEF0F0FAFEEEDA00
END_MARK = 0xA5F00DFEEDC0DE5A
BACK_REFERENCE = 0xFFFFFFFF
CONTAINER_MARK = 0xFFFFFFFE
MASK = 0xFFFFFFFF


def type_key(name):
    """The string hash of a class name."""
    data = name.encode()
    length = len(data)
    h = length
    words = length // 4
    for k in range(words):
        w = struct.unpack_from("<I", data, 4 * k)[0]
        h ^= ((w ^ (words - 1 - k)) | (h << 1)) & MASK
        h &= MASK
    bits = 0
    for b in data[4 * words:]:
        signed = b - 256 if b > 127 else b
        bits = ((bits << 8) | (signed & MASK)) & MASK
    return (h ^ (((h << 1) & MASK) | bits)) & MASK


CLASSES = {type_key(n): n for n in ("kyObject",)}


def base128(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def chunk(class_name, ident, entries=()):
    data = struct.pack("<I", len(entries))
    for name, body in entries:
        data += name.encode() + b"\0" + body
    return struct.pack(">III", type_key(class_name), 12 + len(data), ident) + data


def back_reference(ident):
    return struct.pack(">III", BACK_REFERENCE, 12, ident)


def block(data):
    return base128(len(data)) + base128(1) + zlib.compress(data)


def checksum(payload):
    total = 0
    for at in range(0, len(payload) - len(payload) % 8, 8):
        total += struct.unpack_from("<Q", payload, at)[0]
    return total & 0xFFFFFFFFFFFFFFFF


def frame(name, payload, wrong_checksum=False):
    sum_ = checksum(payload) ^ (1 if wrong_checksum else 0)
    return (struct.pack(">Q", START_MARK) + name.encode() + b"\0" +
            struct.pack(">QIQ", sum_, len(payload), END_MARK) + payload)


def write(path):
    tree = block(chunk("kyObject", 0, [("child", chunk("kyObject", 1, [("leaf", chunk("kyObject", 2))]))]))
    shared = block(chunk("kyObject", 0, [("a", chunk("kyObject", 1)), ("b", back_reference(1))]))
    with open(path, "wb") as out:
        out.write(b"\x01\x02\xfe\xf0\xf0")  # junk, with a false start
        out.write(frame("py", tree))
        out.write(frame("py", tree, wrong_checksum=True))
        out.write(frame("other", tree))
        out.write(frame("py", shared))


class Malformed(Exception):
    pass


def unpack_block(payload):
    pos = 0

    def var():
        nonlocal pos
        value = shift = 0
        while True:
            if pos >= len(payload) or shift > 63:
                raise Malformed("block head")
            byte = payload[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    length = var()
    method = var()
    data = zlib.decompress(payload[pos:]) if method == 1 else payload[pos:]
    if len(data) != length:
        raise Malformed("block length")
    return data


def describe(data, pos):
    """The text of the chunk at pos and the position after it."""
    key, size, ident = struct.unpack_from(">III", data, pos)
    if key == BACK_REFERENCE:
        return "@%d" % ident, pos + 12
    if key not in CLASSES or size < 16:
        raise Malformed("chunk")
    end = pos + size
    count = struct.unpack_from("<I", data, pos + 12)[0]
    pos += 16
    parts = []
    for _ in range(count):
        zero = data.index(b"\0", pos)
        name = data[pos:zero].decode()
        pos = zero + 1
        if struct.unpack_from("<I", data, pos)[0] == CONTAINER_MARK:
            raise Malformed("attribute containers are not read here")
        text, pos = describe(data, pos)
        parts.append("%s=%s" % (name, text))
    if pos != end:
        raise Malformed("chunk size")
    return "%s#%d[%s]" % (CLASSES[key], ident, " ".join(parts)), end


def read(path):
    data = open(path, "rb").read()
    start = struct.pack(">Q", START_MARK)
    pos = data.find(start)
    while pos >= 0:
        zero = data.index(b"\0", pos + 8)
        name = data[pos + 8:zero].decode()
        sum_, length, end = struct.unpack_from(">QIQ", data, zero + 1)
        payload = data[zero + 21:zero + 21 + length]
        if end != END_MARK or len(payload) != length or checksum(payload) != sum_:
            raise Malformed("frame head")
        stream = unpack_block(payload)
        text, after = describe(stream, 0)
        if after != len(stream):
            raise Malformed("payload length")
        print(name, text)
        pos = data.find(start, zero + 21 + length)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "read"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        (write if sys.argv[1] == "write" else read)(sys.argv[2])
    except (Malformed, struct.error, ValueError, zlib.error) as error:
        print("malformed:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
