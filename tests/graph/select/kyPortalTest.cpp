/*
 * Checks the portal nodes of the scene graph against results worked out another way: transforms
 * against glm or double arithmetic, OpenGL stencil calls against a recorder, and a ray query
 * against a hit count. A shared helper builds a context for a chosen eye position, which the
 * transform tests hand to calculateTransform before they read the node's matrix. The stencil test
 * runs single traversal steps through a second helper that keeps just the stencil-related calls.
 * The last test builds a node cycle, which it has to take apart again.
 */
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyIntersector.h"
#include "kyMagnifier.h"
#include "kyMirror.h"
#include "kyRefPointer.h"
#include "kyRefractor.h"
#include "kyRenderAction.h"

#include "kyGraphicsRecorder.h"
#include "kyMesaFrameSurface.h"
#include "render/kyIntersectorTestSupport.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

/// A context whose eye sits at eye looking down -z at a portal at the
/// origin: the scene transform (the view) is the model-view matrix.
kyRefPointer<kyContext> portalContextFrom(const kyVec3& eye)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyMatrix4& view = context->getModelView();
    view.makeIdentity();
    // The view is a pure translation by -eye, so an eye at (0, 0, 10) puts -10 in element 14 and
    // moves a portal at the origin to z = -10 in eye space. The inverse filled in below takes eye
    // space back to the world.
    view[12] = -eye.x;
    view[13] = -eye.y;
    view[14] = -eye.z;
    context->getSceneTransform() = view;
    view.inverse(context->getInverseSceneTransform());
    return context;
}

TEST(kyMirror, ReflectionEqualsGlmHouseholder)
{
    const kyVec3 points[] = {kyVec3(0, 0, 0), kyVec3(1, 2, 3), kyVec3(-4, 0.5f, 2)};
    const kyVec3 normals[] = {kyVec3(0, 0, 1), kyVec3(1, 1, 0), kyVec3(0.3f, -0.8f, 0.5f)};
    for (const kyVec3& a : points) {
        for (const kyVec3& n : normals) {
            const glm::vec3 u = glm::normalize(glm::vec3(n.x, n.y, n.z));
            // I - 2 * u * transpose(u) mirrors through a plane that contains the origin, and holds
            // for a unit u. For u = (0, 0, 1) it is the diagonal 1, 1, -1. The translations in the
            // next statement move a to the origin and back.
            const glm::mat4 householder = glm::mat4(glm::mat3(1.0f) - 2.0f * glm::outerProduct(u, u));
            const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(a.x, a.y, a.z)) * householder *
                                       glm::translate(glm::mat4(1.0f), glm::vec3(-a.x, -a.y, -a.z));
            // n goes in as written, so a match shows that reflection copes with normals that are
            // not of unit length, such as (1, 1, 0).
            const kyMatrix4 got = kyMirror::reflection(a, n);
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(got[i], (&expected[0][0])[i], 1e-5f) << i;
        }
    }
    // Through a traversal step: the window at z = 0 seen from z = 10.
    kyRefPointer<kyMirror> mirror(new kyMirror);
    mirror->setNormalBase(kyVec3(0, 0, 2), kyVec3(0, 0, 0));
    EXPECT_EQ(mirror->getNormal(), kyVec3(0, 0, 1));
    kyRefPointer<kyContext> context = portalContextFrom(kyVec3(0, 0, 10));
    mirror->calculateTransform(context.get());
    ASSERT_NE(mirror->getTransform(), nullptr);
    EXPECT_EQ(*mirror->getTransform() * kyVec3(1, 2, 3), kyVec3(1, 2, -3));
    EXPECT_FLOAT_EQ(mirror->getMaxScale(), 1.0f);
}

