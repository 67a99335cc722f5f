#ifndef KYVERTEX_H
#define KYVERTEX_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyBlockPoolAlloc.h"
#include "kyReference.h"
#include "kyVec.h"
#include "kyWeight.h"

/// Where kyVertex objects live: the block pool "kyVertex", 100,000 blocks of
/// one vertex, made and enabled on first use and never torn down.
class KYGRAPH_EXPORT kyMemBaseAlloc_kyVertex : public kyBlockPoolAlloc<kyMemBaseAlloc_kyVertex>
{
public:
    static constexpr unsigned int BLOCK_COUNT = 100000;

    /// The pool.
    static kyMemOptimizer& getAllocator();
};

/// One corner of a primitive as the optimizer passes work on it: position,
/// the position in a polygon's plane (used by the polygon pass only), normal,
/// colour, one texture coordinate per unit (index = unit), skinning weights
/// and the edge flag. Copies are shared, never cloned, when a list that
/// holds vertices is copied.
class KYGRAPH_EXPORT kyVertex : public kyReference, public kyMemBaseAlloc_kyVertex
{
public:
    using kyMemBaseAlloc_kyVertex::operator new;
    using kyMemBaseAlloc_kyVertex::operator delete;

    /// Position, plane position, normal and colour are zero; no texture
    /// coordinates, no weights, edge flag 0.
    kyVertex() : m_edgeFlag(0) {}
    kyVertex(const kyVertex& other) = default;
    kyVertex& operator=(const kyVertex& other) = default;
    ~kyVertex() override;

    bool useDeepCopy() const override { return false; }

    kyVec3 m_position;
    kyVec2 m_planePosition;
    kyVec3 m_normal;
    kyVec4 m_color;
    kyArray<kyVec2> m_texCoordinates;
    kyWeight m_weight;
    unsigned char m_edgeFlag;
};

#endif
