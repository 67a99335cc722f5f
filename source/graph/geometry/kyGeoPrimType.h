#ifndef KYGEOPRIMTYPE_H
#define KYGEOPRIMTYPE_H

#include "kyGraphExport.h"

/// The primitive type of a geometry, kept in a 5-bit field whose getter
/// sign-extends (stored values 16 to 31 read back as -16 to -1). Strips,
/// fans, loops and polygons take one primitive per entry of the geometry's
/// primitive-length array; the other kinds take a fixed vertex count each.
enum kyGeoPrimType : int {
    KY_PRIM_NONE = 0,
    KY_PRIM_POINTS = 1,
    KY_PRIM_LINES = 2,
    KY_PRIM_LINE_STRIPS = 3,
    KY_PRIM_FLAT_LINE_STRIPS = 4,
    KY_PRIM_LINE_LOOPS = 5,
    KY_PRIM_TRIS = 6,
    KY_PRIM_QUADS = 7,
    KY_PRIM_TRI_STRIPS = 8,
    KY_PRIM_FLAT_TRI_STRIPS = 9,
    KY_PRIM_TRI_FANS = 10,
    KY_PRIM_FLAT_TRI_FANS = 11,
    KY_PRIM_POLYS = 12,
    KY_PRIM_QUAD_STRIPS = 13,
    KY_PRIM_HIDDEN = 14,
};

/// The display name of a primitive type ("No Prim", "Points", ... "Hidden");
/// "Unknown" for a value outside 0 to 14.
KYGRAPH_EXPORT const char* kyGeoPrimTypeName(int type);

#endif
