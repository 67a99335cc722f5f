#ifndef KYTRAVERSEACTION_H
#define KYTRAVERSEACTION_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyReference.h"

/// The one depth-first walk of the scene graph, shared by rendering,
/// intersection and application traversals. A concrete traversal derives
/// from this abstract class and answers what it is (transform, render,
/// intersector traverser); it may refuse nodes by their sphere
/// (checkBoundary) and replace what happens on entering and leaving a node.
/// Nodes take part through their pre- and postTraverseAction and groups
/// through isTraversable.
///
/// traverse fires the node-action events 0 to 3 around every node that has
/// attachments, 16 on a child its group lets through and 17 on one it
/// refuses; the fire decision taken on entering a node holds for leaving it.
/// With path tracking on in the context, every group of two or more
/// children divides the context's selection path step among them, so that
/// each instance of a shared node is reached with its own selection path
/// value (kyContext::getPathID of its path).
///
/// No lock and no allocation of its own: a render traversal runs under the
/// render hold of kyNodeLock on the thread of its context.
class KYGRAPH_EXPORT kyTraverseAction : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyTraverseAction() = default;
    kyTraverseAction(const kyTraverseAction& other) = default;
    kyTraverseAction& operator=(const kyTraverseAction& other) = default;

    /// Called by whoever starts a traversal at a root, once; nothing here.
    virtual void initTraversal(kyContext* context);
    virtual bool isTransformTraverser() = 0;
    virtual bool isRenderTraverser() = 0;
    virtual bool isIntersectorTraverser() = 0;
    /// Whether events fire at all; true here.
    virtual bool useNodeActions();

    /// The walk over node and its subtree (see the class notes). A node whose
    /// cull mask shares a bit with the context's, or whose sphere
    /// checkBoundary refuses, is skipped with its subtree and no event.
    void traverse(kyNode* node, kyContext* context);

protected:
    /// True here.
    virtual bool checkBoundary(kyContext* context, kyNode* node);
    /// The node's own preTraverseAction(this, context).
    virtual void preTraverseAction(kyNode* node, kyContext* context);
    /// The node's own postTraverseAction(this, context).
    virtual void postTraverseAction(kyNode* node, kyContext* context);
};

#endif
