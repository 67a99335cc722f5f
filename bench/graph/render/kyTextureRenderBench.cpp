// A small scene (100 coloured quads) rendered every frame into a 512 x 512
// texture that a quad of the main scene shows, on Mesa's software renderer
// in an offscreen EGL context of 64 x 64 pixels, each frame ended by
// glFinish: ours through a texture render node and its texture render;
// OpenSceneGraph's viewer embedded in the same kind of context
// (osgViewer::GraphicsWindowEmbedded) with a pre-render camera that draws
// into a frame-buffer object attached to the texture.
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMesaFrameSurface.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTextureRender.h"
#include "kyTextureRenderNode.h"

#include <benchmark/benchmark.h>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned int kRttBenchView = 64;
constexpr unsigned int kRttBenchTexture = 512;
constexpr int kRttBenchSide = 10;

/// Mesa's software rasteriser takes about 100 scene blocks of 64 KiB for a
/// frame of this scene and frees them once the frame is rasterised. glibc
/// gives the top of its heap back to the system when more than its trim
/// threshold lies free there: 128 KiB until the process first frees a block
/// large enough to have been mapped on its own, after which the threshold
/// follows twice that block's size. A process in the first state faults the
/// blocks in afresh every frame, whichever library draws. The peer's set-up
/// happens to keep a block of its own above them; ours leaves the top free.
/// Both sides start from the state any application reaches once it has
/// freed a decoded image or a file's buffer: an 8 MiB block freed.
void rttBenchSettleAllocator()
{
    std::vector<char> block(std::size_t(8) << 20);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
}

/// Corners and colour of quad k of the inner scene: a 10 x 10 wall at
/// depth 12.
void rttBenchQuad(int k, float corners[12], float colour[4])
{
    const float x = static_cast<float>(k % kRttBenchSide) - kRttBenchSide / 2.0f;
    const float y = static_cast<float>(k / kRttBenchSide) - kRttBenchSide / 2.0f;
    const float c[12] = {x, y, -12, x + 0.8f, y, -12, x + 0.8f, y + 0.8f, -12, x, y + 0.8f, -12};
    for (int i = 0; i < 12; ++i)
        corners[i] = c[i];
    colour[0] = static_cast<float>(k % 3) / 2.0f;
    colour[1] = static_cast<float>(k % 5) / 4.0f;
    colour[2] = static_cast<float>(k % 7) / 6.0f;
    colour[3] = 1.0f;
}

kyGeometry* rttBenchGeometry(const float corners[12], const float colour[4], bool textured)
{
    kyArray<kyVec3> coordinates(4);
    for (unsigned int i = 0; i < 4; ++i)
        coordinates[i] = kyVec3(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]);
    kyArray<kyVec4> colours(1);
    colours[0] = kyVec4(colour[0], colour[1], colour[2], colour[3]);
    kyGeometry* geometry = new kyGeometry;
    geometry->setGeoPrimType(KY_PRIM_QUADS);
    geometry->setCoordinateArray(coordinates);
    geometry->setColorArray(colours);
    geometry->setColorBind(KY_BIND_OVERALL);
    if (textured) {
        kyArray<kyVec2> st(4);
        st[0] = kyVec2(0, 0);
        st[1] = kyVec2(1, 0);
        st[2] = kyVec2(1, 1);
        st[3] = kyVec2(0, 1);
        geometry->setTexCoordinateArray(st, 0);
    }
    geometry->setBind(true, KY_VBO_STATIC);
    geometry->updateNodeData(false);
    return geometry;
}

class RttBenchRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// The offscreen EGL context of the main view, current, with the library's
/// engine selected.
class RttBenchGL
{
public:
    RttBenchGL() { m_ready = m_surface.open(m_main->getContext(), kRttBenchView); }
    ~RttBenchGL() { m_surface.close(); }
    bool ready() const { return m_ready; }
    RttBenchRenderer& main() { return *m_main; }

private:
    kyRefPointer<RttBenchRenderer> m_main{new RttBenchRenderer};
    kyTestSupport::MesaFrameSurface m_surface;
    bool m_ready = false;
};

/// A 90-degree camera at the origin looking down -z.
kyRefPointer<kyPerspCamera> rttBenchCamera(kyScene* scene)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(0, 0, 0);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(100.0f);
    camera->setHorizontalFOV(90.0f);
    camera->setVerticalFOV(90.0f);
    camera->setScene(scene);
    return camera;
}

/// Whether the middle of the view shows something other than black.
bool rttBenchDrawn()
{
    std::vector<unsigned char> pixels(kRttBenchView * kRttBenchView * 4);
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kRttBenchView, kRttBenchView, 0x1908, 0x1401, pixels.data());
    const unsigned char* middle = &pixels[(kRttBenchView / 2 * kRttBenchView + kRttBenchView / 2) * 4];
    return middle[0] != 0 || middle[1] != 0 || middle[2] != 0;
}

const float kRttBenchScreen[12] = {-2, -2, -2, 2, -2, -2, 2, 2, -2, -2, 2, -2};
const float kRttBenchWhite[4] = {1, 1, 1, 1};

