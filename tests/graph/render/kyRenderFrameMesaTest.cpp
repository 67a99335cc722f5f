#include "kyActiveRenderContext_EGL.h"
#include "kyContext.h"
#include "kyCoordinateInterpolator.h"
#include "kyEnvironment.h"
#include "kyGeometry.h"
#include "kyGenericCamera.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_EGL.h"
#include "kyGraphicsFormat.h"
#include "kyClip.h"
#include "kyLight.h"
#include "kyMaterial.h"
#include "kyMultiLayerCamera.h"
#include "kyOrthoCamera.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyScewCamera.h"
#include "kyState.h"
#include "kyStereoCamera.h"
#include "kyTestSupport.h"
#include "kyTransform.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kFrameSize = 64;

class FrameRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// Whole frames through kyRenderBase::render into a 64 x 64 pbuffer of the
/// library's EGL render context, read back with ReadPixels. The scene holds
/// small squares (geometry of one quad in one colour, facing the camera);
/// the background is black.
class kyRenderFrameMesa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.displayOpened()) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << gl.failure();
        }
        ASSERT_TRUE(m_surface.open(m_renderer->getContext(), kFrameSize, 8)) << m_surface.failure();
        m_renderer->setBackground(0, 0, 0, 1);
    }

    void TearDown() override { m_surface.close(); }

    /// A perspective camera at the origin, 90 degrees each way, showing
    /// m_scene.
    kyRefPointer<kyPerspCamera> wideCamera()
    {
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        camera->setPosition(0, 0, 0);
        camera->setHorizontalFOV(90.0f);
        camera->setVerticalFOV(90.0f);
        camera->setScene(m_scene.get());
        return camera;
    }

    /// A quad of half size h around center in the plane z = center.z, its
    /// colour and normal (0, 0, 1) bound overall; drawn from the render
    /// stage its state chooses.
    static kyGeometry* squareGeometry(const kyVec3& center, float h, const kyVec4& colour)
    {
        return kyTestSupport::frameSquare(center, h, colour);
    }

    kyGeometry* square(const kyVec3& center, float halfSize, const kyVec4& colour = kyVec4(0, 1, 0, 1))
    {
        kyGeometry* node = squareGeometry(center, halfSize, colour);
        m_scene->addNode(node);
        return node;
    }

    void frame(kyCamera* camera)
    {
        m_renderer->setCamera(kyRefPointer<kyCamera>(camera));
        m_renderer->render(m_renderer->getContext(), kFrameSize, kFrameSize, kFrameSize, &m_action);
        m_image = m_surface.read();
    }

    /// Channel c (0 red ... 3 alpha) of pixel (x, y), y counted from the
    /// bottom row.
    int at(int x, int y, int c = 1) const { return m_image[(y * kFrameSize + x) * 4 + c]; }
    bool green(int x, int y) const { return at(x, y, 1) > 200 && at(x, y, 0) < 50; }
    bool black(int x, int y) const { return at(x, y, 0) < 20 && at(x, y, 1) < 20 && at(x, y, 2) < 20; }

    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<FrameRenderer> m_renderer{new FrameRenderer};
    kyRefPointer<kyScene> m_scene{new kyScene};
    kyRenderAction m_action;
    std::vector<unsigned char> m_image;
};

TEST_F(kyRenderFrameMesa, ClearFillsTheViewportOnly)
{
    m_renderer->setBackground(0, 0, 1, 1);
    frame(nullptr);
    EXPECT_EQ(at(0, 0, 2), 255);
    EXPECT_EQ(at(63, 63, 2), 255);

    // Half the size, moved right by half its width: (16, 0, 32, 32).
    m_renderer->setBackground(1, 0, 0, 1);
    m_renderer->setViewportScale(0.5f, 0.5f);
    m_renderer->setViewportOffset(0.5f, 0.0f);
    frame(nullptr);
    EXPECT_EQ(at(16, 0, 0), 255);
    EXPECT_EQ(at(47, 31, 0), 255);
    EXPECT_EQ(at(15, 0, 2), 255);
    EXPECT_EQ(at(48, 0, 2), 255);
    EXPECT_EQ(at(20, 32, 2), 255);
}

