#ifndef KYTRIFANOPTIMIZER_H
#define KYTRIFANOPTIMIZER_H

#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"

class kyGeometry;

/// Turns the triangle fans of a non-indexed geometry (types 10 and 11) into
/// a triangle list (type 6) with every attribute per vertex: a fan (c, a1,
/// ..., am) gives (c, a1, a2), ..., (c, am-1, am); a fan of fewer than three
/// vertices gives nothing. Under KY_GEO_OPTIMIZE_FAN_STRIPS it strips a
/// triangle copy (kyTriOptimizer) and keeps the cheapest of strips, list and
/// fans. Weights and edge flags follow their vertices.
class KYGRAPH_EXPORT kyTrifanOptimizer
{
public:
    kyTrifanOptimizer() = default;
    virtual ~kyTrifanOptimizer();

    /// With KY_GEO_OPTIMIZE_FAN_STRIPS: strips, or the triangle list when it
    /// has fewer coordinates than 2 x (coordinates + fans), else the fans
    /// stay; true. Else with KY_GEO_OPTIMIZE_TRIANGLES the fans are expanded,
    /// true. Else false, nothing touched. Fan lengths running past the
    /// coordinates: false, nothing touched.
    unsigned char optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);

    /// The fans of geometry become its triangle list (no level asked).
    static bool expandFans(kyGeometry* geometry);
};

#endif
