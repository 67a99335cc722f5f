#ifndef KYINTERSECTORACTION_H
#define KYINTERSECTORACTION_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyList.h"
#include "kyQueue.h"
#include "kyTraverseAction.h"
#include "kyVec.h"

class kyIntersector;

/// The traversal of an intersection query: a transform traverser that is
/// not a render traverser. It carries the intersector's base-space ray down
/// the tree as a local ray (start and unit direction in the current node's
/// coordinates), recomputed from the inverted model-view matrix whenever a
/// transform gives the context a new transform index and restored from its
/// stacks on the way up. Subtrees are refused by intersect mask, by
/// terminate, by the camera's frustum (when the intersector has a camera
/// and uses its frustum) and by the ray missing their bounding sphere;
/// geometry nodes test their triangles against the local ray. With
/// KY_INTERSECT_NODE_PATH the action keeps the path from the root to the
/// current node (getHistory).
///
/// Unbalanced transform indices in a custom node's hooks end in the fatal
/// template error "kyQueue:pop out of data".
class KYGRAPH_EXPORT kyIntersectorAction : public kyTraverseAction
{
    KY_DECLARE_TYPE()
public:
    explicit kyIntersectorAction(kyIntersector* intersector = nullptr);

    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return true; }
    bool useNodeActions() override { return true; }

    void setIntersector(kyIntersector* intersector) { m_intersector = intersector; }
    kyIntersector* getIntersector() const { return m_intersector; }
    const kyVec3_<float>& getStartPos() const { return m_start; }
    const kyVec3_<float>& getDirection() const { return m_direction; }
    kyList<kyNode>& getHistory() { return m_history; }

    /// Resets the context's traversal indices, computes the local ray at the
    /// root and traverses root; nothing without an intersector.
    void action(kyNode* root, kyContext* context);

protected:
    bool checkBoundary(kyContext* context, kyNode* node) override;
    void preTraverseAction(kyNode* node, kyContext* context) override;
    void postTraverseAction(kyNode* node, kyContext* context) override;

private:
    /// The local ray from the base-space ray and the current inverted transform.
    void computeLocalRay(kyContext* context);

    kyIntersector* m_intersector;
    unsigned int m_transformIndex;
    kyVec3_<float> m_start;
    kyVec3_<float> m_direction;
    kyQueue<kyVec3_<float>> m_startStack;
    kyQueue<kyVec3_<float>> m_directionStack;
    kyList<kyNode> m_history;
};

#endif
