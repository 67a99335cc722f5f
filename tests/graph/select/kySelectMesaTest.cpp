#include "kyActiveRenderContext_EGL.h"
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_EGL.h"
#include "kyGraphicsFormat.h"
#include "kyLayer.h"
#include "kyLod.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTestSupport.h"

#include "kySelectMesaFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kSelectFrameSize = 32;

/// 32 x 32 frames without stencil bits.
class kySelectMesa : public kySelectTest::MesaFixture
{
protected:
    kySelectMesa() : MesaFixture(kSelectFrameSize, 0) {}

    /// A quad of half size h at depth z (facing the camera) in one colour.
    static kyGeometry* quad(float z, float h, const kyVec4& colour)
    {
        return kyTestSupport::frameSquare(kyVec3(0, 0, z), h, colour, false);
    }
};

TEST_F(kySelectMesa, ChildFadedAcrossItsBandLiesBetweenBackgroundAndColour)
{
    // The quad stands 5 units ahead; the LOD factor moves the measured
    // distance e = 5 / factor through the near fade band (5 to 10).
    kyLod* lod = new kyLod("lod");
    lod->setCenter(0, 0, -5);
    lod->addNode(quad(-5.0f, 4.0f, kyVec4(0, 1, 0, 1)));
    lod->setLOD(0, 1, 10, 1000, 5, 0);
    m_scene->addNode(lod);
    const int c = kSelectFrameSize / 2;

    kyLod::setLodFactor(m_renderer->getContext(), 5.0f / 4.9f);
    frame();
    EXPECT_LT(at(c, c, 1), 10) << "not entered before its band";
    kyLod::setLodFactor(m_renderer->getContext(), 5.0f / 11.0f);
    frame();
    EXPECT_GT(at(c, c, 1), 245) << "opaque beyond its band";

    int previous = -1;
    for (const float e : {5.5f, 6.5f, 7.5f, 8.5f, 9.0f}) {
        kyLod::setLodFactor(m_renderer->getContext(), 5.0f / e);
        frame();
        const int green = at(c, c, 1);
        EXPECT_GT(green, 5) << e;
        EXPECT_LT(green, 250) << e;
        EXPECT_GT(green, previous) << e;
        previous = green;
    }
    kyLod::setLodFactor(m_renderer->getContext(), 1.0f);
}

TEST_F(kySelectMesa, LayerPullsEachLaterQuadTowardsTheViewer)
{
    // Three coplanar quads in a group, then a fourth in the same plane drawn
    // after them. The depth test passes equal depths (GL_LEQUAL), so without
    // the layer the fourth (white) covers every pixel; with it, the layer's
    // last quad (blue) lies nearer by its offset and keeps every pixel.
    ASSERT_TRUE(kyGraphicsEngine::has_polygon_offset());
    const kyVec4 colours[3] = {kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1)};
    for (const bool layered : {true, false}) {
        m_scene->removeAllNodes();
        kyGroup* group = layered ? static_cast<kyGroup*>(new kyLayer("layer")) : new kyGroup("plain");
        for (const kyVec4& colour : colours)
            group->addNode(quad(-5.0f, 10.0f, colour));
        kyGroup* all = new kyGroup("all");
        // A state of its own that the traversal returns to after the group.
        all->setState(new kyState);
        all->addNode(group);
        all->addNode(quad(-5.0f, 10.0f, kyVec4(1, 1, 1, 1)));
        m_scene->addNode(all);
        frame();
        int wrong = 0;
        for (int y = 0; y < kSelectFrameSize; ++y)
            for (int x = 0; x < kSelectFrameSize; ++x) {
                const bool blue = at(x, y, 0) < 5 && at(x, y, 1) < 5 && at(x, y, 2) > 250;
                const bool white = at(x, y, 0) > 250 && at(x, y, 1) > 250 && at(x, y, 2) > 250;
                wrong += (layered ? blue : white) ? 0 : 1;
            }
        EXPECT_EQ(wrong, 0) << (layered ? "layer" : "plain group") << " " << at(5, 5, 0) << "," << at(5, 5, 1) << ","
                            << at(5, 5, 2);
    }
}

} // namespace
