/*
 * Draws a window geometry and, inside it, a second view of the scene as a recursive pass.
 * Rendering happens within preTraverseAction: it rejects a view from behind, lets
 * calculateTransform of a subclass set the recursion transform, then draws the portal open, or
 * closed once the nesting limit is reached. The context's portal level and the stencil value rise
 * together for the inner view and fall back afterwards, so nested portals mark only pixels of
 * their parent. Other traversals walk the children instead, guarded by a per-thread entry count.
 */
#include "kyPortal.h"

#include "kyContext.h"
#include "kyCuller.h"
#include "kyEnvironment.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyRenderAction.h"
#include "kyState.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <cmath>
#include <unordered_map>

KY_DEFINE_TYPE(kyPortal, kyRecursive);

namespace {
// These are the OpenGL values of the named tokens, passed straight to the abstraction layer.
constexpr kyEnum kyPortalStencilTest = 0x0B90;
constexpr kyEnum kyPortalEqual = 0x0202;
constexpr kyEnum kyPortalKeep = 0x1E00;
constexpr kyEnum kyPortalIncrement = 0x1E02;
constexpr kyEnum kyPortalDecrement = 0x1E03;

/// The portals whose children a traversal other than rendering is walking
/// on this thread: a portal met again inside its own subtree is not entered.
thread_local std::unordered_map<const kyPortal*, unsigned int> t_kyPortalsEntered;
} // namespace

// By default the stencil confines the view to the window, depth is written and the window's own
// colour is not shown. The zero normal means that no side counts as behind.
kyPortal::kyPortal(const kyString& name)
    : kyRecursive(name),
      m_showPortalMask(0),
      m_enabledPortalMask(1),
      m_portalUpdateDepth(1),
      m_useMaskState(0),
      m_normal(0.0f, 0.0f, 0.0f),
      m_base(0.0f, 0.0f, 0.0f)
{
    renderOnRecursion(true);
}

kyPortal::kyPortal(const kyPortal& other)
    : kyRecursive(other),
      m_showPortalMask(other.m_showPortalMask),
      m_enabledPortalMask(other.m_enabledPortalMask),
      m_portalUpdateDepth(other.m_portalUpdateDepth),
      m_useMaskState(other.m_useMaskState),
      m_normal(other.m_normal),
      m_base(other.m_base)
{
    // A window asking for deep copies is cloned; otherwise both portals share one geometry, and
    // changes to it show in both.
    if (other.m_maskGeometry) {
        if (other.m_maskGeometry->useDeepCopy())
            m_maskGeometry = static_cast<kyGeometry*>(other.m_maskGeometry->clone());
        else
            m_maskGeometry = other.m_maskGeometry.get();
    }
}

kyPortal::~kyPortal() = default;

kyReference* kyPortal::clone() const
{
    return new kyPortal(*this);
}

void kyPortal::setCopyMode(const kyCopyMode& mode)
{
    kyRecursive::setCopyMode(mode);
    m_maskGeometry.setCopyMode(mode);
}

void kyPortal::setMaskGeometry(const kyRefPointer<kyGeometry>& geometry)
{
    m_maskGeometry = geometry.get();
    // The portal's boundary comes from the window, so a new window has to trigger updateNode.
    setDirtyNodeData(true);
}

void kyPortal::setNormalBase(const kyVec3& normal, const kyVec3& base)
{
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // A zero normal stays zero instead of dividing by zero, and switches off the test for a view
    // from behind in preTraverseAction.
    m_normal = length > 0.0f ? kyVec3(normal.x / length, normal.y / length, normal.z / length) : kyVec3(0, 0, 0);
    m_base = base;
}

// A plain portal leaves the recursion transform as it is; subclasses compute theirs here, before
// each drawing.
void kyPortal::calculateTransform(kyContext*) {}

void kyPortal::getSceneFrame(kyContext* context, kyVec3& a, kyVec3& n, kyVec3& eye) const
{
    // The model-view matrix leads from local to eye coordinates, and the inverse scene transform
    // from there to the scene frame.
    const kyMatrix4 m = context->getInverseSceneTransform() * context->getModelView();
    a = m * m_base;
    // The difference of two transformed points cancels the translation and leaves a direction. It
    // carries the node's scale: under a scale of 2 a unit normal comes out with length 2, so
    // getLineOfSight normalizes it.
    n = m * (m_base + m_normal) - a;
    // The eye in the local frame, taken out through M.
    eye = m * (kyTransform::getCurrentInvertedTransform(context) * kyVec3(0.0f, 0.0f, 0.0f));
}

