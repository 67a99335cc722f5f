#!/usr/bin/env python3
"""Writes the tiled map databases of the sba tests into a folder.

A database is a tree of ZIP archives <folder>/<name>/L/X/map_L_X_Y.zip, each
holding map_L_X_Y.xml (the tile's "translate" and "bbox" texts) and
map_L_X_Y.3ds (its model, written by the 3ds tests' chunk builder).

Small databases with a case each come first. The terrain database starts
from an elevation grid written here as an ASCII grid, made a GeoTIFF by
gdal_translate and cut into a quad tree of PNG tiles by gdal2tiles.py; the
tiles that gdal2tiles writes decide which archives exist (its pyramid is
sparse, as the raster is not square). Each archive holds a height mesh named
DSM sampled from the GeoTIFF through GDAL's Python binding. terrain.txt lists
every tile with its four corner vertices in world coordinates.

    sbaTiles.py <folder> [steps]

steps: mesh cells along a terrain tile's side (4; the benchmark asks for more).
"""
import os
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
import chunk3ds as c3  # noqa: E402

from osgeo import gdal  # noqa: E402

gdal.UseExceptions()


def description(translate, bbox):
    t = " ".join(repr(v) for v in translate) if translate is not None else None
    b = " ".join(repr(v) for v in bbox) if bbox is not None else None
    parts = ["<?xml version=\"1.0\"?>", "<tile>"]
    if t is not None:
        parts.append("  <position><translate>%s</translate></position>" % t)
    if b is not None:
        parts.append("  <bbox>%s</bbox>" % b)
    parts.append("</tile>")
    return "\n".join(parts) + "\n"


def mesh_object(object_name, vertices, triangles):
    return c3.obj(object_name, c3.points(*vertices), c3.faces(triangles))


def square(x0, y0, size, z=0.0):
    """Two triangles over one square, in world coordinates."""
    return ([(x0, y0, z), (x0 + size, y0, z), (x0 + size, y0 + size, z), (x0, y0 + size, z)],
            [(0, 1, 2), (0, 2, 3)])


def model(objects, nodes=b""):
    body = c3.editor(*[mesh_object(n, v, t) for n, v, t in objects])
    return c3.main_chunk(body, nodes) if nodes else c3.main_chunk(body)


