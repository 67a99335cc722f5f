#!/usr/bin/env python3
"""Writes the OpenFlight record test files into the folder given.

Every record is built field by field with struct, big-endian, at the
documented offsets. Beside some files a .latpos file holds the three
corner values the reader must store (SW, NE, origin), each as
struct.pack('>ddd', latitude, longitude, 0).
"""
import os
import struct
import sys

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def record(opcode, payload):
    return struct.pack('>HH', opcode, len(payload) + 4) + payload


def ident(text, size=8):
    data = text.encode('ascii')[:size]
    return data + b'\0' * (size - len(data))


# Header sizes read per revision.
def header_size(revision):
    if revision <= 1300:
        return 96
    if revision < 1510:
        return 184
    if revision < 1540:
        return 260
    return 276


def f32(value):
    return struct.unpack('>f', struct.pack('>f', value))[0]


def int_degrees(raw):
    # The integer corner: single float times 2^-30 (exact), then times 360.
    return f32(f32(float(raw)) * 2.0 ** -30) * 360.0


INT_CORNERS = [(53687091, -107374182), (178956970, 89478485), (-5, 1073741823)]
DOUBLE_CORNERS = [(47.25, 8.5), (47.75, 9.125), (47.5, 8.75)]


def header(revision, units=1, projection=3, ellipsoid=2, size=None):
    body = bytearray(max(header_size(revision), 276))
    struct.pack_into('>8sI', body, 4, ident('db'), revision)
    struct.pack_into('>B', body, 62, units)
    for i, (lat, lon) in enumerate(INT_CORNERS):
        struct.pack_into('>ii', body, 68 + 8 * i, lat, lon)
    struct.pack_into('>I', body, 92, projection)
    if revision >= 1510:
        for i, (lat, lon) in enumerate(DOUBLE_CORNERS):
            struct.pack_into('>dd', body, 188 + 16 * i, lat, lon)
    if revision >= 1540:
        struct.pack_into('>I', body, 268, ellipsoid)
    return record(1, bytes(body[4:header_size(revision) if size is None else size]))


def latpos(revision):
    corners = DOUBLE_CORNERS if revision >= 1510 else [(int_degrees(a), int_degrees(b)) for a, b in INT_CORNERS]
    return b''.join(struct.pack('>ddd', lat, lon, 0.0) for lat, lon in corners)


def group(name, flags=0):
    return record(2, ident(name) + struct.pack('>hhI', 0, 0, flags) + b'\0' * 24)


def obj(name):
    return record(4, ident(name) + b'\0' * 16)


def push():
    return record(10, b'')


def pop():
    return record(11, b'')


def comment(text):
    return record(31, text.encode('ascii'))


def long_id(text):
    return record(33, text.encode('ascii'))


def lod(name, switch_in, switch_out, centre, transition):
    return record(73, ident(name) + struct.pack('>Idd hhI ddd d', 0, switch_in, switch_out, 0, 0, 0, *centre,
                                                 transition) + b'\0' * 16)


def switch(name, current, words, masks, table=None):
    table = [] if table is None else table
    return record(96, ident(name) + struct.pack('>IIII', 0, current, words, masks) +
                  b''.join(struct.pack('>I', v) for v in table))


def dof(name, origin, xpoint, plane):
    return record(14, ident(name) + struct.pack('>I', 0) + struct.pack('>9d', *origin, *xpoint, *plane) +
                  b'\0' * 300)


def matrix(values):
    return record(49, struct.pack('>16f', *values))


def write(name, *records):
    with open(os.path.join(OUT, name), 'wb') as out:
        out.write(b''.join(records))


# Headers per revision: exact size, one byte short, and the corner bytes.
for rev in (1300, 1500, 1510, 1540, 1610):
    write('header_%d.flt' % rev, header(rev))
    write('short_%d.flt' % rev, header(rev, size=header_size(rev) - 1), group('next'))
    with open(os.path.join(OUT, 'header_%d.latpos' % rev), 'wb') as out:
        out.write(latpos(rev))
write('units2.flt', header(1610, units=2, projection=9, ellipsoid=9))