TEST(kyRefractor, AnglesAreTheDoubleEvaluation)
{
    kyRefPointer<kyRefractor> refractor(new kyRefractor);
    const kyVec3 n(0, 0, 1);
    for (double index : {1.33, 1.5, 0.8}) {
        refractor->setRefractionIndex(index);
        for (double degrees : {10.0, 30.0, 60.0}) {
            const double theta = degrees * M_PI / 180.0;
            const kyVec3 d(static_cast<float>(std::sin(theta)), 0.0f, static_cast<float>(std::cos(theta)));
            // The oracle from the same float inputs, in double.
            const double c = static_cast<double>(d.z);
            // The angle comes from the rounded float d.z and not from theta, because the results
            // are compared for exact equality and the rounding of the input shows up in the last
            // bits.
            const double t = std::acos(c);
            // Snell's law, with the sine held to 1 for total reflection: at index 0.8 and 60
            // degrees 0.866 / 0.8 is about 1.08, which asin would turn into NaN. At index 1.5 and
            // 30 degrees the refracted angle is about 19.47 degrees, so x is about -10.53 and y
            // about 0.9428 / 0.8660 = 1.089.
            const double refracted = std::asin(std::min(1.0, std::sin(t) / index));
            float x = 0, y = 0;
            ASSERT_TRUE(refractor->angles(n, d, x, y)) << index << " " << degrees;
            EXPECT_EQ(x, static_cast<float>((refracted - t) / M_PI * 180.0));
            EXPECT_EQ(y, static_cast<float>(std::fabs(std::cos(refracted) / std::cos(t))));
        }
    }
    // Index 1, a head-on view, a view from behind and a dot product just
    // past 1: no transform.
    float x = 0, y = 0;
    refractor->setRefractionIndex(1.0);
    EXPECT_FALSE(refractor->angles(n, kyVec3(0.5f, 0, 0.8660254f), x, y));
    refractor->setRefractionIndex(1.5);
    EXPECT_FALSE(refractor->angles(n, n, x, y));
    EXPECT_FALSE(refractor->angles(n, kyVec3(0, 0, -1), x, y));
    EXPECT_FALSE(refractor->angles(n, kyVec3(0, 0, 1.0000001f), x, y));
    kyRefPointer<kyContext> context = portalContextFrom(kyVec3(0, 0, 10));
    refractor->setNormalBase(n, kyVec3(0, 0, 0));
    refractor->calculateTransform(context.get());
    EXPECT_EQ(refractor->getTransform(), nullptr) << "head-on";
    // From (5, 0, 5) the line of sight stands at 45 degrees to the normal. The same refractor is
    // used again, so the missing transform of the head-on view must not stick.
    kyRefPointer<kyContext> oblique = portalContextFrom(kyVec3(5, 0, 5));
    refractor->calculateTransform(oblique.get());
    EXPECT_NE(refractor->getTransform(), nullptr);
}

TEST(kyMagnifier, MaxScaleAndHeadOnView)
{
    struct Row
    {
        float magnification, maxScale;
    };
    // The glass scales across the line of sight and leaves lengths along it alone, so the largest
    // scale is the greater of the magnification and 1: 0.5 gives 1.
    for (const Row& row : {Row{2.0f, 2.0f}, Row{0.5f, 1.0f}}) {
        kyRefPointer<kyMagnifier> glass(new kyMagnifier);
        glass->setMagnification(row.magnification);
        glass->setNormalBase(kyVec3(0, 0, 1), kyVec3(0, 0, 0));
        // Head-on: the line of sight along the normal.
        kyRefPointer<kyContext> context = portalContextFrom(kyVec3(0, 0, 10));
        glass->calculateTransform(context.get());
        EXPECT_FLOAT_EQ(glass->getMaxScale(), row.maxScale);
        ASSERT_NE(glass->getTransform(), nullptr);
        const kyMatrix4& m = *glass->getTransform();
        EXPECT_EQ(m * kyVec3(1, 1, 0), kyVec3(row.magnification, row.magnification, 0));
        EXPECT_EQ(m * kyVec3(0, 0, 3), kyVec3(0, 0, 3)) << "along the line of sight";
        // Line of sight and normal are parallel here, so an axis built from their cross product
        // would be zero, and normalising it would spread NaN through the matrix.
        for (int i = 0; i < 16; ++i)
            EXPECT_FALSE(std::isnan(m[i]));
    }
    kyRefPointer<kyMagnifier> behind(new kyMagnifier);
    behind->setNormalBase(kyVec3(0, 0, 1), kyVec3(0, 0, 0));
    kyRefPointer<kyContext> context = portalContextFrom(kyVec3(0, 0, -10));
    behind->calculateTransform(context.get());
    EXPECT_EQ(behind->getTransform(), nullptr);
}

