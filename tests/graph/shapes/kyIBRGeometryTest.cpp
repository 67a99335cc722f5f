#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsEngine.h"
#include "kyIBRGeometry.h"
#include "kyIBRIndexSets.h"
#include "kyImageRender.h"
#include "kyPerspCamera.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kyRGBA.h"
#include "kyState.h"
#include "kyTraverseAction.h"

#include "kyMesaGraphicsEngine.h"
#include "shapes/kyShapesMesaFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

/// The engine flags the node reads, set for one test and restored.
class IBREngineFlags
{
public:
    IBREngineFlags(unsigned char lookup, float version)
        : m_lookup(kyGraphicsEngine::s_vertex_program_texture_lookup), m_version(kyGraphicsEngine::s_shader_version)
    {
        kyGraphicsEngine::s_vertex_program_texture_lookup = lookup;
        kyGraphicsEngine::s_shader_version = version;
    }
    ~IBREngineFlags()
    {
        kyGraphicsEngine::s_vertex_program_texture_lookup = m_lookup;
        kyGraphicsEngine::s_shader_version = m_version;
    }

private:
    unsigned char m_lookup;
    float m_version;
};

/// Drops the programs the nodes registered, so each test makes its own
/// (and the process keeps none made without a graphics library).
void ibrForgetPrograms()
{
    for (kyGFXProgramType type : {KY_GFX_VERTEX_PROGRAM, KY_GFX_FRAGMENT_PROGRAM})
        kyGFXProgram::unregisterProgram(kyString("kyIBRGeometry"), type);
}

/// A float depth image of w x h with depth(x, y).
template <class F>
kyRefPointer<kyImage> ibrDepthImage(unsigned int w, unsigned int h, F depth)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_DEPTH_32F));
    image->setSize(w, h, 1);
    image->createArray(true);
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x) {
            const float d = depth(x, y);
            std::memcpy(reinterpret_cast<unsigned char*>(image->getArray().getData()) + 4 * (y * w + x), &d, 4);
        }
    return image;
}

kyRefPointer<kyImage> ibrColourImage(unsigned int w, unsigned int h, const kyRGBA& colour)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    image->setSize(w, h, 1);
    image->createArray(true);
    for (unsigned int y = 0; y < h; ++y)
        for (unsigned int x = 0; x < w; ++x)
            image->setPixel(x, y, colour);
    return image;
}

TEST(kyIBRIndexSets, FullStripJoinsTheRowPairs)
{
    IBREngineFlags flags(1, 1.2f);
    kyIBRIndexSets* set = kyIBRIndexSets::getIndexSet(3, 3);
    ASSERT_TRUE(set->isFullStrip());
    const std::vector<unsigned int> expected = {3, 0, 4, 1, 5, 2, 2, 6, 6, 3, 7, 4, 8, 5};
    ASSERT_EQ(set->getIndices().getSize(), expected.size());
    for (unsigned int k = 0; k < expected.size(); ++k)
        EXPECT_EQ(set->getIndices().get(k), expected[k]) << k;
    ASSERT_EQ(set->getGrid().getSize(), 9u);
    EXPECT_EQ(set->getGrid().get(5).x, 2);
    EXPECT_EQ(set->getGrid().get(5).y, 1);

    // Without vertex texture reads: one row pair, drawn once per row.
    IBREngineFlags rows(0, 1.2f);
    kyIBRIndexSets* row = kyIBRIndexSets::getIndexSet(4, 7);
    ASSERT_FALSE(row->isFullStrip());
    const std::vector<unsigned int> pair = {4, 0, 5, 1, 6, 2, 7, 3};
    for (unsigned int k = 0; k < pair.size(); ++k)
        EXPECT_EQ(row->getIndices().get(k), pair[k]);
}

