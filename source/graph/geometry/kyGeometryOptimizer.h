#ifndef KYGEOMETRYOPTIMIZER_H
#define KYGEOMETRYOPTIMIZER_H

#include "kyGraphExport.h"
#include "kyVec.h"

class kyGeometry;

/// Bit flags of the geometry optimizer.
typedef unsigned int kyGeoOptimizeLevel;
enum : unsigned int {
    KY_GEO_OPTIMIZE_KEEP_BINDINGS = 0x001,
    KY_GEO_OPTIMIZE_KEEP_EDGES = 0x004,
    KY_GEO_OPTIMIZE_FAN_STRIPS = 0x008,
    KY_GEO_OPTIMIZE_FLAT_NORMALS = 0x010,
    KY_GEO_OPTIMIZE_INDEXED = 0x020,
    KY_GEO_OPTIMIZE_TRIANGLES = 0x040,
    KY_GEO_OPTIMIZE_SPLIT_BINDINGS = 0x080,
    KY_GEO_OPTIMIZE_COMBINE = 0x100,
};

/// On which side of a reference direction a geometry's faces turn: bit 0x1
/// some face against it, bit 0x2 some face along it.
typedef unsigned int kyPolygonWinding;
enum : unsigned int {
    KY_POLYGON_WINDING_AGAINST = 0x1,
    KY_POLYGON_WINDING_ALONG = 0x2,
};

/// What stitching does with the polygons of a geometry.
enum kyStitchSettings : unsigned int {
    KY_STITCH_NONE = 0,
    KY_STITCH_MERGE_HOLES = 1,
};

/// Reworks one geometry in place. This is the optimizer's first form: of the
/// levels only KY_GEO_OPTIMIZE_INDEXED acts (the geometry ends indexed,
/// kyGeometry::convertToIndexed); the cleaning, tessellating and stripping
/// passes, the winding report and stitching come with the geometry tools,
/// and until then change nothing (the winding report answers 0, no face
/// decided).
class KYGRAPH_EXPORT kyGeometryOptimizer
{
public:
    static void optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);
    static kyPolygonWinding polygonWinding(kyGeometry* geometry, const kyVec3& direction);
    static void stitchGeometry(kyGeometry* geometry, const kyVec3& direction, kyStitchSettings settings,
                               float tolerance);
};

#endif
