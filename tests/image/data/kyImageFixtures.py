#!/usr/bin/env python3
"""Fixtures and an independent decoder for the image-format tests.

  kyImageFixtures.py png DIR      PNG files written here with zlib, each with NAME.expect
  kyImageFixtures.py bmp DIR      BMP files written here with struct, each with NAME.expect
  kyImageFixtures.py source DIR   source pictures for ImageMagick (PAM, 8 and 16 bits)
  kyImageFixtures.py pillow-bmp32 DIR   a 32-bit BMP saved by Pillow, with NAME.expect
  kyImageFixtures.py pillow FILE OUT    Pillow's decode of FILE as a .expect file
  kyImageFixtures.py sgi DIR      SGI files written here with struct, each with NAME.expect
  kyImageFixtures.py pillow-sgi DIR     verbatim SGI files saved by Pillow, with NAME.expect
  kyImageFixtures.py pfi DIR      pfi files written here with struct, each with NAME.expect
  kyImageFixtures.py mat DIR      MAT-files saved by scipy (and a big-endian one written here
                                  with struct), each acceptable one with NAME.floats
  kyImageFixtures.py matdump FILE VAR OUT   libmatio's matdump reading of VAR as a .floats file

A .expect file holds one picture: the text line "WIDTH HEIGHT CHANNELS DEPTH\\n",
then the samples, rows top first, one byte per sample at depth 8 and two
big-endian bytes at depth 16. Channels are the decoded layout: grey 1, grey
with alpha 2, RGB 3, RGBA 4; palettes expand to RGB, or RGBA when a tRNS
chunk gives alphas; grey of 1, 2 and 4 bits is scaled to 8 bits.

A .floats file holds one single-precision array of rows x columns x pages: the
text line "ROWS COLUMNS PAGES\\n", then the values as little-endian floats,
element (r, c, p) at index (r x COLUMNS + c) x PAGES + p.
"""
import os
import struct
import sys
import zlib


def write_expect(path, width, height, channels, depth, rows):
    with open(path, "wb") as out:
        out.write(b"%d %d %d %d\n" % (width, height, channels, depth))
        for row in rows:
            for v in row:
                out.write(struct.pack(">H", v) if depth == 16 else bytes([v]))


# --- PNG ---------------------------------------------------------------------------------

def chunk(kind, data, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i] if prior is not None else 0
        c = prior[i - bpp] if prior is not None and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 0xFF)
    return out


def pack_row(samples, depth):
    """Samples (ints) of one row as stored bytes."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, used = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        used += depth
        if used == 8:
            out.append(acc)
            acc, used = 0, 0
    if used:
        out.append(acc << (8 - used))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_raw(pixels, width, height, colour, depth, interlace, filters):
    """The filtered scan lines; pixels[y][x] is a tuple of samples."""
    bpp = max(1, CHANNELS[colour] * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw, counter = bytearray(), 0
    for (y0, x0, dy, dx) in passes:
        xs = list(range(x0, width, dx))
        if not xs or y0 >= height:
            continue
        prior = None
        for y in range(y0, height, dy):
            row = pack_row([s for x in xs for s in pixels[y][x]], depth)
            kind = filters[counter % len(filters)]
            counter += 1
            raw += filter_row(kind, row, prior, bpp)
            prior = row
    return bytes(raw)


def png_file(width, height, colour, depth, pixels, interlace=0, filters=(0,), palette=None, trns=None,
             idat_split=None, before_idat=(), after_iend=(), bad_crc=False, plte_extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(png_raw(pixels, width, height, colour, depth, interlace, filters), 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    out += chunk(b"tEXt", b"Comment\x00written by kyImageFixtures.py", 0xDEADBEEF if bad_crc else None)
    for c in before_idat:
        out += c
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(p) for p in palette) + plte_extra)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    pieces = [data] if not idat_split else [data[i:i + idat_split] for i in range(0, len(data), idat_split)]
    for i, piece in enumerate(pieces):
        out += chunk(b"IDAT", piece, 0x12345678 if bad_crc and i == 0 else None)
    out += chunk(b"IEND", b"")
    for c in after_iend:
        out += c
    return out


def pattern(width, height, channels, top, seed):
    """Samples that change along rows and columns, so that filters see every case."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            row.append(tuple(((x * (7 + 3 * c) + y * (11 + 5 * c) + seed * (c + 1)) * 2654435761 >> 7) % (top + 1)
                             for c in range(channels)))
        rows.append(row)
    return rows


