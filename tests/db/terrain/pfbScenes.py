#!/usr/bin/env python3
"""Writes Performer binary scenes for the pfb reader's tests, from the
format's tables: the file header, typed tables with their byte lengths, list
records, geometry sets, materials, geometry states and node records.

Every scene is written in both byte orders (NAME_be.pfb, NAME_le.pfb) and its
meshes once more as a Wavefront OBJ (NAME.obj) in the file's own frame, with
node translations applied, so that an independent OBJ reader can be compared
with the pfb reader. list.txt names the scenes.

Usage: pfbScenes.py OUTPUT_DIRECTORY
"""
import math
import os
import struct
import sys

VERSION = 26


class Tables:
    """The records of one scene, by table, in file order."""

    def __init__(self):
        self.lengths, self.vertices, self.normals, self.colors, self.indices = [], [], [], [], []
        self.materials, self.states, self.geosets, self.nodes = [], [], [], []
        self.obj = []  # (translation, faces as lists of points)

    def add(self, table, item):
        table.append(item)
        return len(table) - 1


def pack(order, fmt, *values):
    return struct.pack(order + fmt, *values)


def geoset_bytes(order, g):
    words = [g['type'], 0, g.get('lengths', -1)]
    for key in ('coords', 'colors', 'normals', 'texcoords'):
        bind, lst, idx = g.get(key, (0, -1, -1))
        words += [bind, lst, idx]
    words += [0, 0, 0, g.get('state', -1), -1]
    out = pack(order, '%di' % len(words), *words)
    out += pack(order, 'ff', 0.0, 0.0)
    out += pack(order, '4i', 0, 0, 0, 0)
    out += pack(order, '6f', 0, 0, 0, 0, 0, 0)
    out += pack(order, 'i', 0)
    out += b'\0' * (24 + 4 + 36 + 4)  # the fields of versions 5, 8, 19 and 26
    return out


def node_bytes(order, node):
    kind, fields, name = node
    out = pack(order, 'iI', len(fields) + 1, kind)
    for f in fields:
        out += pack(order, 'f' if isinstance(f, float) else 'i', f)
    if name is None:
        out += pack(order, 'i', -1)
    else:
        text = name.encode()
        out += pack(order, 'i', len(text)) + text
    return out


def table(order, kind, records):
    body = b''.join(records)
    return pack(order, 'Iii', kind, len(records), len(body)) + body


def list_record(order, fmt, values, width):
    n = len(values) // width
    return pack(order, 'iii', n, 0, 0) + pack(order, '%d%s' % (len(values), fmt), *values)


def file_bytes(t, order):
    out = pack(order, 'IIII', 0xDB0ACE00, VERSION, 0, 16)
    mat = pack(order, 'iff', 0, 1.0, 10.0) + pack(order, '12f', *([0.2] * 3 + [0.8] * 3 + [0.0] * 3 + [0.0] * 3))
    mat += pack(order, 'iii', 0, 0, 0)
    out += table(order, 0, [mat for _ in t.materials])
    out += table(order, 3, [pack(order, 'iiiiiI', 5, 15, 0, 8, 2, 0) for _ in t.states])
    out += table(order, 4, [list_record(order, 'I', l, 1) for l in t.lengths])
    out += table(order, 5, [list_record(order, 'f', [c for p in v for c in p], 3) for v in t.vertices])
    out += table(order, 7, [list_record(order, 'f', [c for p in v for c in p], 3) for v in t.normals])
    out += table(order, 6, [list_record(order, 'f', [c for p in v for c in p], 4) for v in t.colors])
    out += table(order, 9, [pack(order, 'iii', len(i), 0, 0) + pack(order, '%dH' % len(i), *i) for i in t.indices])
    out += table(order, 11, [pack(order, 'ii', 1, 2)])  # user data: skipped
    out += table(order, 10, [geoset_bytes(order, g) for g in t.geosets])
    out += table(order, 12, [node_bytes(order, n) for n in t.nodes])
    return out


def faces_of(kind, points, lengths):
    """The polygons of a primitive set, as the OBJ file holds them."""
    faces = []
    if kind == 2:
        return [points[k:k + 3] for k in range(0, len(points) - 2, 3)]
    if kind == 7:
        return [points[k:k + 4] for k in range(0, len(points) - 3, 4)]
    start = 0
    for n in lengths or [len(points)]:
        p = points[start:start + n]
        if kind in (1, 8):
            for k in range(2, n):
                a, b, c = (p[k - 2], p[k - 1], p[k]) if k % 2 == 0 else (p[k - 1], p[k - 2], p[k])
                faces.append([a, b, c])
        elif kind in (10, 11):
            for k in range(2, n):
                faces.append([p[0], p[k - 1], p[k]])
        elif kind == 9:
            faces.append(p)
        start += n
    return faces