void BM_kyRenderToTexture_512Quad(benchmark::State& state)
{
    rttBenchSettleAllocator();
    RttBenchGL gl;
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    kyRefPointer<kyScene> inner(new kyScene);
    for (int k = 0; k < kRttBenchSide * kRttBenchSide; ++k) {
        float corners[12];
        float colour[4];
        rttBenchQuad(k, corners, colour);
        inner->addNode(rttBenchGeometry(corners, colour, false));
    }
    kyRefPointer<kyTexture> texture(new kyTexture);
    kyRefPointer<kyTextureRender> target(new kyTextureRender);
    target->setTexture(texture);
    target->setSize(kyXY<unsigned>{kRttBenchTexture, kRttBenchTexture});
    target->setAutoMipMaps(0);
    target->setBackground(0.2f, 0.2f, 0.2f, 1);
    target->setCamera(kyRefPointer<kyCamera>(rttBenchCamera(inner.get()).get()));
    texture->useMipMaps(false);
    texture->setMinFilter(0x2601);

    kyRefPointer<kyScene> scene(new kyScene);
    kyRefPointer<kyTextureRenderNode> node(new kyTextureRenderNode);
    node->setTextureRender(target);
    scene->addNode(node.get());
    kyGeometry* screen = rttBenchGeometry(kRttBenchScreen, kRttBenchWhite, true);
    kyRefPointer<kyState> shown(new kyState);
    shown->setTexture(texture.get());
    shown->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    screen->setState(shown.get());
    scene->addNode(screen);
    kyRefPointer<kyPerspCamera> camera = rttBenchCamera(scene.get());
    gl.main().setCamera(kyRefPointer<kyCamera>(camera.get()));
    kyContext* context = gl.main().getContext();
    kyGeometry::setMaxVBOInitsPerFrame(context, 100000);
    kyGeometry::setMaxVBOInitsPerFrame(target->getContext(), 100000);
    kyRenderAction action;
    const auto frame = [&] {
        gl.main().render(context, kRttBenchView, kRttBenchView, kRttBenchView, &action);
        kyGraphicsAbstractionLayer::imp_kyFinish();
    };
    frame();
    frame();
    for (auto _ : state)
        frame();
    if (!rttBenchDrawn())
        state.SkipWithError("nothing drawn in the middle of the picture");
}
BENCHMARK(BM_kyRenderToTexture_512Quad)->Unit(benchmark::kMillisecond);

// --- The peer ---------------------------------------------------------------------------

osg::Geometry* rttBenchPeerQuad(const float corners[12], const float colour[4], bool textured)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (int i = 0; i < 4; ++i)
        vertices->push_back(osg::Vec3(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(colour[0], colour[1], colour[2], colour[3]));
    osg::Geometry* geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    if (textured) {
        osg::ref_ptr<osg::Vec2Array> st = new osg::Vec2Array;
        st->push_back(osg::Vec2(0, 0));
        st->push_back(osg::Vec2(1, 0));
        st->push_back(osg::Vec2(1, 1));
        st->push_back(osg::Vec2(0, 1));
        geometry->setTexCoordArray(0, st.get(), osg::Array::BIND_PER_VERTEX);
    }
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    return geometry;
}

void BM_osgRenderToTexture_512Quad(benchmark::State& state)
{
    rttBenchSettleAllocator();
    RttBenchGL gl;
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    osg::ref_ptr<osg::Geode> inner = new osg::Geode;
    for (int k = 0; k < kRttBenchSide * kRttBenchSide; ++k) {
        float corners[12];
        float colour[4];
        rttBenchQuad(k, corners, colour);
        inner->addDrawable(rttBenchPeerQuad(corners, colour, false));
    }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    texture->setTextureSize(kRttBenchTexture, kRttBenchTexture);
    texture->setInternalFormat(GL_RGBA8);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);

    osg::ref_ptr<osg::Camera> target = new osg::Camera;
    target->setRenderOrder(osg::Camera::PRE_RENDER);
    target->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    target->attach(osg::Camera::COLOR_BUFFER, texture.get());
    target->setViewport(0, 0, kRttBenchTexture, kRttBenchTexture);
    target->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    target->setProjectionMatrixAsPerspective(90.0, 1.0, 1.0, 100.0);
    target->setViewMatrix(osg::Matrix::identity());
    target->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    target->setClearColor(osg::Vec4(0.2f, 0.2f, 0.2f, 1));
    target->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    target->addChild(inner.get());

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(target.get());
    osg::ref_ptr<osg::Geode> screen = new osg::Geode;
    screen->addDrawable(rttBenchPeerQuad(kRttBenchScreen, kRttBenchWhite, true));
    screen->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    screen->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    inner->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    root->addChild(screen.get());

    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUpViewerAsEmbeddedInWindow(0, 0, kRttBenchView, kRttBenchView);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // Realize would pin this thread to processor 0; the peer runs unpinned like ours.
    viewer->setUseConfigureAffinity(false);
    viewer->setSceneData(root.get());
    viewer->getCamera()->setProjectionMatrixAsPerspective(90.0, 1.0, 1.0, 100.0);
    viewer->getCamera()->setViewMatrix(osg::Matrix::identity());
    viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    viewer->getCamera()->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
    viewer->getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
    viewer->realize();
    const auto frame = [&] {
        viewer->frame();
        kyGraphicsAbstractionLayer::imp_kyFinish();
    };
    frame();
    frame();
    for (auto _ : state)
        frame();
    if (!rttBenchDrawn())
        state.SkipWithError("nothing drawn in the middle of the picture");
}
BENCHMARK(BM_osgRenderToTexture_512Quad)->Unit(benchmark::kMillisecond);

} // namespace
