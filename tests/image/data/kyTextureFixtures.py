#!/usr/bin/env python3
"""Fixtures for the texture-container tests (DDS and KTX 1.1).

  kyTextureFixtures.py ktx DIR    KTX files here, each with NAME.levels
  kyTextureFixtures.py dds DIR    DDS files here, written by ImageMagick
  kyTextureFixtures.py all DIR    both

etc1tool (Debian) encodes source.png (written here with zlib) into ETC1
blocks (etc1.pkm) and decodes them again (etc1_decoded.png); the blocks are
wrapped into KTX files of both byte orders. The ETC2 and EAC files hold fixed
pseudo-random blocks. A NAME.levels file has one line per level the file
holds: "WIDTH HEIGHT DEPTH OFFSET SIZE", the level's data at OFFSET in the
file. Files the reader must refuse have no .levels file.

The DDS files are ImageMagick's (/usr/bin/convert, -define dds:compression
and dds:mipmaps) from pictures it draws itself: im_dxt1 (opaque, 16 x 8, five
levels), im_dxt1_flat (one level), im_dxt5 and im_bgra (with alpha, five
levels), im_bgr (opaque, uncompressed) and im_odd (13 x 7 BGRA, sides
that are not multiples of 4; ImageMagick makes no chain for it).
"""
import os
import struct
import subprocess
import sys
import zlib

IDENTIFIER = b"\xABKTX 11\xBB\r\n\x1A\n"
FORMATS = {
    "etc1": (0x8D64, 0x1907, 8),
    "rgb8": (0x9274, 0x1907, 8),
    "r11": (0x9270, 0x1903, 8),
    "rg11": (0x9272, 0x8227, 16),
    "rgb8a1": (0x9276, 0x1908, 8),
    "rgba8": (0x9278, 0x1908, 16),
}


