#include "kyImage.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"

#include "select/kySelectMesaFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

/// A sky box in a scene drawn through the renderer: camera at the origin
/// looking down -z with 90 degrees of view, the ground point 1 below.
class kySkyMesa : public kySelectTest::MesaFixture
{
protected:
    kySkyMesa() : MesaFixture(32, 0) {}

    void SetUp() override
    {
        MesaFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_box = new kySkyBox("sky");
        m_scene->addNode(m_box.get());
        m_scene->updateNodeData(false);
    }

    bool near(int x, int y, int r, int g, int b, int tolerance) const
    {
        return std::abs(at(x, y, 0) - r) <= tolerance && std::abs(at(x, y, 1) - g) <= tolerance &&
               std::abs(at(x, y, 2) - b) <= tolerance;
    }

    kyRefPointer<kySkyBox> m_box;
};

TEST_F(kySkyMesa, SkyAboveGroundBelowAndTheSceneInFront)
{
    frame();
    const int top = m_size - 1;
    const int mid = m_size / 2;
    // The ground face: its one pixel of (0.3, 0.3, 0.3).
    EXPECT_TRUE(near(mid, 0, 77, 77, 77, 2)) << at(mid, 0, 0) << "," << at(mid, 0, 1) << "," << at(mid, 0, 2);
    // The sky face near its centre: between the sky and horizon colours,
    // clearly blue.
    EXPECT_GT(at(mid, top, 2), at(mid, top, 0) + 40);
    EXPECT_GT(at(mid, top, 2), 90);

    // A square in front covers the box (drawn first, in stage 0).
    kyRefPointer<kyGeometry> square = kyTestSupport::frameSquare(kyVec3(0, 0, -5), 1.0f, kyVec4(0, 1, 0, 1), false);
    m_scene->addNode(square.get());
    m_scene->updateNodeData(false);
    frame();
    EXPECT_TRUE(near(mid, mid, 0, 255, 0, 1));
    EXPECT_TRUE(near(mid, 0, 77, 77, 77, 2));
}

TEST_F(kySkyMesa, TurningTheCameraDoesNotTurnTheBox)
{
    // A red wall at z = -a only, near enough (a = 5000) to fill the view's
    // middle.
    m_box->setHorizonAngle(45.0f);
    kyRefPointer<kyImage> red = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    red->setSize(1, 1, 1);
    red->createArray(true);
    red->setPixel(0, 0, kyRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    m_box->setImageSide(KY_SKYBOX_NEG_Z, red.get(), kyQuadTexMapping());
    const int mid = m_size / 2;
    frame();
    EXPECT_TRUE(near(mid, mid, 255, 0, 0, 1));
    for (const float heading : {90.0f, 180.0f, 270.0f}) {
        m_camera->setHPR(heading, 0, 0);
        frame();
        EXPECT_FALSE(near(mid, mid, 255, 0, 0, 40)) << heading;
        // Still the ground below and sky above.
        EXPECT_TRUE(near(mid, 0, 77, 77, 77, 2)) << heading;
    }
    m_camera->setHPR(0, 0, 0);
    frame();
    EXPECT_TRUE(near(mid, mid, 255, 0, 0, 1));
}

TEST_F(kySkyMesa, ALayerIsVisibleFromAboveOnlyWhenAsked)
{
    m_scene->removeAllNodes();
    kyRefPointer<kySkyLayer> layer = new kySkyLayer("clouds");
    m_scene->addNode(layer.get());
    m_scene->updateNodeData(false);
    // Camera 100 above the ground, the layer 50 above the ground: seen from above.
    m_camera->setPosition(kyVec3_<double>(0, 100, 0));
    m_camera->setHPR(0, -90, 0);
    kyRefPointer<kyImage> white = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    white->setSize(1, 1, 1);
    white->createArray(true);
    white->setPixel(0, 0, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    const int mid = m_size / 2;
    for (const bool fromAbove : {false, true}) {
        layer->setVisibleFromAbove(fromAbove ? 1 : 0);
        layer->setLayerImage(white.get(), 100, 100, 50, 0, 0);
        frame();
        EXPECT_EQ(at(mid, mid, 0) > 200, fromAbove) << "before " << fromAbove;
        layer->setVisibleFromAbove(fromAbove ? 0 : 1);
        frame();
        EXPECT_EQ(at(mid, mid, 0) > 200, !fromAbove) << "after " << fromAbove;
    }
}

} // namespace
