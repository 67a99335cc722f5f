/*
 * Converts a geometry to indexed form in place when the level has the indexed bit; a null geometry
 * is left alone.
 */
#include "kyGeometryOptimizer.h"

#include "kyGeometry.h"

void kyGeometryOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (geometry && (level & KY_GEO_OPTIMIZE_INDEXED))
        geometry->convertToIndexed();
}

kyPolygonWinding kyGeometryOptimizer::polygonWinding(kyGeometry*, const kyVec3&)
{
    return 0;
}

void kyGeometryOptimizer::stitchGeometry(kyGeometry*, const kyVec3&, kyStitchSettings, float) {}