TEST(kyIBRGeometry, OneIndexSetPerSizeAndSmallSizesIgnored)
{
    kyRefPointer<kyIBRGeometry> a = new kyIBRGeometry, b = new kyIBRGeometry, c = new kyIBRGeometry;
    a->setSize(256, 256);
    b->setSize(256, 256);
    c->setSize(512, 256);
    EXPECT_EQ(a->getIndexSets(), b->getIndexSets());
    EXPECT_NE(a->getIndexSets(), c->getIndexSets());
    kyIBRIndexSets* before = a->getIndexSets();
    a->setSize(1, 40);
    a->setSize(40, 1);
    EXPECT_EQ(a->getWidth(), 256u);
    EXPECT_EQ(a->getIndexSets(), before);
    // A 1 x N depth map leaves the size alone too.
    a->setDepthMap(ibrDepthImage(1, 9, [](unsigned int, unsigned int) { return 0.5f; }).get());
    EXPECT_EQ(a->getHeight(), 256u);
}

TEST(kyIBRGeometry, IdentityCaptureSpansTheUnitCube)
{
    kyRefPointer<kyIBRGeometry> node = new kyIBRGeometry;
    node->updateNode();
    EXPECT_NEAR(node->getBoundaryCenter().x, 0.0f, 1e-6f);
    EXPECT_NEAR(node->getBoundaryCenter().z, 0.0f, 1e-6f);
    EXPECT_NEAR(node->getBoundaryRadius(), std::sqrt(3.0f), 1e-5f);
    // (u, v, depth) = (1, 0, 0.5) lands at (1, -1, 0).
    const kyVec3 p = node->getGridTransform() * kyVec3(1, 0, 0.5f);
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, -1.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
}

TEST(kyIBRGeometry, DepthStepsMarkSideTexels)
{
    IBREngineFlags flags(0, 0.0f);
    ibrForgetPrograms();
    const struct
    {
        float left, right;
        unsigned char alpha;
    } cases[] = {{0.5f, 0.52f, 0}, {0.5f, 0.505f, 255}, {0.5f, 0.5f, 255}, {1.0f, 1.0f, 0}};
    for (const auto& c : cases) {
        kyRefPointer<kyIBRGeometry> node = new kyIBRGeometry;
        node->setColorMap(ibrColourImage(4, 4, kyRGBA(static_cast<unsigned char>(200), 100, 50, 255)).get());
        node->setDepthMap(ibrDepthImage(4, 4, [&](unsigned int x, unsigned int) { return x < 2 ? c.left : c.right; })
                              .get());
        // Texel 1 of row 2 borders the step.
        const kyRGBA texel = node->getColorMap()->getPixel(1, 2);
        EXPECT_EQ(texel.getAlphaByte(), c.alpha) << c.left << " " << c.right;
        EXPECT_EQ(texel.getRedByte(), 200);
        // Far from the step only infinite depth is a side.
        EXPECT_EQ(node->getColorMap()->getPixel(3, 0).getAlphaByte(), c.right == 1.0f ? 0 : 255);
    }
}

TEST(kyIBRGeometry, UnsuitedProgramsGiveWayToTheBuiltIns)
{
    IBREngineFlags flags(1, 1.2f);
    kyRefPointer<kyGFXProgram> mine = new kyGFXProgram(kyString("mine"));
    mine->setFeatureVariant(0);
    kyRefPointer<kyState> state = new kyState;
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, mine.get());
    kyRefPointer<kyIBRGeometry> node = new kyIBRGeometry;
    node->setState(state.get());
    ASSERT_NE(node->getProgram(), nullptr);
    EXPECT_NE(node->getProgram(), mine.get());
    EXPECT_EQ(node->getProgram()->getFeatureVariant(), 1u);
    EXPECT_EQ(state->getGFXProgram(KY_GFX_VERTEX_PROGRAM), node->getProgram());
    EXPECT_NE(state->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), nullptr);
    EXPECT_EQ(state->getMode(KY_STATE_GFX_PROGRAM), KY_STATE_ON);
    // A program of this engine's variant stays.
    mine->setFeatureVariant(1);
    kyRefPointer<kyState> second = new kyState;
    second->setGFXProgram(KY_GFX_VERTEX_PROGRAM, mine.get());
    node->setState(second.get());
    EXPECT_EQ(node->getProgram(), mine.get());
    // A node that never got a state has no program and draws nothing.
    kyRefPointer<kyIBRGeometry> bare = new kyIBRGeometry;
    EXPECT_EQ(bare->getProgram(), nullptr);
    ibrForgetPrograms();
}

