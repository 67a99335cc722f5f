#ifndef KYNODELINKS_H
#define KYNODELINKS_H

#include "kyChunkPool.h"
#include "kyList.h"

class kyGroup;
class kyNode;

/// The links of node lists (a group's children, a node's parents, paths):
/// cut from a kyChunkPool installed on the making thread (the region nodes
/// and loaders of a paging tree make a pair for each tile), else from the
/// heap. kyGraphFwd.h includes this, so every list of nodes sees these links.
template <>
struct kyListNode<kyNode> : kyPooledListLink<kyNode>
{
};

template <>
struct kyListNode<kyGroup> : kyPooledListLink<kyGroup>
{
};

#endif
