#!/usr/bin/env python3
"""The two rotation tables of the bridge, evaluated in double precision.

Reads lines "a1 a2 a3" (radians) from standard input and prints, for each,
one line with the nine elements of the y-x-z table, then one with the nine
of the z-x-y table (element k at position k), as repr floats."""
import math
import sys


def yxz(a1, a2, a3):
    s1, c1 = math.sin(a1), math.cos(a1)
    s2, c2 = math.sin(a2), math.cos(a2)
    s3, c3 = math.sin(a3), math.cos(a3)
    return [s2 * s1 * s3 + c3 * c1, s3 * c2, s2 * c1 * s3 - c3 * s1,
            s2 * s1 * c3 - s3 * c1, c3 * c2, s2 * c1 * c3 + s3 * s1,
            c2 * s1, -s2, c2 * c1]


def zxy(a1, a2, a3):
    s1, c1 = math.sin(a1), math.cos(a1)
    s2, c2 = math.sin(a2), math.cos(a2)
    s3, c3 = math.sin(a3), math.cos(a3)
    return [c1 * c3 - s2 * s3 * s1, s2 * s3 * c1 + s1 * c3, -(c2 * s3),
            -(s1 * c2), c1 * c2, s2,
            s2 * c3 * s1 + c1 * s3, s1 * s3 - s2 * c3 * c1, c2 * c3]


for line in sys.stdin:
    if not line.strip():
        continue
    a1, a2, a3 = (float(x) for x in line.split())
    print(" ".join(repr(v) for v in yxz(a1, a2, a3)))
    print(" ".join(repr(v) for v in zxy(a1, a2, a3)))
