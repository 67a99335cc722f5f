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
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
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


# --- Palettes, faces, vertices, meshes and external references ----------------------------

def packed(r, g, b, a=255):
    """A packed colour: alpha, blue, green, red from the high byte down."""
    return (a << 24) | (b << 16) | (g << 8) | r


def color_palette(colors, revision=1610):
    count = 100 if revision < 1420 else (512 if revision == 1420 else 1024)
    values = list(colors) + [0] * (count - len(colors))
    return record(32, b'\0' * 128 + b''.join(struct.pack('>I', c) for c in values[:count]))


def material(index, ambient=(1, 1, 1), diffuse=(1, 1, 1), specular=(0, 0, 0), emissive=(0, 0, 0),
             shininess=0.0, alpha=1.0):
    return record(113, struct.pack('>I', index) + ident('mat', 12) + struct.pack('>I', 0) +
                  struct.pack('>14f', *ambient, *diffuse, *specular, *emissive, shininess, alpha))


def old_material_palette(entries):
    """entries: up to 64 (ambient, diffuse, specular, emissive, shininess, alpha)."""
    body = b''
    for i in range(64):
        amb, dif, spe, emi, shi, alp = entries[i] if i < len(entries) else ((0,) * 3,) * 4 + (0.0, 1.0)
        body += struct.pack('>14f', *amb, *dif, *spe, *emi, shi, alp) + struct.pack('>I', 0) + ident('m', 12)
        body += b'\0' * 112
    return record(66, body)


def texture(name, index, revision=1610):
    size = 80 if revision < 1420 else 200
    return record(64, ident(name, size) + struct.pack('>iii', index, 0, 0))


def mapping(index, kind):
    return record(112, struct.pack('>ii', 0, index) + ident('map', 20) + struct.pack('>ii', kind, 0) +
                  struct.pack('>16f', *([0.0] * 16)))


def face(name='f', draw=0, white=0, color_name=0, template=0, tex=-1, mat=-1, smc=0, fid=0, transparency=0,
         flags=0, light=0, packed_color=0, mapping_index=-1, color_index=0, revision=1610):
    body = ident(name) + struct.pack('>IhBBHHBBh', 0, 0, draw, white, color_name, 0, 0, template, -1)
    body += struct.pack('>hhhhiHBBIB7sII', tex, mat, smc, fid, 0, transparency, 0, 0, flags, light, b'\0' * 7,
                        packed_color, 0)
    if revision >= 1421:
        body += struct.pack('>hhII', mapping_index, 0, color_index, 0)
    if revision >= 1600:
        body += struct.pack('>h', 0)
    return record(5, body)


def vertex(opcode, position, normal=None, uv=None, color_name=0, flags=0, packed_color=0, color_index=0,
           revision=1610):
    body = struct.pack('>HH3d', color_name, flags, *position)
    if opcode in (69, 70):
        body += struct.pack('>3f', *normal)
    if opcode in (70, 71):
        body += struct.pack('>2f', *uv)
    body += struct.pack('>I', packed_color)
    if revision > 1420:
        body += struct.pack('>I', color_index)
    return record(opcode, body)


def vertex_palette(vertices):
    """The palette record, its vertices, and each vertex's byte offset."""
    offsets, at = [], 8
    for v in vertices:
        offsets.append(at)
        at += len(v)
    return record(67, struct.pack('>I', at)) + b''.join(vertices), offsets


def vertex_list(offsets):
    return record(72, b''.join(struct.pack('>I', o) for o in offsets))


def layer_mask(layers):
    mask = 0
    for layer in layers:
        mask |= 0x80000000 >> (layer - 1)
    return mask


def multitexture(layers):
    """layers: {layer number 1 to 7: (texture, mapping)}."""
    body = struct.pack('>I', layer_mask(layers))
    for layer in sorted(layers):
        tex, mapping_index = layers[layer]
        body += struct.pack('>HHhH', tex & 0xFFFF, 0, mapping_index, 0)
    return record(52, body)


def uv_list(layers, uvs):
    """uvs: per vertex, per layer present (in order), (u, v)."""
    body = struct.pack('>I', layer_mask(layers))
    for per_vertex in uvs:
        for u, v in per_vertex:
            body += struct.pack('>2f', u, v)
    return record(53, body)


