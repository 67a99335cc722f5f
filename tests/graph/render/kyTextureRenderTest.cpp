/*
 * Checks rendering into textures and images in two ways. One fixture draws small scenes with a
 * real GL context and compares pixels read from the render target, the pbuffer or both with each
 * other or with shading formulas worked out on the CPU. The other replaces GL entry points with
 * recording functions and inspects the sequence of calls, which lets frame buffer checks be made
 * to fail on demand. In the pixel tests a frame has to be drawn before pixels, light values or the
 * projection are read back. Tests using built-in shader programs start the program managers first,
 * then shut them down and clear the programs at the end.
 */
#include "kyActiveRenderContext_EGL.h"
#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyLight.h"
#include "kyMaterial.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_EGL.h"
#include "kyGraphicsFormat.h"
#include "kyImage.h"
#include "kyImageRender.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTextureRender.h"
#include "kyTextureRenderNode.h"
#include "kyVertexAttributeList.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// With the 90 degree view used here, half the target is 32 pixels wide and half the view is as
// wide as the depth, so one unit at depth d covers 32 / d pixels. The size is even, so pixel (32,
// 32) has its centre half a pixel right of and above the view axis.
constexpr int kTargetSize = 64;
constexpr unsigned int kTargetTexture2D = 0x0DE1;

// A concrete renderer for the main view. Its refresh() draws nothing; the tests call render()
// themselves with the context, size and action they want.
class TargetFrameRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

// These types are paired by hand with an entry point looked up by its name string. The compiler
// can't compare the two, so a changed signature here would only show when the call is made.
typedef void (*TargetGetTexImage)(unsigned int, int, unsigned int, unsigned int, void*);
typedef void (*TargetBindTexture)(unsigned int, unsigned int);
typedef void (*TargetGetTexLevelParameteriv)(unsigned int, int, unsigned int, int*);
typedef unsigned char (*TargetIsName)(unsigned int);

/// Quads of one colour facing the camera, as the frame tests draw them.
kyGeometry* targetSquare(const kyVec3& center, float h, const kyVec4& colour)
{
    // The argument h is half the edge length: 2.0 at depth 5 reaches from -2 to 2, which is 12.8
    // pixels to each side of the square's centre.
    return kyTestSupport::frameSquare(center, h, colour);
}

/// A 64 x 64 pbuffer of the library's EGL context, current with the main
/// renderer's context; renderers into textures and images draw the scene
/// (a tilted red quad over a smaller green one) from the same camera.
class kyRenderTargetMesa : public ::testing::Test
{
public:
    // A missing display skips the test, unless GL is declared required, when it fails instead.
    // Both macros return from here, and so does a failed assertion, and the test body is then not
    // run. TearDown still runs in those cases, so close() can be reached on a surface that was not
    // opened.
    void SetUp() override
    {
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.displayOpened()) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << gl.failure();
        }
        ASSERT_TRUE(m_surface.open(m_main->getContext(), kTargetSize)) << m_surface.failure();
        // The texture and image renders draw through frame buffer objects, so their absence fails
        // the setup instead of leading to confusing pixel differences later.
        ASSERT_TRUE(kyGraphicsEngine::s_frame_buffer_object);
        // On screen the red square reaches 12.8 pixels from the middle. The green one, at depth 3,
        // spans 5.3 to 16 pixels right of and above the middle. Pixel (32, 32) is therefore red,
        // while (42, 42) lies inside both and has to show green because that square is nearer.
        m_scene->addNode(targetSquare(kyVec3(0, 0, -5), 2.0f, kyVec4(1, 0, 0, 1)));
        m_scene->addNode(targetSquare(kyVec3(1, 1, -3), 0.5f, kyVec4(0, 1, 0, 1)));
    }

    void TearDown() override { m_surface.close(); }

    // Makes a new camera on each call, so a test can give one another scene without touching the
    // cameras handed out before. The equal 90 degree angles make the visible half width equal to
    // the depth, and the pixel positions worked out by hand in the tests depend on that.
    kyRefPointer<kyPerspCamera> camera()
    {
        kyRefPointer<kyPerspCamera> made(new kyPerspCamera);
        made->setPosition(0, 0, 0);
        made->setHorizontalFOV(90.0f);
        made->setVerticalFOV(90.0f);
        made->setNearClipPlane(1.0f);
        made->setFarClipPlane(20.0f);
        made->setScene(m_scene.get());
        return made;
    }

    /// The scene drawn straight into the pbuffer; colour or depth read back.
    std::vector<unsigned char> surfaceColour()
    {
        // Draws a new frame before reading, so the pixels belong to the scene as it stands at the
        // call. Rows run from the bottom up: pixel (x, y) starts at byte (y * 64 + x) * 4.
        drawSurface();
        std::vector<unsigned char> pixels(kTargetSize * kTargetSize * 4);
        kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kTargetSize, kTargetSize, 0x1908, 0x1401, pixels.data());
        return pixels;
    }
    // Redraws as well, then reads one float per pixel, so the index is y * 64 + x without the
    // factor 4 of the colour version.
    std::vector<float> surfaceDepth()
    {
        drawSurface();
        std::vector<float> depth(kTargetSize * kTargetSize);
        kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kTargetSize, kTargetSize, 0x1902, 0x1406, depth.data());
        return depth;
    }
    // Puts a new camera looking at m_scene into m_main on each call, which replaces a camera a
    // test has set. A test that needs another scene in the main view has to call render() itself.
    void drawSurface()
    {
        // The reference pointer is rebuilt on the base type from the raw pointer. The temporary
        // returned by camera() lives until the end of the statement, so the object stays held
        // while it is handed over.
        m_main->setCamera(kyRefPointer<kyCamera>(camera().get()));
        kyRenderAction action;
        m_main->render(m_main->getContext(), kTargetSize, kTargetSize, kTargetSize, &action);
        // Waits until the drawing is complete, so what follows starts from a finished frame.
        kyGraphicsAbstractionLayer::imp_kyFinish();
    }
    /// Level level of the texture name, as glGetTexImage gives it.
    template <class T>
    static std::vector<T> textureImage(unsigned int name, unsigned int format, unsigned int type, std::size_t count)
    {
        // The count is in elements of T, not in pixels, and has to cover the whole of level 0,
        // because glGetTexImage is told no buffer size. For 64 x 64 that means 16384 bytes of
        // four-channel colour or 4096 floats of depth.
        std::vector<T> pixels(count);
        kyTestSupport::HeadlessGL::function<TargetBindTexture>("glBindTexture")(kTargetTexture2D, name);
        kyTestSupport::HeadlessGL::function<TargetGetTexImage>("glGetTexImage")(kTargetTexture2D, 0, format, type,
                                                                               pixels.data());
        // Leaves no texture bound, whatever was bound before the call.
        kyTestSupport::HeadlessGL::function<TargetBindTexture>("glBindTexture")(kTargetTexture2D, 0);
        return pixels;
    }
    // Builds a renderer of the given type with its own camera on m_scene. The target is the
    // fixture's m_texture, so two renderers made here would write to the same texture.
    kyRefPointer<kyTextureRender> textureRender(kyTextureRenderType type)
    {
        kyRefPointer<kyTextureRender> render(new kyTextureRender);
        render->setCamera(kyRefPointer<kyCamera>(camera().get()));
        render->setSize(kyXY<unsigned>{kTargetSize, kTargetSize});
        render->setRenderType(type);
        render->setTexture(kyRefPointer<kyTexture>(m_texture.get()));
        return render;
    }
    // The name is the one known to the main renderer's context. The texture renders use a
    // kyContext of their own, so reading by this name also shows that both refer to the same GL
    // texture.
    unsigned int textureName() { return m_texture->getTextureID(m_main->getContext()); }

    // Declared first and so destroyed last, after the texture, scene and renderer; TearDown has
    // closed it by then.
    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<TargetFrameRenderer> m_main{new TargetFrameRenderer};
    kyRefPointer<kyScene> m_scene{new kyScene};
    kyRefPointer<kyTexture> m_texture{new kyTexture};
};

// Draws the same scene along two paths, into a texture and into the pbuffer, and expects the same
// bytes. The two first have to show the known colours, since two black images would be equal too.
TEST_F(kyRenderTargetMesa, ColourTextureHoldsWhatTheSurfaceShows)
{
    kyRefPointer<kyTextureRender> render = textureRender(KY_TEXTURE_RENDER_COLOR);
    ASSERT_TRUE(render->refreshTexture());
    const std::vector<unsigned char> texture =
        textureImage<unsigned char>(textureName(), 0x1908, 0x1401, kTargetSize * kTargetSize * 4);
    const std::vector<unsigned char> surface = surfaceColour();
    // Red, green and the background all appear, and every pixel agrees.
    EXPECT_EQ(surface[(32 * kTargetSize + 32) * 4], 255);
    // The centre of pixel (42, 42) is 10.5 pixels from the middle both ways, inside the green
    // square's 5.3 to 16, and the added 1 picks the green byte.
    EXPECT_EQ(surface[(42 * kTargetSize + 42) * 4 + 1], 255);
    // The corner pixel lies far outside both squares, so its red byte comes from the background.
    EXPECT_EQ(surface[0], 0);
    EXPECT_EQ(texture, surface);

    // Level 1 was made from the rendered level.
    int width = 0;
    // A level that does not exist reports a width of 0, and width starts at 0 as well, so the 32
    // expected below shows that level 1 was really made.
    kyTestSupport::HeadlessGL::function<TargetBindTexture>("glBindTexture")(kTargetTexture2D, textureName());
    kyTestSupport::HeadlessGL::function<TargetGetTexLevelParameteriv>("glGetTexLevelParameteriv")(
        kTargetTexture2D, 1, 0x1000, &width);
    kyTestSupport::HeadlessGL::function<TargetBindTexture>("glBindTexture")(kTargetTexture2D, 0);
    EXPECT_EQ(width, kTargetSize / 2);
}

// Renders depth into the texture and compares it with the depth the pbuffer holds for the same
// view.
TEST_F(kyRenderTargetMesa, DepthTextureHoldsTheSurfaceDepth)
{
    kyRefPointer<kyTextureRender> render = textureRender(KY_TEXTURE_RENDER_DEPTH);
    ASSERT_TRUE(render->refreshTexture());
    // The depth flag is raised on the renderer's own context and has to stay 0 on the main one;
    // otherwise the main view would be drawn as a depth pass too.
    EXPECT_EQ(render->getContext()->getDepthRender(), 1);
    EXPECT_EQ(m_main->getContext()->getDepthRender(), 0);
    const std::vector<float> texture =
        textureImage<float>(textureName(), 0x1902, 0x1406, kTargetSize * kTargetSize);
    const std::vector<float> surface = surfaceDepth();
    float largest = 0.0f;
    // Keeps the largest difference over the 4096 pixels, so one wrong pixel is enough to fail and
    // the message gives the size of the worst error.
    for (std::size_t i = 0; i < surface.size(); ++i)
        largest = std::max(largest, std::fabs(texture[i] - surface[i]));
    EXPECT_LT(largest, 1e-5f);
    // The red square at depth 5, between planes at 1 and 20, has a depth of about 20 / 19 * (1 - 1
    // / 5) = 0.84. The corner is not covered and keeps the cleared value 1. Together they rule out
    // two empty buffers that merely agree.
    EXPECT_LT(surface[32 * kTargetSize + 32], 1.0f);
    EXPECT_EQ(surface[0], 1.0f);
}