namespace {
kyVec3 kyPortalUnit(const kyVec3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? kyVec3(v.x / length, v.y / length, v.z / length) : v;
}

kyVec3 kyPortalCross(const kyVec3& a, const kyVec3& b)
{
    return kyVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
} // namespace

void kyPortal::getLineOfSight(kyContext* context, kyVec3& a, kyVec3& n, kyVec3& d) const
{
    kyVec3 eye;
    getSceneFrame(context, a, n, eye);
    n = kyPortalUnit(n);
    d = kyPortalUnit(eye - a);
}

kyMatrix4 kyPortal::getLineOfSightBase(const kyVec3& d, const kyVec3& n)
{
    kyVec3 across = kyPortalCross(d, n);
    // For unit vectors this is the squared sine of the angle between them, so the branch is taken
    // below about one millionth of a radian, where normalizing the cross product would be
    // unreliable.
    if (across.x * across.x + across.y * across.y + across.z * across.z < 1e-12f) {
        // Head-on: any unit vector across d.
        const kyVec3 helper = std::fabs(d.x) < 0.9f ? kyVec3(1, 0, 0) : kyVec3(0, 1, 0);
        // The helper is chosen so that it is never nearly parallel to d. For d = (0, 0, 1) it is
        // the x axis, and the cross product gives (0, 1, 0).
        across = kyPortalCross(d, helper);
    }
    const kyVec3 a = kyPortalUnit(across);
    const kyVec3 third = kyPortalCross(d, a);
    kyMatrix4 b;
    // The columns are d, the axis across d and n, and their cross product; callers rely on d being
    // the first.
    b[0] = d.x, b[1] = d.y, b[2] = d.z;
    b[4] = a.x, b[5] = a.y, b[6] = a.z;
    b[8] = third.x, b[9] = third.y, b[10] = third.z;
    return b;
}

void kyPortal::updateNode()
{
    // Only the window counts towards the boundary, not the children; without a window the boundary
    // stays reset.
    resetBoundary();
    if (!m_maskGeometry)
        return;
    // The window is brought up to date first, or a stale box would be included.
    if (m_maskGeometry->hasDirtyNodeData())
        m_maskGeometry->updateNode();
    includeBoundary(m_maskGeometry.get(), nullptr, 1.0f);
}

bool kyPortal::isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context)
{
    // Not rendering: the children once, never again below this portal.
    if (!dynamic_cast<kyRenderAction*>(action)) {
        const auto entered = t_kyPortalsEntered.find(this);
        // The first entry counts 1 and lets the children through; meeting the same portal again
        // below itself counts 2 and stops there, which ends the cycle.
        if (entered != t_kyPortalsEntered.end() && entered->second > 1)
            return false;
    }
    return kyRecursive::isTraversable(action, child, index, context);
}

void kyPortal::postTraverseAction(kyTraverseAction* action, kyContext*)
{
    // When rendering, drawOpen has already run the recursion's own post step, and the entry count
    // was never raised.
    if (dynamic_cast<kyRenderAction*>(action))
        return;
    const auto entered = t_kyPortalsEntered.find(this);
    // Undoes the increment of preTraverseAction; dropping the entry at 0 keeps the map from
    // holding pointers to portals no longer being walked.
    if (entered != t_kyPortalsEntered.end() && --entered->second == 0)
        t_kyPortalsEntered.erase(entered);
}

void kyPortal::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!dynamic_cast<kyRenderAction*>(action)) {
        // Entered by another traversal: its children follow once.
        ++t_kyPortalsEntered[this];
        return;
    }
    kyRenderAction::activateTraversalState(context);
    // 1. Seen from behind: nothing, window included.
    if (m_normal.x != 0.0f || m_normal.y != 0.0f || m_normal.z != 0.0f) {
        const kyMatrix4& inverted = kyTransform::getCurrentInvertedTransform(context);
        const kyVec3 eye = inverted * kyVec3(0.0f, 0.0f, 0.0f);
        if (eye.x * m_normal.x + eye.y * m_normal.y + eye.z * m_normal.z <= 0.0f)
            return;
    }
    // 2.
    calculateTransform(context);
    // The stencil mask serves as the nesting limit: with a mask of 3, levels 0 to 2 open and raise
    // the stencil to at most 3, and level 3 is drawn closed.
    if (context->getPortalLevel() < context->getStencilMask())
        drawOpen(action, context);
    else
        drawClosed(action, context);
}

void kyPortal::drawMask(kyTraverseAction* action, kyContext* context)
{
    // Calling both steps directly draws the window without a traversal of its own, so the portal
    // controls the state around each drawing.
    m_maskGeometry->preTraverseAction(action, context);
    m_maskGeometry->postTraverseAction(action, context);
}

