/*
 * Picks the pass that fits a geometry's primitive type and brackets it with the index conversions
 * the passes need. Each entry point expands the geometry to non-indexed form before a pass object
 * sees it, and the passes rework that geometry in place. Optimizing may dispatch twice, because
 * polygons can turn into fans, and it joins strips and builds indices only after the last pass.
 */
#include "kyGeometryOptimizer.h"

#include "kyGeometry.h"
#include "kyMessage.h"
#include "kyPolygonOptimizer.h"
#include "kyTriOptimizer.h"
#include "kyTrifanOptimizer.h"
#include "kyTristripOptimizer.h"

void kyGeometryOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (!geometry)
        return;
    if (geometry->getColorBind() == KY_BIND_OVERALL && geometry->getColorArray().getSize() == 0) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Faulty geometry color bind on geomtry %s",
                           geometry->getName());
        return;
    }
    // Tested before the expansion below, so an indexed geometry that is turned away here keeps its
    // indices.
    if (!(level & (KY_GEO_OPTIMIZE_INDEXED | KY_GEO_OPTIMIZE_TRIANGLES)) && geometry->getIndexArray().getSize())
        return;
    // Scene readers optimize what they read: arrays that disagree with their
    // bindings are reported once and left alone rather than read past.
    if (!geometry->checkValidArrays(1))
        return;
    // Indices return only through the last step: an indexed geometry optimized with
    // KY_GEO_OPTIMIZE_TRIANGLES alone ends up non-indexed.
    geometry->convertToNonIndexed();
    // The polygon pass hands its fans on to the fan pass under fan strips or
    // triangles: the dispatch runs once more for them.
    for (bool again = true; again;) {
        // Cleared on each round, and only the polygon case can set it again; since that requires
        // the type to be fans by then, the loop runs at most twice.
        again = false;
        switch (geometry->getGeoPrimType()) {
        case KY_PRIM_TRIS: {
            kyTriOptimizer pass;
            pass.optimize(geometry, level);
            break;
        }
        case KY_PRIM_TRI_STRIPS:
        case KY_PRIM_FLAT_TRI_STRIPS:
            if (level & KY_GEO_OPTIMIZE_TRIANGLES) {
                kyTristripOptimizer pass;
                pass.optimize(geometry, level);
            }
            break;
        case KY_PRIM_TRI_FANS:
        case KY_PRIM_FLAT_TRI_FANS: {
            kyTrifanOptimizer pass;
            pass.optimize(geometry, level);
            break;
        }
        case KY_PRIM_POLYS: {
            {
                kyPolygonOptimizer pass;
                if (geometry->getPrimLengthArray().getSize())
                    pass.optimize(geometry, level);
            }
            // Reads the type anew after the pass; polygons without primitive lengths skipped the
            // pass, still have their old type and end the loop.
            again = geometry->getGeoPrimType() == KY_PRIM_TRI_FANS &&
                    (level & (KY_GEO_OPTIMIZE_FAN_STRIPS | KY_GEO_OPTIMIZE_TRIANGLES)) != 0;
            break;
        }
        default:
            // Quads and the other types stay as they are.
            break;
        }
    }
    if (level & KY_GEO_OPTIMIZE_COMBINE)
        geometry->combineInternalGeometry();
    if (level & KY_GEO_OPTIMIZE_INDEXED)
        geometry->convertToIndexed();
}

kyPolygonWinding kyGeometryOptimizer::polygonWinding(kyGeometry* geometry, const kyVec3& direction)
{
    if (!geometry)
        return 0;
    // Must be read before the conversion, which removes the indices it tests for.
    const bool indexed = geometry->getIndexArray().getSize() != 0;
    geometry->convertToNonIndexed();
    if (geometry->getGeoPrimType() == KY_PRIM_TRIS) {
        kyTriOptimizer pass;
        return pass.polygonWinding(geometry, direction);
    }
    if (geometry->getGeoPrimType() == KY_PRIM_POLYS) {
        kyPolygonOptimizer pass;
        return pass.polygonWinding(geometry, direction);
    }
    // Reached only by types without a winding pass, as both branches above return first.
    if (indexed)
        geometry->convertToIndexed();
    return 0;
}

void kyGeometryOptimizer::stitchGeometry(kyGeometry* geometry, const kyVec3& direction, kyStitchSettings settings,
                                         float tolerance)
{
    if (!geometry)
        return;
    const bool indexed = geometry->getIndexArray().getSize() != 0;
    geometry->convertToNonIndexed();
    if (geometry->getGeoPrimType() == KY_PRIM_POLYS) {
        kyPolygonOptimizer pass;
        pass.stitchGeometry(geometry, direction, settings, tolerance);
    }
    // Runs for other primitive types too, since they were expanded above even though no pass
    // touched them.
    if (indexed)
        geometry->convertToIndexed();
}
