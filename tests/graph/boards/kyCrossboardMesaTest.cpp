#include "kyContext.h"
#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyFaceboard.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyPerspCamera.h"
#include "kyRefIdStorage.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyVertexBufferInfo.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kBoardSize = 64;

/// A 64 x 64 pbuffer of the library's EGL context; a 90 degree camera at
/// the origin looking down -Z draws the scene of boards through the
/// built-in programs.
class kyCrossboardMesa : public ::testing::Test
{
public:
    void SetUp() override
    {
        KY_REQUIRE_HEADLESS_GL();
        ASSERT_TRUE(m_surface.open(m_main->getContext(), kBoardSize)) << m_surface.failure();
        ASSERT_TRUE(kyGraphicsEngine::s_geometry_shader);
        m_flags[0] = kyGraphicsEngine::s_geometry_shader;
        m_flags[1] = kyGraphicsEngine::s_vertex_shader;
        m_flags[2] = kyGraphicsEngine::s_vertex_array;
        kyInitializeGFXProgramManagers();
        m_ready = true;
    }
    void TearDown() override
    {
        if (!m_ready)
            return;
        kyGraphicsEngine::s_geometry_shader = m_flags[0];
        kyGraphicsEngine::s_vertex_shader = m_flags[1];
        kyGraphicsEngine::s_vertex_array = m_flags[2];
        m_scene->removeAllNodes();
        drawFrame(); // the names the boards queued go back to the driver
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
        m_surface.close();
    }

