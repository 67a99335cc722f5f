#ifndef KYINTERSECTQUERY_H
#define KYINTERSECTQUERY_H

/// The bits of an intersection query: which hits getResult answers (the
/// nearest or all), which parts each result carries, and how the traversal
/// runs (stop at the first hit, build the geometry's triangle index, wait
/// for or ask for dynamic data).
typedef unsigned int kyIntersectQuery;

enum : kyIntersectQuery {
    KY_INTERSECT_NEAREST = 0x001,
    KY_INTERSECT_NORMAL = 0x002,
    KY_INTERSECT_NODE = 0x004,
    KY_INTERSECT_NODE_PATH = 0x008,
    KY_INTERSECT_TRIANGLE = 0x010,
    KY_INTERSECT_ALL = 0x020,
    KY_INTERSECT_FIRST_HIT = 0x040,
    KY_INTERSECT_BUILD_INDEX = 0x080,
    KY_INTERSECT_WAIT_FOR_DYNAMIC_DATA = 0x100,
    KY_INTERSECT_UPDATE_DYNAMIC_LOADING = 0x200,
    KY_INTERSECT_MATRIX = 0x400,
    KY_INTERSECT_TEXCOORD = 0x800,
};

#endif