// The renderer belongs to the thread that made it. A refresh from another thread is refused with a
// message, until its context allows several threads.
TEST_F(kyRenderTargetMesa, RefreshesOnlyOnTheCreatingThreadUnlessAllowed)
{
    kyRefPointer<kyTextureRender> render = textureRender(KY_TEXTURE_RENDER_COLOR);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // Starts as true, so the expectation below fails if the thread ends without storing an answer.
    // Joining before the value is read makes this plain bool sufficient.
    bool other = true;
    std::thread([&] { other = render->refreshTexture(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(capture.linesWith("Must refresh texture from thread used to create texture!").size(), 1u);
    // Allowed, the other thread gets past the rule and stops at its missing
    // current context instead, without the warning.
    render->getContext()->allowMultiThreadRender(true);
    // Drops the first attempt's message, so the empty search below speaks of the second attempt
    // alone. That search uses a shorter text than the first and so also catches a differently
    // worded ending.
    capture.clear();
    std::thread([&] { other = render->refreshTexture(); }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(capture.linesWith("Must refresh texture").empty());
}

// The node sits in two scenes. Drawing the main scene reaches it and refreshes the texture from
// m_scene, where the node turns up again inside its own refresh and has to be passed over instead
// of starting another one.
TEST_F(kyRenderTargetMesa, NodeShowsEachFramesNewContentAndSkipsItselfInside)
{
    kyRefPointer<kyTextureRender> render = textureRender(KY_TEXTURE_RENDER_COLOR);
    kyRefPointer<kyTextureRenderNode> node(new kyTextureRenderNode("target"));
    node->setTextureRender(render);
    // The node inside its own scene: the inner pass finds it busy.
    m_scene->addNode(node.get());

    // The main scene: the node, then a quad showing the texture.
    kyRefPointer<kyScene> main(new kyScene);
    // The node goes in before the quad, so the texture has been refreshed by the time the quad
    // samples it in the same frame. The other way round the quad would show the previous frame's
    // content.
    main->addNode(node.get());
    // White, so the texture's colours come through unchanged.
    kyGeometry* quad = targetSquare(kyVec3(0, 0, -2), 2.0f, kyVec4(1, 1, 1, 1));
    kyArray<kyVec2> coordinates(4);
    // The coordinates spread the texture once over the quad, which fills the view, so a corner of
    // the view shows a corner of the texture.
    coordinates[0] = kyVec2(0, 0);
    coordinates[1] = kyVec2(1, 0);
    coordinates[2] = kyVec2(1, 1);
    coordinates[3] = kyVec2(0, 1);
    quad->setTexCoordinateArray(coordinates, 0);
    kyRefPointer<kyState> state(new kyState);
    state->setTexture(m_texture.get());
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    quad->setState(state.get());
    quad->updateNodeData(false);
    main->addNode(quad);
    kyRefPointer<kyPerspCamera> view = camera();
    // Replaces m_scene, which camera() has set, by the scene with the quad. This is also why
    // drawSurface() is not used here: it would put a camera on m_scene back into m_main.
    view->setScene(main.get());
    m_main->setCamera(kyRefPointer<kyCamera>(view.get()));

    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    std::vector<unsigned char> pixels(kTargetSize * kTargetSize * 4);
    // Blue and then yellow: each colour channel changes between the frames, so a texture left over
    // from the first frame can't pass for the second.
    const kyVec4 backgrounds[2] = {kyVec4(0, 0, 1, 1), kyVec4(1, 1, 0, 1)};
    for (const kyVec4& background : backgrounds) {
        render->setBackground(background.x, background.y, background.z, 1);
        kyRenderAction action;
        m_main->render(m_main->getContext(), kTargetSize, kTargetSize, kTargetSize, &action);
        kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kTargetSize, kTargetSize, 0x1908, 0x1401, pixels.data());
        // A corner of the texture shows the renderer's background of this
        // frame (the quad covers the view: 45 degrees at depth 2).
        const unsigned char* corner = &pixels[(2 * kTargetSize + 2) * 4];
        EXPECT_NEAR(corner[0], background.x * 255, 2);
        EXPECT_NEAR(corner[1], background.y * 255, 2);
        EXPECT_NEAR(corner[2], background.z * 255, 2);
    }
    // Meeting itself inside its own refresh must not count as a failed render, so neither frame
    // may have reported one.
    EXPECT_TRUE(capture.linesWith("Failed to render Texture").empty());

    // A failing refresh (no texture) is reported.
    render->setTexture(kyRefPointer<kyTexture>());
    kyRenderAction action;
    m_main->render(m_main->getContext(), kTargetSize, kTargetSize, kTargetSize, &action);
    // One report is expected from one frame, even though the node hangs in both scenes.
    EXPECT_EQ(capture.linesWith("Failed to render Texture in kyTextureRender").size(), 1u);
    // The node leads to the renderer, the renderer to its camera, the camera to m_scene and
    // m_scene back to the node. Taking the node out breaks this ring before the references are
    // dropped.
    m_scene->removeNode(node.get());
}

// Destroying a renderer does not delete its GL buffers at once. Their names wait, and the main
// context's frames delete them; the test looks on both sides of that delay.
TEST_F(kyRenderTargetMesa, DestroyedRenderersBuffersAreDeletedWithinFrames)
{
    // Kept outside the block below, because the name is needed after the renderer has been
    // destroyed at its end.
    unsigned int frameBuffer = 0;
    {
        kyRefPointer<kyTextureRender> render = textureRender(KY_TEXTURE_RENDER_COLOR);
        ASSERT_TRUE(render->refreshTexture());
        // The names the renderer made: the newest frame buffer is bound
        // while it draws, so look them up from the texture's attachment.
        int name = 0;
        // Tries the names 1 to 63 and takes the first one GL knows as a frame buffer. This relies
        // on GL giving out small names.
        for (unsigned int candidate = 1; candidate < 64 && !name; ++candidate)
            if (kyTestSupport::HeadlessGL::function<TargetIsName>("glIsFramebuffer")(candidate))
                name = static_cast<int>(candidate);
        ASSERT_NE(name, 0);
        frameBuffer = static_cast<unsigned int>(name);
    }
    const auto isFramebuffer = kyTestSupport::HeadlessGL::function<TargetIsName>("glIsFramebuffer");
    const auto isRenderbuffer = kyTestSupport::HeadlessGL::function<TargetIsName>("glIsRenderbuffer");
    // The renderer is gone, yet its frame buffer still exists, which shows that the deletion was
    // put off.
    EXPECT_TRUE(isFramebuffer(frameBuffer));
    unsigned int renderBuffers = 0;
    // Counts the render buffers left behind. Without at least one, the check at the end that none
    // remain would pass without proving anything.
    for (unsigned int candidate = 1; candidate < 64; ++candidate)
        renderBuffers += isRenderbuffer(candidate) ? 1 : 0;
    EXPECT_GE(renderBuffers, 1u);
    // Ordinary frames of the main renderer, up to three of them, are given to work off the waiting
    // names.
    for (int frame = 0; frame < 3; ++frame)
        drawSurface();
    EXPECT_FALSE(isFramebuffer(frameBuffer));
    for (unsigned int candidate = 1; candidate < 64; ++candidate)
        EXPECT_FALSE(isRenderbuffer(candidate)) << candidate;
}

// --- Image render on Mesa --------------------------------------------------------

TEST_F(kyRenderTargetMesa, ImageHoldsTheSurfaceAndMovesItsUpdateID)
{
    // The null format selects the default image type, which the test expects to be RGB_8 further
    // down.
    kyRefPointer<kyImageRender> render(new kyImageRender(kTargetSize, kTargetSize, nullptr));
    render->setCamera(kyRefPointer<kyCamera>(camera().get()));
    ASSERT_TRUE(render->refreshImage());
    // The raw pointer is used again after the second refresh, so the test also relies on the
    // renderer keeping the same image object and filling it anew.
    kyImage* image = render->getImage().get();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(image->getWidth(), static_cast<unsigned int>(kTargetSize));
    const std::vector<unsigned char> surface = surfaceColour();
    // Samples a grid of 10 rows and 13 columns instead of all pixels. Image and pbuffer use the
    // same bottom-first row order, so the same x and y address both.
    for (int y = 0; y < kTargetSize; y += 7)
        for (int x = 0; x < kTargetSize; x += 5) {
            const kyRGBA pixel = image->getPixel(x, y);
            const unsigned char* expected = &surface[(y * kTargetSize + x) * 4];
            EXPECT_EQ(pixel.getRedByte(), expected[0]) << x << "," << y;
            EXPECT_EQ(pixel.getGreenByte(), expected[1]) << x << "," << y;
        }
    const unsigned int id = image->getUpdateID();
    ASSERT_TRUE(render->refreshImage());
    // Exactly one step per refresh: a counter that stood still would hide the new pixels, and one
    // that moved twice would announce a change that did not happen.
    EXPECT_EQ(image->getUpdateID(), id + 1);
}

// Two properties of an image supplied by the caller: its size replaces that of the renderer, and
// its row length and skips decide where in the array the pixels land.
TEST_F(kyRenderTargetMesa, ImageOfItsOwnSizeAndRowLayoutAsReadPixelsPlacesIt)
{
    // 640 x 480 rules over the constructor's size.
    kyRefPointer<kyImageRender> render(new kyImageRender(16, 16, nullptr));
    render->setCamera(kyRefPointer<kyCamera>(camera().get()));
    kyRefPointer<kyImage> big(kyImage::createImage(KY_IMAGE_TYPE_RGB_8));
    big->setSize(640, 480, 1);
    render->setImage(big);
    ASSERT_TRUE(render->refreshImage());
    EXPECT_EQ(render->getSize().x, 640u);
    EXPECT_EQ(render->getSize().y, 480u);

    // Row length and skips place the pixels as ReadPixels does with the
    // same pack values (read here from the drawn surface).
    ASSERT_TRUE(kyGraphicsEngine::s_advanced_pixel_storage);
    kyRefPointer<kyImageRender> laidOut(new kyImageRender(kTargetSize, kTargetSize, nullptr));
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    image->setSize(kTargetSize, kTargetSize, 1);
    // Each stored row has 72 pixels, of which 3 are skipped and 64 written, leaving 5 untouched at
    // the end.
    image->setRowLength(kTargetSize + 8);
    image->setSkipRows(2);
    image->setSkipPixels(3);
    // That is 72 * 4 = 288 bytes for each of 66 rows, the 2 skipped ones and the 64 drawn ones, or
    // 19008 bytes in all.
    const unsigned int bytes = (kTargetSize + 8) * 4 * (kTargetSize + 2);
    image->setArrayUninitialised(bytes);
    // Fills the array with a marker value, so bytes the read should leave alone can be recognised
    // afterwards. The comparison buffer starts with the same marker.
    std::memset(static_cast<void*>(image->getArray().getData()), 7, bytes);
    laidOut->setImage(image);
    // renderImage() copies from what has already been drawn, unlike refreshImage(), so the scene
    // has to be in the pbuffer first.
    drawSurface();
    ASSERT_TRUE(laidOut->renderImage(0, 0));
    std::vector<unsigned char> expected(bytes, 7);
    // The test sets no pack values itself; the ones renderImage() put in place still apply here.
    // No other pixel storage call may come between the two, or the buffers would be laid out
    // differently.
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kTargetSize, kTargetSize, 0x1908, 0x1401, expected.data());
    // Returns the three storage values to 0, so that later reads place their rows without gaps
    // again.
    for (unsigned int name : {0x0D02u, 0x0D03u, 0x0D04u})
        kyGraphicsAbstractionLayer::imp_kyPixelStorei(name, 0);
    const unsigned char* held = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    // Compares the padding too. The first pixel written starts at byte 2 * 288 + 3 * 4 = 588, and
    // everything before it has to hold the marker still.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), held));
    EXPECT_EQ(held[0], 7); // skipped
}

// A read that needs more room than the image's array has must be turned down before anything is
// written.
TEST_F(kyRenderTargetMesa, AReadPastTheImagesArrayIsRefused)
{
    kyRefPointer<kyImageRender> render(new kyImageRender(kTargetSize, kTargetSize, nullptr));
    render->setCamera(kyRefPointer<kyCamera>(camera().get()));
    // Sizes the image for 64 x 64 pixels of three bytes, 12288 bytes. The doubled width set below
    // would need 24576.
    ASSERT_TRUE(render->refreshImage());
    kyImage* image = render->getImage().get();
    // The renderer's size grows past what the image holds.
    render->setSize(kyXY<unsigned>{kTargetSize * 2, kTargetSize});
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    const unsigned int id = image->getUpdateID();
    EXPECT_FALSE(render->renderImage(0, 0));
    // A refused read leaves the counter alone, since the image's pixels are the same as before.
    EXPECT_EQ(image->getUpdateID(), id);
    EXPECT_EQ(capture.linesWith("reading the frame writes").size(), 1u);
}

// Draws the same triangle with and without four samples per pixel. Only the multisampled image may
// contain shades between black and white.
TEST_F(kyRenderTargetMesa, MultisampledImageBlitsAndSoftensEdges)
{
    // The multisampled path needs both features, so the test is skipped when either one is
    // missing.
    if (!kyGraphicsEngine::s_multisample_fbo || !kyGraphicsEngine::s_multisample)
        GTEST_SKIP() << "no multisampled frame buffers";
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->useMultisample(1);
    format->setMultisamples(4);
    kyRefPointer<kyImageRender> plain(new kyImageRender(kTargetSize, kTargetSize, nullptr));
    kyRefPointer<kyImageRender> smooth(new kyImageRender(kTargetSize, kTargetSize, format.get()));
    // A white triangle whose edges cross pixels at an angle.
    kyGeometry* tilted = targetSquare(kyVec3(0, 0, -4), 1.5f, kyVec4(1, 1, 1, 1));
    // The geometry is still a quad and needs four corners. Giving the last one twice collapses it
    // into a triangle.
    kyArray<kyVec3> corners(4);
    corners[0] = kyVec3(-1.7f, -1.3f, -4);
    corners[1] = kyVec3(1.9f, -0.6f, -4);
    corners[2] = kyVec3(0.4f, 1.8f, -4);
    corners[3] = kyVec3(0.4f, 1.8f, -4);
    tilted->setCoordinateArray(corners);
    // The corners were replaced after the square was built, so its derived data is brought up to
    // date before it is drawn.
    tilted->updateNodeData(false);
    // With only the white triangle over black, a grey pixel can come from nothing but partial
    // coverage.
    m_scene->removeAllNodes();
    m_scene->addNode(tilted);
    kyRefPointer<kyPerspCamera> view = camera();
    plain->setCamera(kyRefPointer<kyCamera>(view.get()));
    smooth->setCamera(kyRefPointer<kyCamera>(view.get()));
    ASSERT_TRUE(plain->refreshImage());
    ASSERT_TRUE(smooth->refreshImage());
    // Counts pixels whose red lies strictly between 10 and 245. With four samples a partly covered
    // pixel comes out near 64, 128 or 191, well inside that range, while small rounding errors at
    // black or white are left out.
    auto intermediate = [](kyImage* image) {
        unsigned int count = 0;
        for (unsigned int y = 0; y < image->getHeight(); ++y)
            for (unsigned int x = 0; x < image->getWidth(); ++x) {
                const unsigned char red = image->getPixel(x, y).getRedByte();
                count += red > 10 && red < 245 ? 1 : 0;
            }
        return count;
    };
    EXPECT_EQ(intermediate(plain->getImage().get()), 0u);
    // At depth 4 a unit is 8 pixels, so the three edges, about 10.2 units together, run across
    // some 80 pixels. More than 10 grey ones is therefore a cautious demand.
    EXPECT_GT(intermediate(smooth->getImage().get()), 10u);
}

// --- Built-in shading on Mesa ---------------------------------------------------

typedef void (*ShadingGetLightfv)(unsigned int, unsigned int, float*);
typedef void (*ShadingGetFloatv)(unsigned int, float*);

/// One light as the graphics library holds it (eye space).
struct ShadingLight
{
    // The fourth component tells the kinds apart: 0 means the first three are a direction,
    // anything else that they are a point.
    float position[4];
    // The factors, in order, of 1, the distance and the distance squared.
    float attenuation[3];
};

/// The per-pixel lighting the Phong program computes, evaluated here for
/// a white unbumped, unshadowed surface point p with normal n.
kyVec3 shadingPhong(const kyVec3& p, const kyVec3& n, const std::vector<ShadingLight>& lights, const float* ambient,
                    const float* la, const float* ld, const float* ls, const float* ma, const float* md,
                    const float* ms, float shininess)
{
    // Starts with the global ambient light times the material's ambient colour, which is counted
    // once and not for each light.
    kyVec3 sum(ambient[0] * ma[0], ambient[1] * ma[1], ambient[2] * ma[2]);
    // The eye is at the origin, so this is the distance from the eye to the point. It serves both
    // for the view direction and for the attenuation below.
    const float D = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    for (const ShadingLight& light : lights) {
        kyVec3 L(light.position[0], light.position[1], light.position[2]);
        // A positional light's vector depends on the surface point, a directional one's is the
        // same everywhere. Both are normalised afterwards.
        if (light.position[3] != 0.0f)
            L = kyVec3(L.x - p.x, L.y - p.y, L.z - p.z);
        const float length = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z);
        L = kyVec3(L.x / length, L.y / length, L.z / length);
        const kyVec3 E(-p.x / D, -p.y / D, -p.z / D);
        const float nl = n.x * L.x + n.y * L.y + n.z * L.z;
        // R = -reflect(L, n) = 2 (n.L) n - L.
        const kyVec3 R(2 * nl * n.x - L.x, 2 * nl * n.y - L.y, 2 * nl * n.z - L.z);
        // Clamped before the power is taken: a highlight facing away from the eye would otherwise
        // come back as a positive value for an even exponent such as 10.
        const float re = std::max(R.x * E.x + R.y * E.y + R.z * E.z, 0.0f);
        const float spec = std::pow(re, shininess);
        // The attenuation follows the distance to the eye, not the one to the light. With the
        // factors 1, 0.1 and 0, a point at distance 5 is divided by 1.5.
        const float att = light.attenuation[0] + light.attenuation[1] * D + light.attenuation[2] * D * D;
        // Walks the vector as an array of three floats, which relies on x, y and z lying next to
        // each other.
        float* out = &sum.x;
        for (int c = 0; c < 3; ++c) {
            const float value = (la[c] * ma[c] + ld[c] * md[c] * std::max(nl, 0.0f) + ls[c] * ms[c] * spec) / att;
            // Each light's share is clamped to 0 to 1 before it is added. The sum itself can
            // exceed 1, and the caller limits it when comparing with bytes.
            out[c] += std::min(std::max(value, 0.0f), 1.0f);
        }
    }
    return sum;
}

// Draws one lit wall and compares sampled pixels with shadingPhong(), which is fed the light
// values GL holds after the frame, so the way the library hands its lights to GL takes part in the
// test.
TEST_F(kyRenderTargetMesa, PhongMatchesItsFormulaForDirectionalAndPositionalLights)
{
    // Comes before any built-in state or program is asked for, and is undone at the end of the
    // test.
    kyInitializeGFXProgramManagers();
    kyRefPointer<kyState> phong(kyGetBuiltInState_Phong());
    ASSERT_NE(phong->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), nullptr);
    // The diffuse colour differs in each channel, so swapped or repeated channels would show.
    const float ma[3] = {0.2f, 0.2f, 0.2f}, md[3] = {0.8f, 0.6f, 0.4f}, ms[3] = {0.6f, 0.6f, 0.6f};
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(ma[0], ma[1], ma[2], 1);
    material->setDiffuse(md[0], md[1], md[2], 1);
    material->setSpecular(ms[0], ms[1], ms[2], 1);
    material->setEmission(0, 0, 0, 1);
    material->setShininess(10);
    phong->setMaterial(material.get());
    phong->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    const float la[3] = {0.2f, 0.2f, 0.2f}, ld[3] = {0.6f, 0.6f, 0.6f}, ls[3] = {0.4f, 0.4f, 0.4f};
    kyRefPointer<kyLight> sun(new kyLight);
    sun->setDirectionalLight(-0.3f, -0.2f, -1.0f);
    kyRefPointer<kyLight> lamp(new kyLight);
    // The lamp stands 2 units in front of the wall and off to one side, so the direction of its
    // light changes clearly from pixel to pixel.
    lamp->setPosition(1.5f, 1.0f, -3.0f, 1.0f);
    lamp->setAttenuation(1.0f, 0.1f, 0.0f);
    for (kyLight* light : {sun.get(), lamp.get()}) {
        light->setAmbientColor(la[0], la[1], la[2], 1);
        light->setDiffuseColor(ld[0], ld[1], ld[2], 1);
        light->setSpecularColor(ls[0], ls[1], ls[2], 1);
    }
    m_scene->removeAllNodes();
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(sun.get());
    environment->addLight(lamp.get());
    m_scene->addNode(environment);
    // Half an edge of 5 at depth 5 fills the view exactly, so each sampled pixel hits the wall.
    kyGeometry* square = targetSquare(kyVec3(0, 0, -5), 5.0f, kyVec4(1, 1, 1, 1));
    square->setState(phong.get());
    // The wall goes under the environment and not straight into the scene, because the lights
    // belong to the environment.
    environment->addNode(square);

    // Has to come before the light queries: it is the drawing that passes the lights to GL.
    const std::vector<unsigned char> pixels = surfaceColour();
    const auto getLight = kyTestSupport::HeadlessGL::function<ShadingGetLightfv>("glGetLightfv");
    std::vector<ShadingLight> lights(2);
    for (unsigned int i = 0; i < 2; ++i) {
        getLight(0x4000 + i, 0x1203, lights[i].position);
        // The three attenuation factors have consecutive parameter numbers, so adding a to the
        // first fetches each in turn.
        for (unsigned int a = 0; a < 3; ++a)
            getLight(0x4000 + i, 0x1207 + a, &lights[i].attenuation[a]);
    }
    float ambient[4] = {0, 0, 0, 0};
    kyTestSupport::HeadlessGL::function<ShadingGetFloatv>("glGetFloatv")(0x0B53, ambient);
    // Only the lamp is positional, so a 1 here confirms that the lights kept the order in which
    // they were added: sun first, lamp second.
    EXPECT_EQ(lights[1].position[3], 1.0f);
    EXPECT_NEAR(lights[1].attenuation[1], 0.1f, 1e-6f);

    int compared = 0;
    for (int y = 2; y < kTargetSize; y += 6)
        for (int x = 3; x < kTargetSize; x += 6) {
            // Goes back from the pixel's centre to the wall. For x = 32 this gives 0.5 / 32 * 5 =
            // 0.078, just right of the axis.
            const kyVec3 p((x + 0.5f - 32.0f) / 32.0f * 5.0f, (y + 0.5f - 32.0f) / 32.0f * 5.0f, -5.0f);
            const kyVec3 expected =
                shadingPhong(p, kyVec3(0, 0, 1), lights, ambient, la, ld, ls, ma, md, ms, 10.0f);
            const unsigned char* got = &pixels[(y * kTargetSize + x) * 4];
            EXPECT_NEAR(got[0], std::min(expected.x, 1.0f) * 255, 2.5) << x << "," << y;
            EXPECT_NEAR(got[1], std::min(expected.y, 1.0f) * 255, 2.5) << x << "," << y;
            EXPECT_NEAR(got[2], std::min(expected.z, 1.0f) * 255, 2.5) << x << "," << y;
            ++compared;
        }
    // The grid has 11 rows and 11 columns, 121 points, so this notices steps or bounds changed so
    // far that little is compared.
    EXPECT_GT(compared, 100);
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

/// A square at depth 5 with normal (0, 0, nz) under a frontal light,
/// drawn with the given fragment program after the Phong vertex program;
/// the middle pixel's red channel.
int shadingMiddleRed(kyRenderTargetMesa& fixture, kyScene* scene, const char* fragment, float nz, bool depthRender)
{
    // Builds a scene in which only diffuse light counts, so the result is 255 * 0.6 * max(nz, 0)
    // for a program that lights one side. The caller must have started the program managers and
    // set the global ambient colour to black.
    kyRefPointer<kyState> state(kyGetBuiltInState_Phong());
    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, kyGFXProgram::getProgram(fragment, KY_GFX_FRAGMENT_PROGRAM));
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(0, 0, 0, 1);
    material->setDiffuse(0.6f, 0.6f, 0.6f, 1);
    material->setSpecular(0, 0, 0, 1);
    state->setMaterial(material.get());
    state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(0.0f, 0.0f, -1.0f);
    light->setAmbientColor(0, 0, 0, 1);
    light->setDiffuseColor(1, 1, 1, 1);
    light->setSpecularColor(0, 0, 0, 1);
    scene->removeAllNodes();
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(light.get());
    scene->addNode(environment);
    kyGeometry* square = targetSquare(kyVec3(0, 0, -5), 2.0f, kyVec4(1, 1, 1, 1));
    kyArray<kyVec3> normals(1);
    // Replaces the normal the square came with, so the same square can face the light or turn away
    // from it without being moved.
    normals[0] = kyVec3(0, 0, nz);
    square->setNormalArray(normals);
    square->setState(state.get());
    environment->addNode(square);
    // The flag is raised for this one frame and lowered right after it. Left at 1, it would turn
    // the later frames of the main context into depth passes.
    fixture.m_main->getContext()->setDepthRender(depthRender ? 1 : 0);
    const std::vector<unsigned char> pixels = fixture.surfaceColour();
    fixture.m_main->getContext()->setDepthRender(0);
    return pixels[(32 * kTargetSize + 32) * 4];
}

