#ifndef KYDEBUGDRAW_H
#define KYDEBUGDRAW_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"

/// Debug overlays of one node, drawn on the thread that renders context in
/// the node's frame (the context's current transform index). The render
/// action calls them before it draws a node whose state has the debug flag
/// and debug mode 0x2 (spheres) or 0x8 (node info), and both for the
/// context's selected node.

/// The node's bounding sphere as three line loops of 40 vertices and its
/// axes at half the radius, in one of 67 fixed colours chosen by the node's
/// address (so a node keeps its colour from frame to frame); a transform
/// adds an octahedron of the radius, a level-of-detail group red axes of a
/// fifth of the radius around its centre. Lighting off, line width 2. A
/// null node draws nothing.
KYGRAPH_EXPORT void kyDrawBoundingSphere(kyNode* node, kyContext* context);

/// The node's nodeInfo() text up and to the right of its sphere, with a
/// faint leader line from the centre: n lines are drawn at r / (55 n), so the
/// block keeps about the sphere's size. Blending and alpha test on, lighting
/// and culling off. A null node or an empty text draws nothing.
KYGRAPH_EXPORT void kyDrawNodeInfo(kyNode* node, kyContext* context);

#endif