def scaled(v, depth):
    return v if depth >= 8 else v * 255 // ((1 << depth) - 1)


def write_png_case(directory, name, width, height, colour, depth, pixels, expect_channels=None, **options):
    with open(os.path.join(directory, name + ".png"), "wb") as out:
        out.write(png_file(width, height, colour, depth, pixels, **options))
    palette, trns = options.get("palette"), options.get("trns")
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            s = pixels[y][x]
            if colour == 3:
                entry = list(palette[s[0]])
                if trns is not None:
                    entry.append(trns[s[0]] if s[0] < len(trns) else 255)
                row.extend(entry)
            else:
                row.extend(scaled(v, depth) for v in s)
        rows.append(row)
    channels = expect_channels or (CHANNELS[colour] if colour != 3 else (4 if trns is not None else 3))
    write_expect(os.path.join(directory, name + ".expect"), width, height, channels, 16 if depth == 16 else 8, rows)


def make_png(directory):
    every = (0, 1, 2, 3, 4)
    w, h = 13, 9
    write_png_case(directory, "filters_rgb8", w, h, 2, 8, pattern(w, h, 3, 255, 1), filters=every)
    write_png_case(directory, "filters_rgba16", w, h, 6, 16, pattern(w, h, 4, 65535, 2), filters=every)
    write_png_case(directory, "filters_gray16", w, h, 0, 16, pattern(w, h, 1, 65535, 3), filters=every)
    write_png_case(directory, "filters_rgb16", w, h, 2, 16, pattern(w, h, 3, 65535, 4), filters=(4, 3, 2, 1, 0))
    palette = [(i * 37 % 256, i * 91 % 256, i * 53 % 256) for i in range(16)]
    write_png_case(directory, "filters_palette4", w, h, 3, 4, pattern(w, h, 1, 15, 5), filters=every,
                   palette=palette)
    write_png_case(directory, "filters_palette8_interlaced", w, h, 3, 8, pattern(w, h, 1, 15, 6), interlace=1,
                   filters=every, palette=palette, trns=bytes(range(0, 160, 10)))
    write_png_case(directory, "filters_palette1", w, h, 3, 1, pattern(w, h, 1, 1, 12), filters=every,
                   palette=palette[:2])
    write_png_case(directory, "filters_palette2_interlaced", w, h, 3, 2, pattern(w, h, 1, 3, 13), interlace=1,
                   filters=every, palette=palette[:4])
    for depth in (1, 2, 4):
        write_png_case(directory, "filters_gray%d" % depth, w, h, 0, depth, pattern(w, h, 1, (1 << depth) - 1, depth),
                       filters=every)
        write_png_case(directory, "filters_gray%d_interlaced" % depth, w, h, 0, depth,
                       pattern(w, h, 1, (1 << depth) - 1, depth + 20), interlace=1, filters=every)
    write_png_case(directory, "filters_ga16_interlaced", w, h, 4, 16, pattern(w, h, 2, 65535, 7), interlace=1,
                   filters=every)
    write_png_case(directory, "filters_ga8_interlaced", w, h, 4, 8, pattern(w, h, 2, 255, 14), interlace=1,
                   filters=every)
    write_png_case(directory, "filters_rgba8_interlaced", w, h, 6, 8, pattern(w, h, 4, 255, 15), interlace=1,
                   filters=every)
    write_png_case(directory, "filters_rgb16_interlaced", w, h, 2, 16, pattern(w, h, 3, 65535, 16), interlace=1,
                   filters=every)
    write_png_case(directory, "idat_split", 31, 17, 2, 8, pattern(31, 17, 3, 255, 8), filters=every, idat_split=7)
    # A 10-byte palette: three entries and one byte more.
    write_png_case(directory, "plte10", 5, 4, 3, 8, pattern(5, 4, 1, 2, 9), palette=palette[:3], plte_extra=b"\x99")
    # tRNS on grey and RGB images is ignored.
    write_png_case(directory, "trns_gray", 6, 5, 0, 8, pattern(6, 5, 1, 255, 10), trns=b"\x00\x07")
    write_png_case(directory, "trns_rgb", 6, 5, 2, 8, pattern(6, 5, 3, 255, 11), trns=b"\x00\x01\x00\x02\x00\x03")
    # Two tRNS entries on a palette of four: entries 2 and 3 keep 255.
    write_png_case(directory, "trns_palette", 4, 3, 3, 8, [[(x,) for x in range(4)] for _ in range(3)],
                   palette=palette[:4], trns=b"\x10\x80")
    trailing = (chunk(b"tEXt", b"After\x00the end"), chunk(b"zzZz", b"\x01\x02\x03"))
    write_png_case(directory, "after_iend", 7, 3, 2, 8, pattern(7, 3, 3, 255, 17), after_iend=trailing)
    write_png_case(directory, "bad_crc", 7, 3, 6, 8, pattern(7, 3, 4, 255, 18), bad_crc=True)
    # Ancillary chunks of every kind before the data (skipped).
    extra = (chunk(b"gAMA", struct.pack(">I", 45455)), chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)),
             chunk(b"bKGD", b"\x00\x10\x00\x20\x00\x30"), chunk(b"tIME", struct.pack(">HBBBBB", 2024, 1, 2, 3, 4, 5)))
    write_png_case(directory, "ancillary", 3, 2, 2, 8, pattern(3, 2, 3, 255, 19), before_idat=extra)
    # The Part-style case table of the tests reads these too.
    write_png_case(directory, "rgb8_width3", 3, 2, 2, 8, pattern(3, 2, 3, 255, 21))
    write_png_case(directory, "palette4_width5", 5, 2, 3, 4, pattern(5, 2, 1, 15, 22), palette=palette)


