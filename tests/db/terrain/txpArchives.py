#!/usr/bin/env python3
"""TerraPage archive writer for the txp reader's tests.

Archive files are little-endian token streams: a 16-bit token number, a 32-bit
content length and the content (push 100 and pop 101 have no length). The
file starts with the magic 9480372 and the header block's length.

Usage: txpArchives.py OUTDIR      writes every test archive, each in a
                                  directory of its own (OUTDIR/<case>/archive.txp)
       txpArchives.py --grid OUTDIR LEVELS [VERSION]
                                  writes one quad-tree archive of LEVELS levels
       txpArchives.py --paging OUTDIR
                                  writes the paging terrain (tiles of three
                                  levels) into OUTDIR
"""

import os
import struct
import subprocess
import sys

MAGIC = 9480372


def u8(v):
    return struct.pack('<B', v)


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def i32(v):
    return struct.pack('<i', v)


def f32(v):
    return struct.pack('<f', v)


def f64(*values):
    return b''.join(struct.pack('<d', v) for v in values)


def tok(number, content=b'', length=None):
    """A framed token; length overrides the content's own length."""
    if number in (100, 101):
        return u16(number)
    return u16(number) + u32(len(content) if length is None else length) + content


def counted(text):
    data = text.encode() if isinstance(text, str) else text
    return u32(len(data)) + data


# --- Header -------------------------------------------------------------------------------

def header(levels, major=2, minor=0, origin=(0.0, 0.0, 0.0), sw=(0.0, 0.0), ne=None, max_node_id=0,
           sub_token=201, level_count=None, extra_sub=b''):
    """levels: list of (tiles x, tiles y, range, tile size x, tile size y)."""
    if ne is None:
        ne = (levels[0][0] * levels[0][3], levels[0][1] * levels[0][4]) if levels else (0.0, 0.0)
    body = i32(major) + i32(minor) + i32(1) + i32(0)
    body += f64(*origin) + f64(*sw) + f64(*ne) + u8(0)
    count = len(levels) if level_count is None else level_count
    body += i32(count)
    if count < 0:
        return tok(200, body)
    records = b''.join(i32(x) + i32(y) + f64(r, sx, sy) for (x, y, r, sx, sy) in levels) + extra_sub
    body += u16(sub_token) + u32(len(records)) + records
    if sub_token == 201:
        body += i32(max_node_id)
    return tok(200, body)


def quad_levels(count, base_tiles=1, size=4000.0, size_y=None, base_range=5000.0):
    """count levels, each twice as fine as the one before."""
    size_y = size if size_y is None else size_y
    return [(base_tiles << h, base_tiles << h, base_range / (1 << h), size / (1 << h), size_y / (1 << h))
            for h in range(count)]


# --- Materials ----------------------------------------------------------------------------

def colours(base=(1.0, 1.0, 1.0), ambient=(0.2, 0.2, 0.2), diffuse=(0.8, 0.8, 0.8), specular=(0.0, 0.0, 0.0),
            emission=(0.0, 0.0, 0.0), shininess=0.0):
    return tok(401, f64(*base, *ambient, *diffuse, *specular, *emission, shininess) + u32(0))


def material(*parts):
    return tok(400, b''.join(parts))


def material_table(tables, per_table, entries):
    return tok(300, i32(tables) + i32(per_table) + b''.join(entries))


def texture_list(entries):
    """407: entries of (texture index, environment tokens)."""
    body = u32(len(entries))
    for index, env in entries:
        body += u32(index) + tok(500, b''.join(env))
    return tok(407, body)


def texture_record(name, storage=0, image_type=0, width=64, height=64, file_no=0, offset=0, mipmap=0, extra=b''):
    return tok(650, counted(name) + u32(0) + u8(storage) + u8(image_type) + u32(width) + u32(height) +
               u32(file_no) + u32(offset) + u32(mipmap) + extra)


def tile_table(grids, mode=0):
    """902: grids is a list of levels, each a list of rows of (file, offset, zmin, zmax)."""
    body = u32(mode)
    if mode != 0:
        return tok(902, body)
    body += u32(len(grids))
    for rows in grids:
        y_count = len(rows)
        x_count = len(rows[0]) if rows else 0
        body += u32(x_count) + u32(y_count)
        for row in rows:
            for (file_no, offset, _, _) in row:
                body += u32(file_no) + u32(offset)
        for row in rows:
            for (_, _, zmin, zmax) in row:
                body += f32(zmin) + f32(zmax)
    return tok(902, body)


def model_entry(kind, name=b'', extra64=True):
    body = i32(kind)
    if kind == 0:
        return tok(700, body + (counted(name) if name else b''))
    body += counted(name)
    if extra64:
        body += struct.pack('<Q', 0)
    body += u32(0)
    return tok(700, body)


