#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMagnifier.h"
#include "kyMirror.h"
#include "kyPerspCamera.h"
#include "kyRecursive.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyTestSupport.h"

#include "kyMesaFrameSurface.h"
#include "kySelectMesaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kPortalFrameSize = 64;

/// 64 x 64 frames with 8 stencil bits.
class kyPortalMesa : public kySelectTest::MesaFixture
{
protected:
    kyPortalMesa() : MesaFixture(kPortalFrameSize, 8) {}

    static kyGeometry* quad(const kyVec3& centre, float h, const kyVec4& colour)
    {
        return kyTestSupport::frameSquare(centre, h, colour, false);
    }

    /// "r", "g", "b", "w" (all three), "k" (black) or "?" for pixel (x, y).
    std::string colourAt(int x, int y) const
    {
        const bool r = at(x, y, 0) > 200, g = at(x, y, 1) > 200, b = at(x, y, 2) > 200;
        if (at(x, y, 0) < 30 && at(x, y, 1) < 30 && at(x, y, 2) < 30)
            return "k";
        if (r && g && b)
            return "w";
        if (r && !g && !b)
            return "r";
        if (g && !r && !b)
            return "g";
        if (b && !r && !g)
            return "b";
        return "?";
    }
};

TEST_F(kyPortalMesa, ContextStencilMaskFromTheConfiguration)
{
    EXPECT_EQ(m_renderer->getContext()->getStencilMask(), 255u);
}

TEST_F(kyPortalMesa, RenderOnRecursionDrawsEachLevelWhereItsTransformPutsIt)
{
    // x' = 0.5 x + 4, y' = 0.5 y, z' = 0.5 z - 5: the red quad (x = -8,
    // z = -10, half size 3) lies at x = 0, 4 and the blue max-depth quad at
    // x = 6, all at z = -10; 3.2 pixels a unit there.
    kyRecursive* r = new kyRecursive("R");
    kyMatrix4 t;
    t[0] = t[5] = t[10] = 0.5f;
    t[12] = 4.0f;
    t[14] = -5.0f;
    r->setTransform(t);
    r->setMaxDepth(2.0f);
    r->renderOnRecursion(true);
    kyGroup* level = new kyGroup("level");
    level->addNode(quad(kyVec3(-8, 0, -10), 3.0f, kyVec4(1, 0, 0, 1)));
    level->addNode(r);
    r->addNode(level);
    r->setMaxDepthNode(quad(kyVec3(-8, 0, -10), 3.0f, kyVec4(0, 0, 1, 1)));
    m_scene->addNode(r);
    frame();
    const int c = kPortalFrameSize / 2;
    EXPECT_EQ(colourAt(6, c), "k") << "level 0 is not drawn";
    EXPECT_EQ(colourAt(c, c), "r") << "level 1";
    EXPECT_EQ(colourAt(40, c), "k") << "between levels 1 and 2";
    EXPECT_EQ(colourAt(45, c), "r") << "level 2";
    EXPECT_EQ(colourAt(51, c), "b") << "max-depth node beyond";
    kyContext* context = m_renderer->getContext();
    kyContext* secondary = context->getSecondaryContext();
    ASSERT_NE(secondary, nullptr);
    frame();
    EXPECT_EQ(context->getSecondaryContext(), secondary) << "one secondary context per context";
    EXPECT_EQ(context->getRecursionRecord(r->getUniqueID()).m_depth, 0.0f);
    EXPECT_EQ(context->getRecursionValue(), 0.0f);
    level->removeNode(r);
}

/// What the graphics library holds of depth, lighting and clip planes.
std::vector<int> portalDepthLightClipState()
{
    typedef kyGraphicsAbstractionLayer gal;
    std::vector<int> state;
    unsigned char writes = 0;
    gal::imp_kyGetBooleanv(0x0B72, &writes);
    state.push_back(writes);
    int function = 0;
    gal::imp_kyGetIntegerv(0x0B74, &function);
    state.push_back(function);
    for (kyEnum cap : {0x0B71u, 0x0B50u, 0x4000u, 0x4001u, 0x3000u, 0x3001u, 0x0B90u})
        state.push_back(gal::imp_kyIsEnabled(cap));
    return state;
}

