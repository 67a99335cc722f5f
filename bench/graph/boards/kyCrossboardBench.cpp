// Drawing a field of 10^5 crossboards (size 0.05, random headings, one
// texture with alpha) as whole frames on Mesa's software renderer in an
// offscreen EGL context of 128 x 128 pixels, each frame ended by glFinish:
// ours through the render base and render action with the board geometry
// program (one point an object) and on the buffer path (the quads expanded
// once on the CPU, 12 vertices an object, drawn fixed-function from one
// buffer object); OpenSceneGraph's viewer embedded in the same kind of
// context drawing the same expanded quads as one osg::Geometry from a
// buffer object with the same texture, blending and alpha test. Warm frames
// and first frames (ours: after resetDrawingData, which drops the buffer and
// on the buffer path the expansion; the peer: after marking its arrays
// dirty, which sends them into its buffer object again). Also 10^5
// faceboards (size 0.1, aspect 1.5) by their geometry program (one point a
// board) against their expanded buffer path (4 vertices a board); no
// outside library draws faceboards, so the two paths stand side by side.
#include "kyContext.h"
#include "kyCrossboard.h"
#include "kyFaceboard.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMesaFrameSurface.h"
#include "kyPerspCamera.h"
#include "kyRandom.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTexture.h"

#include <benchmark/benchmark.h>
#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

#include <vector>

namespace {

constexpr unsigned int kBoardBenchObjects = 100000;
constexpr unsigned int kBoardBenchSize = 128;

/// The 2 x 2 texture: three opaque quarters of their own colour, one clear.
const unsigned char kBoardBenchTexels[16] = {200, 40, 40, 255, 40, 200, 40, 255, 40, 40, 200, 255, 0, 0, 0, 0};

/// The board texture in its state (blended, so drawn in the transparent
/// stage unless opaqueStage puts it into the default one).
kyState* boardBenchState(bool opaqueStage)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    image->setSize(2, 2, 1);
    image->createArray(true);
    for (unsigned int i = 0; i < 4; ++i)
        image->setPixel(i % 2, i / 2,
                        kyRGBA(kBoardBenchTexels[4 * i] / 255.0f, kBoardBenchTexels[4 * i + 1] / 255.0f,
                               kBoardBenchTexels[4 * i + 2] / 255.0f, kBoardBenchTexels[4 * i + 3] / 255.0f));
    kyTexture* texture = new kyTexture;
    texture->setImage(image.get());
    texture->useMipMaps(false);
    texture->setMinFilter(0x2600);
    texture->setMagFilter(0x2600);
    kyState* state = new kyState;
    state->setTexture(texture);
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    if (opaqueStage) {
        state->setActionStage(3);
        state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
    }
    return state;
}

/// The field: 10^5 objects hatched on a 20 x 40 patch of ground below and
/// ahead of the camera; its blended state draws in the transparent stage
/// unless opaqueStage puts it into the default one.
kyCrossboard* boardBenchField(bool opaqueStage = false)
{
    kyCrossboard* field = new kyCrossboard(kyString("field"));
    field->setHatchSize(0.05f);
    field->setHatchSizeVariance(0.02f);
    field->setNumberOfObjects(kBoardBenchObjects);
    kyRandomInit(83);
    for (unsigned int i = 0; i < kBoardBenchObjects; ++i) {
        const float x = 20.0f * static_cast<float>(kyRandom()) - 10.0f;
        const float z = -40.0f * static_cast<float>(kyRandom()) - 2.0f;
        field->hatch(x, -1.5f, z, kyVec4(1, 1, 1, 1), 1.0f, static_cast<int>(i));
    }
    field->setState(boardBenchState(opaqueStage));
    field->updateNode();
    return field;
}

/// 10^5 faceboards on the same patch of ground, in the same state.
kyCrossboard* boardBenchFaceField(bool opaqueStage = false)
{
    kyFaceboard* field = new kyFaceboard(kyString("faces"));
    field->setNumberOfObjects(kBoardBenchObjects);
    kyRandomInit(83);
    for (unsigned int i = 0; i < kBoardBenchObjects; ++i) {
        const float x = 20.0f * static_cast<float>(kyRandom()) - 10.0f;
        const float z = -40.0f * static_cast<float>(kyRandom()) - 2.0f;
        field->setObjectPosition(i, kyVec3(x, -1.5f, z));
        field->setObjectSize(i, 0.1f);
        field->setObjectAspect(i, 1.5f);
        field->setObjectHeading(i, 360.0f * static_cast<float>(kyRandom()));
    }
    field->setState(boardBenchState(opaqueStage));
    field->updateNode();
    return field;
}

class BoardBenchRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// Our offscreen context with the library's engine, the board programs
/// registered, and the engine's flags as a path asks (restored afterwards).
class BoardBenchContext
{
public:
    explicit BoardBenchContext(bool geometryPrograms)
    {
        m_ready = m_surface.open(m_renderer->getContext(), kBoardBenchSize);
        m_flags[0] = kyGraphicsEngine::s_geometry_shader;
        m_flags[1] = kyGraphicsEngine::s_vertex_shader;
        if (!geometryPrograms) {
            kyGraphicsEngine::s_geometry_shader = 0;
            kyGraphicsEngine::s_vertex_shader = 0;
        }
        kyInitializeGFXProgramManagers();
    }
    ~BoardBenchContext()
    {
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
        kyGraphicsEngine::s_geometry_shader = m_flags[0];
        kyGraphicsEngine::s_vertex_shader = m_flags[1];
        m_surface.close();
    }
    bool ready() const { return m_ready; }
    BoardBenchRenderer& renderer() { return *m_renderer; }

private:
    kyRefPointer<BoardBenchRenderer> m_renderer{new BoardBenchRenderer};
    kyTestSupport::MesaFrameSurface m_surface;
    unsigned char m_flags[2] = {0, 0};
    bool m_ready = false;
};

/// Whether the middle of the lower half shows a board.
bool boardBenchDrawn()
{
    std::vector<unsigned char> pixels(kBoardBenchSize * kBoardBenchSize * 4);
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kBoardBenchSize, kBoardBenchSize, 0x1908, 0x1401,
                                                 pixels.data());
    unsigned int lit = 0;
    for (unsigned int y = 0; y < kBoardBenchSize / 2; ++y)
        for (unsigned int x = 0; x < kBoardBenchSize; ++x)
            lit += pixels[(y * kBoardBenchSize + x) * 4] + pixels[(y * kBoardBenchSize + x) * 4 + 1] > 0 ? 1 : 0;
    return lit > kBoardBenchSize;
}

void boardBenchOurs(benchmark::State& state, bool geometryPrograms, bool firstFrame, bool opaqueStage = false,
                    kyCrossboard* (*makeField)(bool) = boardBenchField)
{
    BoardBenchContext gl(geometryPrograms);
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    kyRefPointer<kyScene> scene(new kyScene);
    kyRefPointer<kyCrossboard> field(makeField(opaqueStage));
    scene->addNode(field.get());
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(0, 0, 0);
    camera->setNearClipPlane(0.5f);
    camera->setFarClipPlane(100.0f);
    camera->setVerticalFOV(60.0f);
    camera->setHorizontalFOV(60.0f);
    camera->setScene(scene.get());
    BoardBenchRenderer& renderer = gl.renderer();
    renderer.setCamera(kyRefPointer<kyCamera>(camera.get()));
    kyContext* context = renderer.getContext();
    kyGeometry::setMaxVBOInitsPerFrame(context, 100);
    kyRenderAction action;
    const auto frame = [&] {
        renderer.render(context, kBoardBenchSize, kBoardBenchSize, kBoardBenchSize, &action);
        kyGraphicsAbstractionLayer::imp_kyFinish();
    };
    frame();
    frame();
    for (auto _ : state) {
        if (firstFrame) {
            state.PauseTiming();
            field->resetDrawingData(true);
            state.ResumeTiming();
        }
        frame();
    }
    if (!boardBenchDrawn())
        state.SkipWithError("no boards in the picture");
}

void BM_kyCrossboard_GeometryProgramFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, true, false);
}
BENCHMARK(BM_kyCrossboard_GeometryProgramFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyCrossboard_GeometryProgramFirstFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, true, true);
}
BENCHMARK(BM_kyCrossboard_GeometryProgramFirstFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyCrossboard_BufferFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, false, false);
}
BENCHMARK(BM_kyCrossboard_BufferFrame100k)->Unit(benchmark::kMillisecond);