TEST_F(kyRenderTargetMesa, PhongSidesAndTheDepthPass)
{
    kyInitializeGFXProgramManagers();
    // Any global ambient light would be added to each result, and the dark case below could not
    // reach 0.
    kyEnvironment::setGlobalAmbientColor(m_main->getContext(), 0, 0, 0, 1);
    // Lit from the front: 0.6 of white; from behind, nothing but the simple
    // program lights both sides alike.
    EXPECT_NEAR(shadingMiddleRed(*this, m_scene.get(), "KY_PHONG_FP", 1, false), 153, 2);
    // The normal points away from the light, the product of the two is -1, and it is clamped to 0.
    // The simple program below gives 0.6 * 255 = 153 for either sign.
    EXPECT_NEAR(shadingMiddleRed(*this, m_scene.get(), "KY_PHONG_FP", -1, false), 0, 2);
    EXPECT_NEAR(shadingMiddleRed(*this, m_scene.get(), "KY_SIMPLE_PHONG_FP", 1, false), 153, 2);
    EXPECT_NEAR(shadingMiddleRed(*this, m_scene.get(), "KY_SIMPLE_PHONG_FP", -1, false), 153, 2);
    // A depth pass gives the base colour, unlit.
    EXPECT_EQ(shadingMiddleRed(*this, m_scene.get(), "KY_PHONG_FP", 1, true), 255);
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

/// A 1 x 1 texture of one colour, sampled as it is (no mip maps, nearest).
kyRefPointer<kyTexture> shadingTexel(const kyRGBA& colour, kyRGBA& stored)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8));
    image->setSize(1, 1, 1);
    image->createArray(true);
    image->setPixel(0, 0, colour);
    // Hands back the colour as the image keeps it, after rounding to bytes: 0.74 * 255 is 188.7
    // and can't be stored exactly. Expected values have to start from this colour and not from the
    // one asked for.
    stored = image->getPixel(0, 0);
    kyRefPointer<kyTexture> texture(new kyTexture);
    texture->setImage(image.get());
    texture->useMipMaps(false);
    texture->setMinFilter(0x2600);
    texture->setMagFilter(0x2600);
    return texture;
}