/// The shape fixture with the GLSL manager registered for the test.
class kyIBROnMesa : public kyShapesMesa::ShapesOnMesa
{
protected:
    void SetUp() override
    {
        kyShapesMesa::ShapesOnMesa::SetUp();
        if (m_ready)
            kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
    }
    void TearDown() override
    {
        if (m_ready) {
            kyGFXProgramManager::unregisterManagers();
            gl<void (*)(unsigned int)>("glUseProgram")(0);
        }
        kyShapesMesa::ShapesOnMesa::TearDown();
    }
};

// A capture through the identity of a red wall, its left half at depth 0.5
// and its right half at depth 3 (beyond the far plane): drawn back with
// identity matrices the left half lies at z = 0 and shows, the right half
// is clipped, by both the texture-read path and the attribute path.
TEST_F(kyIBROnMesa, CapturedWallDrawsBackWhereItWasCaptured)
{
    ASSERT_NE(kyGraphicsEngine::getShaderVersion(), 0.0f);
    for (unsigned char lookup : {1, 0}) {
        if (lookup && !kyGraphicsEngine::s_vertex_program_texture_lookup)
            continue;
        IBREngineFlags flags(lookup, kyGraphicsEngine::getShaderVersion());
        ibrForgetPrograms();
        const unsigned int w = 16 + lookup;
        kyRefPointer<kyIBRGeometry> node = new kyIBRGeometry;
        node->setCutOffValue(0.0f);
        node->setColorMap(ibrColourImage(w, 16, kyRGBA(static_cast<unsigned char>(255), 0, 0, 255)).get());
        node->setDepthMap(ibrDepthImage(w, 16, [&](unsigned int x, unsigned int) { return x < w / 2 ? 0.5f : 3.0f; })
                              .get());
        ASSERT_NE(node->getProgram(), nullptr);
        gl<void (*)(float, float, float, float)>("glColor4f")(1, 1, 1, 1);
        const std::vector<unsigned char> pixels = clearAndRead([&] {
            node->getState()->activate(m_context.get());
            drawNode(*node);
            kyState::invalidateActiveState(m_context.get());
            kyState::setCurrentState(m_context.get(), nullptr);
        });
        EXPECT_FALSE(node->getProgram()->hasError(KY_GFX_PROGRAM_ERROR_ERROR))
            << node->getProgram()->getError().getString();
        for (int y = 0; y < kyShapesMesa::kShapeMesaSize; ++y)
            for (int x = 0; x < kyShapesMesa::kShapeMesaSize; ++x) {
                const unsigned char red = pixels[(y * kyShapesMesa::kShapeMesaSize + x) * 4];
                if (x < 6)
                    EXPECT_EQ(red, 255) << "lookup " << int(lookup) << " at " << x << "," << y;
                else if (x > 9)
                    EXPECT_EQ(red, 0) << "lookup " << int(lookup) << " at " << x << "," << y;
            }
        ibrForgetPrograms();
    }
}

/// depth packed into the red, green and blue bytes of an RGBA texel the
/// test's own way: the 24-bit depth's octal digits, bit k of each byte
/// holding one bit of digit k (red its high bit).
kyRGBA ibrPackedDepth(float depth)
{
    const auto d = static_cast<unsigned int>(std::lround(depth * 16777215.0));
    unsigned int r = 0, g = 0, b = 0;
    for (unsigned int k = 0; k < 8; ++k) {
        const unsigned int digit = (d >> (3 * k)) & 7u;
        r |= ((digit >> 2) & 1u) << k;
        g |= ((digit >> 1) & 1u) << k;
        b |= (digit & 1u) << k;
    }
    return kyRGBA(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255);
}

