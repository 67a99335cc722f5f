#!/usr/bin/env python3
"""TerraPage archive writer for the txp reader's tests.

Archive files are little-endian token streams: a 16-bit token number, a 32-bit
content length and the content (push 100 and pop 101 have no length). The
file starts with the magic 9480372 and the header block's length.

Usage: txpArchives.py OUTDIR      writes every test archive, each in a
                                  directory of its own (OUTDIR/<case>/archive.txp)
       txpArchives.py --grid OUTDIR LEVELS [VERSION]
                                  writes one quad-tree archive of LEVELS levels
"""

import os
import struct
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


def main():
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
