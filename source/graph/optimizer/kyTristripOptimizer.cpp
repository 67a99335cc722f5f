#include "kyTristripOptimizer.h"

#include "implementation/kyOptimizerExpansion.h"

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

    kyVertexList entries;
    kyVertexRefList& list = *entries;
    unsigned int k = 0;
    for (unsigned int j = 0; j < lengths.getSize(); ++j) {
        // The strip's last three vertices, held until the list takes them.
        kyRefPointer<kyVertex> held[3];
        for (unsigned int l = 0; l < lengths.get(j); ++l, ++k) {
            held[l % 3] = expansion.gather(j, k);
            if (l < 2)
                continue;
            kyVertex* vertex = held[l % 3].get();
            kyVertex* prev = held[(l + 2) % 3].get();
            kyVertex* prevprev = held[(l + 1) % 3].get();
            if (vertex->m_position == prev->m_position && vertex->m_position == prevprev->m_position)
                continue;
            list.append(vertex);
            list.append(l % 2 == 0 ? prevprev : prev);
            list.append(l % 2 == 0 ? prev : prevprev);
        }
    }
    expansion.write(list);
    return 1;
}
