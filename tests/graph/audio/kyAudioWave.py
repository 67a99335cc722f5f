#!/usr/bin/env python3
"""Writes the WAVE files of the audio tests and checks the tone test's output.

  kyAudioWave.py wave PATH BITS CHANNELS RATE FRAMES   samples counting up, by Python's wave
  kyAudioWave.py tone PATH RATE SECONDS F1 F2          16-bit stereo, F1 Hz left, F2 Hz right
  kyAudioWave.py bad PATH KIND                         headers built with struct: empty,
                                                       fmt18, list, float
  kyAudioWave.py goertzel PATH F1 F2                   prints the power of F1 and F2 in each
                                                       channel of a 16-bit stereo file
Several commands may be given at once, separated by "+".
"""
import math
import struct
import sys
import wave


def write_wave(path, bits, channels, rate, frames):
    width = bits // 8
    data = bytes((i * 7 + i // 251) & 0xFF for i in range(frames * channels * width))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def write_tone(path, rate, seconds, f1, f2):
    frames = int(rate * seconds)
    out = bytearray()
    for i in range(frames):
        t = i / rate
        out += struct.pack("<hh", int(12000 * math.sin(2 * math.pi * f1 * t)),
                           int(12000 * math.sin(2 * math.pi * f2 * t)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(out))


def write_bad(path, kind):
    samples = bytes(range(64))
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    if kind == "empty":
        body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 0)
    elif kind == "fmt18":
        body = b"WAVE" + b"fmt " + struct.pack("<I", 18) + fmt + b"\0\0" + b"data" + \
            struct.pack("<I", len(samples)) + samples
    elif kind == "list":
        info = b"INFOISFT" + struct.pack("<I", 4) + b"test"
        body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"LIST" + struct.pack("<I", len(info)) + \
            info + b"data" + struct.pack("<I", len(samples)) + samples
    elif kind == "float":
        fmt = struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)
        body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    else:
        raise SystemExit("unknown kind " + kind)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def goertzel(samples, rate, frequency):
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def measure(path, f1, f2):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("not a WAVE file")
    offset, rate, channels, bits, samples = 12, 0, 0, 0, b""
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        offset += 8 + size + (size & 1)
    if channels != 2 or bits != 16:
        raise SystemExit("expected 16-bit stereo, got %d channels of %d bits" % (channels, bits))
    values = struct.unpack("<%dh" % (len(samples) // 2), samples[:len(samples) // 4 * 4])
    left, right = values[0::2], values[1::2]
    for name, channel in (("left", left), ("right", right)):
        print("%s %g %g" % (name, goertzel(channel, rate, f1), goertzel(channel, rate, f2)))


def run(argv):
    mode = argv[0]
    if mode == "wave":
        write_wave(argv[1], int(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]))
    elif mode == "tone":
        write_tone(argv[1], int(argv[2]), float(argv[3]), float(argv[4]), float(argv[5]))
    elif mode == "bad":
        write_bad(argv[1], argv[2])
    elif mode == "goertzel":
        measure(argv[1], float(argv[2]), float(argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    command = []
    for word in sys.argv[1:] + ["+"]:
        if word == "+":
            if command:
                run(command)
            command = []
        else:
            command.append(word)
