#ifndef KYRECURSIVE_H
#define KYRECURSIVE_H

#include "kyGroup.h"
#include "kyMatrix.h"
#include "kyRefPointer.h"

#include <memory>

/// A group that draws its subtree again and again, one recursion level
/// deeper each time a traversal enters it anew, through its recursion
/// transform, until the effective depth limit. The application makes the
/// recursion by placing the group below itself (a cycle through its
/// children). The limit is the max depth, lowered with the eye distance by
/// an optional distance-depth equation (a², b): min(max depth, (a² - LOD
/// distance) * b), 0 when not positive. The max-depth node (kept as the last
/// child) stands in for the levels cut off.
///
/// Depths count per group in the context's recursion records (the state
/// owner's, shared with the secondary contexts of render passes); the
/// recursion value, recursion step and seed path value of the context are
/// pushed on entry and restored on exit, so every context value is back
/// after a traversal. With render on recursion, each level is drawn by a
/// render action as a pass of its own on the context's secondary context;
/// other traversals (ray queries, transform walks) walk the children as
/// usual.
///
/// Tree walks outside traversals (find, the sibling test, copy mode, the
/// update pass, debug output) count visits of the group per thread, so a
/// cycle through it is walked once (the update pass: up to max depth times)
/// and two threads walking one scene do not cut each other's walks short.
/// Only the group's part is written to an object stream.
class KYGRAPH_EXPORT kyRecursive : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyRecursive(const kyString& name = kyString());
    /// Every field, the transform and equation as own copies, a new unique ID.
    kyRecursive(const kyRecursive& other);
    ~kyRecursive() override;

    kyReference* clone() const override;
    void setCopyMode(const kyCopyMode& mode) override;
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void debugOutputTraverse(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// With render on recursion the stage the context's state selects,
    /// otherwise immediately.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    kyNode* find(const kyString& name, bool recursive) override;
    /// The group's sphere with each child's sphere (copied first) included
    /// through the recursion transform, scaled by the max scale.
    void updateNode() override;
    void updateNodeData(bool force) override;
    bool hasSiblingNode(kyNode* node) override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isRecursiveGroup() const override { return true; }

    void setMaxDepth(float depth) { m_maxDepth = depth; }
    float getMaxDepth() const { return m_maxDepth; }
    /// The previous max-depth node leaves the children; node (may be null)
    /// is held and appended as the last child.
    void setMaxDepthNode(kyNode* node);
    kyNode* getMaxDepthNode() const { return m_maxDepthNode.get(); }
    /// Stores a copy and derives the max scale: √3 times the largest
    /// distance of a transformed unit point from the transformed origin.
    void setTransform(const kyMatrix4& matrix);
    /// Null when none is set.
    const kyMatrix4* getTransform() const { return m_transform.get(); }
    /// Drops the recursion transform (the max scale stays).
    void removeTransform() { m_transform.reset(); }
    float getMaxScale() const { return m_maxScale; }
    /// Stores a² and b (a squared).
    void setDistanceDepthEquation(float a, float b);
    /// True makes an equation (0, 0) when there is none; false deletes it.
    void useDistanceDepth(bool on);
    bool useDistanceDepth() const { return m_equation != nullptr; }
    void renderOnRecursion(bool on) { setFlag(RENDER_ON_RECURSION, on); }
    bool renderOnRecursion() const { return (m_flags & RENDER_ON_RECURSION) != 0; }
    void transferLightStates(bool on) { setFlag(TRANSFER_LIGHT_STATES, on); }
    bool transferLightStates() const { return (m_flags & TRANSFER_LIGHT_STATES) != 0; }
    void setRelativeSceneTransform(const bool& on) { m_relativeSceneTransform = on ? 1 : 0; }
    bool getRelativeSceneTransform() const { return m_relativeSceneTransform != 0; }
    /// The index of this group's recursion records.
    unsigned int getUniqueID() const { return m_uniqueID; }

protected:
    /// The effective depth limit with the context's LOD distance.
    float evaluateMaxDepth(kyContext* context) const;
    /// Sets the max scale (portals derive their own).
    void setMaxScaleValue(float scale) { m_maxScale = scale; }
    /// Stores the recursion transform and leaves the max scale as it is.
    void setRecursionTransform(const kyMatrix4& matrix);
    /// The visit counter of the tree walks for this group on this thread.
    float& walkCounter() const;

private:
    kyRecursive& operator=(const kyRecursive&) = delete;
    enum : unsigned char { RENDER_ON_RECURSION = 0x01, TRANSFER_LIGHT_STATES = 0x02 };
    struct Equation
    {
        float m_aSquared;
        float m_b;
    };

    void setFlag(unsigned char bit, bool on);
    /// Whether this traversal renders levels as passes of their own.
    bool rendersPasses(kyTraverseAction* action) const;
    /// Step 6 of the entry: the level as a render pass on the secondary context.
    void renderPass(kyContext* context, float limit);

    unsigned char m_relativeSceneTransform;
    float m_maxDepth;
    std::unique_ptr<kyMatrix4> m_transform;
    float m_maxScale;
    kyRefPointer<kyNode> m_maxDepthNode;
    std::unique_ptr<Equation> m_equation;
    unsigned char m_flags;
    unsigned int m_uniqueID;
};

#endif