def blocks_of(width, height, block_bytes):
    return ((width + 3) // 4) * ((height + 3) // 4) * block_bytes


def pseudo_random_bytes(count, seed):
    out, state = bytearray(), seed * 2654435761 + 12345
    for _ in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out.append(state >> 56)
    return bytes(out)


def key_values(pairs, order):
    out = b""
    for key, value in pairs:
        entry = key + b"\x00" + value
        out += struct.pack(order + "I", len(entry)) + entry + bytes(3 - (len(entry) + 3) % 4)
    return out


def ktx_file(order, internal, base, width, height, levels, key_value=b"", level_count=None, gl_type=0,
             faces=1, array_elements=0, depth=0, type_size=1, gl_format=0):
    """The file and the (width, height, depth, offset, size) of each level; levels is a list of data."""
    endianness = struct.pack(order + "I", 0x04030201)
    header = struct.pack(order + "12I", gl_type, type_size, gl_format, internal, base, width, height, depth,
                         array_elements, faces, len(levels) if level_count is None else level_count, len(key_value))
    out = IDENTIFIER + endianness + header + key_value
    placed = []
    w, h, d = width, height, max(depth, 1)
    for data in levels:
        out += struct.pack(order + "I", len(data))
        placed.append((w, h, d, len(out), len(data)))
        out += data + bytes(3 - (len(data) + 3) % 4)
        w, h, d = max(w // 2, 1), max(h // 2, 1), max(d // 2, 1)
    return out, placed


def write_case(directory, name, order, *args, **options):
    data, placed = ktx_file(order, *args, **options)
    with open(os.path.join(directory, name + ".ktx"), "wb") as out:
        out.write(data)
    with open(os.path.join(directory, name + ".levels"), "w") as out:
        for level in placed:
            out.write("%d %d %d %d %d\n" % level)


def write_refused(directory, name, order, *args, **options):
    data, _ = ktx_file(order, *args, **options)
    with open(os.path.join(directory, name + ".ktx"), "wb") as out:
        out.write(data)


def chain(width, height, block_bytes, seed, count=None):
    levels, w, h = [], width, height
    while True:
        levels.append(pseudo_random_bytes(blocks_of(w, h, block_bytes), seed + len(levels)))
        if (w == 1 and h == 1) or (count is not None and len(levels) == count):
            return levels
        w, h = max(w // 2, 1), max(h // 2, 1)


def png_rgb(path, width, height, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def make_ktx(directory):
    orientation = [(b"KTXorientation", b"S=r,T=u\x00")]
    several = [(b"KTXwriter", b"kyTextureFixtures.py\x00"), (b"odd", b"\x01\x02\x03"), (b"empty", b"")]

    # ETC1 through etc1tool: a 64 x 32 picture of ramps and edges.
    w, h = 64, 32
    pixels = [[((x * 4 + y) % 256, (y * 8 + x // 3) % 256, 255 if (x // 8 + y // 8) % 2 else 40) for x in range(w)]
              for y in range(h)]
    png_rgb(os.path.join(directory, "source.png"), w, h, pixels)
    subprocess.run(["/usr/bin/etc1tool", os.path.join(directory, "source.png"), "--encode", "-o",
                    os.path.join(directory, "etc1.pkm")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["/usr/bin/etc1tool", os.path.join(directory, "etc1.pkm"), "--decode", "-o",
                    os.path.join(directory, "etc1_decoded.png")], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "etc1.pkm"), "rb") as pkm:
        data = pkm.read()
    assert data[:6] == b"PKM 10" and struct.unpack(">HH", data[8:12]) == (w, h)
    etc1 = data[16:]
    assert len(etc1) == blocks_of(w, h, 8)
    for order, suffix in (("<", "le"), (">", "be")):
        write_case(directory, "etc1_" + suffix, order, 0x8D64, 0x1907, w, h, [etc1], key_values(orientation, order))

    # Every ETC2 and EAC format, 16 x 8 with its full chain, both byte orders.
    for seed, (name, (internal, base, block_bytes)) in enumerate(sorted(FORMATS.items())):
        if name == "etc1":
            continue
        levels = chain(16, 8, block_bytes, 100 * seed)
        for order, suffix in (("<", "le"), (">", "be")):
            write_case(directory, "%s_%s" % (name, suffix), order, internal, base, 16, 8, levels,
                       key_values(several if seed % 2 else orientation, order))

    # 64 x 32 RGBA8 ETC2/EAC with its 7 levels.
    write_case(directory, "rgba8_64x32", "<", 0x9278, 0x1908, 64, 32, chain(64, 32, 16, 7))
    # A top level two rows high (flipping it decodes it), with its chain.
    write_case(directory, "rgba8_16x2", "<", 0x9278, 0x1908, 16, 2, chain(16, 2, 16, 8))
    # A level count of 0 (the loader makes the chain): the file holds one level.
    write_case(directory, "levels0", "<", 0x9274, 0x1907, 32, 16, chain(32, 16, 8, 9, 1), level_count=0)

    # Refused: uncompressed RGBA bytes, a cube map, an array, an unknown format.
    write_refused(directory, "uncompressed", "<", 0x1908, 0x1908, 4, 4, [bytes(range(64))], gl_type=0x1401,
                  gl_format=0x1908)
    write_refused(directory, "cube", "<", 0x9274, 0x1907, 8, 8, chain(8, 8, 8, 11, 1) * 6, faces=6,
                  level_count=1)
    write_refused(directory, "array", "<", 0x9274, 0x1907, 8, 8, chain(8, 8, 8, 12, 1), array_elements=2)
    write_refused(directory, "astc", "<", 0x93B0, 0x1908, 8, 8, chain(8, 8, 16, 13, 1))


def convert(directory, *arguments):
    subprocess.run(["/usr/bin/convert"] + list(arguments), check=True, cwd=directory, stdout=subprocess.DEVNULL)


def make_dds(directory):
    # Ramps in every channel and a ramp of alpha across.
    convert(directory, "-size", "16x8", "gradient:red-blue", "-channel", "G", "-fx", "(i*j)%7/7", "+channel",
            "-alpha", "set", "-channel", "A", "-fx", "0.2+0.8*i/w", "+channel", "PNG32:alpha.png")
    convert(directory, "alpha.png", "-alpha", "off", "PNG24:opaque.png")
    convert(directory, "-size", "13x7", "plasma:fractal", "-seed", "5", "-alpha", "set", "-channel", "A", "-fx",
            "j/h", "+channel", "PNG32:odd.png")
    for name, source, compression, mipmaps in (("im_dxt1", "opaque.png", "dxt1", 5),
                                               ("im_dxt1_flat", "opaque.png", "dxt1", 0),
                                               ("im_dxt5", "alpha.png", "dxt5", 5),
                                               ("im_bgra", "alpha.png", "none", 5),
                                               ("im_bgr", "opaque.png", "none", 0),
                                               ("im_odd", "odd.png", "none", 4)):
        convert(directory, source, "-define", "dds:compression=" + compression, "-define",
                "dds:mipmaps=%d" % mipmaps, name + ".dds")


def main(argv):
    if argv[1] in ("ktx", "all"):
        make_ktx(argv[2])
    if argv[1] in ("dds", "all"):
        make_dds(argv[2])
    if argv[1] not in ("ktx", "dds", "all"):
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
