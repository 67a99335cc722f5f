#ifndef KYREFNODE_H
#define KYREFNODE_H

#include "kyGroup.h"
#include "kyRefPointer.h"

/// Stands in the graph for the node registered under a node ID, which may
/// be registered after the reference is built. The first render traversal
/// that finds a node under the ID appends it as the last child; until then
/// the reference keeps itself from being culled (force recursive include,
/// no radius) so that render traversals reach it. An attached node stays
/// until detachNode, setNodeID or the next attachNode, whatever the
/// registry says meanwhile. Other traversals never attach.
///
/// A node that would become its own descendant through the reference (the
/// node is the reference itself or stands above it) is not attached and a
/// warning says so; the reference then stays unattached and retries.
class KYGRAPH_EXPORT kyRefNode : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned int NO_NODE_ID = 0xFFFFFFFFu;

    explicit kyRefNode(const kyString& name = kyString());
    /// The group's copy, the node ID and the attached node (a clone of it
    /// when it asks for deep copies, else the same node).
    kyRefNode(const kyRefNode& other);
    /// The attached node leaves the children first.
    ~kyRefNode() override;

    kyReference* clone() const override;
    /// The group's lines; with flag 2 the node ID and the attached node.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// Render traversers attach when nothing is attached.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;

    /// The node's record, then the node ID as 4 bytes, most significant
    /// first; no children.
    void write(kySerializeAdapter* adapter) override;
    /// The node's record; unless adapter flag bit 31 is set, the ID when 4
    /// bytes remain, then the unattached sphere flags (an attached node stays).
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Detaches, then stores id (looked up at the next attach).
    void setNodeID(unsigned int id);
    /// The referenced ID (the node's own registered ID is getNodeID(out)).
    unsigned int getNodeID() const { return m_nodeID; }
    using kyNode::getNodeID;
    /// Detaches, looks the ID up and appends the node found.
    void attachNode();
    /// The attached node leaves the children; unattached flags.
    void detachNode();
    kyNode* getAttachedNode() const { return m_attachedNode.get(); }

private:
    kyRefNode& operator=(const kyRefNode&) = delete;
    void setUnattachedFlags();
    void setAttachedFlags();

    unsigned int m_nodeID;
    kyRefPointer<kyNode> m_attachedNode;
};

#endif