def build_scene(t, meshes, translated):
    """A root group over a geode of the untranslated meshes and a DCS
    (translation `translated`) over a geode of the same meshes again."""
    state = t.add(t.states, 0)
    t.add(t.materials, 0)
    geosets = []
    for kind, points, lengths, indexed in meshes:
        g = {'type': kind, 'state': state}
        if indexed:
            unique = []
            for p in points:
                if p not in unique:
                    unique.append(p)
            v = t.add(t.vertices, unique)
            i = t.add(t.indices, [unique.index(p) for p in points])
            g['coords'] = (1, v, i)
        else:
            g['coords'] = (1, t.add(t.vertices, points), -1)
        if lengths:
            g['lengths'] = t.add(t.lengths, lengths)
        normals = [(0.0, 0.0, 1.0)] * len(points)
        g['normals'] = (1, t.add(t.normals, normals), -1)
        geosets.append(t.add(t.geosets, g))
        for offset in ((0.0, 0.0, 0.0), translated):
            t.obj.append(offset_faces(faces_of(kind, points, lengths), offset))
    # Nodes: 0 root group, 1 geode, 2 DCS, 3 geode (again the same sets).
    t.nodes.append((5, [2, 1, 2], 'pfbScene'))
    t.nodes.append((2, [len(geosets)] + geosets, None))
    matrix = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0] + list(translated) + [1.0]
    t.nodes.append((7, [0] + matrix + [1, 3], 'moved'))
    t.nodes.append((2, [len(geosets)] + geosets, 'copy'))


def offset_faces(faces, offset):
    return [[(p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]) for p in f] for f in faces]


def grid(nx, ny, z=0.0, scale=1.0):
    return [(x * scale, y * scale, z + 0.1 * x * y) for y in range(ny) for x in range(nx)]


def scenes():
    out = {}
    # Triangles, strips, fans, a polygon and quads, some through index lists.
    g = grid(4, 3)
    tris = [g[0], g[1], g[4], g[1], g[5], g[4], g[5], g[6], g[9], g[2], g[3], g[6]]
    strip = [g[0], g[4], g[1], g[5], g[2], g[6], g[3], g[7]] + [g[4], g[8], g[5], g[9], g[6], g[10]]
    fan = [(0.0, 0.0, 2.0)] + [(math.cos(a / 5.0), math.sin(a / 5.0), 2.0) for a in range(8)]
    poly = [(math.cos(a * 2 * math.pi / 7) + 5, math.sin(a * 2 * math.pi / 7), -1.0) for a in range(7)]
    quads = [(0, 0, 5.0), (1, 0, 5.0), (1, 1, 5.0), (0, 1, 5.0), (2, 0, 5.5), (3, 0, 5.5), (3, 1, 5.5), (2, 1, 5.5)]
    out['mixed'] = [(2, tris, None, False), (1, strip, [8, 6], True), (10, fan, [9], False), (9, poly, [7], False),
                    (7, quads, None, True)]
    # A larger terrain patch of strips, one strip per row.
    n = 24
    rows = []
    terrain = []
    for y in range(n - 1):
        row = []
        for x in range(n):
            row += [(float(x), float(y), math.sin(x * 0.3) * math.cos(y * 0.2)),
                    (float(x), float(y + 1), math.sin(x * 0.3) * math.cos((y + 1) * 0.2))]
        terrain += row
        rows.append(len(row))
    out['terrain'] = [(1, terrain, rows, True)]
    return out


def obj_text(t):
    lines, count = [], 0
    for faces in t.obj:
        for f in faces:
            for p in f:
                lines.append('v %.6f %.6f %.6f' % p)
            lines.append('f ' + ' '.join(str(count + k + 1) for k in range(len(f))))
            count += len(f)
    return '\n'.join(lines) + '\n'


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    names = []
    for name, meshes in scenes().items():
        t = Tables()
        build_scene(t, meshes, (10.0, 20.0, 30.0))
        for order, suffix in (('>', 'be'), ('<', 'le')):
            with open(os.path.join(folder, '%s_%s.pfb' % (name, suffix)), 'wb') as f:
                f.write(file_bytes(t, order))
        with open(os.path.join(folder, name + '.obj'), 'w') as f:
            f.write(obj_text(t))
        names.append(name)
    with open(os.path.join(folder, 'list.txt'), 'w') as f:
        f.write('\n'.join(names) + '\n')


if __name__ == '__main__':
    main()