# Record stream.
write('header_then_group.flt', header(1610), group('late'))
write('unknown.flt', header(1610), record(200, b'\x7f' * 46), record(200, b''), group('after'))
write('length2.flt', header(1610), struct.pack('>HH', 2, 2), group('never'))
write('nesting.flt', header(1610), group('A'), push(), group('B'), push(), group('C'), pop(), group('D'), pop(),
      group('E'))
write('long_id.flt', header(1610), group('short'), long_id('a name longer than eight'), obj('obj1'),
      long_id('x' * 300))
write('lonely_pop.flt', header(1610), group('A'), push(), group('B'), pop(), pop(), group('X'),
      record(20, b''), record(19, b''))
write('skipped_records.flt', header(1610), record(5, b'\xff' * 76), record(67, struct.pack('>I', 8)),
      record(23, b'\x01\x02'), record(64, b'\0' * 212), record(84, b'\0' * 80), group('kept'))

# Comments and chains.
write('shadow.flt', header(1610), group('up'), comment('SHADOW GENERATOR on'), group('low'),
      comment('made by a shadow generator'))
write('child.flt', header(1610), group('childg'))
write('chain_lower.flt', header(1610), group('g1'), push(), comment('chain:  child.flt \r\n'), group('after'),
      pop())
write('chain_missing.flt', header(1610), group('g1'), comment('CHAIN: missing.flt'), group('after'))
write('chain_self.flt', header(1610), group('g1'), push(), comment('CHAIN: chain_self.flt'), group('after'),
      pop())
write('chain_a.flt', header(1610), group('ga'), push(), comment('CHAIN: chain_b.flt'), group('after_a'))
write('chain_b.flt', header(1610), group('gb'), push(), comment('CHAIN: chain_a.flt'), group('after_b'))
write('chain_mem.flt', header(1610), group('g1'), push(), comment('CHAIN: mem:4096,64.flt'), group('after'))
write('chain_up.flt', header(1610), group('g1'), push(), comment('CHAIN: ../child.flt'), group('after'))

# Hierarchy records.
write('groups.flt', header(1610), group('both', 0x60000000), group('forward', 0x40000000),
      group('swing', 0x20000000), group('plain', 0x1), push(), group('c0'), group('c1'), group('c2'), pop())
write('frames.flt', header(1610), group('anim', 0x40000000), push(), group('f0'), group('f1'), group('f2'), pop(),
      group('plain'), push(), group('inner', 0x40000000), push(), group('i0'), pop(), pop())
write('lod.flt', header(1610), lod('lod1', 500.0, 20.0, (1.0, 2.0, 3.0), 5.0))
write('switch1.flt', header(1610), switch('sw1', 2, 1, 3, [0x1, 0x3, 0x5]))
write('switch2.flt', header(1610), switch('sw2', 1, 2, 2, [0x0, 0x0, 0x1, 0x2]))
write('switch_huge.flt', header(1610), switch('swh', 0, 0xFFFFFFFF, 0xFFFFFFFF, [0xAAAAAAAA]),
      switch('swz', 0, 0, 0xFFFFFFFF))
write('dof.flt', header(1610), dof('dof1', (1.0, 2.0, 3.0), (1.0, 2.0, 3.0), (1.0, 5.0, 3.0)),
      dof('dof2', (1.0, 2.0, 3.0), (1.0, 4.0, 3.0), (-2.0, 2.0, 3.0)))
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
write('matrix_group.flt', header(1610), group('before'), group('wrapped'),
      matrix(IDENTITY + [10.0, 20.0, 30.0, 1.0]), group('sibling'), push(), group('child'), pop())
write('matrix_push.flt', header(1610), group('outer'), push(), group('inner'), push(),
      matrix(IDENTITY + [1.0, 2.0, 3.0, 1.0]), group('leaf'), pop(), pop())
write('matrix_root.flt', header(1610), push(), matrix(IDENTITY + [1.0, 2.0, 3.0, 1.0]), group('g'), pop())
write('matrix_twice.flt', header(1610), group('g'), matrix(IDENTITY + [1.0, 0, 0, 1.0]),
      matrix(IDENTITY + [0, 1.0, 0, 1.0]))