# --- BMP ---------------------------------------------------------------------------------

def bmp_file(width, height, bits, pixel_data, palette=(), compression=0, header_size=40, gap=b"",
             colours_used=None):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixel_data), 2835, 2835,
                       len(palette) if colours_used is None else colours_used, 0)
    if header_size > 40:
        info = struct.pack("<I", header_size) + info[4:] + bytes(header_size - 40)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 14 + len(info) + len(pal) + len(gap)
    body = info + pal + gap + pixel_data
    return struct.pack("<HIHHI", 0x4D42, 14 + len(body), 0, 0, offset) + body


def bmp_rows(rows, row_bytes):
    return b"".join(r + bytes(row_bytes - len(r)) for r in rows)


def make_bmp(directory):
    # 16 bits: two bytes per pixel, rows padded to 4; the expectation is the bytes.
    w, h = 5, 3
    words = [[(x * 1234 + y * 4321 + 77) & 0x7FFF for x in range(w)] for y in range(h)]
    rows = [b"".join(struct.pack("<H", v) for v in row) for row in words]
    with open(os.path.join(directory, "bits16.bmp"), "wb") as out:
        out.write(bmp_file(w, h, 16, bmp_rows(rows, 12)))
    # File rows are bottom first: the expectation is top first.
    write_expect(os.path.join(directory, "bits16.expect"), w, h, 2, 8, [list(r) for r in reversed(rows)])

    # RLE8 with an odd literal, end of line and no end of bitmap; then the
    # same picture with a delta escape in it.
    w, h = 8, 4
    palette = [(i * 40 % 256, 255 - i * 30 % 256, i * 17 % 256) for i in range(6)]
    for name, delta in (("rle8_escapes", False), ("rle8_delta", True)):
        indices = [[0] * w for _ in range(h)]
        stream = bytearray()
        # Row 0: a run of 3 of index 1, a literal of 3 (odd: one pad byte), end of line.
        stream += bytes([3, 1]) + bytes([0, 3, 2, 3, 4, 0]) + bytes([0, 0])
        indices[0][0:3] = [1, 1, 1]
        indices[0][3:6] = [2, 3, 4]
        # Row 1: a run of 8 of index 5 (a full row), end of line (stays at row 2).
        stream += bytes([8, 5, 0, 0])
        indices[1] = [5] * 8
        if delta:
            # Row 2: a delta of 2 right and 1 up, then a run of 4 of index 3 on row 3.
            stream += bytes([0, 2, 2, 1, 4, 3])
            indices[3][2:6] = [3, 3, 3, 3]
        else:
            # Row 2: a literal of 4, end of line; row 3: runs to its end.
            stream += bytes([0, 4, 1, 2, 3, 4, 0, 0, 2, 3, 6, 0])
            indices[2][0:4] = [1, 2, 3, 4]
            indices[3][0:2] = [3, 3]
        # No end-of-bitmap escape: the data just end.
        with open(os.path.join(directory, name + ".bmp"), "wb") as out:
            out.write(bmp_file(w, h, 8, bytes(stream), palette, compression=1))
        write_expect(os.path.join(directory, name + ".expect"), w, h, 3, 8,
                     [[c for i in row for c in palette[i]] for row in reversed(indices)])

    # A 108-byte information header: refused.
    row = bytes([0, 0, 255] * 2) + bytes(2)
    with open(os.path.join(directory, "header108.bmp"), "wb") as out:
        out.write(bmp_file(2, 2, 24, row * 2, header_size=108))

    # A gap between the palette and the pixel data (the data offset skips it).
    w, h = 3, 2
    palette = [(10, 20, 30), (200, 100, 50), (1, 2, 3), (90, 80, 70)]
    indices = [[1, 2, 3], [3, 0, 1]]
    data = bmp_rows([bytes(r) for r in indices], 4)
    with open(os.path.join(directory, "gap.bmp"), "wb") as out:
        out.write(bmp_file(w, h, 8, data, palette, gap=b"\xEE" * 6))
    write_expect(os.path.join(directory, "gap.expect"), w, h, 3, 8,
                 [[c for i in row for c in palette[i]] for row in reversed(indices)])


