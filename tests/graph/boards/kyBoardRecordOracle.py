#!/usr/bin/env python3
"""An independent writer of the board records (crossboard, cross volume,
faceboard), from their layout tables with struct alone. It prints the part after the node record (which the C++ test
takes from the node class itself) as hexadecimal on the first line, and on
the second the byte offsets where each field ends, separated by spaces.

  <version> <json> [crossboard|crossvolume|faceboard]

The json object holds: positions [[x,y,z]...], records [[size,h,p,r]...],
useColors, colors [[r,g,b,a]...], planeOffsets, hatchOffsets, hatchSize,
hatchSizeVariance, hatchDirection, baseColor, fades [near, nearFade, far,
farFade], sizeRange [min, max], maxHalfDist, extra [floats]; a cross volume
has no planeOffsets and adds level, useWind, windSpeed, windStrength and
texture [floats] (from version 8); a faceboard has no planeOffsets and adds
useWind, windSpeed and windStrength.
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


def volume_or_face(version, f, volume):
    fields = [
        array(f['positions']),
        array(f['records']),
        struct.pack('<B', f['useColors']),
        array(f['colors']),
        floats(f['hatchOffsets']),
        floats([f['hatchSize']]),
        floats([f['hatchSizeVariance']]),
        floats(f['hatchDirection']),
        floats(f['baseColor']),
        floats(f['fades']),
        floats(f['sizeRange']),
        floats([f['maxHalfDist']]),
    ]
    if volume:
        fields.append(struct.pack('<I', f['level']))
    fields += [struct.pack('<B', f['useWind']), floats([f['windSpeed']]), floats([f['windStrength']])]
    if volume and version >= 8:
        fields.append(array(f['texture']))
    return fields


def main():
    version = int(sys.argv[1])
    kind = sys.argv[3] if len(sys.argv) > 3 else 'crossboard'
    f = json.loads(sys.argv[2])
    if kind == 'crossboard':
        fields = crossboard(version, f)
    else:
        fields = volume_or_face(version, f, kind == 'crossvolume')
    ends = []
    total = 0
    for field in fields:
        total += len(field)
        ends.append(total)
    print(b''.join(fields).hex())
    print(' '.join(str(e) for e in ends))


if __name__ == '__main__':
    main()
