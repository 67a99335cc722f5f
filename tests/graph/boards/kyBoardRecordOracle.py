#!/usr/bin/env python3
"""An independent writer of the crossboard record, from its layout table with
struct alone. It prints the part after the node record (which the C++ test
takes from the node class itself) as hexadecimal on the first line, and on
the second the byte offsets where each field ends, separated by spaces.

  <version> <json>

The json object holds: positions [[x,y,z]...], records [[size,h,p,r]...],
useColors, colors [[r,g,b,a]...], planeOffsets, hatchOffsets, hatchSize,
hatchSizeVariance, hatchDirection, baseColor, fades [near, nearFade, far,
farFade], sizeRange [min, max], maxHalfDist, extra [floats].
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kyBase', 'data'))
from kyObjectFrame import base128 as varuint  # noqa: E402  the kyVarUInt64 encoding


def floats(values):
    return struct.pack('<%df' % len(values), *values)


def array(rows):
    data = varuint(len(rows))
    for row in rows:
        data += floats(row if isinstance(row, list) else [row])
    return data


def crossboard(version, f):
    fields = [
        array(f['positions']),
        array(f['records']),
        struct.pack('<B', f['useColors']),
        array(f['colors']),
        floats(f['planeOffsets']),
        floats(f['hatchOffsets']),
        floats([f['hatchSize']]),
        floats([f['hatchSizeVariance']]),
        floats(f['hatchDirection']),
        floats(f['baseColor']),
        floats(f['fades']),
        floats(f['sizeRange']),
        floats([f['maxHalfDist']]),
    ]
    if version >= 8:
        fields.append(array(f['extra']))
    return fields


def main():
    version = int(sys.argv[1])
    fields = crossboard(version, json.loads(sys.argv[2]))
    ends = []
    total = 0
    for field in fields:
        total += len(field)
        ends.append(total)
    print(b''.join(fields).hex())
    print(' '.join(str(e) for e in ends))


if __name__ == '__main__':
    main()