/// The bounding box (x, y, width, height) of the red pixels and their count.
struct FrameRectangle
{
    int x, y, width, height, count;
};

struct FrameViewportCase : kyTestSupport::NamedRow
{
    float scaleX, scaleY, offsetX, offsetY;
    FrameRectangle expected;
};

const FrameViewportCase kFrameViewportCases[] = {
    {{"HalfMovedRight"}, 0.5f, 0.5f, 0.5f, 0.0f, {16, 0, 32, 32, 32 * 32}},
    {{"AbsoluteSize"}, 40.0f, 20.0f, 0.0f, 0.0f, {0, 0, 40, 20, 40 * 20}},
    {{"PixelOffset"}, 0.5f, 0.5f, 10.0f, 20.0f, {10, 20, 32, 32, 32 * 32}},
    {{"NegativeScaleHeightInPixels"}, -0.5f, 2.0f, 0.0f, 0.0f, {0, 0, 32, 2, 32 * 2}},
};

class kyRenderFrameMesaViewport : public kyRenderFrameMesa,
                                  public ::testing::WithParamInterface<FrameViewportCase>
{
protected:
    FrameRectangle redRectangle() const
    {
        FrameRectangle box{kFrameSize, kFrameSize, 0, 0, 0};
        int right = -1;
        int top = -1;
        for (int y = 0; y < kFrameSize; ++y)
            for (int x = 0; x < kFrameSize; ++x)
                if (at(x, y, 0) == 255 && at(x, y, 2) == 0) {
                    ++box.count;
                    box.x = std::min(box.x, x);
                    box.y = std::min(box.y, y);
                    right = std::max(right, x);
                    top = std::max(top, y);
                }
        box.width = right - box.x + 1;
        box.height = top - box.y + 1;
        return box;
    }
};

TEST_P(kyRenderFrameMesaViewport, TheClearedRectangleIsTheViewport)
{
    const FrameViewportCase& row = GetParam();
    m_renderer->setBackground(0, 0, 1, 1);
    frame(nullptr);
    m_renderer->setBackground(1, 0, 0, 1);
    m_renderer->setViewportScale(row.scaleX, row.scaleY);
    m_renderer->setViewportOffset(row.offsetX, row.offsetY);
    frame(nullptr);
    const FrameRectangle box = redRectangle();
    EXPECT_EQ(box.x, row.expected.x);
    EXPECT_EQ(box.y, row.expected.y);
    EXPECT_EQ(box.width, row.expected.width);
    EXPECT_EQ(box.height, row.expected.height);
    EXPECT_EQ(box.count, row.expected.count);
}

INSTANTIATE_TEST_SUITE_P(kyRenderFrameMesa, kyRenderFrameMesaViewport, ::testing::ValuesIn(kFrameViewportCases),
                         kyTestSupport::RowName());

TEST_F(kyRenderFrameMesa, PerspectivePutsTheSquareWhereTheFrustumSays)
{
    square(kyVec3(0, 0, -5), 1.0f);
    square(kyVec3(2.5f, 0, -5), 0.5f);
    frame(wideCamera().get());
    // x = 32 + 32 * x / 5 for a square at depth 5.
    EXPECT_TRUE(green(32, 32));
    EXPECT_TRUE(green(37, 32));
    EXPECT_TRUE(black(40, 32));
    EXPECT_TRUE(green(48, 32));
    EXPECT_TRUE(black(32, 45));
}

TEST_F(kyRenderFrameMesa, AnInterpolatedSquareStoredOutOfSightDrawsAtItsFrame)
{
    // Stored far right of the view; keyed there at frame 0 and at the centre
    // at frame 10. The sphere the interpolator hands over encloses both, so
    // the square is not culled by where its stored corners lie.
    kyGeometry* node = square(kyVec3(40, 0, -5), 1.0f);
    const kyArray<kyVec3> far = node->getCoordinateArray();
    kyArray<kyVec3> centre(4);
    for (unsigned int i = 0; i < 4; ++i)
        centre[i] = far.get(i) - kyVec3(40, 0, 0);
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    interpolator->setNumberOfFrames(20);
    interpolator->setFrameArray(0, far);
    interpolator->setFrameArray(10, centre);
    interpolator->attach(node);
    m_scene->updateNodeData(false);
    // t = 0.95: the corners blend to x = 1 ... 3, pixels 38 to 51 at depth 5.
    m_renderer->getContext()->setFrameData(9, 0.5, 10);
    frame(wideCamera().get());
    EXPECT_TRUE(green(45, 32));
    EXPECT_TRUE(black(32, 32));
    EXPECT_TRUE(black(55, 32));
    m_renderer->getContext()->setFrameData(10, 0.0, 11);
    frame(wideCamera().get());
    EXPECT_TRUE(green(32, 32));
    EXPECT_TRUE(black(45, 32));
}