def archive(tokens):
    block = b''.join(tokens)
    return u32(MAGIC) + u32(len(block)) + block


def write(out, case, data, side=None):
    folder = os.path.join(out, case)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'archive.txp'), 'wb') as f:
        f.write(data)
    if side is not None:
        with open(os.path.join(folder, 'projInfo.txt'), 'wb') as f:
            f.write(side)


# --- Standard archives --------------------------------------------------------------------

def grid_archive(levels, major=2, minor=0, tile_table_levels=None, max_node_id=0, extra=()):
    """A quad-tree archive; versions from 2.1 list tile_table_levels levels in a tile table
    (tiles of level L in tileFile_L.tpf, one 100-byte slot each)."""
    lods = quad_levels(levels)
    tokens = [header(lods, major, minor, max_node_id=max_node_id)]
    tokens.append(material_table(1, 1, [material(colours())]))
    tokens.append(tok(601, u32(1) + texture_record('grass.rgb')))
    tokens.append(tok(800, u32(0)))
    if tile_table_levels is not None:
        grids = []
        for L in range(tile_table_levels):
            n = lods[L][0]
            grids.append([[(L, (y * n + x) * 100, -10.0 * L, 100.0 + L) for x in range(n)] for y in range(n)])
        tokens.append(tile_table(grids))
    tokens.extend(extra)
    return archive(tokens)


