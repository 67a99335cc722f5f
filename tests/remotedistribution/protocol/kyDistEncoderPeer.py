#!/usr/bin/env python3
"""A separate implementation of the fragment encoders for the tests: the
keyed scrambler's recurrence written from its description, and zlib.

One command per input line, one answer per output line (hexadecimal):

    scramble KEY HEX     the scrambler's encoding with the key (decimal)
    unscramble KEY HEX   its decoding
    inflate HEX          zlib.decompress, or "error" when it fails
    deflate LEVEL HEX    zlib.compress at that level
    unpack KEY HEX       zlib.decompress, then the scrambler's decoding
"""
import sys
import zlib


def fold(s):
    return (s ^ (s >> 8) ^ (s >> 16) ^ (s >> 24)) & 0xFF


def scramble(key, data):
    s, c, out = key, 0, bytearray()
    for v in data:
        c = c ^ v ^ fold(s)
        out.append(c)
        s = (s * 16 + c) % (1 << 32)
    return bytes(out)


def unscramble(key, data):
    s, p, out = key, 0, bytearray()
    for z in data:
        out.append(z ^ p ^ fold(s))
        p = z
        s = (s * 16 + z) % (1 << 32)
    return bytes(out)


def answer(words):
    if words[0] == "scramble":
        return scramble(int(words[1]), bytes.fromhex(words[2] if len(words) > 2 else "")).hex()
    if words[0] == "unscramble":
        return unscramble(int(words[1]), bytes.fromhex(words[2] if len(words) > 2 else "")).hex()
    if words[0] == "inflate":
        try:
            return zlib.decompress(bytes.fromhex(words[1] if len(words) > 1 else "")).hex()
        except zlib.error:
            return "error"
    if words[0] == "deflate":
        return zlib.compress(bytes.fromhex(words[2] if len(words) > 2 else ""), int(words[1])).hex()
    if words[0] == "unpack":
        return unscramble(int(words[1]), zlib.decompress(bytes.fromhex(words[2]))).hex()
    raise ValueError("unknown command " + words[0])


for line in sys.stdin:
    if line.strip():
        print(answer(line.split()))
