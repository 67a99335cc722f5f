/*
 * Rewrites triangle fans as a triangle list, or as strips where those are accepted. expandFans
 * gathers one (fan, coordinate) pair per triangle corner and has kyOptimizerExpansion write the
 * geometry from them. optimize runs that on the geometry itself or, when strips are wanted, on a
 * copy, so that the fans are still there to compare with and to keep.
 */
#include "kyTrifanOptimizer.h"

#include "kyTriOptimizer.h"
#include "implementation/kyOptimizerExpansion.h"

#include <vector>

namespace {

/// The target takes over the drawable data of the expanded copy: type,
/// bindings and every array (the copy is left with the target's).
void fanTakeOver(kyGeometry& target, kyGeometry& copy)
{
    target.setGeoPrimType(copy.getGeoPrimType());
    target.setColorBind(copy.getColorBind());
    target.setNormalBind(copy.getNormalBind());
    target.setTexBindArray(copy.getTexBindArray());
    target.getCoordinateArray(true).swap(copy.getCoordinateArray(true));
    target.getColorArray(true).swap(copy.getColorArray(true));
    target.getNormalArray(true).swap(copy.getNormalArray(true));
    target.getTexCoordinateArrays(true).swap(copy.getTexCoordinateArrays(true));
    target.getEdgeArray(true).swap(copy.getEdgeArray(true));
    target.getWeightArray(true).swap(copy.getWeightArray(true));
    target.getPrimLengthArray(true).swap(copy.getPrimLengthArray(true));
    target.getIndexArray(true).swap(copy.getIndexArray(true));
}

} // namespace

kyTrifanOptimizer::~kyTrifanOptimizer() = default;

bool kyTrifanOptimizer::expandFans(kyGeometry* geometry)
{
    const kyOptimizerExpansion expansion(geometry);
    if (!expansion.lengthsFit())
        return false;
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    std::vector<kyOptimizerExpansion::Corner> corners;
    unsigned int k = 0;
    for (unsigned int j = 0; j < lengths.getSize(); ++j) {
        const unsigned int length = lengths.get(j);
        if (length < 3) {
            // Too short for a triangle: its vertices are passed over, so
            // that every later corner keeps its place in its triangle.
            k += length;
            continue;
        }
        const kyOptimizerExpansion::Corner centre{j, k++};
        corners.push_back(centre);
        for (unsigned int l = 1; l < length; ++l, ++k) {
            corners.push_back({j, k});
            // An inner rim vertex ends one triangle and opens the next: a fan of coordinates 0 to
            // 4 gives 0 1 2, 0 2 3, 0 3 4. The first and last rim vertices are used once.
            if (l > 1 && l + 1 < length) {
                corners.push_back(centre);
                corners.push_back({j, k});
            }
        }
    }
    expansion.writeCorners(corners);
    return true;
}

unsigned char kyTrifanOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (!geometry)
        return 0;
    if (level & KY_GEO_OPTIMIZE_FAN_STRIPS) {
        kyRefPointer<kyGeometry> copy = new kyGeometry(*geometry);
        if (!expandFans(copy.get()))
            return 0;
        kyTriOptimizer strips;
        // Accepted strips are taken without the count test; otherwise the copy's coordinate count
        // decides. A lone fan of 5 gives 9 against 12 and is replaced, one of 8 gives 18 against
        // 18 and stays. The answer is 1 either way.
        if (strips.optimize(copy.get(), level) ||
            copy->getCoordinateArray().getSize() <
                2ull * (geometry->getCoordinateArray().getSize() + geometry->getPrimLengthArray().getSize()))
            fanTakeOver(*geometry, *copy);
        return 1;
    }
    if (!(level & KY_GEO_OPTIMIZE_TRIANGLES))
        return 0;
    return expandFans(geometry) ? 1 : 0;
}