TEST_F(kyPortalMesa, RecursionPassLeavesDepthLightsAndClipPlanesAsBefore)
{
    m_scene->addNode(quad(kyVec3(0, 0, -10), 3.0f, kyVec4(1, 0, 0, 1)));
    frame();
    const std::vector<int> plain = portalDepthLightClipState();
    kyRecursive* r = new kyRecursive("R");
    r->renderOnRecursion(true);
    r->setMaxDepth(3.0f);
    kyGroup* level = new kyGroup("level");
    level->addNode(quad(kyVec3(0, 0, -12), 1.0f, kyVec4(0, 1, 0, 1)));
    level->addNode(r);
    r->addNode(level);
    m_scene->addNode(r);
    frame();
    EXPECT_EQ(portalDepthLightClipState(), plain);
    level->removeNode(r);
}

/// A mirror at z = 0 with a red window of half size 2 and, as its view, a
/// green quad at z = +4 (half size 6) behind the camera at z = 10: reflected
/// to z = -4, 14 units away, wider than the window.
struct MirrorScene
{
    explicit MirrorScene(const kyVec3& normal)
    {
        mirror = new kyMirror("mirror");
        mirror->setNormalBase(normal, kyVec3(0, 0, 0));
        mirror->setMaskGeometry(kyRefPointer<kyGeometry>(kyTestSupport::frameSquare(
            kyVec3(0, 0, 0), 2.0f, kyVec4(1, 0, 0, 1), false)));
        mirror->addNode(kyTestSupport::frameSquare(kyVec3(0, 0, 4), 6.0f, kyVec4(0, 1, 0, 1), false));
    }
    kyMirror* mirror;
};

TEST_F(kyPortalMesa, MirrorShowsTheReflectionInsideItsWindowOnly)
{
    m_camera->setPosition(0, 0, 10);
    MirrorScene scene(kyVec3(0, 0, 1));
    m_scene->addNode(scene.mirror);
    frame();
    const int c = kPortalFrameSize / 2;
    // The window spans 2 / 10 x 32 = 6.4 pixels each side of the centre.
    EXPECT_EQ(colourAt(c, c), "g");
    EXPECT_EQ(colourAt(c + 4, c), "g");
    EXPECT_EQ(colourAt(c + 10, c), "k") << "the reflection stays inside the window";
    EXPECT_EQ(colourAt(c, c + 10), "k");
    // The window in colour while it is marked.
    scene.mirror->setShowPortalMask(true);
    scene.mirror->setEnabledPortalMask(true);
    frame();
    EXPECT_EQ(colourAt(c, c), "g") << "the view is drawn over the marked window";
    EXPECT_EQ(m_renderer->getContext()->getPortalLevel(), 0u);
}

TEST_F(kyPortalMesa, MirrorSeenFromBehindDrawsNothing)
{
    m_camera->setPosition(0, 0, 10);
    MirrorScene scene(kyVec3(0, 0, -1));
    scene.mirror->setShowPortalMask(true);
    scene.mirror->setUseMaskState(true);
    m_scene->addNode(scene.mirror);
    frame();
    int lit = 0;
    for (int y = 0; y < kPortalFrameSize; ++y)
        for (int x = 0; x < kPortalFrameSize; ++x)
            lit += colourAt(x, y) == "k" ? 0 : 1;
    EXPECT_EQ(lit, 0);
}

