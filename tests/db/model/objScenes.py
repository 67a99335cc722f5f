#!/usr/bin/env python3
"""Writes an OBJ scene with its material file and textures for the OBJ
reader's tests: nested groups, several materials, triangles, quads and
n-gons, negative (counted back) indices, texture coordinates and normals.

usage: objScenes.py FOLDER SEED [FACES]
Writes FOLDER/generated.obj, FOLDER/generated.mtl and FOLDER/tex/*.png.
With FACES, writes FOLDER/big.obj instead: a grid of about FACES quads.
"""
import math
import os
import random
import sys


def write_big(folder, faces):
    side = max(1, int(math.sqrt(faces)))
    with open(os.path.join(folder, "big.obj"), "w") as out:
        out.write("usemtl grid\n")
        for y in range(side + 1):
            for x in range(side + 1):
                out.write("v %d %d %.3f\n" % (x, y, math.sin(x * 0.1) * math.cos(y * 0.1)))
        for y in range(side):
            for x in range(side):
                a = y * (side + 1) + x + 1
                out.write("f %d %d %d %d\n" % (a, a + 1, a + side + 2, a + side + 1))


def write_scene(folder, seed):
    rng = random.Random(seed)
    os.makedirs(os.path.join(folder, "tex"), exist_ok=True)
    materials = []
    with open(os.path.join(folder, "generated.mtl"), "w") as mtl:
        for i in range(5):
            name = "Material.%03d" % (i + 1)
            colour = (round(0.1 + 0.15 * i, 3), round(rng.random(), 3), round(rng.random(), 3))
            mtl.write("newmtl %s\nKa 0.1 0.1 0.1\nKd %.3f %.3f %.3f\nKs 0.5 0.5 0.5\nNs %d\nd 1\nillum 2\n"
                      % ((name,) + colour + (rng.randint(1, 200),)))
            if i % 2 == 0:
                texture = "tex/wall(%d).png" % i
                try:
                    from PIL import Image
                    Image.new("RGB", (4, 4), (255, 0, 0)).save(os.path.join(folder, texture))
                except ImportError:
                    os.system("convert -size 4x4 xc:red '%s'" % os.path.join(folder, texture))
                mtl.write("map_Kd %s\n" % texture)
            mtl.write("\n")
            materials.append(name)
    vertices = 0
    texcoords = 0
    normals = 0
    with open(os.path.join(folder, "generated.obj"), "w") as obj:
        obj.write("# generated scene\nmtllib generated.mtl\n")
        groups = ["root_a", "root_a child_b", "root_c", "root_a child_b grand_c"]
        for block in range(12):
            obj.write("g %s\n" % rng.choice(groups))
            obj.write("usemtl %s\n" % rng.choice(materials))
            obj.write("s %s\n" % rng.choice(["off", "1", "2"]))
            for _ in range(rng.randint(3, 9)):
                sides = rng.choice([3, 3, 4, 4, 5, 6, 8])
                cx, cy, cz = (rng.uniform(-50, 50) for _ in range(3))
                for k in range(sides):
                    angle = 2 * math.pi * k / sides
                    obj.write("v %.4f %.4f %.4f\n" % (cx + math.cos(angle), cy + math.sin(angle), cz))
                    obj.write("vt %.4f %.4f\n" % (0.5 + 0.5 * math.cos(angle), 0.5 + 0.5 * math.sin(angle)))
                obj.write("vn 0 0 1\n")
                vertices += sides
                texcoords += sides
                normals += 1
                form = rng.choice(["plain", "negative", "full", "vn"])
                corners = []
                for k in range(sides):
                    v = vertices - sides + 1 + k
                    t = texcoords - sides + 1 + k
                    if form == "plain":
                        corners.append("%d" % v)
                    elif form == "negative":
                        corners.append("%d" % (v - vertices - 1))
                    elif form == "full":
                        corners.append("%d/%d/%d" % (v, t, normals))
                    else:
                        corners.append("%d//%d" % (v, normals))
                obj.write("f %s\n" % " ".join(corners))


def main():
    folder = sys.argv[1]
    seed = int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    if len(sys.argv) > 3:
        write_big(folder, int(sys.argv[3]))
    else:
        write_scene(folder, seed)


if __name__ == "__main__":
    main()
