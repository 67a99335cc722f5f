#ifndef KYLODCONTAINERITEM_H
#define KYLODCONTAINERITEM_H

#include "kyGraphExport.h"
#include "kyVec.h"

class kyParametricGeometry;

/// One node of a level-of-detail tree: a right triangle of grid vertices
/// (hypotenuse ends and apex, each as grid position and linear index), the
/// midpoint of its hypotenuse that a split introduces, its two children
/// (none for a leaf), its parent and the node across its hypotenuse (none
/// on the patch border). The id indexes the node's record in every patch.
/// The algorithms read and write the patch's records (kyLODItem).
class KYGRAPH_EXPORT kyLODContainerItem
{
public:
    struct Vertex
    {
        unsigned int m_i = 0;
        unsigned int m_j = 0;
        unsigned int m_index = 0;
    };

    kyLODContainerItem* m_left = nullptr;
    kyLODContainerItem* m_right = nullptr;
    kyLODContainerItem* m_neighbour = nullptr;
    kyLODContainerItem* m_parent = nullptr;
    Vertex m_first;
    Vertex m_second;
    Vertex m_apex;
    Vertex m_midpoint;
    unsigned int m_id = 0;

    bool hasChildren() const { return m_left != nullptr; }

    /// Fills the records of the subtree from the patch's coordinates and
    /// returns the node's error vector (it dominates its children's within
    /// the frame of the node's own midpoint offset).
    kyVec3 calculateError(kyParametricGeometry* patch) const;
    /// Makes every record of the subtree hold the largest of its subtree;
    /// returns the node's (error, direction).
    void propagateError(kyParametricGeometry* patch, float& error, signed char direction[3]) const;
    /// Marks the nodes to split for the patch's mark eye; true when the
    /// node is active.
    bool markSplit(kyParametricGeometry* patch);
    /// Splits the node, its ancestors and their neighbours.
    void forceSplit(kyParametricGeometry* patch);
    /// Splits the neighbours of every split node of the subtree.
    void enforceNeighbours(kyParametricGeometry* patch);
    /// Writes the selected triangles of the subtree into the index list.
    void outputTree(kyParametricGeometry* patch, bool rightFirst);
};

#endif