def mesh(name='m', draw=0, white=0, template=0, tex=-1, mat=-1, transparency=0, flags=0, light=0,
         packed_color=0, mapping_index=-1, color_index=0, revision=1610):
    body = ident(name) + struct.pack('>IIhBBHHBBh', 0, 0, 0, draw, white, 0, 0, 0, template, -1)
    body += struct.pack('>hh8sH2sIB7sIIhhI6s', tex, mat, b'\0' * 8, transparency, b'\0' * 2, flags, light,
                        b'\0' * 7, packed_color, 0, mapping_index, 0, color_index, b'\0' * 6)
    if revision >= 1600:
        body += struct.pack('>h', 0)
    return record(84, body)


POOL_POSITION, POOL_INDEX, POOL_RGBA, POOL_NORMAL = 0x80000000, 0x40000000, 0x20000000, 0x10000000


def pool_layer(layer):
    return 0x08000000 >> layer


def pool_vertices(mask, vertices):
    """vertices: dicts with 'p', 'index', 'rgba', 'n', 'uv' (list per layer)."""
    data = b''
    for v in vertices:
        if mask & POOL_POSITION:
            data += struct.pack('>3d', *v['p'])
        if mask & POOL_INDEX:
            data += struct.pack('>I', v['index'])
        if mask & POOL_RGBA:
            data += struct.pack('>I', v['rgba'])
        if mask & POOL_NORMAL:
            data += struct.pack('>3f', *v['n'])
        for layer in range(8):
            if mask & pool_layer(layer):
                data += struct.pack('>2f', *v['uv'][layer])
    return data


def local_pool(count, mask, data):
    return record(85, struct.pack('>II', count, mask) + data)


def continuation(data):
    return record(23, data)


def primitive(kind, indices, size=2):
    fmt = {1: 'B', 2: 'H', 4: 'I'}.get(size, 'B')
    data = b''.join(struct.pack('>' + fmt, i) for i in indices) if size in (1, 2, 4) else b'\0' * len(indices)
    return record(86, struct.pack('>HHI', kind, size, len(indices)) + data)


def extref(name):
    return record(63, ident(name, 200) + struct.pack('>iIhh', 0, 0, 0, 0))


def sgi_image(width, height, channels, pixel):
    """An uncompressed SGI image; pixel(x, y) gives the channel values."""
    head = struct.pack('>hbbHHHHii4s80sI', 474, 0, 1, 3, width, height, channels, 0, 255, b'\0' * 4,
                       b'flt test', 0)
    head += b'\0' * (512 - len(head))
    data = bytearray()
    for c in range(channels):
        for y in range(height):
            for x in range(width):
                data.append(pixel(x, y)[c])
    return head + bytes(data)


def attr_file(wrap_u=2, wrap_v=2, wrap_both=1, environment=0, file_format=-1):
    values = [8, 8, 0, 0, 0, 0, file_format, 6, 1, wrap_both, wrap_u, wrap_v, 0, 0, 0, environment]
    return struct.pack('>16i', *values)


def write_bytes(name, data):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as out:
        out.write(data)


# A square of four vertices in the file's xy plane, vertex records by kind.
SQUARE = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0), (0.0, 1.0, 0.0)]


def square_palette(opcode=68, uvs=None, flags=0x2000, packed_color=0, revision=1610):
    uvs = uvs or [(0, 0), (1, 0), (1, 1), (0, 1)]
    return vertex_palette([vertex(opcode, p, normal=(0.0, 0.0, 1.0), uv=uvs[i], flags=flags,
                                  packed_color=packed_color, revision=revision) for i, p in enumerate(SQUARE)])


PALETTE = [packed(255, 0, 0), packed(0, 255, 0), packed(0, 0, 255), packed(255, 255, 255), packed(10, 20, 30, 40),
           packed(0, 0, 0, 0)]

# Colour palettes per revision: faces by colour index, no colour flags.
for rev in (1400, 1420, 1570):
    colors = PALETTE + [0] * 1018
    if rev >= 1420:
        colors[511] = packed(1, 2, 3)
    if rev > 1420:
        colors[1023] = packed(4, 5, 6)
    pal, offs = square_palette(revision=rev)
    faces = [(100 * 128, 0), (5 * 128, 0), (1 * 128 + 127, 0), (1 * 128 + 63, 0), (511 * 128 + 127, 0),
             (1023 * 128 + 127, 0), (0, 0x40000000), (0, 0x10000000)]
    recs = [header(rev), color_palette(colors, rev), pal]
    for i, (index, flags) in enumerate(faces):
        name_index = index if rev <= 1420 else 0
        recs += [face('c%d' % i, color_name=name_index & 0xFFFF, color_index=index, flags=flags,
                      packed_color=packed(9, 8, 7, 6), revision=rev), push(), vertex_list(offs), pop()]
    write('colors_%d.flt' % rev, *recs)