def all_cases(out):
    # Header cases.
    write(out, 'v20', grid_archive(3))
    write(out, 'v21', grid_archive(3, 2, 1, tile_table_levels=1))
    write(out, 'v32', archive([header(quad_levels(1), 2, 12)]))
    write(out, 'bigendian', struct.pack('>I', MAGIC) + u32(0))
    write(out, 'negative', archive([header([], level_count=-3)]))
    write(out, 'subtoken', archive([header(quad_levels(2), sub_token=202)]))
    write(out, 'nolevels', archive([header([])]))
    write(out, 'nodeids', grid_archive(1, max_node_id=5000))

    # Token stream cases: push and pop, an unknown token, a short handler, a range table.
    write(out, 'pushpop', archive([tok(100), tok(100), tok(101), tok(101), tok(100), tok(101),
                                   header(quad_levels(2))]))
    write(out, 'unknown', archive([tok(4800, b'\x01' * 12), header(quad_levels(1))]))
    write(out, 'shortheader', archive([tok(200, header(quad_levels(2))[6:] + b'\x55' * 10)]))
    ranges = tok(1200, i32(3) + tok(1201, b'\x00' * 8) + tok(1299, b'\x00' * 8) + tok(1201, b'\x00' * 8))
    write(out, 'ranges', archive([ranges, header(quad_levels(1))]))
    # An overrun: token 403 (two doubles) whose length says 4 bytes; the header
    # after it in the same stream is never reached.
    write(out, 'overrun', archive([header(quad_levels(1)), tok(403, f64(1.0, 2.0), length=4),
                                   header(quad_levels(2))]))

    # Material tables.
    same = [material(colours(diffuse=(0.5, 0.5, 0.5))) for _ in range(6)]
    write(out, 'materials', archive([header(quad_levels(1)), material_table(2, 3, same)]))
    parts = material(colours(base=(0.25, 0.5, 0.75)), tok(404, u32(6)), tok(503, u32(5) + u32(0)),
                     tok(502, u32(0x0B) + u32(2)),
                     texture_list([(7, [tok(501, u32(2))]), (8, [tok(501, u32(1))]), (9, [])]))
    differ = material(colours(diffuse=(0.1, 0.2, 0.3)))
    write(out, 'materialparts', archive([header(quad_levels(1)), material_table(1, 2, [parts, differ])]))
    # A table claiming 1000 x 1000 entries in a few bytes.
    write(out, 'hugematerials', archive([header(quad_levels(1)), material_table(1000, 1000, same)]))
    # A short material table: 2 entries over one base material.
    short = tok(301, i32(1) + i32(2) + tok(302, u32(0) + u32(2) + u32(4) + u32(5) + u32(0) + u32(0)) +
                i32(1) + material(colours(diffuse=(0.3, 0.3, 0.3)), tok(503, u32(1) + u32(1))))
    write(out, 'shortmaterials', archive([header(quad_levels(1)), short]))
    # A material table inside a material entry (of a full and of a short table).
    inner = material_table(1, 1, [material(colours())])
    write(out, 'nestedmaterials', archive([header(quad_levels(1)), material_table(
        1, 3, [material(colours(), inner)] + [material(colours())] * 2)]))
    nested_short = tok(301, i32(1) + i32(2) + tok(302, u32(0) + u32(0) + u32(0) + u32(0)) +
                       i32(1) + material(colours(), inner))
    write(out, 'nestedshort', archive([header(quad_levels(1)), nested_short]))

    # Texture tables.
    t600 = tok(600, u32(2) + counted('a.rgb') + u32(0) + counted('b.rgb') + u32(0))
    write(out, 'textures600', archive([header(quad_levels(1)), t600]))
    t601 = tok(601, u32(3) + texture_record('plain.rgb', storage=1, image_type=2, width=128, height=32,
                                            file_no=3, offset=77, mipmap=0x101) +
               texture_record('extra.rgb', extra=u32(9) + u8(1)) + tok(651, b'') )
    write(out, 'textures601', archive([header(quad_levels(1)), t601]))
    write(out, 'hugetextures', archive([header(quad_levels(1)), tok(601, u32(0x10000000))]))
    write(out, 'hugename', archive([header(quad_levels(1)), tok(600, u32(1) + u32(0x7FFFFFF0) + b'abcdefgh')]))

    # Model tables.
    write(out, 'models0', archive([header(quad_levels(1)),
                                   tok(800, u32(3) + model_entry(0) + model_entry(0, b'inner') +
                                       model_entry(0))]))
    write(out, 'models', archive([header(quad_levels(1)),
                                  tok(800, u32(5) + model_entry(1, b'tree.flt') + tok(799, b'zz') +
                                      model_entry(1, b'../secret.flt') + model_entry(1, b'house.flt', False) +
                                      model_entry(1, b'sub\\..\\..\\x.flt'))]))

    # Tile tables.
    write(out, 'tilemode1', grid_archive(2, 2, 1, extra=[tile_table([], mode=1)]))
    absent = [[(0, 0, 1.0, 2.0), (0xFFFFFFFF, 0, 1.0, 2.0)], [(0, 0xFFFFFFFF, 1.0, 2.0), (0, 100, 3.0, 40.0)]]
    write(out, 'absent', archive([header([(2, 2, 1000.0, 500.0, 500.0)], 2, 1), tile_table([absent])]))
    # A level of 24 x 20 tiles, more than one run of the table's read, whose
    # lowest elevation is the last tile's and highest one in the first run,
    # and a level after it.
    big = [[(x % 3, (y * 24 + x) * 100, -5.0 if (x, y) == (23, 19) else 0.0, 900.0 if y * 24 + x == 100 else 10.0)
            for x in range(24)] for y in range(20)]
    after = [[(7, 4200, 1.0, 2.0), (7, 4300, -1.0, 3.0)]]
    write(out, 'bigtable', archive([header([(24, 20, 1000.0, 500.0, 500.0), (2, 1, 500.0, 250.0, 250.0)], 2, 1),
                                    tile_table([big, after])]))
    # A 2 x 2 level over a 3 x 3 one (an odd width) without the finer tiles
    # (1, 0) and (2, 1): the child subscriptions around the gaps.
    def holes(n, gone):
        return [[(0xFFFFFFFF if (x, y) in gone else 1, (y * n + x) * 100, 0.0, 1.0) for x in range(n)]
                for y in range(n)]
    write(out, 'oddchildren', archive([header([(2, 2, 1000.0, 500.0, 500.0), (3, 3, 500.0, 250.0, 250.0)], 2, 1),
                                       tile_table([holes(2, ()), holes(3, {(1, 0), (2, 1)})])]))
    write(out, 'hugetiles', archive([header(quad_levels(1), 2, 1), tok(902, u32(0) + u32(1) + u32(60000) +
                                                                         u32(60000) + b'\x00' * 32)]))
    # Grids of 2^31 - 1 columns and no rows (and a tile table of no columns and
    # 2^31 - 1 rows): no tiles, and no time spent on the empty rows.
    wide = [(0x7FFFFFFF, 0, 100.0, 10.0, 10.0), (0, 0x7FFFFFFF, 50.0, 5.0, 5.0), (-1, 0x7FFFFFFF, 1.0, 1.0, 1.0)]
    write(out, 'degenerate', archive([header(wide, 2, 1, ne=(10.0, 10.0)),
                                      tok(902, u32(0) + u32(2) + u32(0x7FFFFFFF) + u32(0) + u32(0) + u32(0x7FFFFFFF))]))
    write(out, 'tablelevels', archive([header(quad_levels(1), 2, 1), tile_table([[[(0, 0, 0, 0)]]] * 3)]))

    # Paging tree: distances from finest tiles of 1000 x 800 and a level of 4000 x 3200, range 5000.
    lods = [(1, 1, 5000.0, 4000.0, 3200.0), (2, 2, 2500.0, 2000.0, 1600.0), (4, 4, 1250.0, 1000.0, 800.0)]
    side = b'csm=utm\r\nselectorId=WGS84\r\ntxpOffsetX=12,5\r\ntxpOffsetY=abc\r\nbroken line\r\ntxpOffsetZ=-3\r\n'
    write(out, 'distances', archive([header(lods, origin=(100.0, 200.0, 0.0), sw=(100.0, 200.0),
                                            ne=(4100.0, 3400.0))]), side)
    # Databases side by side: one directory's name is a prefix of the other's.
    write(out, 'nest', grid_archive(2, 2, 1, tile_table_levels=2))
    write(out, 'nest/inner', grid_archive(2, 2, 1, tile_table_levels=2))
    write(out, 'v20four', grid_archive(4))
    tile_cases(out)
    paging_archive(os.path.join(out, 'paging'))