TEST_F(kyRenderFrameMesa, FlipsMirrorTheImage)
{
    square(kyVec3(2.5f, 1.5f, -5), 1.0f);
    kyRefPointer<kyPerspCamera> camera = wideCamera();
    frame(camera.get());
    EXPECT_TRUE(green(48, 42));
    EXPECT_TRUE(black(16, 42));
    camera->flipVerticalView(true);
    frame(camera.get());
    EXPECT_TRUE(green(16, 42));
    EXPECT_TRUE(black(48, 42));
    camera->flipHorizontalView(true);
    frame(camera.get());
    EXPECT_TRUE(green(16, 22));
    EXPECT_TRUE(black(16, 42));
}

TEST_F(kyRenderFrameMesa, OrthographicMagnificationScalesUnitsToPixels)
{
    square(kyVec3(1, 0, -5), 1.0f);
    kyRefPointer<kyOrthoCamera> camera(new kyOrthoCamera);
    camera->setPosition(0, 0, 0);
    camera->setMagnification(8.0f);
    camera->setScene(m_scene.get());
    frame(camera.get());
    // 8 pixels a unit: the square covers x 32 to 48.
    EXPECT_TRUE(green(33, 32));
    EXPECT_TRUE(green(46, 25));
    EXPECT_TRUE(black(30, 32));
    EXPECT_TRUE(black(50, 32));
    EXPECT_TRUE(black(40, 42));
}

TEST_F(kyRenderFrameMesa, OffAxisDisplacementMovesWhatLiesBeyondTheScreen)
{
    // A screen 2 units wide at distance 5; the square beyond it at 15.
    square(kyVec3(0, 0, -15), 1.5f);
    kyRefPointer<kyScewCamera> camera(new kyScewCamera);
    camera->setPosition(0, 0, 0);
    camera->setHorizontalFOV(90.0f);
    camera->setVerticalFOV(90.0f);
    camera->setFocus(5.0f);
    camera->setScene(m_scene.get());
    frame(camera.get());
    EXPECT_TRUE(green(21, 32));
    EXPECT_TRUE(black(55, 32));
    // The eye half a unit to the right sees it through the screen further
    // right: x from 26.7 to 58.7.
    camera->setDisplacement(kyVec3_<float>(0.5f, 0, 0));
    frame(camera.get());
    EXPECT_TRUE(black(21, 32));
    EXPECT_TRUE(green(55, 32));
}

TEST_F(kyRenderFrameMesa, GenericCameraUsesItsMatrix)
{
    square(kyVec3(0, 0, -0.5f), 0.25f);
    kyRefPointer<kyGenericCamera> camera(new kyGenericCamera);
    camera->setPosition(0, 0, 0);
    camera->setScene(m_scene.get());
    // The identity: eye coordinates are the normalised device ones.
    frame(camera.get());
    EXPECT_TRUE(green(32, 32));
    EXPECT_TRUE(green(25, 38));
    EXPECT_TRUE(black(20, 32));
    kyMatrix4 half;
    half[0] = 0.5f;
    camera->setProjectionTransform(half);
    frame(camera.get());
    EXPECT_TRUE(black(25, 32));
    EXPECT_TRUE(green(29, 38));
}

