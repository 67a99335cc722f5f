#ifndef KYATTACH_H
#define KYATTACH_H

#include "kyAttachIdChangeAction.h"
#include "kyGroup.h"
#include "kyLodForceAction.h"
#include "kyRefPointer.h"

/// A piece of scene written in one place and hung into a group elsewhere:
/// the children are not traversed under the attach node but appended to the
/// group registered under the attach ID (the node-ID registry). The node
/// finds that group on its first render traversal, follows it when the
/// group's node ID changes (event 15 through its ID change action), and
/// takes its children out of it again when detached, re-targeted or
/// destroyed. A LOD force action on every attached child carries the force
/// LOD mask in effect at the attach node to where the children are drawn.
///
/// A target that is itself an attach node passes the children on along the
/// chain. A chain that comes back to a node already on it (A to B to A, or
/// an attach node naming its own ID), or a target that stands inside one of
/// the children, is refused with a warning: no traversal ever meets its own
/// subtree again.
///
/// A copy starts detached with its own two actions, bound to itself.
class KYGRAPH_EXPORT kyAttach : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyAttach(const kyString& name = kyString());
    /// The group's copy and the attach ID; detached, with new actions.
    kyAttach(const kyAttach& other);
    /// Detaches first.
    ~kyAttach() override;

    kyReference* clone() const override;
    /// detachGroup, then the node's.
    bool releaseRefs() override;
    /// The group's lines; with flag 2 the attach ID and the attached group.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// The children are listed where they are drawn, not here.
    void debugOutputTraverse(kyString /*base*/, kyString /*indent*/, kyDebugFlags /*flags*/) override {}
    /// Render traversers: attaches when detached, then hands the context's
    /// force LOD mask to the force action.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The own sphere stays empty: the children count where they are drawn.
    void updateNode() override;
    /// The node's update only; the children are updated under their group.
    void updateNodeData(bool force) override;
    bool isTraversable(kyTraverseAction* /*action*/, kyNode* /*child*/, unsigned int /*index*/,
                       kyContext* /*context*/) override
    {
        return false;
    }

    /// After the group's part, the attach ID as 4 bytes, most significant first.
    void write(kySerializeAdapter* adapter) override;
    /// Detaches, reads the group's part and then the ID (4 bytes needed).
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Detaches, then stores id; the next render traversal attaches.
    void setAttachID(unsigned int id);
    unsigned int getAttachID() const { return m_attachID; }
    /// Detaches, then attaches to the group under the attach ID (when there
    /// is one and it makes no cycle), passing on along a chain of attach nodes.
    void attachGroup();
    /// The children leave the attached group (and the chain after it).
    void detachGroup();
    kyGroup* getAttachedGroup() const { return m_attachedGroup.get(); }
    kyLodForceAction* getForceAction() const { return m_forceAction.get(); }

private:
    kyAttach& operator=(const kyAttach&) = delete;
    void initialise();
    /// Whether attaching this node's children to group would close a cycle.
    bool makesCycle(kyGroup* group) const;

    unsigned int m_attachID;
    kyRefPointer<kyGroup> m_attachedGroup;
    kyRefPointer<kyLodForceAction> m_forceAction;
    kyRefPointer<kyAttachIdChangeAction> m_idChangeAction;
};

#endif