/// The buffer path in the default stage, as the peer draws it.
void BM_kyCrossboard_BufferDefaultStageFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, false, false, true);
}
BENCHMARK(BM_kyCrossboard_BufferDefaultStageFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyCrossboard_BufferFirstFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, false, true);
}
BENCHMARK(BM_kyCrossboard_BufferFirstFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyFaceboard_GeometryProgramFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, true, false, false, boardBenchFaceField);
}
BENCHMARK(BM_kyFaceboard_GeometryProgramFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyFaceboard_BufferFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, false, false, false, boardBenchFaceField);
}
BENCHMARK(BM_kyFaceboard_BufferFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyFaceboard_GeometryProgramFirstFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, true, true, false, boardBenchFaceField);
}
BENCHMARK(BM_kyFaceboard_GeometryProgramFirstFrame100k)->Unit(benchmark::kMillisecond);

void BM_kyFaceboard_BufferFirstFrame100k(benchmark::State& state)
{
    boardBenchOurs(state, false, true, false, boardBenchFaceField);
}
BENCHMARK(BM_kyFaceboard_BufferFirstFrame100k)->Unit(benchmark::kMillisecond);

/// The peer's scene: our field's expanded quads as one geometry.
osg::Node* boardBenchPeerScene(osg::ref_ptr<osg::Geometry>& drawn)
{
    kyRefPointer<kyCrossboard> field(boardBenchField());
    field->buildExpandedGeometry();
    const kyArray<kyVec3>& coordinates = field->getExpandedCoordinates();
    const kyArray<kyVec3>& normals = field->getExpandedNormals();
    const kyArray<kyVec2>& texCoords = field->getExpandedTexCoords();
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(coordinates.getSize());
    osg::ref_ptr<osg::Vec3Array> peerNormals = new osg::Vec3Array(coordinates.getSize());
    osg::ref_ptr<osg::Vec2Array> peerTexCoords = new osg::Vec2Array(coordinates.getSize());
    for (unsigned int i = 0; i < coordinates.getSize(); ++i) {
        (*vertices)[i].set(coordinates.get(i).x, coordinates.get(i).y, coordinates.get(i).z);
        (*peerNormals)[i].set(normals.get(i).x, normals.get(i).y, normals.get(i).z);
        (*peerTexCoords)[i].set(texCoords.get(i).x, texCoords.get(i).y);
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(peerNormals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setTexCoordArray(0, peerTexCoords.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, static_cast<int>(coordinates.getSize())));
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::copy(kBoardBenchTexels, kBoardBenchTexels + 16, image->data());
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    osg::StateSet* state = geometry->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, texture.get());
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.0f));
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    drawn = geometry;
    return geode;
}

void boardBenchPeer(benchmark::State& state, bool firstFrame)
{
    BoardBenchContext gl(false);
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUpViewerAsEmbeddedInWindow(0, 0, kBoardBenchSize, kBoardBenchSize);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // A single-threaded viewer pins the calling thread to the first processor
    // when it realizes; our side runs unpinned, and the pinning would stay on
    // the benchmark thread for every row run after this one.
    viewer->setUseConfigureAffinity(false);
    osg::ref_ptr<osg::Geometry> geometry;
    osg::ref_ptr<osg::Node> scene = boardBenchPeerScene(geometry);
    viewer->setSceneData(scene.get());
    viewer->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 0.5, 100.0);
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
    for (auto _ : state) {
        if (firstFrame) {
            state.PauseTiming();
            // Every array sent again (the peer keeps its buffer object).
            geometry->getVertexArray()->dirty();
            geometry->getNormalArray()->dirty();
            geometry->getTexCoordArray(0)->dirty();
            state.ResumeTiming();
        }
        frame();
    }
    if (!boardBenchDrawn())
        state.SkipWithError("no boards in the picture");
}

void BM_osgCrossboard_BufferFrame100k(benchmark::State& state)
{
    boardBenchPeer(state, false);
}
BENCHMARK(BM_osgCrossboard_BufferFrame100k)->Unit(benchmark::kMillisecond);

void BM_osgCrossboard_BufferFirstFrame100k(benchmark::State& state)
{
    boardBenchPeer(state, true);
}
BENCHMARK(BM_osgCrossboard_BufferFirstFrame100k)->Unit(benchmark::kMillisecond);

} // namespace
