#!/usr/bin/env python3
"""An independent reader and writer of the geometry record of object streams.

Written from the record's table with struct alone: it makes sample records
(`make <version>`, one "name hex" line each) for the C++ reader to take, and
reads a stream holding one geometry chunk (`parse <version>`, hex on stdin),
printing its fields one "key value" line each. Floats are printed as their
bit patterns (8 hex digits), so that both sides compare exactly.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kyBase', 'data'))
from kyObjectFrame import base128 as varuint, type_key  # noqa: E402  the object stream's hash and counts

M = 0xFFFFFFFF


def f32(*values):
    return b''.join(struct.pack('<f', v) for v in values)


def array(elements, pack):
    return varuint(len(elements)) + b''.join(pack(e) for e in elements)


def chunk(name, data, ident):
    return struct.pack('>III', type_key(name), len(data) + 12, ident) + data


def node_part(name, center=(0.0, 0.0, 0.0), radius=0.0, flags=0x28, cull=0, intersect=0xFFFFFFFF):
    out = struct.pack('<I', 0)  # no user data
    out += f32(*center) + f32(0.0, radius) + struct.pack('<i', 0) + bytes([flags])
    out += name.encode() + b'\0'
    out += struct.pack('<IIII', cull, intersect, M, M)
    out += struct.pack('>I', 0)  # no state: the null chunk
    return out


def geometry(version, node, point=1.0, line=1.0, prim=0, nbind=0, cbind=0, dlist=0, texbind=(0,), lengths=(),
             coords=(), colors=(), normals=(), indices=(), weights=(), units=((),), edges=(), holder=(0, 0, 0),
             lists=(), tail=(0, 0)):
    out = node + f32(point, line)
    out += bytes([prim & 0xFF, nbind & 0xFF, cbind & 0xFF, dlist, len(texbind)]) + bytes(texbind)
    out += array(lengths, lambda v: struct.pack('<I', v))
    out += array(coords, lambda v: f32(*v))
    out += array(colors, lambda v: f32(*v))
    out += array(normals, lambda v: f32(*v))
    out += array(indices, lambda v: struct.pack('<I', v))
    out += varuint(len(weights))
    for weight in weights:
        out += varuint(len(weight)) + b''.join(f32(w) + struct.pack('<I', i) for w, i in weight)
    out += bytes([len(units)])
    for unit in units:
        out += array(unit, lambda v: f32(*v))
    out += varuint(len(edges)) + bytes(edges)
    out += bytes(holder) + struct.pack('<I', len(lists))
    for ident, (name, data) in enumerate(lists, start=1):
        out += chunk(name, data, ident)
    if version >= 5:
        out += bytes([tail[0], tail[1], 1])
    return chunk('kyGeometry', out, 0)


def samples(version):
    vec3_list = struct.pack('<I', 0) + array([(1.0, 2.0, 3.0), (4.0, 5.0, 6.0)], lambda v: f32(*v))
    return {
        'plain': geometry(version, node_part('plain')),
        'full': geometry(
            version, node_part('full', (1.0, 2.0, 3.0), 4.0, 0x20, 0x11, 0x22), point=2.5, line=3.0, prim=6,
            nbind=3, cbind=1, dlist=1, texbind=(3, 0), lengths=(3,),
            coords=[(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)], colors=[(1.0, 0.0, 0.0, 1.0)],
            normals=[(0.0, 0.0, 1.0)] * 3, indices=(0, 1, 2),
            weights=[[(0.5, 1)], [(0.25, 1), (0.75, 2)], []],
            units=([(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)], []), edges=(1, 0, 1), holder=(0, 0, 1),
            lists=[('kyVertexAttributeList_<kyVec3>', vec3_list)], tail=(1, 0)),
        # Fields holding 20, 5 and 7 read back as -12, -3 and -1, which the
        # record stores as two's-complement bytes.
        'negative': geometry(version, node_part('neg'), prim=-12, nbind=-3, cbind=-1),
    }


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError('record ends at %d, %d bytes wanted' % (self.at, n))
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u8(self):
        return self.take(1)[0]

    def s8(self):
        return struct.unpack('<b', self.take(1))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def be32(self):
        return struct.unpack('>I', self.take(4))[0]

    def bits(self):
        return '%08x' % self.u32()

    def varuint(self):
        value = shift = 0
        while True:
            b = self.u8()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def floats(self, count):
        return ','.join(self.bits() for _ in range(count))

    def array(self, components):
        return ';'.join(self.floats(components) for _ in range(self.varuint()))

    def text(self):
        end = self.data.index(b'\0', self.at)
        value = self.data[self.at:end].decode()
        self.at = end + 1
        return value


def parse(version, data):
    r = Reader(data)
    out = []
    key, size, ident = r.be32(), r.be32(), r.be32()
    out.append(('key', '%08x' % key))
    out.append(('size', size - 12 == len(data) - 12 and 'whole' or 'short'))
    assert r.u32() == 0, 'user data is not expected here'
    out.append(('boundary', r.floats(5) + ';%d;%02x' % (r.u32(), r.u8())))
    out.append(('name', r.text()))
    out.append(('masks', '%08x;%08x;%08x;%08x' % (r.u32(), r.u32(), r.u32(), r.u32())))
    out.append(('state', '%08x' % r.be32()))
    out.append(('sizes', r.floats(2)))
    out.append(('types', '%d;%d;%d' % (r.s8(), r.s8(), r.s8())))
    out.append(('displaylist', str(r.u8())))
    out.append(('texbind', ','.join(str(r.u8()) for _ in range(r.u8()))))
    out.append(('primlengths', ','.join(str(r.u32()) for _ in range(r.varuint()))))
    out.append(('coordinates', r.array(3)))
    out.append(('colors', r.array(4)))
    out.append(('normals', r.array(3)))
    out.append(('indices', ','.join(str(r.u32()) for _ in range(r.varuint()))))
    weights = []
    for _ in range(r.varuint()):
        weights.append('/'.join('%s:%d' % (r.bits(), r.u32()) for _ in range(r.varuint())))
    out.append(('weights', ';'.join(weights)))
    units = r.u8()
    out.append(('units', str(units)))
    for unit in range(units):
        out.append(('unit%d' % unit, r.array(2)))
    out.append(('edges', ','.join(str(r.u8()) for _ in range(r.varuint()))))
    out.append(('holder', '%d,%d,%d' % (r.u8(), r.u8(), r.u8())))
    lists = r.u32()
    out.append(('lists', str(lists)))
    for index in range(lists):
        key, size, ident = r.be32(), r.be32(), r.be32()
        if key == M:
            out.append(('list%d' % index, 'back %d' % ident))
            continue
        start = r.at
        assert r.u32() == 0, 'user data is not expected here'
        if key == type_key('kyVertexAttributeList_<kyVec3>'):
            values = r.array(3)
        elif key == type_key('kyVertexAttributeList<kyFloat>'):
            values = r.array(1)
        else:
            raise ValueError('list type %08x is not read here' % key)
        assert r.at - start == size - 12, 'list chunk size'
        out.append(('list%d' % index, '%08x %s' % (key, values)))
    if version >= 5:
        out.append(('tail', '%d,%d,%d' % (r.u8(), r.u8(), r.u8())))
    out.append(('rest', str(len(data) - r.at)))
    return out


def main():
    command, version = sys.argv[1], int(sys.argv[2])
    if command == 'make':
        for name, data in samples(version).items():
            print(name, data.hex())
    elif command == 'parse':
        data = bytes.fromhex(sys.stdin.read().strip())
        for key, value in parse(version, data):
            print(key, value if value != '' else '-')
    else:
        raise SystemExit('unknown command ' + command)


if __name__ == '__main__':
    main()
