#!/usr/bin/env python3
"""An independent writer of the particle records of object streams.

Written from the record tables with struct alone, little-endian fields in
big-endian object chunks:
  system: object part (no user data), maximum count u32, the space chunk;
  smoke:  system, from version 6 fuzzy depth f32, from 11 wind and gravity;
  emitter: node part, running u8, count u32, system chunks, from version 11
           the particle type i32, from 12 the colour (3 f32);
  point emitter: emitter, position (3 f32), rate f32, energy f32;
  space:  node part, count u32, system chunks.

  make <version>   sample records, one "name hex" line each
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'geometry'))
from kyGeometryRecordOracle import chunk, node_part  # noqa: E402  the object chunk and node part

NULL = struct.pack('>I', 0)


def back(ident):
    return struct.pack('>III', 0xFFFFFFFF, 12, ident)


def f32(*values):
    return b''.join(struct.pack('<f', v) for v in values)


def smoke(version, maximum, space_chunk, fuzzy=0.25, wind=(1.0, 0.0, 0.5), gravity=(0.0, 3.0, 0.0)):
    out = struct.pack('<I', 0) + struct.pack('<I', maximum) + space_chunk
    if version >= 6:
        out += f32(fuzzy)
    if version >= 11:
        out += f32(*wind) + f32(*gravity)
    return out


def emitter(version, name, systems, running=1, kind=7, colour=(0.5, 0.25, 1.0)):
    out = node_part(name) + bytes([running]) + struct.pack('<I', len(systems)) + b''.join(systems)
    if version >= 11:
        out += struct.pack('<i', kind)
    if version >= 12:
        out += f32(*colour)
    return out


def point_emitter(version, name, systems):
    return emitter(version, name, systems) + f32(1.0, 2.0, 3.0) + f32(250.0, 4.0)


def samples(version):
    # Identifiers count from 0 in the order the chunks begin.
    system = chunk('kyParticleSystemSmoke', smoke(version, 77, NULL), 1)
    out = {
        # One system fed twice: written once, then as a back reference.
        'emitter': chunk('kyParticlePointEmitter', point_emitter(version, 'emitter', [system, back(1)]), 0),
        'smoke': chunk('kyParticleSystemSmoke', smoke(version, 123, NULL), 0),
        # A space and its system that names the space (a back reference to
        # the enclosing chunk).
        'space': chunk('kyParticleSpace', node_part('space', radius=1.0, flags=0x20) + struct.pack('<I', 1) +
                       chunk('kyParticleSystemSmoke', smoke(version, 5, back(0)), 1), 0),
        # A count far beyond the data: reading stops at its end.
        'cut': chunk('kyParticleSpace', node_part('cut', radius=1.0, flags=0x20) + struct.pack('<I', 0x7FFFFFFF) +
                     chunk('kyParticleSystemSmoke', smoke(version, 9, NULL), 1), 0),
    }
    return out


def main():
    command, version = sys.argv[1], int(sys.argv[2])
    if command != 'make':
        raise SystemExit('usage: make <version>')
    for name, data in samples(version).items():
        print(name, data.hex())


if __name__ == '__main__':
    main()