TEST_F(kyPortalMesa, WindowColourUnderUseMaskState)
{
    // Use mask state draws the window in colour after the view: red over the
    // reflection; without it the window itself is never visible.
    m_camera->setPosition(0, 0, 10);
    MirrorScene scene(kyVec3(0, 0, 1));
    m_scene->addNode(scene.mirror);
    scene.mirror->setUseMaskState(true);
    frame();
    const int c = kPortalFrameSize / 2;
    EXPECT_EQ(colourAt(c, c), "r");
    scene.mirror->setUseMaskState(false);
    frame();
    EXPECT_EQ(colourAt(c, c), "g");
}

TEST_F(kyPortalMesa, StencilMaskZeroDrawsTheWindowOnly)
{
    m_camera->setPosition(0, 0, 10);
    MirrorScene scene(kyVec3(0, 0, 1));
    scene.mirror->setUseMaskState(true);
    m_scene->addNode(scene.mirror);
    kyContext* context = m_renderer->getContext();
    context->setStencilMask(0);
    frame();
    context->setStencilMask(255);
    const int c = kPortalFrameSize / 2;
    EXPECT_EQ(colourAt(c, c), "r");
    EXPECT_EQ(colourAt(c + 10, c), "k");
}

TEST_F(kyPortalMesa, MagnifierDoublesAcrossTheLineOfSight)
{
    // A magnifier of 2 at z = 0 with a wide window; its view a green quad of
    // half size 1 at z = -5 (15 from the eye): 1 / 15 x 32 = 2.1 pixels each
    // side plain, 4.3 magnified.
    m_camera->setPosition(0, 0, 10);
    kyMagnifier* glass = new kyMagnifier("glass");
    glass->setMagnification(2.0f);
    glass->setNormalBase(kyVec3(0, 0, 1), kyVec3(0, 0, 0));
    glass->setMaskGeometry(kyRefPointer<kyGeometry>(quad(kyVec3(0, 0, 0), 8.0f, kyVec4(1, 0, 0, 1))));
    glass->addNode(quad(kyVec3(0, 0, -5), 1.0f, kyVec4(0, 1, 0, 1)));
    m_scene->addNode(glass);
    frame();
    const int c = kPortalFrameSize / 2;
    EXPECT_EQ(colourAt(c, c), "g");
    EXPECT_EQ(colourAt(c + 3, c), "g") << "beyond the plain size";
    EXPECT_EQ(colourAt(c, c + 3), "g");
    EXPECT_EQ(colourAt(c + 6, c), "k") << "beyond the magnified size";
    EXPECT_FLOAT_EQ(glass->getMaxScale(), 2.0f);
}

TEST_F(kyPortalMesa, PortalSeenThroughAPortal)
{
    // An outer mirror whose view holds an inner mirror window (blue view):
    // the inner window is drawn at stencil level 2, inside the outer one.
    m_camera->setPosition(0, 0, 10);
    MirrorScene outer(kyVec3(0, 0, 1));
    kyMirror* inner = new kyMirror("inner");
    // In the outer view the inner window lies at z = 3, facing -z (toward
    // the reflected world): reflected it stands at z = -3, in front of the
    // green quad (z = -4). Its own view, the blue quad at z = 2.5, comes out
    // at z = -3.5 through both reflections.
    inner->setNormalBase(kyVec3(0, 0, -1), kyVec3(0, 0, 3));
    inner->setMaskGeometry(kyRefPointer<kyGeometry>(quad(kyVec3(0, 0, 3), 0.5f, kyVec4(1, 1, 1, 1))));
    inner->addNode(quad(kyVec3(0, 0, 2.5f), 8.0f, kyVec4(0, 0, 1, 1)));
    outer.mirror->addNode(inner);
    m_scene->addNode(outer.mirror);
    frame();
    const int c = kPortalFrameSize / 2;
    EXPECT_EQ(colourAt(c + 4, c), "g") << "outer view outside the inner window";
    EXPECT_EQ(colourAt(c, c), "b") << "inner view inside the inner window";
    EXPECT_EQ(m_renderer->getContext()->getPortalLevel(), 0u);
}

} // namespace