/// The tangent-space normal a normal-map texel holds, as the programs
/// unpack it: normalize(2 rgb - 1).
kyVec3 shadingBumpOf(const kyRGBA& texel)
{
    // Maps bytes 0 to 255 onto -1 to 1. No byte gives exactly 0 (127 and 128 fall on either side
    // of it), so the length can't be 0 and the division is defined.
    const kyVec3 b(2.0f * texel.getRedByte() / 255.0f - 1.0f, 2.0f * texel.getGreenByte() / 255.0f - 1.0f,
                   2.0f * texel.getBlueByte() / 255.0f - 1.0f);
    const float length = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    return kyVec3(b.x / length, b.y / length, b.z / length);
}

/// The bumped normal: normalize(b.z n + b.x t + b.y (t x n)).
kyVec3 shadingBumped(const kyVec3& n, const kyVec3& t, const kyVec3& b)
{
    // The order of the product decides the sign. For n = (0, 0, 1) and t = (1, 0, 0) the bitangent
    // is (0, -1, 0), so a positive green part of the texel tilts the normal downwards.
    const kyVec3 bitangent(t.y * n.z - t.z * n.y, t.z * n.x - t.x * n.z, t.x * n.y - t.y * n.x);
    const kyVec3 m(b.z * n.x + b.x * t.x + b.y * bitangent.x, b.z * n.y + b.x * t.y + b.y * bitangent.y,
                   b.z * n.z + b.x * t.z + b.y * bitangent.z);
    const float length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    return kyVec3(m.x / length, m.y / length, m.z / length);
}

struct BumpRow
{
    const char* name;
    kyVec2 sDirection; // where s grows across the square
    kyVec3 tangent;    // the direction of growing s in eye space
    bool bumped;       // a tangent with a positive component bumps
};

/// Texture coordinates whose s runs along +x, +y or -x: the tangents the
/// geometry generates follow s; one without a positive component leaves
/// the surface unbumped.
const BumpRow kBumpRows[] = {
    {"SAlongX", kyVec2(1, 0), kyVec3(1, 0, 0), true},
    {"SAlongY", kyVec2(0, 1), kyVec3(0, 1, 0), true},
    {"SAlongMinusXLeavesItFlat", kyVec2(-1, 0), kyVec3(-1, 0, 0), false},
};

