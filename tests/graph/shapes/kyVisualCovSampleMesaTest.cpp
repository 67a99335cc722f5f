/*
 * Checks on a Mesa pbuffer how a coverage sample turns a depth rendering of a node tree into
 * points, and how it draws those points. The fixture owns two renderers: a main one, whose context
 * plays the viewer, and a 256 x 256 one that the sample uses for its depth image. Tests set a
 * tree, then a position or a target, and read the points straight after, because those setters run
 * the update. Drawing is checked by calling the node's action methods directly while a recorder
 * collects the GL calls.
 */
#include "kyCamera.h"
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyHeadlessGL.h"
#include "kyImage.h"
#include "kyImageRender.h"
#include "kyOrthoCamera.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyTraverseAction.h"
#include "kyVisualCovSample.h"

#include "kyGraphicsRecorder.h"
#include "kyMesaFrameSurface.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers true only to the render question, so the sample takes its drawing path when a test hands
// it this action without a real traversal.
class CoverageDrawAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// A pbuffer current with a main renderer's context; the sample renders
/// its own 256 x 256 float depth image.
class kyVisualCovSampleMesa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KY_REQUIRE_HEADLESS_GL();
        // A failed open ends SetUp here with the pointers below still null. gtest then skips the
        // test body but still runs TearDown, which must therefore work on null pointers.
        ASSERT_TRUE(m_surface.open(m_main->getContext(), 16)) << m_surface.failure();
        m_render = new kyImageRender(256, 256, nullptr);
        // One float of depth per pixel.
        m_image = kyImage::createImage(static_cast<kyImageType>(6));
        m_image->setSize(256, 256, 1);
        m_render->setImage(m_image);
        // The sample is given the same image as the renderer, so the depth that is rendered is the
        // depth that is read back.
        m_sample = new kyVisualCovSample(m_render.get(), m_image.get(), kyString("sample"));
    }
    void TearDown() override
    {
        // The sample goes first because it was built on the renderer and the image, and all three
        // go before the surface closes. Left to the fixture's destructor, they would be released
        // after the close.
        m_sample = nullptr;
        m_render = nullptr;
        m_image = nullptr;
        m_surface.close();
    }

    /// The world position of a point through the sample's point matrix.
    kyVec3 world(const kyVec3& p) const { return m_sample->getPointMatrix() * p; }

    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<kyTestSupport::MesaFrameRenderer> m_main{new kyTestSupport::MesaFrameRenderer};
    kyRefPointer<kyImageRender> m_render;
    kyRefPointer<kyImage> m_image;
    kyRefPointer<kyVisualCovSample> m_sample;
};

TEST_F(kyVisualCovSampleMesa, PlaneFillingTheViewGivesAPointPerPixelOnThePlane)
{
    // A wall 50 units ahead (the camera looks along -z), far wider than
    // the 45 degree view.
    m_sample->setNodeTree(kyTestSupport::frameSquare(kyVec3(0, 0, -50), 500.0f, kyVec4(1, 1, 1, 1)));
    m_sample->setPosition(kyVec3_<double>(0, 0, 0), 1000.0f);
    m_sample->lookAt(kyVec3_<double>(0, 0, -50));
    ASSERT_EQ(m_sample->getPoints().getSize(), 65536u);
    // A stride of 97 tests 676 of the 65536 points. It shares no factor with the row length 256,
    // so the samples drift across the columns instead of staying in a few.
    for (unsigned int k = 0; k < 65536; k += 97) {
        const kyVec3 p = world(m_sample->getPoints()[k]);
        ASSERT_NEAR(p.z, -50.0f, 0.05f) << k;
    }
    // Row 128, column 128 is the centre of the view: straight ahead.
    const kyVec3& centre = m_sample->getPoints()[128 * 256 + 128];
    float depth = 0;
    // With four bytes per pixel and rows of 256, pixel (128, 128) starts at byte 32896 * 4 =
    // 131584.
    std::memcpy(&depth, reinterpret_cast<const unsigned char*>(m_image->getArray().getData()) + (128 * 256 + 128) * 4,
                4);
    // A stored point is the pixel's device x and y with the raw depth as z: column 128 gives 2 *
    // 128 / 256 - 1 = 0, column 0 gives -1. The point matrix takes it to world space.
    EXPECT_EQ(centre, kyVec3(0, 0, depth));
    const kyVec3 ahead = world(centre);
    EXPECT_NEAR(ahead.x, 0.0f, 0.05f);
    EXPECT_NEAR(ahead.y, 0.0f, 0.05f);
    // The corner pixel: x and y -1 in device space, on the wall at 45 degrees.
    const kyVec3 corner = world(m_sample->getPoints()[0]);
    // Half of the 45 degree view at 50 units: 50 * tan(22.5 degrees) is about 20.71, to the left.
    EXPECT_NEAR(corner.x, -50.0f * std::tan(22.5f * 3.14159265f / 180.0f), 0.1f);

    // A far plane short of the wall: nothing covered.
    m_sample->setPosition(kyVec3_<double>(0, 0, 0), 40.0f);
    // This is a valid update with an empty result, so the earlier 65536 points are replaced, not
    // kept.
    EXPECT_EQ(m_sample->getPoints().getSize(), 0u);
}