# States: shared keys, texture white, face-colour-clear colours, material alpha, subfaces.
pal, offs = square_palette()
write('states.flt', header(1610), color_palette(PALETTE), pal,
      material(0, alpha=1.0), material(1, alpha=0.99), material(2, alpha=0.995),
      face('same1', color_index=128 + 127), push(), vertex_list(offs), pop(),
      face('same2', color_index=128 + 127, white=1), push(), vertex_list(offs), pop(),
      face('clear1', light=1, color_index=127), push(), vertex_list(offs), pop(),
      face('clear2', light=1, color_index=128 + 127), push(), vertex_list(offs), pop(),
      face('opaque', light=2, mat=2, color_index=3 * 128 + 127), push(), vertex_list(offs), pop(),
      face('opaque2', light=2, mat=2, color_index=3 * 128 + 127, draw=1), push(), vertex_list(offs), pop(),
      face('alpha99', light=2, mat=1, color_index=3 * 128 + 127), push(), vertex_list(offs), pop(),
      face('transp', light=2, mat=0, color_index=3 * 128 + 127, transparency=32768), push(), vertex_list(offs),
      pop(),
      face('unlitmat', light=0, mat=0, color_index=3 * 128 + 127), push(), vertex_list(offs), pop(),
      face('undefmat', light=2, mat=7, color_index=3 * 128 + 127), push(), vertex_list(offs), pop(),
      face('outer', color_index=3 * 128 + 127), push(), vertex_list(offs),
      record(19, b''), face('sub1'), push(), vertex_list(offs), pop(),
      record(19, b''), face('sub2'), push(), vertex_list(offs), pop(), record(20, b''), record(20, b''),
      pop(),
      face('twoside', draw=1), push(), vertex_list(offs), pop())

# Old material palette at an old revision.
pal, offs = square_palette(revision=1500)
write('old_materials.flt', header(1500), old_material_palette([((0.5, 0.5, 0.5), (0.25, 0.5, 0.75), (1, 1, 1),
                                                                 (0, 0, 0), 20.0, 1.0)] * 2), pal,
      face('m1', light=2, mat=1, flags=0x40000000, revision=1500), push(), vertex_list(offs), pop())

# Palette indices out of range are refused.
write('index_range.flt', header(1610), material(70000), texture('x.rgb', 70000), texture('y.rgb', -2),
      mapping(-1, 6), mapping(1 << 20, 6), group('after'))

# Face records: light modes with coloured vertices, draw types, templates, DFAD values.
VERTEX_COLORS = [packed(255, 0, 0, 128), packed(0, 255, 0, 128), packed(0, 0, 255, 128), packed(255, 255, 255, 128)]
colored = [vertex(68, p, flags=0x1000, packed_color=VERTEX_COLORS[i]) for i, p in enumerate(SQUARE)]
cpal, coffs = vertex_palette(colored)
write('faces.flt', header(1610), cpal,
      face('mode0', light=0, transparency=16384, packed_color=packed(0, 255, 0), flags=0x10000000), push(),
      vertex_list(coffs), pop(),
      face('mode1', light=1, transparency=16384, packed_color=packed(0, 255, 0), flags=0x10000000), push(),
      vertex_list(coffs), pop(),
      face('loop', draw=2), push(), vertex_list(coffs), pop(),
      face('strip', draw=3), push(), vertex_list(coffs), pop(),
      face('hidden', draw=2, flags=0x04000000), push(), vertex_list(coffs), pop(),
      face('point', template=4, smc=12, fid=-3), push(), vertex_list(coffs[:3]), pop(),
      face('axis', template=2), push(), vertex_list(coffs[:3]), pop(),
      face('shared', light=1), push(), vertex_list([coffs[0], coffs[1], coffs[2]]), pop(),
      face('shared2', light=1), push(), vertex_list([coffs[2], coffs[3], coffs[0]]), pop(),
      face('badoff', light=1), push(), vertex_list([coffs[0], coffs[1] + 2, coffs[2], 100000, coffs[3]]), pop())

# Normals: a lit face with a material only; an unlit one; vertices with normals.
pal, offs = square_palette()
npal, noffs = square_palette(opcode=69)
write('normals.flt', header(1610), material(0), pal,
      face('litmat', light=2, mat=0), push(), vertex_list(offs), pop(),
      face('unlit', light=0), push(), vertex_list(offs), pop(),
      face('litnomat', light=2), push(), vertex_list(offs), pop(),
      npal, face('given', light=2, mat=0), push(), vertex_list(noffs), pop())