// For each row, draws a wall whose texture coordinates run another way and checks that the one
// normal in the map is turned along with them, or is ignored where the row says so.
TEST_F(kyRenderTargetMesa, BumpMapTiltsTheNormalAlongGeneratedTangents)
{
    kyInitializeGFXProgramManagers();
    kyEnvironment::setGlobalAmbientColor(m_main->getContext(), 0, 0, 0, 1);
    // A tilt of 0.6 along the tangent and 0.36 along the bitangent.
    kyRGBA texel;
    kyRefPointer<kyTexture> normalMap = shadingTexel(kyRGBA(0.74f, 0.68f, 0.9f, 1.0f), texel);
    // Taken from the stored bytes, this is roughly (0.48, 0.36, 0.8), which already has a length
    // of about 1.
    const kyVec3 b = shadingBumpOf(texel);
    const float md = 0.8f;
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(0, 0, 0, 1);
    material->setDiffuse(md, md, md, 1);
    material->setSpecular(0, 0, 0, 1);
    kyRefPointer<kyLight> light(new kyLight);
    // The direction gives the three rows clearly different results: about 183 with s along x, 57
    // with s along y and 139 for the flat wall.
    light->setDirectionalLight(-0.2f, 0.7f, -0.68f);
    light->setAmbientColor(0, 0, 0, 1);
    light->setDiffuseColor(1, 1, 1, 1);
    light->setSpecularColor(0, 0, 0, 1);

    for (const BumpRow& row : kBumpRows) {
        kyRefPointer<kyState> phong(kyGetBuiltInState_Phong());
        phong->setTexture(normalMap.get(), 1);
        phong->setMaterial(material.get());
        phong->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
        // Two triangles (the tangents are made for triangle lists) over
        // the view, the normal (0, 0, 1) overall.
        const float h = 5.0f;
        const kyVec3 corner[4] = {kyVec3(-h, -h, -5), kyVec3(h, -h, -5), kyVec3(h, h, -5), kyVec3(-h, h, -5)};
        // The two triangles share the diagonal from corner 0 to corner 2, and both run in the same
        // sense round the square.
        const int order[6] = {0, 1, 2, 0, 2, 3};
        kyArray<kyVec3> positions(6);
        kyArray<kyVec2> coordinates(6);
        for (int i = 0; i < 6; ++i) {
            const kyVec3& p = corner[order[i]];
            // s along the row's direction, t across it.
            const kyVec2 u(row.sDirection.x, row.sDirection.y);
            // For s along y, u is (0, 1), which gives s = p.y and t = -p.x. The values run from -5
            // to 5, which does no harm: the map is a single texel, so only the direction of growth
            // matters.
            coordinates[i] = kyVec2(p.x * u.x + p.y * u.y, -p.x * u.y + p.y * u.x);
            positions[i] = p;
        }
        kyGeometry* square = new kyGeometry(kyString("bumped"));
        square->setGeoPrimType(KY_PRIM_TRIS);
        square->setCoordinateArray(positions);
        kyArray<kyVec4> white(1);
        white[0] = kyVec4(1, 1, 1, 1);
        square->setColorArray(white);
        square->setColorBind(KY_BIND_OVERALL);
        kyArray<kyVec3> normal(1);
        normal[0] = kyVec3(0, 0, 1);
        square->setNormalArray(normal);
        square->setNormalBind(KY_BIND_OVERALL);
        square->setTexCoordinateArray(coordinates, 0);
        square->setTexBind(KY_BIND_PER_VERTEX, 0);
        // Called once positions, normal and coordinates are set, since the tangents are worked out
        // from them. If it failed, the row would be drawn without the tangents it is about.
        ASSERT_EQ(square->generateTangents(0, 10), 1) << row.name;
        square->setState(phong.get());
        m_scene->removeAllNodes();
        kyEnvironment* environment = new kyEnvironment;
        environment->addLight(light.get());
        m_scene->addNode(environment);
        environment->addNode(square);

        const std::vector<unsigned char> pixels = surfaceColour();
        float position[4] = {0, 0, 0, 0};
        // Read after the frame and in eye space, the space in which the wall's normal and tangents
        // are given.
        kyTestSupport::HeadlessGL::function<ShadingGetLightfv>("glGetLightfv")(0x4000, 0x1203, position);
        const float length = std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
        const kyVec3 L(position[0] / length, position[1] / length, position[2] / length);
        const kyVec3 flat(0, 0, 1);
        const kyVec3 n = row.bumped ? shadingBumped(flat, row.tangent, b) : flat;
        const float expected = md * std::max(n.x * L.x + n.y * L.y + n.z * L.z, 0.0f) * 255.0f;
        const float unbumped = md * std::max(L.z, 0.0f) * 255.0f;
        if (row.bumped) {
            // A light for which both normals gave nearly the same brightness would let an ignored
            // normal map pass, so the row has to differ by more than 20 steps.
            ASSERT_GT(std::fabs(expected - unbumped), 20.0f) << row.name; // the fixture shows the bump
        }
        for (int y = 4; y < kTargetSize; y += 12)
            for (int x = 4; x < kTargetSize; x += 12) {
                const unsigned char* got = &pixels[(y * kTargetSize + x) * 4];
                EXPECT_NEAR(got[0], expected, 2.0) << row.name << " " << x << "," << y;
                EXPECT_NEAR(got[2], expected, 2.0) << row.name << " " << x << "," << y;
            }
    }
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

// The water program is compared with a formula written out in the test, because it differs from
// shadingPhong(): there is no attenuation, and the light's vector is handled in another way.
TEST_F(kyRenderTargetMesa, WaterBumpsAlongXAndLightsEveryLightAsPositional)
{
    kyInitializeGFXProgramManagers();
    kyEnvironment::setGlobalAmbientColor(m_main->getContext(), 0, 0, 0, 1);
    kyRefPointer<kyState> water(kyGetBuiltInState_Water(true));
    ASSERT_NE(water->getGFXProgram(KY_GFX_VERTEX_PROGRAM), nullptr);
    kyRGBA texel;
    kyRefPointer<kyTexture> normalMap = shadingTexel(kyRGBA(0.74f, 0.68f, 0.9f, 1.0f), texel);
    // The normal map goes on unit 1, as it does for the Phong program.
    water->setTexture(normalMap.get(), 1);
    const float ma[3] = {0.1f, 0.1f, 0.1f}, md[3] = {0.3f, 0.5f, 0.7f}, ms[3] = {0.5f, 0.5f, 0.5f};
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(ma[0], ma[1], ma[2], 1);
    material->setDiffuse(md[0], md[1], md[2], 1);
    material->setSpecular(ms[0], ms[1], ms[2], 1);
    material->setEmission(0, 0, 0, 1);
    material->setShininess(8);
    water->setMaterial(material.get());
    water->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    // A directional light: the water program places it at its direction
    // vector, as if positional.
    const float la[3] = {0.1f, 0.1f, 0.1f}, ld[3] = {0.9f, 0.9f, 0.9f}, ls[3] = {0.5f, 0.5f, 0.5f};
    kyRefPointer<kyLight> sun(new kyLight);
    sun->setDirectionalLight(-0.2f, -1.0f, 0.3f);
    sun->setAmbientColor(la[0], la[1], la[2], 1);
    sun->setDiffuseColor(ld[0], ld[1], ld[2], 1);
    sun->setSpecularColor(ls[0], ls[1], ls[2], 1);
    m_scene->removeAllNodes();
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(sun.get());
    m_scene->addNode(environment);
    // A horizontal sheet 1 below the eye, from 1.5 to 12 ahead, facing up.
    kyArray<kyVec3> corners(4);
    corners[0] = kyVec3(-12, -1, -1.5f);
    corners[1] = kyVec3(-12, -1, -12);
    corners[2] = kyVec3(12, -1, -12);
    corners[3] = kyVec3(12, -1, -1.5f);
    kyArray<kyVec3> up(1);
    up[0] = kyVec3(0, 1, 0);
    kyArray<kyVec4> white(1);
    white[0] = kyVec4(1, 1, 1, 1);
    kyGeometry* sheet = new kyGeometry(kyString("water"));
    sheet->setGeoPrimType(KY_PRIM_QUADS);
    sheet->setCoordinateArray(corners);
    sheet->setNormalArray(up);
    sheet->setNormalBind(KY_BIND_OVERALL);
    sheet->setColorArray(white);
    sheet->setColorBind(KY_BIND_OVERALL);
    sheet->setState(water.get());
    environment->addNode(sheet);

    const std::vector<unsigned char> pixels = surfaceColour();
    float position[4] = {0, 0, 0, 0};
    kyTestSupport::HeadlessGL::function<ShadingGetLightfv>("glGetLightfv")(0x4000, 0x1203, position);
    // A 0 confirms that GL holds the light as directional. Only then does the comparison below say
    // something about the program treating it as a point.
    ASSERT_EQ(position[3], 0.0f);
    // Eye space is the sheet's space: the tangent (1, 0, 0) bumps the
    // normal (0, 1, 0) towards x and, through the bitangent (0, 0, 1), z.
    const kyVec3 n = shadingBumped(kyVec3(0, 1, 0), kyVec3(1, 0, 0), shadingBumpOf(texel));
    int compared = 0;
    float positionalSpread = 0.0f;
    // Only rows below the middle are visited. The sheet lies under the eye, so rays through the
    // upper half don't meet it.
    for (int y = 1; y < 31; y += 3)
        for (int x = 2; x < kTargetSize; x += 6) {
            // The sheet's point under the pixel's centre.
            const kyVec3 ray((x + 0.5f - 32.0f) / 32.0f, (y + 0.5f - 32.0f) / 32.0f, -1.0f);
            // Stretches the ray until it reaches y = -1. For row 16, ray.y is -15.5 / 32 = -0.484,
            // so t is 2.06 and the point lies 2.06 ahead.
            const float t = -1.0f / ray.y;
            const kyVec3 p(ray.x * t, -1.0f, -t);
            // Leaves a margin to the sheet's borders, so no pixel near an edge is compared. Rows
            // 16, 19, 22, 25 and 28 pass, with 11 pixels each, which makes 55 comparisons.
            if (p.z < -11.0f || p.z > -2.0f || std::fabs(p.x) > 11.0f)
                continue;
            const float D = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            // The light's three numbers are used as a point although its fourth is 0, so the
            // vector changes over the sheet. This is the rule under test.
            kyVec3 L(position[0] - p.x, position[1] - p.y, position[2] - p.z);
            const float length = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z);
            L = kyVec3(L.x / length, L.y / length, L.z / length);
            const kyVec3 E(-p.x / D, -p.y / D, -p.z / D);
            const float nl = n.x * L.x + n.y * L.y + n.z * L.z;
            const kyVec3 R(2 * nl * n.x - L.x, 2 * nl * n.y - L.y, 2 * nl * n.z - L.z);
            const float spec = std::pow(std::max(R.x * E.x + R.y * E.y + R.z * E.z, 0.0f), 8.0f);
            const unsigned char* got = &pixels[(y * kTargetSize + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const float lit = la[c] * ma[c] + ld[c] * md[c] * std::max(nl, 0.0f) + ls[c] * ms[c] * spec;
                EXPECT_NEAR(got[c], std::min(std::max(lit, 0.0f), 1.0f) * 255.0f, 2.0) << x << "," << y << " c" << c;
            }
            // How far the positional rule moves the diffuse term from the
            // directional one here.
            const float directional =
                (n.x * position[0] + n.y * position[1] + n.z * position[2]) /
                std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
            // Remembers the largest gap between the two readings of the light.
            positionalSpread = std::max(positionalSpread, std::fabs(std::max(nl, 0.0f) - std::max(directional, 0.0f)));
            ++compared;
        }
    EXPECT_GT(compared, 30);
    // Turns the gap into colour steps of the blue channel, where the diffuse product 0.9 * 0.7 =
    // 0.63 is largest. If the gap stayed small, the pixel checks could not tell the two rules
    // apart.
    EXPECT_GT(positionalSpread * ld[2] * md[2] * 255.0f, 20.0f); // the fixture shows the rule
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

// With no current context, the image render has to get one from the installed factory and leave
// the current context empty again afterwards.
TEST_F(kyRenderTargetMesa, ImageRenderWithoutAContextMakesAndPopsItsOwn)
{
    kyActiveRenderContext::installFactory(new kyActiveRenderContext_EGL);
    kyRefPointer<kyImageRender> render(new kyImageRender(kTargetSize, kTargetSize, nullptr));
    render->setCamera(kyRefPointer<kyCamera>(camera().get()));
    kyContext::setCurrentContext(nullptr);
    // The results are stored, and checked only after the fixture's context is back. An assertion
    // returning before that would leave the factory installed and no context current.
    const bool refreshed = render->refreshImage();
    kyContext* after = kyContext::getCurrentContext();
    kyContext::setCurrentContext(m_main->getContext());
    // The library's own notion of the current context was restored above; this makes the pbuffer
    // current for GL as well, since the image render has used another one.
    m_surface.m_platform->makeCurrent();
    kyActiveRenderContext::unInstallFactory();
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(after, nullptr);
    ASSERT_NE(render->getRenderContext(), nullptr);
    // The scene's red quad in the middle of the image.
    EXPECT_EQ(render->getImage()->getPixel(32, 32).getRedByte(), 255);
}

/// The crossboard programs over a 2 x 2 atlas of the texels (0, 0), (1, 0),
/// (0, 1) and (1, 1), sampled as they are; the distance fade stays open.
kyRefPointer<kyState> crossboardState(const kyRGBA (&texels)[4])
{
    // Needs the program managers to be running, because the three programs are fetched by name.
    // Four texels are required by the parameter's type, and index i goes to column i % 2 and row i
    // / 2.
    kyRefPointer<kyImage> atlas(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    atlas->setSize(2, 2, 1);
    atlas->createArray(true);
    for (unsigned int i = 0; i < 4; ++i)
        atlas->setPixel(i % 2, i / 2, texels[i]);
    kyRefPointer<kyTexture> texture(new kyTexture);
    texture->setImage(atlas.get());
    texture->useMipMaps(false);
    texture->setMinFilter(0x2600);
    texture->setMagFilter(0x2600);
    kyGFXProgram* vertex = kyGFXProgram::getProgram("KY_CROSSBOARD_VP", KY_GFX_VERTEX_PROGRAM);
    // These settings belong to the vertex program and not to the state that is returned, so they
    // hold wherever that program is used.
    vertex->setLocalParameter("lodFar", 1000.0f);
    vertex->setLocalParameter("invScaleMag", 1.0f);
    vertex->setLocalParameter("invLodFactorMag", 1.0f);
    vertex->setLocalParameter("maxScale", 1.0f);
    kyRefPointer<kyState> state(new kyState);
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, vertex);
    state->setGFXProgram(KY_GFX_GEOMETRY_PROGRAM, kyGFXProgram::getProgram("KY_CROSSBOARD_GP", KY_GFX_GEOMETRY_PROGRAM));
    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, kyGFXProgram::getProgram("KY_CROSSBOARD_FP", KY_GFX_FRAGMENT_PROGRAM));
    state->setTexture(texture.get());
    state->setMode(KY_STATE_GFX_PROGRAM | KY_STATE_TEXTURE, KY_STATE_ON);
    return state;
}

/// One crossboard of size 1, 5 units ahead, turned by heading and pitch.
kyGeometry* crossboardPoint(float heading, float pitch, kyState* state)
{
    // The geometry is a single point, and the geometry program makes the quads from it. Size and
    // angles therefore travel as a vertex attribute.
    kyArray<kyVec3> point(1);
    point[0] = kyVec3(0, 0, -5);
    kyGeometry* board = new kyGeometry(kyString("board"));
    board->setGeoPrimType(KY_PRIM_POINTS);
    board->setCoordinateArray(point);
    auto* data = new kyVertexAttributeListTemplate<kyVec4_<float>>;
    data->getValues().setSize(1);
    // The order is size, heading, pitch and an unused 0, and each point needs one such entry.
    data->getValues()[0] = kyVec4_<float>(1.0f, heading, pitch, 0.0f);
    data->setListIndex(10);
    data->setBind(KY_BIND_PER_VERTEX);
    board->addVertexAttributeList(data);
    board->setState(state);
    board->includeBoundary(kyVec3(0, 0, -5), 2.0f);
    // One point has no extent for the frustum test: keep it.
    board->setForceRecursiveIncludeBoundary(true);
    return board;
}

/// No program of the state reports an error.
void crossboardProgramsCompiled(kyState* state)
{
    // Goes through three program slots and passes over the empty ones. Both tests call it after
    // drawing.
    for (unsigned int t = 0; t < 3; ++t) {
        if (kyGFXProgram* program = state->getGFXProgram(static_cast<kyGFXProgramType>(t))) {
            EXPECT_FALSE(program->hasError(KY_GFX_PROGRAM_ERROR_ERROR)) << program->getError().getString();
        }
    }
}

struct CrossboardRow
{
    const char* name;
    float heading, pitch; // radians
    unsigned char red, green, blue;
};

/// Seen from the front, the quad facing the camera shows its quarter of
/// the 2 x 2 atlas: blue upper left (X-Y quad), red lower left (Y-Z quad),
/// green lower right (X-Z quad); the quads seen edge-on vanish.
const CrossboardRow kCrossboardRows[] = {
    {"FacingXYShowsUpperLeft", 0.0f, 0.0f, 0, 0, 255},
    {"TurnedShowsYZLowerLeft", 1.5707964f, 0.0f, 255, 0, 0},
    {"PitchedShowsXZLowerRight", 0.0f, 1.5707964f, 0, 255, 0},
};

TEST_F(kyRenderTargetMesa, CrossboardQuadsShowTheirAtlasQuarters)
{
    kyInitializeGFXProgramManagers();
    // Yellow fills the quarter that none of the three quads should show, so a wrong atlas offset
    // gives a colour no row expects.
    const kyRGBA texels[4] = {kyRGBA(1.0f, 0.0f, 0.0f, 1.0f), kyRGBA(0.0f, 1.0f, 0.0f, 1.0f),
                              kyRGBA(0.0f, 0.0f, 1.0f, 1.0f), kyRGBA(1.0f, 1.0f, 0.0f, 1.0f)};
    kyRefPointer<kyState> state = crossboardState(texels);

    for (const CrossboardRow& row : kCrossboardRows) {
        m_scene->removeAllNodes();
        m_scene->addNode(crossboardPoint(row.heading, row.pitch, state.get()));
        const std::vector<unsigned char> pixels = surfaceColour();
        // Half the board is 3.2 pixels wide on screen. Pixel (32, 32) is inside it, and pixel (40,
        // 32), 8.5 pixels from the axis, is outside and has to be background.
        const unsigned char* middle = &pixels[(32 * kTargetSize + 32) * 4];
        crossboardProgramsCompiled(state.get());
        EXPECT_EQ(middle[0], row.red) << row.name;
        EXPECT_EQ(middle[1], row.green) << row.name;
        EXPECT_EQ(middle[2], row.blue) << row.name;
        // The board's size: 1 unit at depth 5 is 6.4 pixels.
        EXPECT_EQ(pixels[(32 * kTargetSize + 40) * 4 + 3] == 255 && pixels[(32 * kTargetSize + 40) * 4] == 0 &&
                      pixels[(32 * kTargetSize + 40) * 4 + 1] == 0 && pixels[(32 * kTargetSize + 40) * 4 + 2] == 0,
                  true)
            << row.name;
    }
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

struct HalfAlphaRow
{
    const char* name;
    float heading;     // radians; the facing quad's view factor is 2 cos² of it
    float baseAlpha;   // "baseColor" alpha
    float maxHalfDist; // 0: no third-pass fade
};

/// One crossboard 5 units ahead drawn in the half-alpha stage, whose atlas
/// shows only the X-Y quad: pass 1 blends every fragment, pass 2 those above
/// one half of quads with a view factor of at least one half, pass 3 those
/// at most one half after the fade beyond "maxHalfDist".
const HalfAlphaRow kHalfAlphaRows[] = {
    {"SecondPassSkipsAGrazingQuad", 1.1071487f, 2.0f, 0.0f},
    {"SecondPassDrawsAFacingQuadAgain", 0.0f, 0.3f, 0.0f},
    {"ThirdPassFadesBeyondMaxHalfDist", 0.0f, 0.2f, 4.0f},
    {"ThirdPassKeepsTheAlphaWithinMaxHalfDist", 0.0f, 0.2f, 6.0f},
};

// Repeats on the CPU which passes touch the middle pixel and how their alphas build up, then
// compares the result with the drawn white over black.
TEST_F(kyRenderTargetMesa, CrossboardFollowsTheHalfAlphaPasses)
{
    kyInitializeGFXProgramManagers();
    const kyRGBA clear(1.0f, 1.0f, 1.0f, 0.0f);
    // Only the upper left quarter is opaque. The other two quads are drawn with alpha 0, so they
    // add nothing to the middle pixel.
    const kyRGBA texels[4] = {clear, clear, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), clear};
    kyRefPointer<kyState> state = crossboardState(texels);
    state->setActionStage(KY_ACTION_STAGE_HALF_ALPHA);
    state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
    kyGFXProgram* vertex = state->getGFXProgram(KY_GFX_VERTEX_PROGRAM);

    for (const HalfAlphaRow& row : kHalfAlphaRows) {
        // Both parameters are set again for each row, because the program keeps them and the
        // previous row's values would otherwise carry over.
        vertex->setLocalParameter("baseColor", kyVec4_<float>(1.0f, 1.0f, 1.0f, row.baseAlpha));
        vertex->setLocalParameter("maxHalfDist", row.maxHalfDist);
        m_scene->removeAllNodes();
        m_scene->addNode(crossboardPoint(row.heading, 0.0f, state.get()));
        const std::vector<unsigned char> pixels = surfaceColour();

        // The X-Y quad's view factor from the eye on its axis, the squared
        // distance (size 1, scales 1) and the alphas of the passes.
        const float m = 2.0f * std::cos(row.heading) * std::cos(row.heading);
        const float d = 25.0f;
        const float alpha = row.baseAlpha * m;
        float faded = 1.0f;
        // The fade is worked out on squared distances. For a limit of 4 it is 1 - (25 - 16) /
        // (1.21 * 16) = 0.54, and for a limit of 6 the board is still inside, so it stays 1.
        const float m2 = row.maxHalfDist * row.maxHalfDist;
        if (row.maxHalfDist > 0.0f && d > m2)
            faded = std::max(faded - (d - m2) / (1.21f * m2), 0.0f);
        const float third = row.baseAlpha * faded * m;
        float expected = 0.0f; // over the black background
        // Puts white with the given alpha over what is already there, so the order and number of
        // calls matter. Facing with 0.3, the first two passes both use 0.6 and give 0.6 + 0.4 *
        // 0.6 = 0.84.
        const auto blend = [&](float a) { expected = a + (1.0f - a) * expected; };
        if (alpha > 0.0f)
            blend(alpha);
        // The two conditions are separate. The grazing board has an alpha of 0.8, which is enough,
        // but its view factor of 0.4 is not, so this pass leaves it out.
        if (m >= 0.5f && alpha > 0.5f)
            blend(alpha);
        // Alphas above one half belong to the second pass. In the fading row this pass adds 0.2 *
        // 0.54 * 2 = 0.21 over the 0.4 from the first pass and ends at about 0.53.
        if (third > 0.0f && third <= 0.5f)
            blend(third);
        const unsigned char* middle = &pixels[(32 * kTargetSize + 32) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(middle[c], expected * 255.0f, 2.0) << row.name << " c" << c;
    }
    crossboardProgramsCompiled(state.get());
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

struct AlphaNormalRow
{
    const char* name;
    const char* program;
    float normalTilt; // radians about x
    // Selects the extra program parameters and the attribute that the distance fade reads.
    bool lod;
    float expectedAlpha; // 0 to 1
};

/// A square of 6 pixels 5 units ahead whose vertex alpha is 0.5: the edge fade
/// multiplies it by 2 cos² of the angle between the eye vector and the
/// normal; the distance fade of the LOD program (band near 6, near fade 2
/// from the attribute) by 1 - (36 - 25) / (36 - 16) = 0.45 more.
const AlphaNormalRow kAlphaNormalRows[] = {
    {"FacingDoubles", "KY_ALPHA_NORMAL_VP", 0.0f, false, 1.0f},
    {"SixtyDegreesHalvesTwice", "KY_ALPHA_NORMAL_VP", 1.0471976f, false, 0.25f},
    {"FloatLiteralFormAlike", "KY_ALPHA_NORMAL_DS_VP", 1.0471976f, false, 0.25f},
    {"DistanceFadeInTheNearBand", "KY_ALPHA_NORMAL_LOD_VP", 0.0f, true, 0.45f},
};

// Makes two comparisons for each row: the formula against the table's rounded value, and the drawn
// alpha against the formula.
TEST_F(kyRenderTargetMesa, EdgeAndDistanceFadesScaleTheAlpha)
{
    kyInitializeGFXProgramManagers();
    for (const AlphaNormalRow& row : kAlphaNormalRows) {
        kyGFXProgram* program = kyGFXProgram::getProgram(row.program, KY_GFX_VERTEX_PROGRAM);
        ASSERT_NE(program, nullptr);
        if (row.lod) {
            program->setLocalParameter("useLod", 1.0f, true);
            program->setLocalParameter("invScaleMag", 1.0f);
            program->setLocalParameter("invLodFactorMag", 1.0f);
        }
        kyRefPointer<kyState> state(new kyState);
        state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, program);
        state->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
        m_scene->removeAllNodes();
        kyGeometry* square = targetSquare(kyVec3(0, 0, -5), 0.5f, kyVec4(1, 1, 1, 0.5f));
        kyArray<kyVec3> normals(1);
        normals[0] = kyVec3(0, std::sin(row.normalTilt), std::cos(row.normalTilt));
        square->setNormalArray(normals);
        if (row.lod) {
            auto* band = new kyVertexAttributeListTemplate<kyVec4_<float>>;
            band->getValues().setSize(4);
            // The four corners carry the same band, so any change across the square comes from the
            // distance alone.
            for (unsigned int i = 0; i < 4; ++i)
                band->getValues()[i] = kyVec4_<float>(6, 2, 100, 0);
            band->setListIndex(10);
            band->setBind(KY_BIND_PER_VERTEX);
            square->addVertexAttributeList(band);
        }
        square->setState(state.get());
        m_scene->addNode(square);
        const std::vector<unsigned char> pixels = surfaceColour();
        // The formula at the corners (the eye at the origin), each clamped
        // as vertex colours are; the values change along y only, so the
        // pixel centre (y = 0.078 in the square's 1-unit span) takes the
        // linear mix of the lower and the upper edge.
        const kyVec3 n = normals[0];
        float edge[2] = {0.0f, 0.0f};
        // Bit 0 of the counter selects left or right, bit 1 lower or upper. Dividing by 2 then
        // gives the edge, and each of its two corners adds half its alpha.
        for (int corner = 0; corner < 4; ++corner) {
            const kyVec3 v((corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, -5.0f);
            const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            const float c = -(v.x * n.x + v.y * n.y + v.z * n.z) / length;
            float a = 1.0f;
            if (row.lod) {
                const float d = length * length;
                // Compares squared distances, 16 being (6 - 2) squared and 36 being 6 squared. A
                // corner of the square is at 25.5, a little farther than the middle's 25, so its
                // fade is 0.475 instead of 0.45.
                a = d < 16.0f ? 0.0f : d < 36.0f ? 1.0f - (36.0f - d) / (36.0f - 16.0f) : 1.0f;
            }
            // The limit is applied to each corner before mixing. Mixing first would give another
            // result whenever one corner exceeds 1.
            edge[corner / 2] += std::min(0.5f * 2.0f * a * c * c, 1.0f) / 2.0f;
        }
        // The height of the pixel's centre as a part of the square: 0.078 above the middle, so
        // 0.578 of the way from the lower to the upper edge.
        const float v = 0.5f / 32.0f * 5.0f + 0.5f;
        const float mean = edge[0] + (edge[1] - edge[0]) * v;
        // The table holds the value for the exact middle, while the mix of corner values is
        // slightly off it. With the 60 degree tilt the mix is about 0.24 against 0.25, hence the
        // wider tolerance.
        EXPECT_NEAR(mean, row.expectedAlpha, 0.03f) << row.name;
        EXPECT_NEAR(pixels[(32 * kTargetSize + 32) * 4 + 3], mean * 255, 2) << row.name;
    }
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

// Works in three steps: depth is rendered from the light's view, the floor is drawn once to obtain
// the projection, and it is drawn again with the shadow transform set. Only the last frame is
// measured.
TEST_F(kyRenderTargetMesa, ShadowMapFromADepthRenderDarkensAHiddenPoint)
{
    kyInitializeGFXProgramManagers();
    // The light's view is the camera's: an occluder 3 units ahead hides the
    // floor's middle from it; the main view shows the floor alone.
    kyRefPointer<kyScene> lightScene(new kyScene);
    // At depth 3 this covers 6.4 pixels to each side of the middle in the light's view, so the
    // shadow on the floor has the same extent in the main view.
    lightScene->addNode(targetSquare(kyVec3(0, 0, -3), 0.6f, kyVec4(1, 1, 1, 1)));
    lightScene->addNode(targetSquare(kyVec3(0, 0, -5), 5.0f, kyVec4(1, 1, 1, 1)));
    kyRefPointer<kyTexture> shadow(new kyTexture);
    shadow->useMipMaps(false);
    shadow->setMinFilter(0x2600);
    shadow->setMagFilter(0x2600);
    kyRefPointer<kyTextureRender> depth(new kyTextureRender);
    depth->setCamera(kyRefPointer<kyCamera>(camera().get()));
    // camera() has put m_scene into this camera. The scene with the occluder has to replace it
    // before the depth is rendered.
    depth->getCamera()->setScene(lightScene.get());
    depth->setSize(kyXY<unsigned>{kTargetSize, kTargetSize});
    depth->setRenderType(KY_TEXTURE_RENDER_DEPTH);
    depth->setAutoMipMaps(0);
    depth->setTexture(shadow);
    ASSERT_TRUE(depth->refreshTexture());

    kyRefPointer<kyState> phong(kyGetBuiltInState_Phong());
    // Unit 3 takes the shadow map, next to unit 1 for the normal map.
    phong->setTexture(shadow.get(), 3);
    kyRefPointer<kyMaterial> material(new kyMaterial);
    material->setAmbient(0.2f, 0.2f, 0.2f, 1);
    material->setDiffuse(0.8f, 0.8f, 0.8f, 1);
    material->setSpecular(0, 0, 0, 1);
    phong->setMaterial(material.get());
    phong->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(0.0f, 0.0f, -1.0f);
    light->setAmbientColor(0, 0, 0, 1);
    light->setDiffuseColor(1, 1, 1, 1);
    light->setSpecularColor(0, 0, 0, 1);
    kyEnvironment* environment = new kyEnvironment;
    environment->addLight(light.get());
    m_scene->removeAllNodes();
    m_scene->addNode(environment);
    kyGeometry* floor = targetSquare(kyVec3(0, 0, -5), 5.0f, kyVec4(1, 1, 1, 1));
    floor->setState(phong.get());
    environment->addNode(floor);
    kyEnvironment::setGlobalAmbientColor(m_main->getContext(), 0, 0, 0, 1);

    // The shadow transform takes eye space to the light's clip space: its
    // projection (the same camera's).
    drawSurface();
    // Read after a frame has been drawn, since the context has the camera's projection from then
    // on.
    kyMatrix4 projection = m_main->getContext()->getProjection();
    kyGFXProgram* fragment = kyGFXProgram::getProgram("KY_PHONG_FP", KY_GFX_FRAGMENT_PROGRAM);
    fragment->setLocalParameter("shadowMapTransform", kyMatrix4_<float>(projection.m));
    fragment->setLocalParameter("shadowMapWidth", static_cast<float>(kTargetSize));
    fragment->setLocalParameter("shadowMapHeight", static_cast<float>(kTargetSize));
    // Draws again, because the transform and the map size were set only after the first frame.
    const std::vector<unsigned char> pixels = surfaceColour();
    const int hidden = pixels[(32 * kTargetSize + 32) * 4];
    // Pixel (56, 32) is 24.5 pixels from the axis, well outside the occluder's 6.4 but still on
    // the floor.
    const int open = pixels[(32 * kTargetSize + 56) * 4];
    EXPECT_NEAR(open, 204, 3);    // 0.8 diffuse, lit
    EXPECT_LT(hidden, 10);        // no ambient light here, shadowed
    kyUninitializeGFXProgramManagers();
    kyGFXProgram::clearPrograms();
}

// --- Call sequences on the recording layer ----------------------------------------

/// Statuses the frame-buffer check answers in turn (then complete).
std::vector<unsigned int> recordedStatuses;
// Counts up without being reset between tests, so a name is not 0 and not given out twice, even
// for different kinds of object.
unsigned int recordedNextName = 0;
// Takes the prepared answers from the front, one for each call, and reports success once the list
// is empty. A test therefore lists only the failures it wants. The call is recorded before the
// answer is chosen, so the number of checks can be counted too.
kyEnum recordedCheck(kyEnum target)
{
    kyTestSupport::GraphicsRecorder::record("CheckFramebufferStatus", std::to_string(target));
    if (recordedStatuses.empty())
        return 0x8CD5;
    const unsigned int status = recordedStatuses.front();
    recordedStatuses.erase(recordedStatuses.begin());
    return status;
}
// Stands in for three entry points of the same shape, those making frame buffers, render buffers
// and textures, which therefore share one sequence of names and appear under one label.
void recordedGenNames(int n, unsigned int* names)
{
    kyTestSupport::GraphicsRecorder::record("GenNames", std::to_string(n));
    for (int i = 0; i < n; ++i)
        names[i] = ++recordedNextName;
}

/// A texture render on the recording layer with a current context and
/// frame buffers said to exist; the check answers from recordedStatuses.
class kyRenderTargetRecorded : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The flag is static and so shared with the tests that use a real context. Its value is
        // kept here and put back in TearDown.
        m_savedFbo = kyGraphicsEngine::s_frame_buffer_object;
        kyGraphicsEngine::s_frame_buffer_object = 1;
        kyGraphicsAbstractionLayer::imp_kyCheckFramebufferStatus = &recordedCheck;
        kyGraphicsAbstractionLayer::imp_kyGenFramebuffers = &recordedGenNames;
        kyGraphicsAbstractionLayer::imp_kyGenRenderbuffers = &recordedGenNames;
        kyGraphicsAbstractionLayer::imp_kyGenTextures = &recordedGenNames;
        // The list is global, so answers left unused by one test would otherwise reach the next.
        recordedStatuses.clear();
        kyContext::setCurrentContext(m_main.get());
        // There is no camera and so no scene to draw; the tests look at how buffers are set up,
        // bound and released.
        m_render->setCamera(kyRefPointer<kyCamera>());
        m_render->setTexture(kyRefPointer<kyTexture>(new kyTexture));
        m_render->setSize(kyXY<unsigned>{8, 8});
        // Forgets the calls made while setting up, so the tests count only their own.
        m_recorder.clear();
    }
    void TearDown() override
    {
        // The context must not stay current once the fixture's reference to it is dropped.
        kyContext::setCurrentContext(nullptr);
        kyGraphicsEngine::s_frame_buffer_object = m_savedFbo;
    }
    // Returns the recorded calls that begin with the given text, arguments included and in the
    // order made. A longer name with the same beginning would match as well.
    std::vector<std::string> callsNamed(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& call : m_recorder.calls())
            if (call.compare(0, prefix.size(), prefix) == 0)
                found.push_back(call);
        return found;
    }

    // Declared first and so destroyed last: calls made while the renderer and the context go away
    // still find the recorder in place.
    kyTestSupport::GraphicsRecorder m_recorder;
    unsigned char m_savedFbo = 0;
    kyRefPointer<kyContext> m_main{new kyContext};
    kyRefPointer<kyTextureRender> m_render{new kyTextureRender};
};

TEST_F(kyRenderTargetRecorded, DepthFallsBackToTwentyFourBitsAfterOneRetry)
{
    m_render->setRenderType(KY_TEXTURE_RENDER_DEPTH);
    // One failing answer and then success: the first depth format is rejected and the second
    // accepted.
    recordedStatuses = {0x8CDD};
    EXPECT_TRUE(m_render->refreshTexture());
    const std::vector<std::string> images = callsNamed("TexImage2D");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0].find(",33191,"), std::string::npos) << images[0]; // DEPTH_COMPONENT32
    EXPECT_NE(images[1].find(",33190,"), std::string::npos) << images[1]; // DEPTH_COMPONENT24
    EXPECT_EQ(callsNamed("CheckFramebufferStatus").size(), 2u);
}

