#ifndef KYTRIANGLE_H
#define KYTRIANGLE_H

#include "kyGraphExport.h"
#include "kyBlockPoolAlloc.h"
#include "kyReference.h"
#include "kyVertex.h"

/// Where kyTriangle objects made with new live: the block pool "kyTriangle",
/// 50,000 blocks of one triangle, made and enabled on first use and never
/// torn down. kyTriOptimizer keeps a run's triangles in one array of its run
/// data (kyTriOptimData) instead.
class KYGRAPH_EXPORT kyMemBaseAlloc_kyTriangle : public kyBlockPoolAlloc<kyMemBaseAlloc_kyTriangle>
{
public:
    static constexpr unsigned int BLOCK_COUNT = 50000;

    /// The pool.
    static kyMemOptimizer& getAllocator();
};

/// One triangle of the strip builder: its corners c0, c1, c2 in winding
/// order and its links to the triangles joined across its edges (slot 0 edge
/// c0->c1, slot 1 c1->c2, slot 2 c2->c0; not counted references). Links are
/// made in pairs; m_backSlot[i] is the slot of the neighbour that points back
/// across the same edge. A triangle put into a strip is no longer available.
class KYGRAPH_EXPORT kyTriangle : public kyReference, public kyMemBaseAlloc_kyTriangle
{
public:
    using kyMemBaseAlloc_kyTriangle::operator new;
    using kyMemBaseAlloc_kyTriangle::operator delete;

    kyTriangle()
        : m_neighbours{nullptr, nullptr, nullptr}, m_backSlot{0, 0, 0}, m_neighbourCount(0), m_available(true), m_index(0)
    {
    }
    ~kyTriangle() override;

    bool useDeepCopy() const override { return false; }

    kyVertex m_corners[3];
    kyTriangle* m_neighbours[3];
    unsigned char m_backSlot[3];
    unsigned char m_neighbourCount;
    bool m_available;
    /// Position in the geometry's triangle order.
    unsigned int m_index;
};

#endif