# --- Tiles --------------------------------------------------------------------------------

def tile_header(local_materials=None):
    """1000 with its 1001 and 1002 lists and, when given, the local material list 1005."""
    body = tok(1001, i32(0)) + tok(1002, i32(0)) + tok(1003, u32(0))
    if local_materials is not None:
        body += tok(1005, i32(len(local_materials)) + b''.join(local_materials))
    return tok(1000, body)


def local_material(table, mat, file_no=0, offset=0, levels=(), token=1004):
    """A 1004 entry: 40 bytes, or 44 + 8 per extra level."""
    body = i32(table) + i32(mat) + b''.join(i32(0) for _ in range(6)) + i32(file_no) + i32(offset)
    if levels:
        body += u32(len(levels)) + b''.join(i32(f) + i32(o) for f, o in levels)
    return tok(token, body)


def named(name):
    return counted(name) if name is not None else b''


def group(node_id, name=None):
    return tok(2001, i32(1) + u32(node_id) + named(name))


def billboard(node_id, centre):
    return tok(2002, i32(0) + u32(node_id) + u8(0) + u8(0) + f64(*centre) + f64(0.0, 0.0, 1.0))


def lod(node_id, centre, switch_in, switch_out, width=0.0):
    return tok(2003, u32(node_id) + i32(0) + f64(*centre) + f64(switch_in, switch_out, width))


IDENTITY = (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0)


def model_ref(index, matrix=IDENTITY):
    return tok(2005, i32(index) + f64(*matrix))


def attach(node_id, parent_id):
    return tok(4000, i32(0) + u32(node_id) + u32(parent_id) + u32(0))


def child_ref(level, x, y, file_no, offset, zmin=-1.0, zmax=1.0):
    return tok(5000, u32(level) + u32(x) + u32(y) + u32(file_no) + u32(offset) + f32(zmin) + f32(zmax))


def geometry(prim_type, lengths, vertices, materials=None, normals=None, colours=None, texcoords=(), doubles=False):
    """3000 with its parts; None leaves a part out."""
    parts = b''
    if lengths is not None:
        parts += tok(3001, u32(prim_type) + i32(len(lengths)) + u8(1) + b''.join(u32(n) for n in lengths))
    if materials is not None:
        parts += tok(3002, i32(len(materials)) + b''.join(i32(m) for m in materials))
    if vertices is not None:
        if doubles:
            parts += tok(3004, i32(len(vertices)) + b''.join(f64(*v) for v in vertices))
        else:
            parts += tok(3003, i32(len(vertices)) + b''.join(f32(a) + f32(b) + f32(c) for a, b, c in vertices))
    if normals is not None:
        parts += tok(3005, i32(0) + i32(len(normals)) + b''.join(f32(a) + f32(b) + f32(c) for a, b, c in normals))
    if colours is not None:
        parts += tok(3007, i32(len(colours)) + i32(0) + i32(0) + b''.join(f32(c) for rgba in colours for c in rgba))
    for coords in texcoords:
        parts += tok(3008, i32(0) + i32(len(coords)) + b''.join(f32(s) + f32(t) for s, t in coords))
    return tok(3000, parts)


def fan(count):
    """A fan of count vertices numbered by their x."""
    return [(float(i), 0.0, 0.0) for i in range(count)]


def pieces_file(path, pieces):
    """Length-prefixed pieces one after the other; their offsets."""
    offsets = []
    data = b''
    for piece in pieces:
        offsets.append(len(data))
        data += u32(len(piece)) + piece
    with open(path, 'wb') as f:
        f.write(data)
    return offsets