// When no depth format works, the refresh has to report failure, unbind the frame buffer and keep
// nothing that a later refresh would take for usable.
TEST_F(kyRenderTargetRecorded, AllFormatsFailingLeaveNothingBoundOrRecorded)
{
    m_render->setRenderType(KY_TEXTURE_RENDER_DEPTH);
    // Four failures, one for each format tried. A fifth attempt would find the list empty and be
    // told the buffer is complete, and the refresh would then wrongly succeed.
    recordedStatuses = {0x8CDD, 0x8CDD, 0x8CDD, 0x8CDD};
    EXPECT_FALSE(m_render->refreshTexture());
    EXPECT_EQ(callsNamed("CheckFramebufferStatus").size(), 4u);
    const std::vector<std::string> binds = callsNamed("BindFramebuffer");
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds.back(), "BindFramebuffer(0x8d40,0x0)");
    // The name waits for deletion, and the next refresh makes a new frame
    // buffer (and checks it) instead of drawing into the incomplete one.
    EXPECT_EQ(m_main->getFrameBufferStorage()->getSize(), 1u);
    m_recorder.clear();
    recordedStatuses = {0x8CDD, 0x8CDD, 0x8CDD, 0x8CDD};
    EXPECT_FALSE(m_render->refreshTexture());
    EXPECT_EQ(callsNamed("CheckFramebufferStatus").size(), 4u);
    // No attributes were pushed, so the drawing itself was not started on either a new or an old
    // frame buffer.
    EXPECT_TRUE(callsNamed("PushAttrib").empty());
}