# Texture layers: a UV list of layers 1 and 3; a multitexture record; one after a mesh.
pal, offs = square_palette(opcode=71)
write('layers.flt', header(1610), texture('tex_a.rgb', 0), texture('tex_b.rgb', 1), mapping(0, 6), mapping(1, 6),
      pal,
      face('uv', tex=0, mapping_index=0), multitexture({1: (1, -1), 3: (0, 1)}), push(), vertex_list(offs),
      uv_list([1, 3], [[(i, 0.5), (0.25, i)] for i in range(4)]), pop(),
      mesh('mesh'), multitexture({1: (1, -1)}), push(),
      local_pool(3, POOL_POSITION, pool_vertices(POOL_POSITION, [{'p': p} for p in SQUARE[:3]])),
      primitive(4, [0, 1, 2]), pop(),
      group('g'), push(), face('nopush'), multitexture({1: (1, 1)}), vertex_list(offs), pop())

# Textures with and without ".attr" files.
checker = sgi_image(4, 4, 3, lambda x, y: (255 * ((x + y) & 1), 128, 0))
opaque_rgba = sgi_image(4, 4, 4, lambda x, y: (200, 100, 50, 255))
write_bytes('textures/plain.rgb', checker)
write_bytes('textures/mirror.rgb', checker)
write_bytes('textures/mirror.rgb.attr', attr_file(wrap_u=4, wrap_v=3, wrap_both=4, environment=3))
write_bytes('textures/fixed.rgb', checker)
write_bytes('textures/fixed.rgb.attr', attr_file(wrap_u=0, wrap_v=1, environment=2) + b'\0' * 100)
write_bytes('textures/both.rgb', checker)
write_bytes('textures/both.rgb.attr', attr_file(wrap_u=3, wrap_v=3, wrap_both=0, environment=1))
write_bytes('textures/opaque.rgb', opaque_rgba)
write_bytes('textures/short.rgb', checker)
write_bytes('textures/short.rgb.attr', b'\0' * 40)
write_bytes('textures/Mixed.RGB', checker)
uv_spread = [(0.0, -0.5), (1.0, -0.5), (1.0, 0.5), (0.0, 0.5)]
tpal, toffs = square_palette(opcode=71, uvs=uv_spread)
inside = [vertex(71, p, uv=(0.5, 0.5), flags=0x2000) for p in SQUARE]
spread = [vertex(71, p, uv=uv_spread[i], flags=0x2000) for i, p in enumerate(SQUARE)]
bothpal, bothoffs = vertex_palette(inside + spread)
write('textures/textured.flt', header(1610), texture('plain.rgb', 0), texture('mirror.rgb', 1),
      texture('fixed.rgb', 2), texture('both.rgb', 3), texture('sub\\dir\\mixed.rgb', 4), texture('none.rgb', 5),
      texture('../plain.rgb', 6), texture('mem:4096,64.rgb', 7), tpal,
      face('auto', tex=0), push(), vertex_list(toffs), pop(),
      face('auto2', tex=0, light=1), push(), vertex_list(toffs), pop(),
      face('mirror', tex=1), push(), vertex_list(toffs), pop(),
      face('fixed', tex=2), push(), vertex_list(toffs), pop(),
      face('both', tex=3), push(), vertex_list(toffs), pop(),
      face('mixed', tex=4), push(), vertex_list(toffs), pop(),
      face('none', tex=5), push(), vertex_list(toffs), pop(),
      face('up', tex=6), push(), vertex_list(toffs), pop(),
      face('mem', tex=7), push(), vertex_list(toffs), pop(),
      face('nopal', tex=9), push(), vertex_list(toffs), pop())
write('textures/inside_first.flt', header(1610), texture('plain.rgb', 0), bothpal,
      face('inside', tex=0), push(), vertex_list(bothoffs[:4]), pop(),
      face('outside', tex=0), push(), vertex_list(bothoffs[4:]), pop())
write('textures/opaque_rgba.flt', header(1610), texture('opaque.rgb', 0), tpal,
      face('o', tex=0), push(), vertex_list(toffs), pop())
write('textures/short_attr.flt', header(1610), texture('short.rgb', 0), tpal,
      face('s', tex=0), push(), vertex_list(toffs), pop())

# Meshes: one pool, three primitives; continuations; both colour bits; index sizes.
square_pool = [{'p': p, 'index': 2 * 128 + 127, 'rgba': packed(0, 255, 0, 255), 'n': (0.0, 0.0, 1.0),
                'uv': [(p[0], p[1])] * 8} for p in SQUARE]