TEST_F(kyRenderFrameMesa, MultiLayerCameraClearsItsLayers)
{
    square(kyVec3(0, 0, -5), 3.0f);
    kyRefPointer<kyMultiLayerCamera> camera(new kyMultiLayerCamera);
    kyRefPointer<kyPerspCamera> front = wideCamera();
    kyRefPointer<kyPerspCamera> away = wideCamera();
    away->setHPR(180, 0, 0);
    camera->setLayerCamera(0, front.get());
    camera->clearLayerDepthBuffer(0, false);
    camera->clearLayerStencilBuffer(0, false);
    camera->setLayerCamera(1, away.get());
    camera->setLayerViewportScale(1, 0.5f, 1.0f);
    camera->setLayerViewportOffset(1, 0.5f, 0.0f);
    camera->clearLayerColorBuffer(1, true);
    frame(camera.get());
    EXPECT_TRUE(green(20, 32));
    EXPECT_TRUE(green(31, 32));
    // The second layer cleared the right half and drew nothing there.
    EXPECT_TRUE(black(33, 32));
    EXPECT_TRUE(black(44, 32));
    EXPECT_EQ(camera->getCurrentLayerCamera(), nullptr);
}

TEST_F(kyRenderFrameMesa, StereoDualDesktopDrawsEachEyeInItsHalf)
{
    square(kyVec3(0, 0, -5), 0.25f);
    kyRefPointer<kyStereoCamera> camera(new kyStereoCamera);
    camera->setPosition(0, 0, 0);
    camera->setUseDualDesktop(true);
    camera->setEyeDistance(0.0f);
    camera->setScene(m_scene.get());
    frame(camera.get());
    EXPECT_TRUE(green(16, 32));
    EXPECT_TRUE(green(48, 32));
    EXPECT_TRUE(black(32, 32));
    EXPECT_TRUE(black(4, 32));
    EXPECT_TRUE(black(16, 44));
    // The frame's viewport is whole again afterwards.
    EXPECT_EQ(m_renderer->getContext()->getViewportWidth(), 64u);
}

TEST_F(kyRenderFrameMesa, TransparentNodesBlendFarthestFirst)
{
    kyRefPointer<kyState> blended(new kyState);
    blended->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    blended->setBlendFunction(0x0302, 0x0303);
    kyGeometry* nearNode = square(kyVec3(0, 0, -4), 1.0f, kyVec4(0, 1, 0, 0.5f));
    kyGeometry* farNode = square(kyVec3(0, 0, -8), 2.0f, kyVec4(1, 0, 0, 0.5f));
    nearNode->setState(blended.get());
    farNode->setState(blended.get());
    frame(wideCamera().get());
    // Red over black, then green over that: (64, 128, 0). Drawn the other
    // way round, the far square would fail the depth test.
    EXPECT_NEAR(at(32, 32, 0), 64, 4);
    EXPECT_NEAR(at(32, 32, 1), 128, 4);
}

TEST_F(kyRenderFrameMesa, LitNodeUnderAnEnvironmentAndAClipPlane)
{
    kyRefPointer<kyState> lit(new kyState);
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(0, 0, 0, 1);
    material->setDiffuse(0, 0.8f, 0, 1);
    material->setSpecular(0, 0, 0, 1);
    lit->setMaterial(material.get());
    lit->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(0.0f, 0.0f, -1.0f);
    kyRefPointer<kyClip> plane(new kyClip);
    plane->setClipPlane(kyVec3_<float>(1, 0, 0), kyVec3_<float>(0, 0, 0));
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(light.get());
    environment->addClipPlane(plane.get());
    m_scene->addNode(environment);
    kyGeometry* node = squareGeometry(kyVec3(0, 0, -5), 2.0f, kyVec4(1, 0, 1, 1));
    node->setState(lit.get());
    environment->addNode(node);
    frame(wideCamera().get());
    // Lit from the front: the material's diffuse colour, not the vertex
    // colour; the plane keeps x >= 0 only.
    EXPECT_NEAR(at(40, 32, 1), 204, 12);
    EXPECT_LT(at(40, 32, 0), 30);
    EXPECT_TRUE(black(24, 32));
}

/// How a self-drawing node takes its transform and state.
enum class FrameSelfDraw
{
    /// Stage -1 and nothing more: drawn as the traversal meets it.
    Immediate,
    /// Stage -1, with kyRenderAction::activateTraversalState before drawing.
    ImmediateActivating,
    /// The stage its state asks for (3 for this opaque state).
    Staged,
};