TEST_F(kyRenderTargetRecorded, MipMapsFollowTheSwitch)
{
    ASSERT_TRUE(m_render->refreshTexture());
    // Nothing has been switched on for this, so mip maps are made by default.
    EXPECT_EQ(callsNamed("GenerateMipmap").size(), 1u);
    m_render->setAutoMipMaps(0);
    m_recorder.clear();
    ASSERT_TRUE(m_render->refreshTexture());
    EXPECT_TRUE(callsNamed("GenerateMipmap").empty());
    // Colour renders get a depth render buffer recorded with the frame
    // buffer: destroying the renderer queues both.
    m_render = nullptr;
    EXPECT_GE(m_main->getFrameBufferStorage()->getSize(), 1u);
    EXPECT_GE(m_main->getRenderBufferStorage()->getSize(), 1u);
}

TEST_F(kyRenderTargetRecorded, ImageTypeFollowsTheFormatsColourBits)
{
    struct Row
    {
        int bits;
        // The type expected for the bits in the same row. The row with 0 bits stands for a
        // renderer that is given no format at all.
        kyImageType type;
    } rows[] = {{64, KY_IMAGE_TYPE_RGB_32F}, {32, KY_IMAGE_TYPE_RGB_16}, {0, KY_IMAGE_TYPE_RGB_8}};
    for (const Row& row : rows) {
        kyRefPointer<kyGraphicsFormat> format;
        if (row.bits) {
            format = new kyGraphicsFormat;
            // The three parts add up to the row's total: 64 becomes 16, 16 and 32, and 32 becomes
            // 8, 8 and 16.
            format->setRGBBits(row.bits / 4, row.bits / 4, row.bits / 2);
        }
        kyRefPointer<kyImageRender> render(new kyImageRender(20, 10, format.get()));
        render->setCamera(kyRefPointer<kyCamera>());
        EXPECT_TRUE(render->refreshImage()) << row.bits;
        ASSERT_TRUE(render->getImage().valid());
        EXPECT_EQ(render->getImage()->getImageType(), row.type) << row.bits;
        EXPECT_EQ(render->getImage()->getWidth(), 20u);
        EXPECT_EQ(render->getImage()->getHeight(), 10u);
    }
}

