/*
 * Flattens a scene graph into a list of its geometries, descending through groups and stopping at
 * a null node, a geometry or a node that is no group.
 */
#ifndef KYDBTESTSCENE_H
#define KYDBTESTSCENE_H

// Walks over loaded scenes for the database tests.

#include "kyGeometry.h"
#include "kyGroup.h"

#include <vector>

namespace kyDbTestScene {

inline kyGroup* asGroup(kyNode* node)
{
    return node && node->isOfType(kyGroup::getClassType()) ? static_cast<kyGroup*>(node) : nullptr;
}

/// Every geometry below node, depth first.
inline void collectGeometries(kyNode* node, std::vector<kyGeometry*>& found)
{
    if (!node)
        return;
    if (node->isOfType(kyGeometry::getClassType())) {
        found.push_back(static_cast<kyGeometry*>(node));
        return;
    }
    // No visited nodes are remembered, so a geometry under two groups is listed twice.
    if (kyGroup* group = asGroup(node))
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            collectGeometries(group->getNode(i), found);
}

inline std::vector<kyGeometry*> geometries(kyNode* node)
{
    std::vector<kyGeometry*> found;
    collectGeometries(node, found);
    return found;
}

} // namespace kyDbTestScene

#endif