    enum Atlas { COLOURS, WHITE, UPPER_LEFT_ONLY };
    /// A state with a 2 x 2 atlas sampled nearest: red lower left, green
    /// lower right, blue upper left, yellow upper right; or all white; or
    /// white upper left (the X-Y quad) and clear elsewhere.
    kyRefPointer<kyState> atlasState(Atlas kind = COLOURS)
    {
        kyRefPointer<kyImage> atlas(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
        atlas->setSize(2, 2, 1);
        atlas->createArray(true);
        const kyRGBA texels[4] = {kyRGBA(1.0f, 0.0f, 0.0f, 1.0f), kyRGBA(0.0f, 1.0f, 0.0f, 1.0f), kyRGBA(0.0f, 0.0f, 1.0f, 1.0f),
                                  kyRGBA(1.0f, 1.0f, 0.0f, 1.0f)};
        for (unsigned int i = 0; i < 4; ++i)
            atlas->setPixel(i % 2, i / 2,
                            kind == COLOURS ? texels[i]
                                            : kyRGBA(1.0f, 1.0f, 1.0f, kind == WHITE || i == 2 ? 1.0f : 0.0f));
        kyRefPointer<kyTexture> texture(new kyTexture);
        texture->setImage(atlas.get());
        texture->useMipMaps(false);
        texture->setMinFilter(0x2600);
        texture->setMagFilter(0x2600);
        kyRefPointer<kyState> state(new kyState);
        state->setTexture(texture.get());
        state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
        return state;
    }

    /// One object of size 1 at (0, 0, -z), turned by heading and pitch (degrees).
    kyRefPointer<kyCrossboard> board(float z, float heading, float pitch, kyState* state)
    {
        kyRefPointer<kyCrossboard> made = new kyCrossboard(kyString("board"));
        made->setNumberOfObjects(1);
        made->setObjectPosition(0, kyVec3(0, 0, -z));
        made->setObjectHeading(0, heading);
        made->setObjectPitch(0, pitch);
        made->setObjectSize(0, 1.0f);
        made->setState(state);
        made->updateNode();
        return made;
    }

    void drawFrame()
    {
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        camera->setPosition(0, 0, 0);
        camera->setHorizontalFOV(90.0f);
        camera->setVerticalFOV(90.0f);
        camera->setNearClipPlane(1.0f);
        camera->setFarClipPlane(50.0f);
        camera->setScene(m_scene.get());
        m_main->setCamera(kyRefPointer<kyCamera>(camera.get()));
        kyRenderAction action;
        m_main->render(m_main->getContext(), kBoardSize, kBoardSize, kBoardSize, &action);
        kyGraphicsAbstractionLayer::imp_kyFinish();
    }
    std::vector<unsigned char> frame()
    {
        drawFrame();
        return m_surface.read();
    }
    static const unsigned char* middle(const std::vector<unsigned char>& pixels)
    {
        return &pixels[(32 * kBoardSize + 32) * 4];
    }

    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<kyTestSupport::MesaFrameRenderer> m_main{new kyTestSupport::MesaFrameRenderer};
    kyRefPointer<kyScene> m_scene{new kyScene};
    unsigned char m_flags[3] = {0, 0, 0};
    bool m_ready = false;
};

struct QuarterRow
{
    const char* name;
    float heading, pitch; // degrees
    unsigned char red, green, blue;
};

/// Seen along an object's axis, its quad in the plane across the view
/// shows that quad's quarter; the two others stand edge-on.
const QuarterRow kQuarterRows[] = {
    {"AlongZShowsTheUpperLeft", 0, 0, 0, 0, 255},
    {"AlongXShowsTheLowerLeft", 90, 0, 255, 0, 0},
    {"AlongYShowsTheLowerRight", 0, 90, 0, 255, 0},
};

TEST_F(kyCrossboardMesa, EachAxisShowsItsQuarterOnBothPaths)
{
    for (bool geometry : {true, false}) {
        kyGraphicsEngine::s_geometry_shader = geometry;
        for (const QuarterRow& row : kQuarterRows) {
            m_scene->removeAllNodes();
            kyRefPointer<kyState> state = atlasState();
            kyRefPointer<kyCrossboard> b = board(5, row.heading, row.pitch, state.get());
            ASSERT_EQ(state->getGFXProgram(KY_GFX_GEOMETRY_PROGRAM) != nullptr, geometry);
            m_scene->addNode(b.get());
            const std::vector<unsigned char> pixels = frame();
            const unsigned char* m = middle(pixels);
            EXPECT_NEAR(m[0], row.red, 2) << row.name << (geometry ? " points" : " quads");
            EXPECT_NEAR(m[1], row.green, 2) << row.name << (geometry ? " points" : " quads");
            EXPECT_NEAR(m[2], row.blue, 2) << row.name << (geometry ? " points" : " quads");
            // One unit at depth 5 spans 6.4 pixels each side: the board ends there.
            const unsigned char* inside = &pixels[(32 * kBoardSize + 37) * 4];
            const unsigned char* outside = &pixels[(32 * kBoardSize + 40) * 4];
            EXPECT_GT(inside[0] + inside[1] + inside[2], 200) << row.name;
            EXPECT_EQ(outside[0] + outside[1] + outside[2], 0) << row.name;
        }
    }
}

TEST_F(kyCrossboardMesa, ThePointsAndTheExpandedQuadsDrawTheSamePixels)
{
    kyRefPointer<kyState> pointsState = atlasState();
    kyRefPointer<kyState> quadsState = atlasState();
    std::vector<unsigned char> images[2];
    for (int path = 0; path < 2; ++path) {
        kyGraphicsEngine::s_geometry_shader = path == 0;
        kyRefPointer<kyCrossboard> b = new kyCrossboard;
        b->setNumberOfObjects(4);
        const float place[4][4] = {{-2, -1, -6, 30}, {2, 1, -7, 120}, {0, 2, -5, 200}, {1, -2, -8, 300}};
        for (unsigned int i = 0; i < 4; ++i) {
            b->setObjectPosition(i, kyVec3(place[i][0], place[i][1], place[i][2]));
            b->setObjectHeading(i, place[i][3]);
            b->setObjectSize(i, 0.8f);
        }
        b->setState(path == 0 ? pointsState.get() : quadsState.get());
        b->updateNode();
        m_scene->removeAllNodes();
        m_scene->addNode(b.get());
        images[path] = frame();
    }
    // Quads turned away from the eye fade on both paths alike; compare
    // where both draw, and count the pixels each draws.
    int lit[2] = {0, 0};
    int far = 0;
    for (std::size_t p = 0; p < images[0].size(); p += 4) {
        int diff = 0;
        for (int c = 0; c < 3; ++c) {
            diff = std::max(diff, std::abs(int(images[0][p + c]) - int(images[1][p + c])));
        }
        lit[0] += images[0][p] + images[0][p + 1] + images[0][p + 2] > 0;
        lit[1] += images[1][p] + images[1][p + 1] + images[1][p + 2] > 0;
        far += diff > 40;
    }
    EXPECT_GT(lit[0], 100);
    EXPECT_NEAR(lit[0], lit[1], lit[0] / 10);
    EXPECT_LT(far, lit[0] / 10);
}

TEST_F(kyCrossboardMesa, TheGeometryProgramEmitsForVisibleObjectsOnly)
{
    typedef void (*GenQueries)(int, unsigned int*);
    typedef void (*Query)(unsigned int, unsigned int);
    typedef void (*EndQuery)(unsigned int);
    typedef void (*QueryResult)(unsigned int, unsigned int, unsigned int*);
    const auto gen = kyTestSupport::HeadlessGL::function<GenQueries>("glGenQueries");
    const auto begin = kyTestSupport::HeadlessGL::function<Query>("glBeginQuery");
    const auto end = kyTestSupport::HeadlessGL::function<EndQuery>("glEndQuery");
    const auto result = kyTestSupport::HeadlessGL::function<QueryResult>("glGetQueryObjectuiv");
    unsigned int query = 0;
    gen(1, &query);
    auto primitives = [&](unsigned int visible, unsigned int hidden) {
        kyRefPointer<kyState> state = atlasState();
        kyRefPointer<kyCrossboard> b = new kyCrossboard;
        b->setNumberOfObjects(visible + hidden);
        for (unsigned int i = 0; i < visible + hidden; ++i)
            b->setObjectPosition(i, kyVec3(0.3f * float(i), 0, i < visible ? -5.0f : -40.0f));
        b->setFar(20.0f); // the hidden ones lie past far + far fade
        b->setState(state.get());
        b->updateNode();
        m_scene->removeAllNodes();
        m_scene->addNode(b.get());
        begin(0x8C87, query); // GL_PRIMITIVES_GENERATED
        drawFrame();
        end(0x8C87);
        unsigned int count = 0;
        result(query, 0x8866, &count); // GL_QUERY_RESULT
        return count;
    };
    const unsigned int one = primitives(1, 0);
    EXPECT_GT(one, 0u);
    EXPECT_EQ(primitives(5, 0), 5 * one);
    EXPECT_EQ(primitives(2, 3), 2 * one);
}

struct FadeRow
{
    const char* name;
    float distance;
    float fade; // of the vertex program's distance rule
};

// Near 6 with fade 2 (band 4 .. 6), far 8 with fade 4 (8 .. 12), size 1:
// the fade is 1 - (36 - d²) / (36 - 16) below 6 and
// 1 - (d² - 64) / (144 - 64) beyond 8.
const FadeRow kFadeRows[] = {
    {"InTheNearFade", 5.0f, 1.0f - (36.0f - 25.0f) / 20.0f},
    {"Between", 7.0f, 1.0f},
    {"InTheFarFade", 10.0f, 1.0f - (100.0f - 64.0f) / 80.0f},
    {"PastTheFarFade", 12.5f, 0.0f},
};

TEST_F(kyCrossboardMesa, DistanceFadesFollowTheRule)
{
    for (const FadeRow& row : kFadeRows) {
        kyRefPointer<kyState> state = atlasState(WHITE);
        kyRefPointer<kyCrossboard> b = board(row.distance, 0, 0, state.get());
        b->setNear(6);
        b->setNearFade(2);
        b->setFar(8);
        b->setFarFade(4);
        b->setBaseColor(kyVec4(1, 1, 1, 0.5f));
        m_scene->removeAllNodes();
        m_scene->addNode(b.get());
        const std::vector<unsigned char> pixels = frame();
        // The facing quad doubles the alpha (2 cos² 0) over a black background.
        const float alpha = std::min(1.0f, 0.5f * row.fade * 2.0f);
        EXPECT_NEAR(middle(pixels)[0], alpha * 255.0f, 2.0) << row.name;
    }
}

struct PassRow
{
    const char* name;
    float heading;     // degrees
    float baseAlpha;
    float maxHalfDist;
    float expected;    // of white over black after the three passes
};

// Alpha a of the X-Y quad = base alpha x 2 cos²(heading). Pass 1 blends
// a; pass 2 blends it again above one half, but drops a quad whose factor
// is below one half; pass 3 blends it at most one half, unless the set lies
// beyond max half dist (0: never drawn).
const PassRow kPassRows[] = {
    {"FacingDrawnInAllPasses", 0, 0.2f, 300, 0.4f + 0.6f * 0.4f},
    {"PassThreeCulledWithoutHalfDist", 0, 0.2f, 0, 0.4f},
    {"PassTwoDropsAGrazingQuad", 63.434948f, 2.0f, 300, 0.8f},
    {"PassTwoDrawsAFacingQuad", 0, 0.4f, 300, 0.8f + 0.2f * 0.8f},
};

TEST_F(kyCrossboardMesa, HalfAlphaPassesDropGrazingQuadsAndCullTheThird)
{
    for (const PassRow& row : kPassRows) {
        kyRefPointer<kyState> state = atlasState(UPPER_LEFT_ONLY);
        state->setActionStage(KY_ACTION_STAGE_HALF_ALPHA);
        state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
        kyRefPointer<kyCrossboard> b = board(5, row.heading, 0, state.get());
        b->setBaseColor(kyVec4(1, 1, 1, row.baseAlpha));
        b->setMaxHalfDist(row.maxHalfDist);
        m_scene->removeAllNodes();
        m_scene->addNode(b.get());
        const std::vector<unsigned char> pixels = frame();
        EXPECT_NEAR(middle(pixels)[0], row.expected * 255.0f, 2.0) << row.name;
    }
}

TEST_F(kyCrossboardMesa, BuffersWaitForTheBudgetAndGoBackToTheDriver)
{
    kyContext* context = m_main->getContext();
    const auto isBuffer = kyTestSupport::HeadlessGL::function<unsigned char (*)(unsigned int)>("glIsBuffer");
    for (bool geometry : {true, false}) {
        kyGraphicsEngine::s_geometry_shader = geometry;
        kyRefPointer<kyState> state = atlasState();
        kyRefPointer<kyCrossboard> b = board(5, 0, 0, state.get());
        m_scene->removeAllNodes();
        m_scene->addNode(b.get());
        kyGeometry::setMaxVBOInitsPerFrame(context, 0);
        std::vector<unsigned char> pixels = frame();
        EXPECT_EQ(middle(pixels)[2], 255); // drawn from client arrays
        const kyVertexBufferBindInfo& record =
            const_cast<kyVertexBufferInfo*>(b->getBufferInfo())->m_records.get(context->getContextID());
        EXPECT_EQ(record.m_vertexBuffer, 0u);

        kyGeometry::setMaxVBOInitsPerFrame(context, 10);
        pixels = frame();
        EXPECT_EQ(middle(pixels)[2], 255);
        const unsigned int name = record.m_vertexBuffer;
        ASSERT_NE(name, 0u);
        EXPECT_TRUE(isBuffer(name));
        // A changed object hands the name back; the next frame deletes it.
        b->setObjectSize(0, 0.5f);
        EXPECT_EQ(record.m_vertexBuffer, 0u);
        pixels = frame();
        EXPECT_FALSE(isBuffer(name) && record.m_vertexBuffer != name);
        EXPECT_EQ(middle(pixels)[2], 255);
    }
}

// A faceboard through its geometry program stands on its position, size x
// scale wide and aspect x size x scale high: at 8 units a unit spans 4 pixels.
TEST_F(kyCrossboardMesa, AFaceboardSpansItsSizeAndAspectTimesTheScale)
{
    struct SpanRow
    {
        const char* name;
        float far, farFade; // thinning to c = 0.6 (scale 1.25) or none
        int width, height;  // pixels
    };
    const SpanRow rows[] = {{"Whole", 3.4028235e38f, 0, 8, 12}, {"ThinnedAndEnlarged", 7.9f, 2, 10, 15}};
    for (const SpanRow& row : rows) {
        kyRefPointer<kyFaceboard> face = new kyFaceboard;
        face->setNumberOfObjects(1);
        face->setObjectPosition(0, kyVec3(0, 0, -8));
        face->setObjectSize(0, 2.0f);
        face->setObjectAspect(0, 1.5f);
        face->setFar(row.far);
        face->setFarFade(row.farFade);
        face->setState(atlasState(WHITE).get());
        face->updateNode();
        m_scene->removeAllNodes();
        m_scene->addNode(face.get());
        const std::vector<unsigned char> pixels = frame();
        auto lit = [&](int x, int y) {
            const unsigned char* p = &pixels[(y * kBoardSize + x) * 4];
            return p[0] + p[1] + p[2] > 0;
        };
        int width = 0;
        for (int x = 0; x < kBoardSize; ++x)
            width += lit(x, 34);
        int height = 0;
        for (int y = 0; y < kBoardSize; ++y)
            height += lit(32, y);
        EXPECT_NEAR(width, row.width, 1) << row.name;
        EXPECT_NEAR(height, row.height, 1) << row.name;
        // Nothing below the position: the board stands on it.
        EXPECT_FALSE(lit(32, 29)) << row.name;
    }
}

// --- Cross volumes ---------------------------------------------------------------------------

/// The lit pixels of a frame: their box and, per row, the leftmost column.
struct VolumeLit
{
    int left = kBoardSize, right = -1, bottom = kBoardSize, top = -1;
    int red = 0;
    std::vector<int> rowLeft = std::vector<int>(kBoardSize, -1);
};

VolumeLit volumeLitOf(const std::vector<unsigned char>& pixels)
{
    VolumeLit lit;
    for (int y = 0; y < kBoardSize; ++y) {
        for (int x = 0; x < kBoardSize; ++x) {
            const unsigned char* p = &pixels[(y * kBoardSize + x) * 4];
            if (p[0] + p[1] + p[2] == 0)
                continue;
            lit.red += p[0] > 128 && p[2] < 64;
            lit.left = std::min(lit.left, x);
            lit.right = std::max(lit.right, x);
            lit.bottom = std::min(lit.bottom, y);
            lit.top = std::max(lit.top, y);
            if (lit.rowLeft[y] < 0)
                lit.rowLeft[y] = x;
        }
    }
    return lit;
}

/// One cross volume object of the given size at (0, 0, -z), seen along its
/// Z axis (its front slices face the camera), at level 15: only pass 7,
/// pushed by (1 - 7/8) x size toward the camera.
kyRefPointer<kyCrossVolume> volumeAt(float z, float size, kyState* state)
{
    kyRefPointer<kyCrossVolume> made = new kyCrossVolume(kyString("volume"));
    made->setNumberOfObjects(1);
    made->setObjectPosition(0, kyVec3(0, 0, -z));
    made->setObjectSize(0, size);
    made->setLevel(15);
    made->setUseWind(0);
    made->setState(state);
    made->updateNode();
    return made;
}

TEST_F(kyCrossboardMesa, ACrossVolumeAtLevelFifteenDrawsPassSevensSlicesPushedAlongTheirNormals)
{
    // Every slot shows the red cell but pass 7's front slice (slot 21),
    // which shows the blue one: any other pass drawn would show red.
    kyRefPointer<kyCrossVolume> volume = volumeAt(6.0f, 4.0f, atlasState(COLOURS).get());
    kyCrossVolumeTextureData red;
    red.texture_offset_lowleft_s = 0.1f;
    red.texture_offset_lowleft_t = 0.1f;
    red.texture_offset_topright_s = 0.4f;
    red.texture_offset_topright_t = 0.4f;
    red.base_scale_lowleft_s = red.base_scale_lowleft_t = red.base_scale_topright_s = red.base_scale_topright_t = 1;
    for (unsigned int slot = 0; slot < kyCrossVolume::kTextureSlots; ++slot)
        volume->setTextureParams(slot, red);
    kyCrossVolumeTextureData blue = red;
    blue.texture_offset_lowleft_t = 0.6f;
    blue.texture_offset_topright_t = 0.9f;
    volume->setTextureParams(21, blue);
    m_scene->addNode(volume.get());
    const std::vector<unsigned char> pixels = frame();
    const VolumeLit lit = volumeLitOf(pixels);
    EXPECT_EQ(lit.red, 0);
    const unsigned char* centre = middle(pixels);
    EXPECT_GT(centre[2], 200);
    EXPECT_LT(centre[0], 50);
    // 8 units across at 6 - 0.5 units: 46.5 pixels (42.7 unpushed).
    const float span = 8.0f * 32.0f / 5.5f;
    EXPECT_NEAR(lit.right - lit.left + 1, span, 1.5);
    EXPECT_NEAR(lit.top - lit.bottom + 1, span, 1.5);

    // A table set up hidden (every base scale 0) draws nothing.
    kyRefPointer<kyCrossVolume> hidden = volumeAt(6.0f, 4.0f, atlasState(WHITE).get());
    hidden->setupDefaultTextureData(1);
    m_scene->removeAllNodes();
    m_scene->addNode(hidden.get());
    EXPECT_EQ(volumeLitOf(frame()).top, -1);
}

TEST_F(kyCrossboardMesa, WindAtAForcedTimeMovesTheUpperCornersOfTheSlices)
{
    // At time T the upper corners move across the screen by
    // strength x cos(s (T + x)) cos(s (1.2 T + y)) cos(s (1.3 T + z)) in
    // clip space, so by that / depth x 32 pixels; the lower corners stay.
    const float T = 10.0f;
    const float strength = 10.0f;
    const float sway = strength * std::cos(T) * std::cos(1.2f * T) * std::cos(1.3f * T - 8.0f);
    const float depth = 8.0f - 0.25f;
    const float shift = sway / depth * 32.0f;
    ASSERT_GT(std::fabs(shift), 6.0f);
    m_main->setForcedRenderTime(T);
    for (const bool wind : {false, true}) {
        kyRefPointer<kyCrossVolume> volume = volumeAt(8.0f, 2.0f, atlasState(WHITE).get());
        volume->setUseWind(wind ? 1 : 0);
        volume->setWindSpeed(1.0f);
        volume->setWindStrength(strength);
        m_scene->removeAllNodes();
        m_scene->addNode(volume.get());
        const VolumeLit lit = volumeLitOf(frame());
        ASSERT_GE(lit.top, 0) << wind;
        // From the lowest lit row to the highest the left edge moves by the
        // share of the shift between their heights.
        const float rows = static_cast<float>(lit.top - lit.bottom + 1);
        const float expected = wind ? shift * (rows - 1.0f) / rows : 0.0f;
        EXPECT_NEAR(lit.rowLeft[lit.top] - lit.rowLeft[lit.bottom], expected, 1.5) << wind;
        // The slice keeps its height: 4 units at 7.75 units.
        EXPECT_NEAR(rows, 4.0f * 32.0f / depth, 1.5) << wind;
    }
    m_main->setForcedRenderTime(0.0);
}

} // namespace
