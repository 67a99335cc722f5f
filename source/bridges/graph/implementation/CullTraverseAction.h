#ifndef CULLTRAVERSEACTION_H
#define CULLTRAVERSEACTION_H

#include "kyTraverseAction.h"

/// A traversal that walks a scene as a render does, with the camera's
/// culling and the render counts that paging relies on, but draws nothing:
/// given to a camera's render, it lets dynamic loaders under the camera see
/// themselves accessed. It is a transform traverser (transforms keep their
/// matrices current) and fires node actions. With the omni-traverser flag it
/// culls nothing, so nodes outside the view are visited too. No lock of its
/// own: it runs inside the camera's render, under the node render lock.
class CullTraverseAction : public kyTraverseAction
{
    KY_DECLARE_TYPE()
public:
    CullTraverseAction() = default;

    /// Advances the global render count when the context counts renders,
    /// then gives the context the global count, as a render of it does.
    void initTraversal(kyContext* context) override;
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }

    void setOmniTraverser(bool on) { m_omniTraverser = on; }
    bool getOmniTraverser() const { return m_omniTraverser; }

protected:
    /// Everything passes with the omni-traverser flag or without a context;
    /// otherwise the context's camera decides, except for nodes whose
    /// boundary is forced in.
    bool checkBoundary(kyContext* context, kyNode* node) override;

private:
    bool m_omniTraverser = false;
};

#endif
