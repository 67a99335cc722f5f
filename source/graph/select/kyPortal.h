#ifndef KYPORTAL_H
#define KYPORTAL_H

#include "kyRecursive.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyGeometry;

/// A window in the scene (the mask geometry) through which the portal's
/// recursion is drawn as a render pass of its own, clipped to the window's
/// pixels with the stencil buffer: each window marks its pixels with the
/// next stencil value (the context's portal level + 1), the pass draws
/// only where the stencil holds that value, and the window is drawn again
/// afterwards to put the stencil back and write its depth. Portals nest up
/// to the context's stencil mask (2^stencil bits - 1); deeper windows, and
/// every window without a stencil buffer, are drawn closed. A cone culler
/// around the window culls the pass.
///
/// With a normal, a portal seen from behind (eye · normal <= 0 in its
/// frame) draws nothing, window included. Render on recursion is on from
/// construction. Subclasses compute the recursion transform of the view
/// behind the window each traversal (calculateTransform).
///
/// Traversals other than rendering run none of this: they enter the
/// children once, at depth 0 (the max-depth node is skipped), and not again
/// inside the portal's own subtree, so a ray query ends on a mirror that
/// sees itself. Only the group's part is written to an object stream.
class KYGRAPH_EXPORT kyPortal : public kyRecursive
{
    KY_DECLARE_TYPE()
public:
    explicit kyPortal(const kyString& name = kyString());
    /// The recursion part, the mask geometry (cloned when it asks for deep
    /// copies, else shared), the four flags, normal and base.
    kyPortal(const kyPortal& other);
    ~kyPortal() override;

    kyReference* clone() const override;
    /// The recursive group's, then the same mode on the mask geometry.
    void setCopyMode(const kyCopyMode& mode) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Nothing: the recursion runs inside preTraverseAction.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    /// The window's sphere (brought up to date first); the children do not count.
    void updateNode() override;

    /// Holds geometry and marks the node's data dirty.
    void setMaskGeometry(const kyRefPointer<kyGeometry>& geometry);
    kyGeometry* getMaskGeometry() const { return m_maskGeometry.get(); }
    /// The normal is stored at unit length (zero stays zero: two-sided).
    void setNormalBase(const kyVec3& normal, const kyVec3& base);
    const kyVec3& getNormal() const { return m_normal; }
    const kyVec3& getBase() const { return m_base; }
    void setShowPortalMask(const bool& on) { m_showPortalMask = on ? 1 : 0; }
    bool getShowPortalMask() const { return m_showPortalMask != 0; }
    void setEnabledPortalMask(const bool& on) { m_enabledPortalMask = on ? 1 : 0; }
    bool getEnabledPortalMask() const { return m_enabledPortalMask != 0; }
    void setPortalUpdateDepth(const bool& on) { m_portalUpdateDepth = on ? 1 : 0; }
    bool getPortalUpdateDepth() const { return m_portalUpdateDepth != 0; }
    void setUseMaskState(const bool& on) { m_useMaskState = on ? 1 : 0; }
    bool getUseMaskState() const { return m_useMaskState != 0; }

    /// The recursion transform of the view behind the window, computed
    /// before each render traversal uses it; nothing here.
    virtual void calculateTransform(kyContext* context);

protected:
    /// The window in the scene frame: A = M · base and n = M · (base +
    /// normal) - A, M the portal's local-to-scene matrix (inverse scene
    /// transform × model-view), and the eye e in the scene frame.
    void getSceneFrame(kyContext* context, kyVec3& a, kyVec3& n, kyVec3& eye) const;
    /// The unit window normal n and the unit direction d from A to the eye
    /// (scene frame), for the refractor and the magnifier.
    void getLineOfSight(kyContext* context, kyVec3& a, kyVec3& n, kyVec3& d) const;
    /// The base whose columns are d, a = unit(d × n) and d × a; when d is
    /// along n any unit vector across d takes a's place.
    static kyMatrix4 getLineOfSightBase(const kyVec3& d, const kyVec3& n);

private:
    kyPortal& operator=(const kyPortal&) = delete;
    /// Step 3 of the render step: the window opens a pass.
    void drawOpen(kyTraverseAction* action, kyContext* context);
    /// Step 4: the window drawn closed.
    void drawClosed(kyTraverseAction* action, kyContext* context);
    void drawMask(kyTraverseAction* action, kyContext* context);

    kyRefPointer<kyGeometry> m_maskGeometry;
    unsigned char m_showPortalMask;
    unsigned char m_enabledPortalMask;
    unsigned char m_portalUpdateDepth;
    unsigned char m_useMaskState;
    kyVec3 m_normal;
    kyVec3 m_base;
};

#endif