def make_pillow_bmp32(directory):
    from PIL import Image
    w, h = 7, 5
    pixels = pattern(w, h, 4, 255, 31)
    image = Image.new("RGBA", (w, h))
    image.putdata([p for row in pixels for p in row])
    image.save(os.path.join(directory, "pillow32.bmp"))
    write_expect(os.path.join(directory, "pillow32.expect"), w, h, 4, 8, [[v for p in row for v in p] for row in pixels])


# --- Sources for ImageMagick ---------------------------------------------------------------

def make_sources(directory):
    w, h = 37, 23
    # RGBA at 16 bits: smooth ramps, a few fully transparent pixels.
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            r = x * 65535 // (w - 1)
            g = y * 65535 // (h - 1)
            b = ((x * 3 + y * 5) * 1777) % 65536
            a = 0 if (x + y) % 11 == 0 else 65535 - (x * y * 97) % 20000
            row.append((r, g, b, a))
        rows.append(row)
    with open(os.path.join(directory, "source16.pam"), "wb") as out:
        out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
        for row in rows:
            for p in row:
                out.write(struct.pack(">HHHH", *p))
    # A few colours with binary transparency, for palettes.
    with open(os.path.join(directory, "source_few.pam"), "wb") as out:
        out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
        colours = [(250, 10, 10), (10, 250, 10), (10, 10, 250), (240, 240, 0), (0, 0, 0), (255, 255, 255)]
        for y in range(h):
            for x in range(w):
                c = colours[(x // 4 + y // 3) % len(colours)]
                out.write(bytes(c) + bytes([0 if (x + 2 * y) % 13 == 0 else 255]))


# --- SGI ---------------------------------------------------------------------------------

def sgi_header(width, height, channels, storage, bpc=1):
    header = struct.pack(">HBBHHHHII", 474, storage, bpc, 3 if channels > 1 else 2, width, height, channels, 0, 255)
    header += bytes(4) + b"kyImageFixtures".ljust(80, b"\x00") + struct.pack(">I", 0)
    return header + bytes(512 - len(header))


def sgi_literal_row(row):
    """Literal runs only, at most 127 bytes each, then the end byte."""
    out = bytearray()
    for i in range(0, len(row), 127):
        piece = row[i:i + 127]
        out += bytes([0x80 | len(piece)]) + bytes(piece)
    return bytes(out + b"\x00")


def sgi_repeat_row(row):
    """Repeat runs only (a single byte is a run of one), then the end byte."""
    out, i = bytearray(), 0
    while i < len(row):
        n = 1
        while i + n < len(row) and n < 127 and row[i + n] == row[i]:
            n += 1
        out += bytes([n, row[i]])
        i += n
    return bytes(out + b"\x00")


def sgi_planes(pixels, width, height, channels):
    """Plane c, row y (bottom first) as bytes; pixels[y] is the top-first row y."""
    return [[bytes(pixels[height - 1 - y][x][c] for x in range(width)) for y in range(height)]
            for c in range(channels)]


def sgi_file(pixels, width, height, channels, encode=None, gap=b"", reverse_rows=False):
    planes = sgi_planes(pixels, width, height, channels)
    if encode is None:
        return sgi_header(width, height, channels, 0) + b"".join(r for plane in planes for r in plane)
    rows = [encode(r) for plane in planes for r in plane]
    base = 512 + 8 * len(rows) + len(gap)
    order = list(range(len(rows)))
    if reverse_rows:
        order.reverse()
    starts, position, body = [0] * len(rows), base, bytearray()
    for i in order:
        starts[i] = position
        body += rows[i]
        position += len(rows[i])
    tables = b"".join(struct.pack(">I", s) for s in starts) + b"".join(struct.pack(">I", len(r)) for r in rows)
    return sgi_header(width, height, channels, 1) + tables + gap + bytes(body)


def blocky(width, height, channels, seed):
    """Samples in stretches of equal values along the rows, so that repeat runs of many lengths occur."""
    rows = []
    for y in range(height):
        row, x = [], 0
        while x < width:
            length = 1 + (x * 7 + y * 3 + seed) % 40
            value = tuple((x * 13 + y * 29 + c * 71 + seed * 5) % 256 for c in range(channels))
            row.extend([value] * min(length, width - x))
            x += length
        rows.append(row)
    return rows


def write_sgi_case(directory, name, pixels, width, height, channels, **options):
    with open(os.path.join(directory, name + ".sgi"), "wb") as out:
        out.write(sgi_file(pixels, width, height, channels, **options))
    write_expect(os.path.join(directory, name + ".expect"), width, height, channels, 8,
                 [[v for p in row for v in p] for row in pixels])


def make_sgi(directory):
    w, h = 150, 7
    for z in (1, 2, 3, 4):
        pixels = blocky(w, h, z, z)
        write_sgi_case(directory, "verbatim_z%d" % z, pixels, w, h, z)
        write_sgi_case(directory, "literal_z%d" % z, pixels, w, h, z, encode=sgi_literal_row)
        write_sgi_case(directory, "repeat_z%d" % z, pixels, w, h, z, encode=sgi_repeat_row)
    # y size 2, z size 3: the rows stored last-first behind 16 bytes of junk,
    # so that only absolute start offsets find them.
    write_sgi_case(directory, "offsets", pattern(5, 2, 3, 255, 40), 5, 2, 3, encode=sgi_literal_row,
                   gap=b"\xEE" * 16, reverse_rows=True)
    write_sgi_case(directory, "width3", pattern(3, 2, 3, 255, 41), 3, 2, 3)
    # Two bytes per channel: refused.
    with open(os.path.join(directory, "bpc2.sgi"), "wb") as out:
        out.write(sgi_header(2, 2, 1, 0, bpc=2) + bytes(8))


def make_pillow_sgi(directory):
    from PIL import Image
    w, h = 41, 13
    for mode, channels in (("L", 1), ("RGB", 3), ("RGBA", 4)):
        pixels = pattern(w, h, channels, 255, 50 + channels)
        image = Image.new(mode, (w, h))
        image.putdata([p[0] if channels == 1 else p for row in pixels for p in row])
        name = "pillow_" + mode.lower()
        image.save(os.path.join(directory, name + ".sgi"), format="SGI")
        write_expect(os.path.join(directory, name + ".expect"), w, h, channels, 8,
                     [[v for p in row for v in p] for row in pixels])


# --- pfi ---------------------------------------------------------------------------------

PFI_ALIGN = {1: 1, 2: 2, 3: 4, 4: 4}


def pfi_file(width, height, pixel_type, data, header_size=52, data_size=None, layout=1, packing=0, extra=b""):
    fields = [0xDB0FDB00, 7, header_size, len(data) if data_size is None else data_size, width, height, 1,
              pixel_type, layout, packing, 0, 0, 0]
    return struct.pack(">IiiIiiiiiiiii", *fields) + extra + data


def pfi_data(pixels, width, height, channels, align):
    """The image's array: bottom row first, rows padded to align."""
    row_bytes = (width * channels + align - 1) // align * align
    out = bytearray()
    for y in range(height):
        row = bytes(v for p in pixels[height - 1 - y] for v in p)
        out += row + bytes(row_bytes - len(row))
    return bytes(out)


def write_pfi_case(directory, name, width, height, pixel_type, expect=True, cut=0, **options):
    channels = pixel_type
    pixels = pattern(width, height, channels, 255, 60 + width * pixel_type)
    data = pfi_data(pixels, width, height, channels, PFI_ALIGN[pixel_type])
    file = pfi_file(width, height, pixel_type, data, **options)
    with open(os.path.join(directory, name + ".pfi"), "wb") as out:
        out.write(file[:len(file) - cut])
    if expect:
        write_expect(os.path.join(directory, name + ".expect"), width, height, channels, 8,
                     [[v for p in row for v in p] for row in pixels])


def make_pfi(directory):
    write_pfi_case(directory, "rgba_4x2", 4, 2, 4)
    write_pfi_case(directory, "rgba_4x2_size31", 4, 2, 4, expect=False, data_size=31)
    write_pfi_case(directory, "rgb_3x1", 3, 1, 3)
    write_pfi_case(directory, "rgb_3x1_size9", 3, 1, 3, expect=False, data_size=9)
    write_pfi_case(directory, "grey_5x3", 5, 3, 1)
    write_pfi_case(directory, "grey_alpha_3x3", 3, 3, 2)
    write_pfi_case(directory, "header60", 3, 2, 3, header_size=60, extra=b"\x11" * 8)
    write_pfi_case(directory, "packing1", 2, 2, 4, packing=1)
    write_pfi_case(directory, "layout2", 2, 2, 4, expect=False, layout=2)
    write_pfi_case(directory, "cut", 6, 4, 3, expect=False, cut=1)


# --- MAT-files -----------------------------------------------------------------------------

def write_floats(path, array):
    import numpy
    rows, columns, pages = array.shape
    with open(path, "wb") as out:
        out.write(b"%d %d %d\n" % (rows, columns, pages))
        out.write(numpy.ascontiguousarray(array, dtype="<f4").tobytes())


def mat_values(rows, columns, pages, seed):
    """Eighths below 100 in magnitude: exact in single precision and in matdump's six digits."""
    import numpy
    r, c, p = numpy.meshgrid(numpy.arange(rows), numpy.arange(columns), numpy.arange(pages), indexing="ij")
    return (((r * 37 + c * 11 + p * 53 + seed * 7) % 1597) / 8.0 - 99.0).astype(numpy.float32)


def mat_tagged(order, kind, data):
    """A data element: the small form for up to four bytes, else a tag and data padded to 8 bytes."""
    if len(data) <= 4:
        return struct.pack(order + "I", len(data) << 16 | kind) + data + bytes(4 - len(data))
    return struct.pack(order + "II", kind, len(data)) + data + bytes(-len(data) % 8)


def mat_matrix(order, name, array):
    """A matrix element of a single-precision array, written from the format description."""
    dims = array.shape
    body = mat_tagged(order, 6, struct.pack(order + "II", 7, 0))
    body += mat_tagged(order, 5, struct.pack(order + "%di" % len(dims), *dims))
    body += mat_tagged(order, 1, name.encode())
    body += mat_tagged(order, 7, array.astype(order + "f4").tobytes(order="F"))
    return struct.pack(order + "II", 14, len(body)) + body


def mat_file(big, variables, compress=False):
    order = ">" if big else "<"
    text = b"MATLAB 5.0 MAT-file, written by kyImageFixtures.py".ljust(116, b" ")
    out = text + bytes(8) + struct.pack(order + "H", 0x0100) + (b"MI" if big else b"IM")
    for name, array in variables:
        element = mat_matrix(order, name, array)
        if compress:
            packed = zlib.compress(element)
            element = struct.pack(order + "II", 15, len(packed)) + packed
        out += element
    return out


def make_mat(directory):
    import numpy
    import scipy.io

    def save(name, variables, compress, floats=None):
        scipy.io.savemat(os.path.join(directory, name + ".mat"), variables, do_compression=compress, oned_as="row")
        if floats is not None:
            write_floats(os.path.join(directory, name + ".floats"), floats)

    rgb = mat_values(2, 3, 3, 1)
    rgba = mat_values(4, 4, 4, 2)
    wide = mat_values(37, 53, 4, 3)
    for compress, suffix in ((False, ""), (True, "_z")):
        save("rgb_2x3x3" + suffix, {"picture": rgb}, compress, rgb)
        save("rgba_4x4x4" + suffix, {"picture": rgba}, compress, rgba)
        save("rgba_37x53x4" + suffix, {"picture": wide}, compress, wide)
    save("double_2x3x3", {"picture": rgb.astype(numpy.float64)}, False)
    save("plane_2x3", {"picture": rgb[:, :, 0]}, False)
    save("pages_2x3x5", {"picture": mat_values(2, 3, 5, 4)}, False)
    # scipy keeps the order of the dictionary: an unacceptable first variable.
    save("double_then_single", {"first": rgb.astype(numpy.float64), "second": rgb}, True)
    save("single_then_double", {"first": rgb, "second": rgb.astype(numpy.float64)}, False, rgb)
    for compress, suffix in ((False, ""), (True, "_z")):
        with open(os.path.join(directory, "rgb_2x3x3_be" + suffix + ".mat"), "wb") as out:
            out.write(mat_file(True, [("picture", rgb)], compress))
        write_floats(os.path.join(directory, "rgb_2x3x3_be" + suffix + ".floats"), rgb)
    with open(os.path.join(directory, "rgb_2x3x3_le_script.mat"), "wb") as out:
        out.write(mat_file(False, [("picture", rgb)]))
    write_floats(os.path.join(directory, "rgb_2x3x3_le_script.floats"), rgb)


def matdump_floats(path, variable, target):
    """libmatio's matdump -d printing of a rows x columns x pages variable, as a .floats file."""
    import numpy
    import subprocess
    text = subprocess.run(["/usr/bin/matdump", "-d", path, variable], check=True, capture_output=True,
                          text=True).stdout
    pages, current = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(variable + "(:,:,"):
            current = []
            pages.append(current)
        elif line and current is not None:
            current.append([float(v) for v in line.split()])
    if not pages or not pages[0]:
        raise SystemExit("matdump printed no pages")
    write_floats(target, numpy.stack([numpy.array(page, dtype=numpy.float32) for page in pages], axis=2))


# --- Pillow's decode -----------------------------------------------------------------------

def pillow_decode(path, target):
    from PIL import Image
    image = Image.open(path)
    image.load()
    mode = image.mode
    if mode == "P":
        # Palette alphas only from a tRNS chunk of the palette itself.
        image = image.convert("RGBA" if "transparency" in image.info else "RGB")
    elif mode == "1":
        image = image.convert("L")
    mode = image.mode
    w, h = image.size
    if mode in ("I", "I;16", "I;16B"):
        values = list(image.getdata())
        rows = [values[y * w:(y + 1) * w] for y in range(h)]
        write_expect(target, w, h, 1, 16, rows)
        return
    channels = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}[mode]
    data = image.tobytes()
    rows = [list(data[y * w * channels:(y + 1) * w * channels]) for y in range(h)]
    write_expect(target, w, h, channels, 8, rows)


def main(argv):
    command = argv[1]
    if command == "png":
        make_png(argv[2])
    elif command == "bmp":
        make_bmp(argv[2])
    elif command == "source":
        make_sources(argv[2])
    elif command == "pillow-bmp32":
        make_pillow_bmp32(argv[2])
    elif command == "sgi":
        make_sgi(argv[2])
    elif command == "pillow-sgi":
        make_pillow_sgi(argv[2])
    elif command == "pfi":
        make_pfi(argv[2])
    elif command == "mat":
        make_mat(argv[2])
    elif command == "matdump":
        matdump_floats(argv[2], argv[3], argv[4])
    elif command == "pillow":
        pillow_decode(argv[2], argv[3])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
