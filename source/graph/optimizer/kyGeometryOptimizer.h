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

/// The geometry optimizer: three entry points that rework one geometry in
/// place, one geometry per call, on any thread (different geometries at
/// once; never one geometry from two threads, nor while it is drawn).
/// The passes share process-wide recycle pools of working data and block
/// pools of triangles and vertices, each under its own lock.
///
/// optimize: a null geometry, or an overall colour binding without a colour
/// (warning "Faulty geometry color bind on geomtry %s"), or arrays that do
/// not agree with their bindings (kyGeometry::checkValidArrays, one warning
/// naming the geometry) leave it untouched. An indexed geometry is optimized
/// only with KY_GEO_OPTIMIZE_INDEXED or KY_GEO_OPTIMIZE_TRIANGLES. Triangle
/// lists become strips when cheaper (kyTriOptimizer), strips become triangle
/// lists under KY_GEO_OPTIMIZE_TRIANGLES (kyTristripOptimizer), fans go
/// through kyTrifanOptimizer; polygons are cut into fans (kyPolygonOptimizer),
/// which go on through the fan pass under KY_GEO_OPTIMIZE_FAN_STRIPS or
/// KY_GEO_OPTIMIZE_TRIANGLES; quads and other types are left as they are.
/// Then KY_GEO_OPTIMIZE_COMBINE joins strips
/// (kyGeometry::combineInternalGeometry) and KY_GEO_OPTIMIZE_INDEXED makes
/// the result indexed.
///
/// polygonWinding: for a triangle list or polygons, on which side of
/// direction the faces turn (the geometry is left non-indexed); other types
/// answer 0 and keep their indices. stitchGeometry: polygons are nested into
/// outlines with holes (kyPolygonOptimizer::stitchGeometry); any geometry is
/// converted to non-indexed and, when it had indices, back.
class KYGRAPH_EXPORT kyGeometryOptimizer
{
public:
    static void optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);
    static kyPolygonWinding polygonWinding(kyGeometry* geometry, const kyVec3& direction);
    static void stitchGeometry(kyGeometry* geometry, const kyVec3& direction, kyStitchSettings settings,
                               float tolerance);
};

#endif
