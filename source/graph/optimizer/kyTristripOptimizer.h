#ifndef KYTRISTRIPOPTIMIZER_H
#define KYTRISTRIPOPTIMIZER_H

#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"

class kyGeometry;

/// Turns the triangle strips of a non-indexed geometry (types 8 and 9) into
/// a triangle list (type 6) with every attribute per vertex, keeping the
/// winding of each strip triangle; a triangle whose three positions coincide
/// is left out. Weights and edge flags follow their vertices.
class KYGRAPH_EXPORT kyTristripOptimizer
{
public:
    kyTristripOptimizer() = default;
    virtual ~kyTristripOptimizer();

    /// Without KY_GEO_OPTIMIZE_TRIANGLES: false, nothing touched. Otherwise
    /// the strips are expanded and true answered (false, nothing touched,
    /// when the strip lengths run past the coordinates).
    unsigned char optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);
};

#endif
