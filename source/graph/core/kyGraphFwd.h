#ifndef KYGRAPHFWD_H
#define KYGRAPHFWD_H

// Classes of the scene-graph library that headers name only by pointer or
// reference, the links of lists of nodes and groups, and the small value
// types shared by its subsystems.

#include "kyChunkPool.h"
#include "kyList.h"

class kyContext;
class kyDbManager;
class kyExtRef;
class kyNodeOptimizer;
class kyGroup;
class kyIntersector;
class kyIntersectorAction;
class kyIntersectorResult;
class kyNode;
class kyNodeActionInterface;
class kyNodeActionProvider;
class kyState;
class kyTraverseAction;

/// The links of lists of nodes and of groups (a group's children, a node's
/// parents): a paging tree makes a pair for each tile, cut from the
/// kyChunkPool installed while it is built, and heap links elsewhere, each
/// of a plain link's size. Declared here, before any list of either type is
/// used, so that every use of the two lists sees these links.
template <>
struct kyListNode<kyNode> : kyAddressPooledListLink<kyNode>
{
};

template <>
struct kyListNode<kyGroup> : kyAddressPooledListLink<kyGroup>
{
};

/// A render stage number (0 to 21); -1 draws during the traversal.
typedef int kyActionStage;

/// Events told to node-action interfaces. Only 0 to 17 can be attached to;
/// 19 and 20 reach an interface directly when it is attached to a provider
/// for the first time and when it is detached from it.
enum kyNodeActionEvent : unsigned int {
    KY_NODE_ACTION_PRE_TRAVERSE = 0,
    KY_NODE_ACTION_POST_PRE_TRAVERSE = 1,
    KY_NODE_ACTION_PRE_POST_TRAVERSE = 2,
    KY_NODE_ACTION_POST_TRAVERSE = 3,
    KY_NODE_ACTION_PRE_STAGE_STATE = 4,
    KY_NODE_ACTION_PRE_STAGE_RENDER = 5,
    KY_NODE_ACTION_POST_STAGE_RENDER = 6,
    KY_NODE_ACTION_PRE_SCENE_RENDER = 7,
    KY_NODE_ACTION_POST_SCENE_RENDER = 8,
    KY_NODE_ACTION_PRE_SCENE_UPDATE = 9,
    KY_NODE_ACTION_POST_SCENE_UPDATE = 10,
    KY_NODE_ACTION_PRE_UPDATE = 11,
    KY_NODE_ACTION_POST_UPDATE = 12,
    KY_NODE_ACTION_REF = 13,
    KY_NODE_ACTION_UNREF = 14,
    KY_NODE_ACTION_NODE_ID = 15,
    KY_NODE_ACTION_TRAVERSE_CHILD = 16,
    KY_NODE_ACTION_SKIP_CHILD = 17,
    KY_NODE_ACTION_UNUSED = 18,
    KY_NODE_ACTION_ATTACHED = 19,
    KY_NODE_ACTION_DETACHED = 20,
};

/// The number of events that can be attached to (0 to 17).
constexpr unsigned int KY_NODE_ACTION_TABLE_SIZE = 18;

/// The value of node IDs and state IDs that stands for none.
constexpr unsigned int KY_NO_ID = 0xFFFFFFFFu;

#endif