void kyPortal::drawOpen(kyTraverseAction* action, kyContext* context)
{
    typedef kyGraphicsAbstractionLayer gal;
    const auto colourWrites = [context](bool on) {
        if (on)
            gal::imp_kyColorMask(context->getColorMask(0), context->getColorMask(1), context->getColorMask(2),
                                 context->getColorMask(3));
        else
            gal::imp_kyColorMask(0, 0, 0, 0);
    };
    // Saved because the depth mask changes several times below and must end as the context had it.
    const unsigned char depthWrites = context->getDepthMaskEnabled();
    // 3.1
    const unsigned int level = context->getPortalLevel();
    if (level == 0)
        gal::imp_kyEnable(kyPortalStencilTest);
    context->setPortalLevel(level + 1);
    // 3.2
    if (m_enabledPortalMask) {
        // Only pixels already at this level are raised, so a nested window cannot mark pixels
        // outside its parent: level 0 turns 0 into 1, level 1 turns 1 into 2.
        gal::imp_kyStencilFunc(kyPortalEqual, static_cast<int>(level), 0xFFFF);
        gal::imp_kyStencilOp(kyPortalKeep, kyPortalKeep, kyPortalIncrement);
    }
    // 3.3
    const int clipIndex = context->getActiveClipStateIndex();
    // Both indices are read before the inner pass, which may activate other transforms and clip
    // states.
    const int transformIndex = context->getTransformIndex();
    // Had the window written its depth now, it could hide the view that is to appear behind it.
    gal::imp_kyDepthMask(0);
    if (!m_showPortalMask)
        colourWrites(false);
    // 3.4 The window marks its pixels; the pass is culled to it.
    kyRefPointer<kyConeCuller> culler;
    if (m_maskGeometry) {
        drawMask(action, context);
        float scale = context->getCurrentMaxScale();
        culler = new kyConeCuller(m_maskGeometry.get(), context->getModelView(), scale);
        context->getCullers().append(culler.get());
    }
    // 3.5
    gal::imp_kyDepthMask(static_cast<unsigned char>(depthWrites && m_portalUpdateDepth));
    colourWrites(true);
    // 3.6
    if (m_enabledPortalMask) {
        // The inner view is restricted to the pixels just marked and leaves their value alone, so
        // the mark still holds when the window is drawn again.
        gal::imp_kyStencilFunc(kyPortalEqual, static_cast<int>(level + 1), 0xFFFF);
        gal::imp_kyStencilOp(kyPortalKeep, kyPortalKeep, kyPortalKeep);
    }
    // 3.7 The view behind the window, as a pass of its own.
    kyRecursive::preTraverseAction(action, context);
    kyRecursive::postTraverseAction(action, context);
    // 3.8
    if (m_enabledPortalMask)
        gal::imp_kyStencilOp(kyPortalKeep, kyPortalKeep, kyPortalDecrement);
    // 3.9
    if (m_useMaskState && m_maskGeometry) {
        if (kyState* state = m_maskGeometry->getState())
            state->activate(context);
        colourWrites(true);
    } else {
        // Without the window's own state, the second drawing must not paint over the view; it only
        // affects stencil and depth.
        colourWrites(false);
    }
    // 3.10
    if (clipIndex >= 0)
        kyEnvironment::activateClipStateIndex(context, static_cast<unsigned int>(clipIndex));
    // The window has to land on the same pixels as the first time, so its transform comes back
    // before it is redrawn.
    kyTransform::activateIndex(context, static_cast<unsigned int>(transformIndex));
    // 3.11
    if (culler)
        context->getCullers().remove(culler.get());
    // 3.12 The window again: stencil back to level, its depth written.
    gal::imp_kyDepthMask(static_cast<unsigned char>(depthWrites && m_portalUpdateDepth));
    if (m_maskGeometry)
        drawMask(action, context);
    // 3.13
    colourWrites(true);
    gal::imp_kyDepthMask(depthWrites);
    // 3.14
    if (m_enabledPortalMask) {
        // An enclosing portal goes on drawing its view at this level, so the test returns to the
        // parent's value.
        gal::imp_kyStencilFunc(kyPortalEqual, static_cast<int>(level), 0xFFFF);
        gal::imp_kyStencilOp(kyPortalKeep, kyPortalKeep, kyPortalKeep);
    }
    // 3.15
    context->setPortalLevel(level);
    if (level == 0)
        gal::imp_kyDisable(kyPortalStencilTest);
}

void kyPortal::drawClosed(kyTraverseAction* action, kyContext* context)
{
    typedef kyGraphicsAbstractionLayer gal;
    if (m_useMaskState && m_maskGeometry) {
        if (kyState* state = m_maskGeometry->getState())
            state->activate(context);
    }
    // At the nesting limit no inner pass runs; the window is drawn as ordinary geometry under the
    // current transform.
    kyTransform::activateIndex(context, static_cast<unsigned int>(context->getTransformIndex()));
    if (!m_maskGeometry)
        return;
    const unsigned char depthWrites = context->getDepthMaskEnabled();
    gal::imp_kyDepthMask(static_cast<unsigned char>(depthWrites && m_portalUpdateDepth));
    drawMask(action, context);
    gal::imp_kyDepthMask(depthWrites);
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyPortalFactoryRegistered = (kyObject::registerFactoryObject(new kyPortal), true);
} // namespace