/// A square of half size 1 around (0, 0, -5) in its own coordinates, in
/// magenta vertex colour with normals towards +z, drawn in immediate mode
/// the way its row says.
class FrameSelfDrawingSquare : public kyNode
{
public:
    explicit FrameSelfDrawingSquare(FrameSelfDraw way) : m_way(way)
    {
        includeBoundary(kyVec3(0.0f, 0.0f, -5.0f), 1.5f);
    }

    kyActionStage useActionStage(kyTraverseAction*, kyContext* context) override
    {
        return m_way == FrameSelfDraw::Staged ? kyState::useActionStage(context) : KY_ACTION_STAGE_IMMEDIATE;
    }

    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        if (!action || !action->isRenderTraverser())
            return;
        if (m_way == FrameSelfDraw::ImmediateActivating)
            kyRenderAction::activateTraversalState(context);
        kyGraphicsAbstractionLayer::imp_kyBegin(0x0007);
        kyGraphicsAbstractionLayer::imp_kyColor4f(1.0f, 0.0f, 1.0f, 1.0f);
        kyGraphicsAbstractionLayer::imp_kyNormal3f(0.0f, 0.0f, 1.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(-1.0f, -1.0f, -5.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(1.0f, -1.0f, -5.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(1.0f, 1.0f, -5.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(-1.0f, 1.0f, -5.0f);
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }

private:
    FrameSelfDraw m_way;
};

struct FrameSelfDrawCase : kyTestSupport::NamedRow
{
    FrameSelfDraw way;
    /// Drawn where its transform puts it and lit through its material.
    bool transformedAndLit;
};

const FrameSelfDrawCase kFrameSelfDrawCases[] = {
    {{"ImmediateGetsNeitherTransformNorState"}, FrameSelfDraw::Immediate, false},
    {{"ImmediateActivatingTheTraversalState"}, FrameSelfDraw::ImmediateActivating, true},
    {{"StagedByItsState"}, FrameSelfDraw::Staged, true},
};

class kyRenderFrameMesaSelfDraw : public kyRenderFrameMesa, public ::testing::WithParamInterface<FrameSelfDrawCase>
{
};

TEST_P(kyRenderFrameMesaSelfDraw, TransformMaterialAndLightsReachTheNodeOnlyWhenAskedFor)
{
    const FrameSelfDrawCase& row = GetParam();
    // A light from the camera, a transform 2.5 units to the right and a
    // material that reflects green only.
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(0.0f, 0.0f, -1.0f);
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(light.get());
    m_scene->addNode(environment);
    kyTransform* moved = new kyTransform;
    moved->setTranslation(2.5f, 0.0f, 0.0f);
    environment->addNode(moved);
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(0, 0, 0, 1);
    material->setDiffuse(0, 0.8f, 0, 1);
    material->setSpecular(0, 0, 0, 1);
    kyRefPointer<kyState> lit(new kyState);
    lit->setMaterial(material.get());
    lit->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    auto* node = new FrameSelfDrawingSquare(row.way);
    node->setState(lit.get());
    moved->addNode(node);

    frame(wideCamera().get());
    // At depth 5, x = 32 + 32 * x / 5: the square covers 26 to 38 where it
    // was modelled and 42 to 54 where the transform puts it.
    if (row.transformedAndLit) {
        EXPECT_TRUE(black(32, 32));
        EXPECT_NEAR(at(48, 32, 1), 204, 12);
        EXPECT_LT(at(48, 32, 0), 30);
        EXPECT_LT(at(48, 32, 2), 30);
    } else {
        // The vertex colour, unlit, at the modelled place.
        EXPECT_TRUE(black(48, 32));
        EXPECT_EQ(at(32, 32, 0), 255);
        EXPECT_EQ(at(32, 32, 1), 0);
        EXPECT_EQ(at(32, 32, 2), 255);
    }
}

INSTANTIATE_TEST_SUITE_P(kyRenderFrameMesa, kyRenderFrameMesaSelfDraw, ::testing::ValuesIn(kFrameSelfDrawCases),
                         kyTestSupport::RowName());

} // namespace