// The same step of depth 0.5 to 0.9, once as floats and once packed into
// bytes, captured through a transform that halves z: the near half lies at
// z = 0 and shows, the far half at z = 1.6 is clipped, the same on both.
TEST_F(kyIBROnMesa, PackedDepthDrawsTheSameSurfaceAsFloats)
{
    if (!kyGraphicsEngine::s_vertex_program_texture_lookup)
        GTEST_SKIP() << "no vertex texture reads";
    IBREngineFlags flags(1, kyGraphicsEngine::getShaderVersion());
    kyMatrix4 halve;
    kyGetScaleMatrix(halve, 1, 1, 0.5f);
    const auto depthAt = [](unsigned int x) { return x < 8 ? 0.5f : 0.9f; };
    std::vector<unsigned char> drawn[2];
    for (int packed = 0; packed < 2; ++packed) {
        ibrForgetPrograms();
        kyRefPointer<kyImage> depth;
        if (packed) {
            depth = kyImage::createImage(static_cast<kyImageType>(14));
            depth->setSize(16, 16, 1);
            depth->createArray(true);
            for (unsigned int y = 0; y < 16; ++y)
                for (unsigned int x = 0; x < 16; ++x)
                    depth->setPixel(x, y, ibrPackedDepth(depthAt(x)));
        } else {
            depth = ibrDepthImage(16, 16, [&](unsigned int x, unsigned int) { return depthAt(x); });
        }
        kyRefPointer<kyIBRGeometry> node = new kyIBRGeometry;
        node->setTransform(halve);
        node->setCutOffValue(0.0f);
        node->setColorMap(ibrColourImage(16, 16, kyRGBA(static_cast<unsigned char>(255), 0, 0, 255)).get());
        node->setDepthMap(depth.get());
        EXPECT_EQ(node->getUseFPX(), packed);
        gl<void (*)(float, float, float, float)>("glColor4f")(1, 1, 1, 1);
        drawn[packed] = clearAndRead([&] {
            node->getState()->activate(m_context.get());
            drawNode(*node);
            kyState::invalidateActiveState(m_context.get());
            kyState::setCurrentState(m_context.get(), nullptr);
        });
        EXPECT_FALSE(node->getProgram()->hasError(KY_GFX_PROGRAM_ERROR_ERROR))
            << node->getProgram()->getError().getString();
        ibrForgetPrograms();
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    // Near half drawn, far half clipped.
    EXPECT_EQ(drawn[1][(8 * kyShapesMesa::kShapeMesaSize + 2) * 4], 255);
    EXPECT_EQ(drawn[1][(8 * kyShapesMesa::kShapeMesaSize + 13) * 4], 0);
}

} // namespace

namespace {

class IBRCaptureRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

constexpr int kIBRCaptureSize = 64;

/// A scene of a red quad behind a smaller green one, captured into colour
/// and float depth images by a camera, then drawn back as an image-based
/// node: from the capture camera it shows the captured colours; from a
/// camera aside, its surface lies where the scene's own depth has it.
class kyIBRCaptureMesa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyTestSupport::HeadlessGL& headless = kyTestSupport::HeadlessGL::instance();
        if (!headless.displayOpened()) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << headless.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << headless.failure();
        }
        ASSERT_TRUE(m_surface.open(m_main->getContext(), kIBRCaptureSize)) << m_surface.failure();
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_ready = true;
        m_scene->addNode(kyTestSupport::frameSquare(kyVec3(0, 0, -5), 2.5f, kyVec4(1, 0, 0, 1), false));
        m_scene->addNode(kyTestSupport::frameSquare(kyVec3(0.8f, 0.6f, -3), 0.6f, kyVec4(0, 1, 0, 1), false));
    }
    void TearDown() override
    {
        if (m_ready) {
            ibrForgetPrograms();
            kyGFXProgramManager::cleanUpGFXData(m_main->getContext());
            kyGFXProgramManager::unregisterManagers();
        }
        m_surface.close();
    }

    kyRefPointer<kyPerspCamera> camera(kyScene* scene, const kyVec3_<double>& position)
    {
        kyRefPointer<kyPerspCamera> made(new kyPerspCamera);
        made->setPosition(position);
        made->lookAt(kyVec3_<double>(0, 0, -5), 0.0, kyVec3(0, 1, 0));
        made->setHorizontalFOV(60.0f);
        made->setVerticalFOV(60.0f);
        made->setNearClipPlane(1.0f);
        made->setFarClipPlane(20.0f);
        made->setScene(scene);
        return made;
    }

    /// The main surface's colour or depth after drawing scene from position.
    template <class T>
    std::vector<T> frame(kyScene* scene, const kyVec3_<double>& position, unsigned int format, unsigned int type,
                         unsigned int components)
    {
        m_main->setCamera(kyRefPointer<kyCamera>(camera(scene, position).get()));
        kyRenderAction action;
        m_main->render(m_main->getContext(), kIBRCaptureSize, kIBRCaptureSize, kIBRCaptureSize, &action);
        std::vector<T> pixels(static_cast<size_t>(kIBRCaptureSize) * kIBRCaptureSize * components);
        kyGraphicsAbstractionLayer::imp_kyFinish();
        kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kIBRCaptureSize, kIBRCaptureSize, format, type,
                                                     pixels.data());
        return pixels;
    }

    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<IBRCaptureRenderer> m_main{new IBRCaptureRenderer};
    kyRefPointer<kyScene> m_scene{new kyScene};
    bool m_ready = false;
};

