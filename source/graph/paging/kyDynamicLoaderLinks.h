#ifndef KYDYNAMICLOADERLINKS_H
#define KYDYNAMICLOADERLINKS_H

#include "kyChunkPool.h"
#include "kyList.h"

class kyDynamicLoader;
class kyDynamicLoaderInfoInterface;

/// The links of a loader's subscriber list and of a subscriber's loader list:
/// a paging tree makes a pair for each tile, cut from a kyChunkPool with its
/// region nodes when one is installed. Included by both classes' headers, so
/// every use of the two lists sees these links.
template <>
struct kyListNode<kyDynamicLoader> : kyPooledListLink<kyDynamicLoader>
{
};

template <>
struct kyListNode<kyDynamicLoaderInfoInterface> : kyPooledListLink<kyDynamicLoaderInfoInterface>
{
};

#endif
