#!/usr/bin/env python3
"""Writes the 3D Studio test scenes of the model tests into a folder.

Each scene is built chunk by chunk with struct, as the format lays chunks
out: a little-endian u16 id, a u32 length that counts the 6 header bytes,
the data and the sub-chunks. Textures are PNG files written by Pillow; one
scene and its textures also go into a ZIP archive.

    chunk3ds.py <folder>
"""
import math
import os
import struct
import sys
import zipfile

from PIL import Image


def chunk(cid, data=b"", *children, length=None):
    body = data + b"".join(children)
    return struct.pack("<HI", cid, 6 + len(body) if length is None else length) + body


def name(text):
    return text.encode("latin-1") + b"\0"


def u16(*values):
    return struct.pack("<%dH" % len(values), *values)


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def main_chunk(*children, version=3):
    parts = [chunk(0x0002, u16(version))] if version is not None else []
    return chunk(0x4D4D, b"", *parts, *children)


def rgb_bytes(r, g, b):
    return chunk(0x0011, bytes([r, g, b]))


def percent(value):
    return chunk(0x0030, u16(value))


def points(*vertices):
    return chunk(0x4110, u16(len(vertices)) + b"".join(f32(*v) for v in vertices))


def faces(faces_, *children):
    return chunk(0x4120, u16(len(faces_)) + b"".join(u16(a, b, c, 7) for a, b, c in faces_), *children)


def material_group(material, indices):
    return chunk(0x4130, name(material) + u16(len(indices)) + u16(*indices))


def smoothing(*masks):
    return chunk(0x4150, u32(*masks))


def uvs(*pairs):
    return chunk(0x4140, u16(len(pairs)) + b"".join(f32(*p) for p in pairs))


def axes(x, y, z, origin):
    return chunk(0x4160, f32(*x, *y, *z, *origin))


def obj(object_name, *mesh_children):
    return chunk(0x4000, name(object_name), chunk(0x4100, b"", *mesh_children))


def material(material_name, *children):
    return chunk(0xAFFF, b"", chunk(0xA000, name(material_name)), *children)


def texture_map(file_name, *children, cid=0xA200):
    return chunk(cid, b"", chunk(0xA300, name(file_name)), *children)


def editor(*children):
    return chunk(0x3D3D, b"", chunk(0x3D3E, u32(3)), *children)


TRIANGLE = [(1.0, 2.0, 3.0), (4.0, 2.0, 3.0), (1.0, 6.0, 3.0)]


def node(node_id, node_name, parent, *children):
    return chunk(0xB002, b"", chunk(0xB030, u16(node_id)),
                 chunk(0xB010, name(node_name) + u16(0x4000, 0) + u16(parent)), *children)


def track(cid, keys):
    """keys: (frame, spline flags, values); extra spline floats are 9.5."""
    data = u16(0, 0, 0, 0, 0) + u32(len(keys))
    for frame, spline, values in keys:
        data += u32(frame) + u16(spline)
        data += f32(*[9.5] * bin(spline & 0x3F).count("1"))
        data += f32(*values)
    return chunk(cid, data)


