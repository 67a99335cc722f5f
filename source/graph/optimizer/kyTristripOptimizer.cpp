#include "kyTristripOptimizer.h"

#include "implementation/kyOptimizerExpansion.h"

#include <vector>

namespace {

/// One strip of exactly three vertices: the type becomes a triangle list and
/// the overall or per-primitive attributes three equal per-vertex values.
template <class V>
bool stripExpandSingle(kyArray<V>& array, int binding)
{
    if (binding == KY_BIND_NONE || binding == KY_BIND_PER_VERTEX || array.getSize() == 0)
        return false;
    const V value = array.get(0);
    array.setSize(3);
    for (unsigned int i = 0; i < 3; ++i)
        array[i] = value;
    return true;
}

} // namespace

kyTristripOptimizer::~kyTristripOptimizer() = default;

unsigned char kyTristripOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (!geometry || !(level & KY_GEO_OPTIMIZE_TRIANGLES))
        return 0;
    const kyOptimizerExpansion expansion(geometry);
    if (!expansion.lengthsFit())
        return 0;
    const kyArray<unsigned int>& lengths = geometry->getPrimLengthArray();
    if (lengths.getSize() == 1 && lengths.get(0) == 3) {
        geometry->setGeoPrimType(KY_PRIM_TRIS);
        geometry->getPrimLengthArray(true).setSize(0);
        if (stripExpandSingle(geometry->getNormalArray(true), geometry->getNormalBind()))
            geometry->setNormalBind(KY_BIND_PER_VERTEX);
        if (stripExpandSingle(geometry->getColorArray(true), geometry->getColorBind()))
            geometry->setColorBind(KY_BIND_PER_VERTEX);
        const unsigned int bound = geometry->getTexBindArray().getSize();
        for (unsigned int u = 0; u < geometry->getTextureUnits() && u < bound; ++u) {
            if (stripExpandSingle(geometry->getTexCoordinateArray(u, true), geometry->getTexBind(u)))
                geometry->setTexBind(KY_BIND_PER_VERTEX, u);
        }
        return 1;
    }

    // Corners as (strip, coordinate) pairs; the arrays are read once, when
    // the triangle list is written.
    const kyArray<kyVec3>& coordinates = geometry->getCoordinateArray();
    std::vector<kyOptimizerExpansion::Corner> corners;
    unsigned long long total = 0;
    for (unsigned int j = 0; j < lengths.getSize(); ++j)
        total += lengths.get(j) > 2 ? 3ull * (lengths.get(j) - 2) : 0;
    corners.reserve(static_cast<std::size_t>(total));
    unsigned int k = 0;
    for (unsigned int j = 0; j < lengths.getSize(); ++j) {
        for (unsigned int l = 0; l < lengths.get(j); ++l, ++k) {
            if (l < 2)
                continue;
            const kyVec3& vertex = coordinates.get(k);
            if (vertex == coordinates.get(k - 1) && vertex == coordinates.get(k - 2))
                continue;
            // Even positions keep the strip's winding as (k, k-2, k-1), odd
            // ones turn it back as (k, k-1, k-2).
            corners.push_back({j, k});
            corners.push_back({j, l % 2 == 0 ? k - 2 : k - 1});
            corners.push_back({j, l % 2 == 0 ? k - 1 : k - 2});
        }
    }
    expansion.writeCorners(corners);
    return 1;
}
