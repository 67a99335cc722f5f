#!/usr/bin/env python3
"""Checks that a wave file holds a tone of the given frequency: the file is
read with Python's wave module (a copy whose extensible format tag is set to
plain PCM, the only tag this version of the module reads) and the strongest
of a few candidate frequencies, measured by a DFT over the loud part, must be
the expected one. Prints what it found; exit status 0 when it matches."""
import math
import struct
import sys
import tempfile
import wave


def plain_pcm_copy(path):
    data = bytearray(open(path, "rb").read())
    at = data.find(b"fmt ")
    if at < 0:
        sys.exit("no fmt chunk")
    tag = struct.unpack_from("<H", data, at + 8)[0]
    if tag == 0xFFFE:
        struct.pack_into("<H", data, at + 8, 1)
    copy = tempfile.NamedTemporaryFile(suffix=".wav", delete=False)
    copy.write(data)
    copy.close()
    return copy.name


def main():
    path, expected = sys.argv[1], float(sys.argv[2])
    with wave.open(plain_pcm_copy(path), "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        sys.exit("expected 16-bit samples, got %d bytes" % width)
    count = len(frames) // (2 * channels)
    left = [struct.unpack_from("<h", frames, i * 2 * channels)[0] for i in range(count)]
    loud = [i for i, s in enumerate(left) if abs(s) > 1000]
    if not loud:
        sys.exit("silence: %d frames" % count)
    part = left[loud[0]:loud[0] + min(rate // 5, loud[-1] - loud[0])]
    n = len(part)

    def power(f):
        re = sum(s * math.cos(2 * math.pi * f * i / rate) for i, s in enumerate(part))
        im = sum(s * math.sin(2 * math.pi * f * i / rate) for i, s in enumerate(part))
        return (re * re + im * im) / n

    candidates = [expected / 2, expected * 0.75, expected, expected * 1.5, expected * 2]
    powers = {f: power(f) for f in candidates}
    best = max(powers, key=powers.get)
    print("rate %d, %d frames, strongest %.1f Hz" % (rate, count, best))
    sys.exit(0 if best == expected and powers[expected] > 10 * sorted(powers.values())[-2] else 1)


main()