mask = POOL_POSITION | POOL_INDEX | POOL_RGBA | POOL_NORMAL | pool_layer(0) | pool_layer(2)
data = pool_vertices(mask, square_pool)
write('meshes.flt', header(1610), color_palette(PALETTE),
      mesh('mesh1', light=1, color_index=128 + 127), push(), local_pool(4, mask, data),
      primitive(1, [0, 1, 3, 2]), primitive(2, [0, 1, 2, 3], size=1), primitive(4, [0, 1, 2], size=4), pop(),
      mesh('cont', light=1), push(), local_pool(4, mask, data[:50]), continuation(data[50:100]),
      continuation(data[100:]), primitive(3, [0, 1, 3, 2]), pop(),
      mesh('facecol', light=0, flags=0x10000000, packed_color=packed(1, 2, 3)), push(),
      local_pool(4, mask, data), primitive(4, [0, 1, 2]), pop(),
      mesh('badsize', light=1), push(), local_pool(4, mask, data), primitive(4, [0, 1, 2], size=3), pop(),
      mesh('bill', template=4), push(), local_pool(4, mask, data), primitive(4, [0, 1, 2]), pop())
write('mesh_short_pool.flt', header(1610), mesh('m'), push(), local_pool(1000000, mask, data),
      primitive(4, [0, 1, 2]), pop())
write('mesh_bad_index.flt', header(1610), mesh('m'), push(), local_pool(4, mask, data), primitive(4, [0, 1, 9]),
      pop())

# External references.
pal, offs = square_palette()
write('refs/leaf.flt', header(1610), group('leafg'), push(), pal, face('leafface'), push(), vertex_list(offs), pop(),
      pop())
write('refs/mid.flt', header(1610), group('midg'), push(), extref('leaf.flt'), pop())
write('refs/twice.flt', header(1610), extref('leaf.flt'), extref('leaf.flt'), extref('mid.flt'))
write('refs/dirpart.flt', header(1610), extref('some/other/dir/leaf.flt'), extref('C:\\models\\leaf.flt'))
write('refs/missing.flt', header(1610), extref('nowhere.flt'), group('after'))
write('refs/self.flt', header(1610), group('s'), extref('self.flt'), group('after'))
write('refs/cycle_a.flt', header(1610), group('a'), push(), extref('cycle_b.flt'), pop())
write('refs/cycle_b.flt', header(1610), group('b'), push(), extref('cycle_a.flt'), pop())
write('refs/paged.flt', header(1610), extref('leaf.flt'), extref('/abs/where/x.flt'), extref('leaf.flt'),
      extref('../up.flt'))
write('refs/mem.flt', header(1610), extref('mem:4096,64.flt'), group('after'))
write('refs/up.flt', header(1610), extref('../colors_1570.flt'), group('after'))

# Files for OpenSceneGraph's reader as an oracle (fltOsgScenes.py reads them
# back): the content under a group after the header, as real files have it.
# oracle.txt lists them.
oracle = []


def write_oracle(name, revision, palettes, *content):
    write(name, header(revision, units=0), *palettes, push(), group('top'), push(), *content, pop(), pop())
    oracle.append(name)


pal, offs = square_palette(opcode=71)
write_oracle('oracle/mesh.flt', 1610, [color_palette(PALETTE), pal],
             mesh('mesh1', light=1, color_index=128 + 127), push(), local_pool(4, mask, data[:50]),
             continuation(data[50:100]), continuation(data[100:]), primitive(1, [0, 1, 3, 2]),
             primitive(2, [0, 1, 2, 3], size=1), primitive(4, [0, 1, 2], size=4), pop(),
             face('f1'), push(), vertex_list(offs), pop())
for rev in (1400, 1500, 1570, 1610):
    pal, offs = square_palette(opcode=71, revision=rev)
    grey = ((0.5, 0.5, 0.5),) * 4 + (1.0, 1.0)
    write_oracle('oracle/rev%d.flt' % rev, rev, [color_palette(PALETTE, rev), old_material_palette([grey]), pal],
                 face('f1', revision=rev, mat=0, light=2), push(), vertex_list(offs), pop(),
                 face('f2', revision=rev, draw=1, color_name=128 + 127, color_index=128 + 127), push(),
                 vertex_list(offs[:3]), pop())
write_oracle('textures/oracle_tex.flt', 1610, [color_palette(PALETTE), texture('plain.rgb', 0), texture('Mixed.RGB', 1), tpal],
             face('t0', tex=0), push(), vertex_list(toffs), pop(),
             face('t1', tex=1), push(), vertex_list(toffs), pop(),
             face('t2', tex=0, light=1), push(), vertex_list(toffs[:3]), pop())
with open(os.path.join(OUT, 'oracle.txt'), 'w') as out:
    out.write('\n'.join(oracle) + '\n')