TEST_F(kyVisualCovSampleMesa, EmptyTreeGivesNoPointsAndDrawsNothing)
{
    m_sample->setNodeTree(nullptr);
    m_sample->setPosition(kyVec3_<double>(0, 0, 0), 1000.0f);
    EXPECT_EQ(m_sample->getPoints().getSize(), 0u);
    // Started after the update, so the GL calls of the depth rendering stay out of the record.
    kyTestSupport::GraphicsRecorder recorder;
    CoverageDrawAction action;
    m_sample->preTraverseAction(&action, m_main->getContext());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(kyVisualCovSampleMesa, OverlayDrawsOutsideTheRenderersOwnContext)
{
    m_sample->setNodeTree(kyTestSupport::frameSquare(kyVec3(0, 0, -50), 500.0f, kyVec4(1, 1, 1, 1)));
    m_sample->setPosition(kyVec3_<double>(0, 0, 0), 1000.0f);
    ASSERT_EQ(m_sample->getPoints().getSize(), 65536u);
    CoverageDrawAction action;
    EXPECT_EQ(m_sample->useActionStage(&action, m_main->getContext()), 20);
    kyTestSupport::GraphicsRecorder recorder;
    // In the sample's own renderer the overlay must stay silent, or the points would be drawn into
    // the rendering they are derived from.
    m_sample->preTraverseAction(&action, m_render->getContext());
    EXPECT_TRUE(recorder.calls().empty());
    m_sample->preTraverseAction(&action, m_main->getContext());
    const std::vector<std::string> calls = recorder.calls();
    // Each pass sends the whole point list in one call, and an exact count of 2 fails on a missing
    // pass as well as on an extra one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DrawArrays(0x0,0,65536)"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BlendFunc(0x302,0x303)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Disable(0xb71)"), 1);
}

TEST_F(kyVisualCovSampleMesa, UpdatesRefuseWhatTheyCannotRead)
{
    // An image of bytes is no depth image: refused, the points kept.
    m_sample->setNodeTree(kyTestSupport::frameSquare(kyVec3(0, 0, -50), 500.0f, kyVec4(1, 1, 1, 1)));
    m_sample->setPosition(kyVec3_<double>(0, 0, 0), 1000.0f);
    ASSERT_EQ(m_sample->getPoints().getSize(), 65536u);
    kyRefPointer<kyImage> colour(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    colour->setSize(256, 256, 1);
    m_render->setImage(colour);
    kyRefPointer<kyVisualCovSample> bytes = new kyVisualCovSample(m_render.get(), colour.get(), kyString("bytes"));
    bytes->setNodeTree(kyTestSupport::frameSquare(kyVec3(0, 0, -50), 500.0f, kyVec4(1, 1, 1, 1)));
    {
        // The capture lives only for this block, so its text comes from the one update under test.
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        bytes->setPosition(kyVec3_<double>(0, 0, 0), 1000.0f);
        EXPECT_NE(capture.text().find("is not 256 x 256 floats"), std::string::npos) << capture.text();
    }
    EXPECT_EQ(bytes->getPoints().getSize(), 0u);

    // No renderer: nothing to update.
    kyRefPointer<kyVisualCovSample> none = new kyVisualCovSample();
    none->setPosition(kyVec3_<double>(0, 0, 0), 100.0f);
    none->lookAt(kyVec3_<double>(0, 0, -1));
    EXPECT_EQ(none->getPoints().getSize(), 0u);

    // A camera that is no longer perspective is refused.
    m_render->setImage(m_image);
    // The float image went back first, which leaves the camera type as the only ground for
    // refusal.
    m_render->setCamera(kyRefPointer<kyCamera>(new kyOrthoCamera));
    {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        m_sample->lookAt(kyVec3_<double>(0, 0, -1));
        EXPECT_NE(capture.text().find("perspective"), std::string::npos) << capture.text();
    }
    // These are still the points of the first setPosition: a refused update leaves the earlier
    // result alone.
    EXPECT_EQ(m_sample->getPoints().getSize(), 65536u);
}

} // namespace