def write_tile(root, level, x, y, xml=None, model3ds=None):
    folder = os.path.join(root, str(level), str(x))
    os.makedirs(folder, exist_ok=True)
    stem = "map_%d_%d_%d" % (level, x, y)
    with zipfile.ZipFile(os.path.join(folder, stem + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
        if xml is not None:
            z.writestr(stem + ".xml", xml)
        if model3ds is not None:
            z.writestr(stem + ".3ds", model3ds)


def plain_tile(root, level, x, y, size=10.0, translate=None, names=("DSM",)):
    """A tile of side size at (x * size, y * size), one square per object name."""
    x0, y0 = x * size, y * size
    t = translate if translate is not None else (x0, y0, 0.0)
    objects = []
    for i, n in enumerate(names):
        v, f = square(x0, y0, size, float(i))
        objects.append((n, v, f))
    write_tile(root, level, x, y, description(t, (0.0, size, 0.0, size, 0.0, 0.0)), model(objects))


def small_databases(folder):
    # Only the root archive.
    plain_tile(os.path.join(folder, "rootonly"), 0, 0, 0, translate=(5.0, 7.0, 1.0))
    # The root and all four children; and the root with only B and D.
    for name, children in (("four", [(0, 0), (1, 0), (0, 1), (1, 1)]), ("bd", [(1, 0), (1, 1)])):
        root = os.path.join(folder, name)
        plain_tile(root, 0, 0, 0, size=20.0 if name == "four" else 10.0, translate=(100.0, 200.0, 300.0))
        for x, y in children:
            plain_tile(root, 1, x, y, size=10.0)
    # Three full levels, for maxlevel and for loading the whole tree at once.
    root = os.path.join(folder, "deep")
    for level in range(3):
        n = 1 << level
        for x in range(n):
            for y in range(n):
                plain_tile(root, level, x, y, size=40.0 / n, translate=(x * 40.0 / n + 1.0, y * 40.0 / n, 0.0))
    # Geometries of other names go, also below nested keyframer nodes.
    nodes = c3.chunk(0xB000, b"",
                     c3.node(0, "DSM", 0xFFFF), c3.node(1, "other", 0), c3.node(2, "0", 1), c3.node(3, "more", 2))
    objects = []
    for i, n in enumerate(("DSM", "other", "0", "more")):
        v, f = square(0.0, 0.0, 10.0, float(i))
        objects.append((n, v, f))
    write_tile(os.path.join(folder, "prune"), 0, 0, 0,
               description((1.0, 2.0, 3.0), (0.0, 10.0, 0.0, 10.0, 0.0, 0.0)), model(objects, nodes))
    # Broken descriptions: each tile loads as null.
    good = model([("DSM",) + square(0.0, 0.0, 10.0)])
    broken = {
        "noxml": None,
        "notranslate": description(None, (0.0, 10.0, 0.0, 10.0, 0.0, 0.0)),
        "nobbox": description((1.0, 2.0, 3.0), None),
        "shortbbox": "<tile><translate>1 2 3</translate><bbox>0 10 0 10 0</bbox></tile>",
        "lettertranslate": "<tile><translate>1 b 3</translate><bbox>0 10 0 10 0 0</bbox></tile>",
        "elementtranslate": "<tile><translate><x/></translate><bbox>0 10 0 10 0 0</bbox></tile>",
        "notxml": "this is no XML <<<",
    }
    for name, xml in broken.items():
        write_tile(os.path.join(folder, name), 0, 0, 0, xml, good)
    # Numbers beyond the float range: placed at infinity, read without fault.
    write_tile(os.path.join(folder, "huge"), 0, 0, 0,
               "<tile><translate>1e300 -1e300 5</translate><bbox>0 1e300 0 10 0 0</bbox></tile>", good)
    write_tile(os.path.join(folder, "huge"), 1, 0, 0,
               "<tile><translate>1 2 3</translate><bbox>0 1 0 1 0 1</bbox></tile>", good)
    # A child whose description has no bbox: loaded at once, it adds nothing.
    plain_tile(os.path.join(folder, "brokenchild"), 0, 0, 0, translate=(1.0, 2.0, 3.0))
    write_tile(os.path.join(folder, "brokenchild"), 1, 1, 1, description((1.0, 2.0, 3.0), None), good)
    # A good description whose model is missing: the tile has no model.
    write_tile(os.path.join(folder, "nomodel"), 0, 0, 0,
               description((1.0, 2.0, 3.0), (0.0, 10.0, 0.0, 10.0, 0.0, 0.0)), None)
    # Database files: the attribute text of the root tile's URL.
    with open(os.path.join(folder, "four", "four.sba"), "w") as f:
        f.write("maxlevel=0&dynamic=no")
    with open(os.path.join(folder, "four", "empty.sba"), "w") as f:
        pass
    with open(os.path.join(folder, "deep", "whole.sba"), "wb") as f:
        f.write(b"dynamic=no\0tile=5,5,5")


# --- The terrain database from GDAL ----------------------------------------------------------

TILE = 256          # gdal2tiles' tile size in pixels
WIDTH, HEIGHT = 768, 512
ZOOM = 2            # levels 0 to 2
PIXEL = 2.0         # world units per pixel
ORIGIN = (1000.0, 3000.0)  # world x, y of the raster's upper-left corner
STEPS = 4           # mesh cells along a tile's side


def elevation(col, row):
    return (3 * col + 5 * row + (col * row) % 17) % 256


def terrain(folder, steps=4):
    global STEPS
    STEPS = steps
    work = os.path.join(folder, "gdal")
    os.makedirs(work, exist_ok=True)
    grid = os.path.join(work, "elevation.asc")
    with open(grid, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %r\nyllcorner %r\ncellsize %r\n" %
                (WIDTH, HEIGHT, ORIGIN[0], ORIGIN[1] - HEIGHT * PIXEL, PIXEL))
        for row in range(HEIGHT):
            f.write(" ".join(str(elevation(col, row)) for col in range(WIDTH)) + "\n")
    tif = os.path.join(work, "elevation.tif")
    subprocess.run(["gdal_translate", "-q", "-ot", "Byte", "-of", "GTiff", grid, tif], check=True)
    tiles = os.path.join(work, "tiles")
    subprocess.run(["gdal2tiles.py", "-q", "--xyz", "-p", "raster", "-z", "0-%d" % ZOOM, "-w", "none",
                    "--processes=1", tif, tiles], check=True)
    dataset = gdal.Open(tif)
    heights = dataset.GetRasterBand(1).ReadAsArray()
    ox, px, _, oy, _, py = dataset.GetGeoTransform()

    def height(col, row):
        return float(heights[min(row, HEIGHT - 1)][min(col, WIDTH - 1)]) * 0.5

    root = os.path.join(folder, "terrain")
    listing = []
    for level in range(ZOOM + 1):
        level_dir = os.path.join(tiles, str(level))
        if not os.path.isdir(level_dir):
            continue
        for xs in sorted(os.listdir(level_dir), key=int):
            for ys in sorted(os.listdir(os.path.join(level_dir, xs))):
                x, y = int(xs), int(ys.split(".")[0])
                span = TILE << (ZOOM - level)  # base pixels along the tile's side
                step = span // STEPS
                vertices, faces_ = [], []
                for j in range(STEPS + 1):
                    for i in range(STEPS + 1):
                        col, row = x * span + i * step, y * span + j * step
                        vertices.append((ox + col * px, oy + row * py, height(col, row)))
                for j in range(STEPS):
                    for i in range(STEPS):
                        a = j * (STEPS + 1) + i
                        faces_ += [(a, a + 1, a + STEPS + 2), (a, a + STEPS + 2, a + STEPS + 1)]
                corners = [vertices[0], vertices[STEPS], vertices[-1 - STEPS], vertices[-1]]
                translate = (ox + x * span * px, oy + y * span * py, 0.0)
                size = span * PIXEL
                xml = description(translate, (0.0, size, 0.0, size, 0.0, 127.5))
                write_tile(root, level, x, y, xml, model([("DSM", vertices, faces_)]))
                listing.append("%d %d %d %s" % (level, x, y, " ".join(repr(v) for p in corners for v in p)))
    with open(os.path.join(folder, "terrain.txt"), "w") as f:
        f.write("\n".join(listing) + "\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    small_databases(folder)
    terrain(folder, int(sys.argv[2]) if len(sys.argv) > 2 else 4)


if __name__ == "__main__":
    main()
