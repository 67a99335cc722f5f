#ifndef KYLODITEM_H
#define KYLODITEM_H

#include "kyGraphExport.h"

class kyParametricGeometry;
class kyLODContainerItem;

/// One patch's record of one node of a level-of-detail tree: the node's
/// error vector as a direction quantised to signed bytes (x 127, truncated)
/// and its squared length, whether the node is drawn as its two children,
/// and the marking pass that last found the node active (0: a border node
/// whose own test failed in the last border update).
struct KYGRAPH_EXPORT kyLODItem
{
    signed char m_direction[3] = {0, 0, 0};
    unsigned char m_split = 0;
    float m_error = 0.0f;
    unsigned short m_stamp = 0;

    /// The split test of node in patch, seen from the patch's mark eye:
    /// factor x error x sin^2(angle between the error direction and the
    /// view vector to the node's midpoint) > distance^2, and the distance^2
    /// below factor x error.
    bool needsSplit(const kyParametricGeometry* patch, const kyLODContainerItem* node) const;
};

#endif