TEST_F(kyIBRCaptureMesa, DrawnBackFromTheCaptureAndFromAside)
{
    const kyVec3_<double> capture(0, 0, 0);
    // The capture: colour and depth through one renderer, and its transform.
    kyRefPointer<kyImageRender> render(new kyImageRender(kIBRCaptureSize, kIBRCaptureSize, nullptr));
    render->setCamera(kyRefPointer<kyCamera>(camera(m_scene.get(), capture).get()));
    kyRefPointer<kyImage> colour(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    colour->setSize(kIBRCaptureSize, kIBRCaptureSize, 1);
    render->setImage(colour);
    ASSERT_TRUE(render->refreshImage());
    kyRefPointer<kyImage> depth(kyImage::createImage(KY_IMAGE_TYPE_DEPTH_32F));
    depth->setSize(kIBRCaptureSize, kIBRCaptureSize, 1);
    render->setImage(depth);
    ASSERT_TRUE(render->refreshImage());
    kyContext* captured = render->getContext();
    const kyMatrix4 transform = captured->getProjection() * captured->getSceneTransform();

    kyRefPointer<kyScene> back(new kyScene);
    kyIBRGeometry* node = new kyIBRGeometry;
    node->setCutOffValue(0.0f);
    node->setTransform(transform);
    node->setColorMap(colour.get());
    node->setDepthMap(depth.get());
    node->updateNodeData(false);
    back->addNode(node);
    ASSERT_NE(node->getProgram(), nullptr);

    // From the capture camera: the captured colours, texel for pixel.
    const std::vector<unsigned char> scene = frame<unsigned char>(m_scene.get(), capture, 0x1908, 0x1401, 4);
    const std::vector<unsigned char> drawn = frame<unsigned char>(back.get(), capture, 0x1908, 0x1401, 4);
    EXPECT_FALSE(node->getProgram()->hasError(KY_GFX_PROGRAM_ERROR_ERROR)) << node->getProgram()->getError().getString();
    unsigned int same = 0, coloured = 0;
    for (size_t k = 0; k < scene.size(); k += 4) {
        coloured += (scene[k] | scene[k + 1]) ? 1 : 0;
        same += (scene[k] == drawn[k] && scene[k + 1] == drawn[k + 1]) ? 1 : 0;
    }
    EXPECT_GT(coloured, 1000u);
    // All but the pixels along the outlines: the grid spans the whole view
    // while texel centres lie half a texel inside, so outlines move by up
    // to half a pixel (a wrong transform matches next to nothing).
    EXPECT_GT(same, scene.size() / 4 * 85 / 100) << same;

    // From aside: where both the scene and the node are drawn, their depths
    // agree (the node's surface is where the scene's is).
    const kyVec3_<double> aside(1.5, 0.5, 0.5);
    const std::vector<float> sceneDepth = frame<float>(m_scene.get(), aside, 0x1902, 0x1406, 1);
    const std::vector<float> drawnDepth = frame<float>(back.get(), aside, 0x1902, 0x1406, 1);
    unsigned int both = 0, close = 0;
    for (size_t k = 0; k < sceneDepth.size(); ++k) {
        if (sceneDepth[k] >= 1.0f || drawnDepth[k] >= 1.0f)
            continue;
        ++both;
        close += std::fabs(sceneDepth[k] - drawnDepth[k]) < 0.002f ? 1 : 0;
    }
    EXPECT_GT(both, 1000u);
    // The stretched triangles between the green and the red quad cover some
    // of the red one from aside (no cut-off here).
    EXPECT_GT(close, both * 3 / 4) << close << " of " << both;
    back->releaseRefs();
}

} // namespace