/// The calls of one render step of portal at portal level level.
std::vector<std::string> portalCalls(kyPortal* portal, unsigned int level, unsigned int stencilMask)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyContext> context = portalContextFrom(kyVec3(0, 0, 10));
    context->setStencilMask(stencilMask);
    context->setPortalLevel(level);
    kyRenderAction action;
    // Drops what the set-up may have recorded, so that the list starts with the portal's own step.
    recorder.clear();
    portal->preTraverseAction(&action, context.get());
    EXPECT_EQ(context->getPortalLevel(), level);
    std::vector<std::string> stencil;
    // The enable and disable calls are matched whole, since their text carries just the number of
    // the stencil test and not the word.
    for (const std::string& call : recorder.calls())
        if (call.find("Stencil") != std::string::npos || call == "Enable(0xb90)" || call == "Disable(0xb90)")
            stencil.push_back(call);
    return stencil;
}

TEST(kyPortal, StencilCountsUpToTheMask)
{
    kyRefPointer<kyMirror> mirror(new kyMirror);
    mirror->setNormalBase(kyVec3(0, 0, 1), kyVec3(0, 0, 0));
    mirror->setMaskGeometry(
        kyRefPointer<kyGeometry>(kyTestSupport::frameSquare(kyVec3(0, 0, 0), 1.0f, kyVec4(1, 1, 1, 1), false)));
    // The first window turns the stencil test on and off again.
    const std::vector<std::string> first = portalCalls(mirror.get(), 0, 255);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "Enable(0xb90)");
    EXPECT_EQ(first.back(), "Disable(0xb90)");
    // The 255th nested window (level 254) opens with reference 254 ...
    const std::vector<std::string> deep = portalCalls(mirror.get(), 254, 255);
    ASSERT_FALSE(deep.empty());
    EXPECT_EQ(deep.front(), "StencilFunc(0x202,254,0xffff)");
    // ... the 256th stays closed.
    EXPECT_TRUE(portalCalls(mirror.get(), 255, 255).empty());
    // With the portal mask off no stencil function or operation is set.
    mirror->setEnabledPortalMask(false);
    const std::vector<std::string> off = portalCalls(mirror.get(), 0, 255);
    EXPECT_EQ(off, (std::vector<std::string>{"Enable(0xb90)", "Disable(0xb90)"}));
}

TEST(kyPortal, RayQueryThroughAMirrorThatSeesItselfEnds)
{
    // The mirror's view holds the scene, the mirror among it.
    kyRefPointer<kyGroup> world(new kyGroup("world"));
    kyRefPointer<kyMirror> mirror(new kyMirror("mirror"));
    mirror->setNormalBase(kyVec3(0, 0, 1), kyVec3(0, 0, 0));
    mirror->setMaxDepth(50.0f);
    // A window the ray passes through (the portal's bound is the window's).
    mirror->setMaskGeometry(kyIntersectorTestSupport::triangleAt(0));
    world->addNode(kyIntersectorTestSupport::triangleAt(-5).get());
    world->addNode(mirror.get());
    mirror->addNode(world.get());
    kyIntersector intersector;
    kyIntersectorTestSupport::aim(intersector, kyVec3(0, 0, 10), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(world.get(), KY_INTERSECT_ALL));
    // Once directly and once through the mirror's children, untransformed.
    EXPECT_EQ(intersector.getResult().getSize(), 2u);
    // world and mirror hold references to one another; without this cut neither count reaches zero
    // and both leak.
    mirror->removeNode(world.get());
}

} // namespace