def scenes():
    s = {}
    s["main6.3ds"] = chunk(0x4D4D, length=6)
    s["short.3ds"] = struct.pack("<HH", 0x4D4D, 6)
    s["version2.3ds"] = main_chunk(editor(obj("tri", points(*TRIANGLE), faces([(0, 1, 2)]))), version=2)
    s["version9.3ds"] = main_chunk(version=9)
    # The main chunk declares only its header; the editor part follows it.
    s["beyond.3ds"] = chunk(0x4D4D, length=6) + editor(obj("tri", points(*TRIANGLE), faces([(0, 1, 2)])))
    # An unknown chunk of declared length 2 inside the editor part: its six
    # header bytes are read and the walk goes on with the object after it.
    s["unknownshort.3ds"] = main_chunk(chunk(0x3D3D, b"", chunk(0x1234, length=2),
                                             obj("tri", points(*TRIANGLE), faces([(0, 1, 2)]))))
    # A chunk that declares nearly 4 GB: skipped to the end of the stream
    # without a buffer of that size.
    s["hugeskip.3ds"] = main_chunk(chunk(0x3D3D, b"", obj("tri", points(*TRIANGLE), faces([(0, 1, 2)])),
                                         chunk(0x1234, b"\0" * 10, length=0xFFFFFF00)))
    # Material entries nested 20,000 deep, then an object in an editor part
    # of its own: the walk stops descending and goes on.
    depth = 20000
    nested = b"".join(struct.pack("<HI", 0xAFFF, 6 * (depth - k)) for k in range(depth))
    s["deep.3ds"] = main_chunk(struct.pack("<HI", 0x3D3D, 6 + len(nested)) + nested,
                               editor(obj("tri", points(*TRIANGLE), faces([(0, 1, 2)]))))
    s["triangle.3ds"] = main_chunk(editor(obj("tri", points(*TRIANGLE), faces([(0, 1, 2)], smoothing(1)))))

    s["materials.3ds"] = main_chunk(editor(
        material("orange",
                 chunk(0xA010, b"", rgb_bytes(255, 128, 0), chunk(0x0012, bytes([0, 255, 0]))),
                 chunk(0xA020, b"", rgb_bytes(255, 128, 0)),
                 chunk(0xA040, b"", percent(50)),
                 chunk(0xA050, b"", percent(0))),
        material("glass",
                 chunk(0xA020, b"", chunk(0x0010, f32(0.25, 0.5, 0.75))),
                 chunk(0xA030, b"", rgb_bytes(255, 255, 255)),
                 chunk(0xA040, b"", percent(0)),
                 chunk(0xA050, b"", percent(40))),
        # A diffuse chunk without a colour: the colour read last (glass's
        # specular white); transparency without a percentage counts as 0.
        material("registers", chunk(0xA020, b""), chunk(0xA050, b""), chunk(0xA081)),
        # Bytes after the material's name are skipped with the chunk.
        chunk(0xAFFF, b"", chunk(0xA000, name("padded") + b"\xff\xff\xff\xff"),
              chunk(0xA020, b"", rgb_bytes(0, 0, 255))),
        obj("obj", points(*TRIANGLE),
            faces([(0, 1, 2), (0, 2, 1), (1, 2, 0)],
                  material_group("orange", [0]), material_group("glass", [1, 2]),
                  material_group("registers", [0]), material_group("nowhere", [2]),
                  material_group("orange", []), material_group("padded", [1]))),
    ))

    uv = uvs((0.0, 0.0), (1.0, 0.0), (0.0, 1.0))
    s["textures.3ds"] = main_chunk(editor(
        material("wood", texture_map("wood.png", chunk(0xA354, f32(2.0))),
                 texture_map("glow.png", cid=0xA33D)),
        material("plain", texture_map("wood.png")),
        material("gone", texture_map("missing.png")),
        material("glowonly", texture_map("glow.png", cid=0xA33D)),
        obj("a", points(*TRIANGLE), uv,
            faces([(0, 1, 2), (0, 1, 2), (0, 1, 2), (0, 1, 2)],
                  material_group("wood", [0]), material_group("plain", [1]),
                  material_group("gone", [2]), material_group("glowonly", [3]))),
        obj("b", points(*TRIANGLE), uv, faces([(0, 1, 2)], material_group("wood", [0]))),
    ))
    # Names as tools of other systems write them, and names that must not
    # open anything.
    s["names.3ds"] = main_chunk(editor(
        material("upper", texture_map("maps\\WOOD.PNG")),
        material("dotted", texture_map("./maps/./wood.png")),
        material("climbing", texture_map("../outside.png")),
        material("memory", texture_map("mem:0,16")),
        material("absolute", texture_map(os.path.abspath(os.path.join(OUT, "glow.png")))),
    ))

    s["mirror.3ds"] = main_chunk(editor(
        obj("mirrored", points(*TRIANGLE), axes((-1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 0)), faces([(0, 1, 2)])),
        obj("moved", points(*TRIANGLE), axes((1, 0, 0), (0, 1, 0), (0, 0, 1), (10, 0, 0)), faces([(0, 1, 2)])),
        # No axes of its own: the last mesh matrix read.
        obj("after", points(*TRIANGLE), faces([(0, 1, 2)])),
        obj("singular", points(*TRIANGLE), axes((0, 0, 0), (0, 1, 0), (0, 0, 1), (5, 0, 0)), faces([(0, 1, 2)])),
    ))
    s["twoobjects.3ds"] = main_chunk(editor(
        obj("same", points(*TRIANGLE), faces([(0, 1, 2)])),
        obj("same", points(*TRIANGLE), faces([(0, 2, 1)])),
        obj("other", points(*TRIANGLE), faces([(0, 1, 2)])),
    ))
    s["badindex.3ds"] = main_chunk(editor(obj("bad", points(*TRIANGLE), faces([(0, 1, 7)]))))
    s["badgroup.3ds"] = main_chunk(editor(
        material("m"), obj("bad", points(*TRIANGLE), faces([(0, 1, 2)], material_group("m", [4])))))

    box = editor(obj("box", points(*TRIANGLE), faces([(0, 1, 2)])))
    s["keyframer.3ds"] = main_chunk(box, chunk(0xB000, b"",
        chunk(0xB00A, u16(5) + name("MAXSCENE") + u16(100)),
        chunk(0xB008, u32(10, 50)),
        node(0, "box", 0xFFFF,
             chunk(0xB013, f32(1, 2, 3)),
             track(0xB020, [(10, 0, (1, 2, 3)), (20, 0, (7, 7, 7))]),
             track(0xB022, [(10, 0, (1, 2, 3))])),
        node(1, "$$$DUMMY", 0xFFFF),
        node(2, "box", 1, chunk(0xB011, name("second"))),
        node(3, "Group 1.000000", 0xFFFF),
        node(4, "lost", 0x777),
        # Group 1 below Group 2, which lies below Group 1: refused.
        node(5, "Group 1.000000", 2),
        node(6, "spin", 0xFFFF, track(0xB021, [(10, 0x21, (math.pi / 2, 0, 0, 1))])),
    ))
    # About 24 MB: thirty objects of 65,535 points each (no faces, so no
    # geometry to build), for progress reports over a long stream.
    grid = [(float(i % 256), float(i // 256), 0.0) for i in range(65535)]
    s["big.3ds"] = main_chunk(editor(*[obj("points", points(*grid))] * 30))
    return s


def textures(folder):
    Image.new("RGB", (4, 4), (200, 120, 40)).save(os.path.join(folder, "wood.png"))
    Image.new("RGB", (4, 4), (255, 255, 255)).save(os.path.join(folder, "glow.png"))
    os.makedirs(os.path.join(folder, "maps"), exist_ok=True)
    Image.new("RGB", (2, 2), (10, 20, 30)).save(os.path.join(folder, "maps", "wood.png"))
    Image.new("RGB", (2, 2), (1, 2, 3)).save(os.path.join(os.path.dirname(folder), "outside.png"))


REAL_OBJ = """mtllib scene.mtl
o cube
v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl wood
f 1/1 4/2 3/3 2/4
f 5/1 6/2 7/3 8/4
f 1/1 2/2 6/3 5/4
f 2/1 3/2 7/3 6/4
usemtl paint
f 4/1 8/2 7/3 3/4
f 1/1 5/2 8/3 4/4
o roof
v 0 3 0
v 2 2 0.5
v -2 2 0
v 0 2 2
usemtl paint
f 9 11 12
f 9 12 10
"""

REAL_MTL = """newmtl wood
Kd 0.8 0.6 0.4
map_Kd checker.png
newmtl paint
Kd 0.1 0.2 0.9
"""


def real_scene(folder):
    """A scene for other tools to export to 3ds: two objects, two
    materials, one of them textured by a red and blue checker."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "scene.obj"), "w") as f:
        f.write(REAL_OBJ)
    with open(os.path.join(folder, "scene.mtl"), "w") as f:
        f.write(REAL_MTL)
    checker = Image.new("RGB", (8, 8))
    for y in range(8):
        for x in range(8):
            checker.putpixel((x, y), (255, 0, 0) if (x // 4 + y // 4) % 2 else (0, 0, 255))
    checker.save(os.path.join(folder, "checker.png"))


def archive(folder, files):
    with zipfile.ZipFile(os.path.join(folder, "models.zip"), "w") as z:
        z.writestr("models/textures.3ds", files["textures.3ds"])
        z.writestr("models/WOOD.png", open(os.path.join(folder, "wood.png"), "rb").read())
        z.writestr("models/glow.png", open(os.path.join(folder, "glow.png"), "rb").read())


if __name__ == "__main__":
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    files = scenes()
    for file_name, data in files.items():
        with open(os.path.join(OUT, file_name), "wb") as f:
            f.write(data)
    textures(OUT)
    archive(OUT, files)
    real_scene(os.path.join(OUT, "real"))