def dds_blocks(path, compression, size, mipmaps, alpha=False):
    """The block data (all levels) of a DDS file that ImageMagick writes for a
    test picture; with alpha, the picture's alpha is constant in each 4 x 4
    block and a multiple of 17 (exact in 4 bits)."""
    picture = ['-seed', '7', '-size', '%dx%d' % size, 'plasma:fractal']
    if alpha:
        mask = path + '.alpha.pgm'
        w, h = size
        with open(mask, 'wb') as f:
            f.write(b'P5 %d %d 255\n' % (w, h))
            f.write(bytes(((x // 4 + y // 4 * 4) * 17 + 0) % 256 for y in range(h) for x in range(w)))
        picture += [mask, '-alpha', 'off', '-compose', 'copy_opacity', '-composite']
    subprocess.run(['/usr/bin/convert'] + picture + ['-define', 'dds:compression=' + compression,
                                                      '-define', 'dds:mipmaps=%d' % mipmaps, path], check=True)
    os.remove(path + '.alpha.pgm') if alpha else None
    with open(path, 'rb') as f:
        return f.read()[128:]


def dxt5_to_dxt3(blocks):
    """DXT3 blocks of the same colours: each DXT5 block's interpolated alpha
    stored as explicit 4-bit alpha."""
    out = b''
    for i in range(0, len(blocks), 16):
        block = blocks[i:i + 16]
        a0, a1 = block[0], block[1]
        bits = int.from_bytes(block[2:8], 'little')
        if a0 > a1:
            palette = [a0, a1] + [((7 - k) * a0 + k * a1) // 7 for k in range(1, 7)]
        else:
            palette = [a0, a1] + [((5 - k) * a0 + k * a1) // 5 for k in range(1, 5)] + [0, 255]
        explicit = 0
        for texel in range(16):
            value = palette[(bits >> (3 * texel)) & 7]
            explicit |= ((value + 8) // 17) << (4 * texel)
        out += explicit.to_bytes(8, 'little') + block[8:]
    return out


def dxt1_block(colour0, colour1, codes):
    return u16(colour0) + u16(colour1) + u32(codes)


# Materials of the tile archives: 0 plain, 1 culled front faces, 2 textured
# from a texture file (DXT1, minification 3), 3 textured modulate, 4 blend,
# 5 a tile-local texture, 6 an image file, 7 textured (shared by geometries),
# 8 an image file outside the folder, 9 textured with minification 1, 10 an
# RGBA texture with partial alpha.
TILE_MATERIAL_COUNT = 11


def tile_materials():
    def textured(index, env=2, min_filter=3, mag_filter=1, wrap=(1, 0)):
        return material(colours(), texture_list([(index, [tok(501, u32(env))])]),
                        tok(502, u32(min_filter) + u32(mag_filter)), tok(503, u32(wrap[0]) + u32(wrap[1])))
    entries = [material(colours()),
               material(colours(), tok(404, u32(1))),
               textured(0),
               textured(0, env=2),
               textured(0, env=1),
               textured(2),
               textured(3),
               textured(0, min_filter=7, mag_filter=7),
               textured(4),
               textured(0, min_filter=1, mag_filter=0, wrap=(0, 1)),
               textured(5)]
    return material_table(1, TILE_MATERIAL_COUNT, entries)


def texture_cases(out):
    """The texture archive: texture file texFile_0.txf holds DXT1, DXT3 and
    DXT5 blocks with mip levels from DDS files that ImageMagick writes (its
    own decoding of each beside them as <name>.rgba), RGB, RGBA, L and LA rows
    written here, and faulty entries; the archive's texture table lists them
    in that order."""
    folder = os.path.join(out, 'textures')
    os.makedirs(folder, exist_ok=True)
    entries = []  # (name, image type, width, height, mipmap, data)
    # ImageMagick writes DXT1 and DXT5; the DXT3 blocks are its DXT5 blocks
    # with their alpha made explicit (exact: the alpha is a multiple of 17),
    # so its decoding of the DXT5 file is the reference of both.
    for compression, alpha in (('dxt1', False), ('dxt5', True)):
        dds = os.path.join(folder, compression + '.dds')
        blocks = dds_blocks(dds, compression, (16, 16), 5, alpha)
        subprocess.run(['/usr/bin/convert', dds, '-depth', '8', 'rgba:' + os.path.join(folder, compression + '.rgba')],
                       check=True)
        entries.append((compression, 9 if compression == 'dxt1' else 11, 16, 16, 1, blocks))
    entries.append(('dxt3', 10, 16, 16, 1, dxt5_to_dxt3(entries[-1][5])))
    # RGB rows padded to 4 bytes (width 5: 15 bytes, 16 stored), RGBA, L, LA.
    rgb_rows = b''.join(b''.join(bytes((x * 40, y * 60, 200)) for x in range(5)) + b'\x00' for y in range(3))
    entries.append(('rgb', 0, 5, 3, 0, rgb_rows))
    entries.append(('rgba', 1, 2, 2, 0, bytes((10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 4))))
    entries.append(('l', 2, 3, 2, 0, bytes((0, 50, 100, 150, 200, 250))))
    entries.append(('la', 3, 2, 1, 0, bytes((10, 255, 20, 30))))
    # DXT1 of four-colour blocks only; and one three-colour block using index 3.
    entries.append(('dxt1opaque', 9, 8, 4, 0,
                    dxt1_block(0xF800, 0x001F, 0xFFFFFFFF) + dxt1_block(0x07E0, 0x0000, 0x0F0F0F0F)))
    entries.append(('dxt1alpha', 9, 8, 4, 0, dxt1_block(0xF800, 0x001F, 0) + dxt1_block(0x001F, 0xF800, 0x000000C0)))
    # Cut short: 64 x 64 RGBA in 16 bytes; DXT5 levels missing after the base;
    # a type without an image; a size of 2^31 x 2^31.
    entries.append(('short', 1, 64, 64, 0, b'\x01' * 16))
    entries.append(('shortlevels', 11, 8, 8, 1, b'\x02' * 64))
    entries.append(('type5', 5, 4, 4, 0, b'\x00' * 64))
    entries.append(('huge', 10, 0x80000000, 0x80000000, 1, b'\x00' * 64))
    offsets = pieces_file(os.path.join(folder, 'texFile_0.txf'), [e[5] for e in entries])
    records = [texture_record(name, storage=1, image_type=t, width=w, height=h, file_no=0, offset=o, mipmap=m)
               for (name, t, w, h, m, _), o in zip(entries, offsets)]
    with open(os.path.join(folder, 'archive.txp'), 'wb') as f:
        f.write(archive([header(quad_levels(1)), tok(601, u32(len(records)) + b''.join(records))]))


def tile_archive(out, case, major, minor, tiles, extra_files=None, textures=None, models=()):
    """An archive of three quad-tree levels (4 x 4 tiles at level 0) whose
    level-0 tiles are given: tiles maps (x, y) to a tile's bytes. From
    version 2.1 they lie in tileFile_0.tpf and the tile table lists level 0;
    before, each is tile_x_y_0.tpt."""
    folder = os.path.join(out, case)
    os.makedirs(folder, exist_ok=True)
    lods = quad_levels(3, base_tiles=4, size=4000.0)
    tokens = [header(lods, major, minor, max_node_id=100)]
    tokens.append(tile_materials())
    if textures is None:
        textures = [texture_record('dxt1', storage=1, image_type=9, width=8, height=4, file_no=0, offset=0),
                    texture_record('grass.rgb'),
                    texture_record('local', storage=3, image_type=2, width=3, height=2),
                    texture_record('picture.png'),
                    texture_record('../outside.png'),
                    texture_record('rgba', storage=1, image_type=1, width=2, height=2, file_no=0, offset=20)]
    tokens.append(tok(601, u32(len(textures)) + b''.join(textures)))
    tokens.append(tok(800, u32(len(models)) + b''.join(model_entry(1, m) for m in models)))
    keys = sorted(tiles)
    if (major, minor) >= (2, 1):
        offsets = pieces_file(os.path.join(folder, 'tileFile_0.tpf'), [tiles[k] for k in keys])
        where = dict(zip(keys, offsets))
        grid = [[(0, where[(x, y)], 0.0, 10.0) if (x, y) in where else (0xFFFFFFFF, 0xFFFFFFFF, 0.0, 0.0)
                 for x in range(4)] for y in range(4)]
        tokens.append(tile_table([grid]))
    else:
        for (x, y) in keys:
            with open(os.path.join(folder, 'tile_%d_%d_0.tpt' % (x, y)), 'wb') as f:
                f.write(tiles[(x, y)])
    with open(os.path.join(folder, 'archive.txp'), 'wb') as f:
        f.write(archive(tokens))
    for name, data in (extra_files or {}).items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def tile_cases(out):
    texture_cases(out)
    # Level 0 tiles are 4000 x 4000; tile (1, 1) has its centre at (6000, 6000).
    cx, cy, s = 6000.0, 6000.0, 4000.0
    square = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0), (10.0, 10.0, 0.0), (0.0, 10.0, 0.0)]
    tiles = {
        # Nested groups around a geometry, an attach inside a push, two model references.
        (0, 0): tile_header() + group(1, 'outer') + tok(100) + group(2) + tok(100) +
        geometry(7, [3], square[:3], materials=[0]) + attach(3, 2) + tok(101) + tok(101) +
        model_ref(0) + model_ref(0, (1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0,
                                     13.0, 14.0, 15.0, 16.0)) + model_ref(5),
        # Edge masks on the tile at (1, 1).
        (1, 1): tile_header() + lod(10, (cx + s, cy, 0.0), 1000.0, 0.0) + lod(11, (cx + s, cy, 0.0), 1000.0, 500.0) +
        lod(12, (cx - s, cy, 0.0), 1000.0, 0.0) + lod(13, (cx, cy + s, 0.0), 1000.0, 0.0) +
        lod(14, (cx, cy - s, 0.0), 1000.0, 0.0) + lod(15, (cx, cy, 0.0), 1000.0, 0.0) +
        lod(16, (cx, cy, 0.0), 1000.0, 500.0) + lod(17, (cx + s * 1.005, cy, 0.0), 1000.0, 0.0),
        # Fans, bindings, colours, texture coordinates.
        (2, 0): tile_header() + geometry(6, [6], fan(6), normals=[(0.0, 0.0, 1.0)], colours=[(1, 0, 0, 1)] * 6) +
        geometry(6, [5], fan(5), normals=fan(5), colours=[(0, 1, 0, 1)] * 2, texcoords=[[(0.0, float(i)) for i in range(5)]]) +
        geometry(6, [2, 3], fan(5), normals=[(0.0, 0.0, 1.0)]) +
        geometry(7, [3], fan(3), normals=[(0.0, 0.0, 1.0)] * 4, doubles=True) +
        geometry(4, [4], square, materials=[0], texcoords=[[(0.0, 0.0)] * 4, [(1.0, 1.0)] * 4]),
        # States: material 7 twice, no material, an empty slot, a culled one,
        # a local material (-1), several units.
        (3, 0): tile_header([local_material(0, 5, 0, 0), local_material(0, 6, 0, 0, levels=((1, 2), (3, 4)))]) +
        geometry(7, [3], square[:3], materials=[7]) + geometry(7, [3], square[:3], materials=[7]) +
        geometry(7, [3], square[:3]) + geometry(7, [3], square[:3], materials=[1]) +
        geometry(7, [3], square[:3], materials=[-1]) + geometry(7, [3], square[:3], materials=[3, 4, 9]) +
        geometry(7, [3], square[:3], materials=[2]) + geometry(7, [3], square[:3], materials=[-3]) +
        geometry(7, [3], square[:3], materials=[8]),
        # Hoisting: two children of one state, two of different states, an attach's children.
        (0, 1): tile_header() + group(20) + tok(100) + geometry(7, [3], square[:3], materials=[0]) +
        geometry(7, [3], square[:3], materials=[0]) + tok(101) + group(21) + tok(100) +
        geometry(7, [3], square[:3], materials=[0]) + geometry(7, [3], square[:3], materials=[1]) + tok(101) +
        attach(22, 20) + tok(100) + geometry(7, [3], square[:3], materials=[0]) +
        geometry(7, [3], square[:3], materials=[0]) + tok(101),
        # Child references: one after a LOD, the same again, one after a node without an ID.
        (1, 0): tile_header() + lod(30, (cx - s, cy - s, 0.0), 1000.0, 500.0) + child_ref(1, 2, 0, 1, 0, -5.0, 50.0) +
        child_ref(1, 2, 0, 1, 0, -5.0, 50.0) + model_ref(0) + child_ref(1, 3, 0, 1, 64, -6.0, 60.0) +
        group(31) + child_ref(2, 4, 0, 2, 0, -7.0, 70.0),
        # Local material entries of another token end the list.
        (2, 1): tile_header([local_material(0, 5), local_material(0, 6, token=1099), local_material(0, 7)]) +
        geometry(7, [3], square[:3], materials=[10]) + geometry(7, [3], square[:3], materials=[2]),
        # Faulty counts: a vertex count past the token, a local material count past its entry.
        (3, 1): tile_header() + tok(3000, tok(3003, i32(0x10000000) + f32(1.0) * 3)) +
        tok(1000, tok(1005, i32(1) + tok(1004, local_material(0, 5)[6:46] + u32(0x7FFFFFFF) + u32(0))))
        + group(40),
    }
    # Texture 0 (DXT1, 8 x 4) lies at offset 0 of texFile_0.txf; the local
    # texture of material 5 (L, 3 x 2) is read from the same place.
    tile_archive(out, 'tiles21', 2, 1, tiles, models=['tree.flt'],
                 extra_files={'texFile_0.txf': u32(16) + dxt1_block(0xF800, 0x001F, 0) +
                              dxt1_block(0x07E0, 0x0000, 0) +
                              u32(16) + bytes((200, 100, 50, 255, 10, 20, 30, 128) * 2)})
    subprocess.run(['/usr/bin/convert', '-size', '4x4', 'xc:red', os.path.join(out, 'tiles21', 'picture.png')],
                   check=True)
    edges = {(1, 1): tiles[(1, 1)]}
    tile_archive(out, 'tiles20', 2, 0, edges)
    tile_archive(out, 'tiles22', 2, 2, edges)


def paging_archive(folder):
    """The paging terrain: version 2.1, three levels (2 x 2 tiles of 4000 at
    level 0), the tile table listing level 0 only. The tiles of level L share
    tileFile_L.tpf; every tile but the finest refers to its four children
    after a group that carries them. Each tile's terrain is a grid of
    (L + 2)^2 quads in two geometries of the two textured materials that all
    tiles share (modulate and blend over one DXT1 texture)."""
    os.makedirs(folder, exist_ok=True)
    levels = 3
    lods = quad_levels(levels, base_tiles=2, size=4000.0, base_range=6000.0)
    files = {L: [] for L in range(levels)}
    where = {}
    node_id = [0]

    def next_id():
        node_id[0] += 1
        return node_id[0]

    # Offsets are known once the finer level's file is laid out: build from the finest up.
    for L in reversed(range(levels)):
        n, _, rng, size, _ = lods[L]
        pieces = []
        for y in range(n):
            for x in range(n):
                cells = L + 2
                step = size / cells
                x0, y0 = x * size, y * size
                body = tile_header()
                holder = next_id()
                body += lod(next_id(), (x0 + size / 2, y0 + size / 2, 0.0), rng * 4, 0.0 if L + 1 < levels else 0.0)
                body += tok(100) + group(holder) + tok(100)
                for half, mat in ((0, 0), (1, 1)):
                    strips = [(x0 + i * step, y0 + j * step) for j in range(cells) for i in range(cells)
                              if (i + j) % 2 == half]
                    vertices = []
                    for (a, b) in strips:
                        vertices += [(a, b, 0.0), (a + step, b, 0.0), (a + step, b + step, 1.0), (a, b + step, 1.0)]
                    body += geometry(9, [4] * len(strips), vertices, materials=[mat],
                                     normals=[(0.0, 0.0, 1.0)], texcoords=[[(0.0, 0.0)] * len(vertices)])
                body += tok(101) + tok(101)
                if L + 1 < levels:
                    body += group(next_id())
                    for cy in (2 * y, 2 * y + 1):
                        for cx in (2 * x, 2 * x + 1):
                            f, o = where[(L + 1, cx, cy)]
                            body += child_ref(L + 1, cx, cy, f, o, 0.0, 1.0)
                pieces.append(((x, y), body))
        offsets = pieces_file(os.path.join(folder, 'tileFile_%d.tpf' % L), [p for _, p in pieces])
        for ((x, y), _), o in zip(pieces, offsets):
            where[(L, x, y)] = (L, o)
    tokens = [header(lods, 2, 1, max_node_id=node_id[0] + 1)]
    tokens.append(material_table(1, 2, [
        material(colours(), texture_list([(0, [tok(501, u32(2))])]), tok(502, u32(1) + u32(1))),
        material(colours(diffuse=(0.5, 0.6, 0.7)), texture_list([(0, [tok(501, u32(1))])]))]))
    tokens.append(tok(601, u32(1) + texture_record('ground', storage=1, image_type=9, width=8, height=4)))
    tokens.append(tok(800, u32(0)))
    grid = [[(0, where[(0, x, y)][1], 0.0, 1.0) for x in range(2)] for y in range(2)]
    tokens.append(tile_table([grid]))
    with open(os.path.join(folder, 'archive.txp'), 'wb') as f:
        f.write(archive(tokens))
    with open(os.path.join(folder, 'texFile_0.txf'), 'wb') as f:
        f.write(u32(16) + dxt1_block(0xF800, 0x001F, 0) + dxt1_block(0x07E0, 0x0000, 0x55555555))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--paging':
        paging_archive(sys.argv[2])
        return
    if len(sys.argv) >= 4 and sys.argv[1] == '--grid':
        out, levels = sys.argv[2], int(sys.argv[3])
        version = sys.argv[4] if len(sys.argv) > 4 else '2.0'
        major, minor = (int(v) for v in version.split('.'))
        os.makedirs(out, exist_ok=True)
        data = grid_archive(levels, major, minor, tile_table_levels=levels if (major, minor) >= (2, 1) else None)
        with open(os.path.join(out, 'archive.txp'), 'wb') as f:
            f.write(data)
        return
    all_cases(sys.argv[1])


if __name__ == '__main__':
    main()