TEST_F(kyRenderTargetRecorded, AnIncompleteImageFrameBufferIsQueuedNotKept)
{
    kyRefPointer<kyImageRender> render(new kyImageRender(8, 8, nullptr));
    render->setCamera(kyRefPointer<kyCamera>());
    // One failure only, so the second refresh further down succeeds without any more preparation.
    recordedStatuses = {0x8CDD};
    EXPECT_FALSE(render->refreshImage());
    EXPECT_EQ(callsNamed("BindFramebuffer").back(), "BindFramebuffer(0x8d40,0x0)");
    // Nothing may be read from a frame buffer that failed its check.
    EXPECT_TRUE(callsNamed("ReadPixels").empty());
    EXPECT_EQ(m_main->getFrameBufferStorage()->getSize(), 1u);
    // Two render buffers wait for deletion next to the frame buffer, so the failed attempt keeps
    // none of its parts.
    EXPECT_EQ(m_main->getRenderBufferStorage()->getSize(), 2u);
    // The next refresh makes and checks a new one, then reads.
    m_recorder.clear();
    EXPECT_TRUE(render->refreshImage());
    // One check shows that a new frame buffer was made, since the failed one was given up.
    EXPECT_EQ(callsNamed("CheckFramebufferStatus").size(), 1u);
    EXPECT_EQ(callsNamed("ReadPixels").size(), 1u);
}

/// A render whose frame waits until released, so that a second refresh
/// can meet it running.
class HeldImageRender : public kyImageRender
{
public:
    HeldImageRender() : kyImageRender(4, 4, nullptr) {}
    // Called during the refresh. It first reports that the frame has begun and then waits; the
    // other order would leave the test waiting for a report that can't come.
    void onPreRender(kyContext*, unsigned int, unsigned int) override
    {
        m_inside = true;
        while (!m_release)
            std::this_thread::yield();
    }
    // Both flags are written by one thread while the other polls them, so they have to be atomic.
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_release{false};
};

// The refused renderer is a different object from the running one, so the rule holds across image
// renders and not just for a single one.
TEST_F(kyRenderTargetRecorded, ASecondImageRefreshWhileOneRunsAnswersFalse)
{
    kyRefPointer<HeldImageRender> held(new HeldImageRender);
    // The renderer is made on this thread but refreshed on the runner, which its context has to
    // allow.
    held->getContext()->allowMultiThreadRender(true);
    held->setCamera(kyRefPointer<kyCamera>());
    kyRefPointer<kyImageRender> other(new kyImageRender(4, 4, nullptr));
    other->setCamera(kyRefPointer<kyCamera>());
    bool first = false;
    std::thread runner([&] {
        // The runner sets the current context for itself, as one set on the test's thread does not
        // serve another thread.
        kyContext::setCurrentContext(m_main.get());
        first = held->refreshImage();
        kyContext::setCurrentContext(nullptr);
    });
    // Goes on only when the other refresh is known to be inside its frame; without this the two
    // could simply run one after the other.
    while (!held->m_inside)
        std::this_thread::yield();
    // An expectation and not an assertion: returning here would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_FALSE(other->refreshImage());
    // Has to come before the join, since the runner waits for this flag and would not finish
    // otherwise.
    held->m_release = true;
    runner.join();
    EXPECT_TRUE(first);
    // Once the first refresh has ended, the same renderer is accepted, so the refusal leaves
    // nothing blocked behind.
    EXPECT_TRUE(other->refreshImage());
}

} // namespace
