/*
 * Draws one smoke particle through a real OpenGL driver and judges the result by the pixels read
 * back. The fixture opens a headless surface, saves the engine's capability flags and sets up a
 * fixed view; build then lowers those flags to force one of four ways of drawing, and draw renders
 * and returns the picture. One test requires the four pictures to agree, the other checks how
 * fuzzy depth changes the edge where a wall cuts the smoke. The flags are global to the engine, so
 * they have to be put back after each build and at the end of a test.
 */
#include "kyContext.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsEngine.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyRenderAction.h"
#include "kyState.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Width and height of the square picture. The view is 2 units wide, so one pixel covers 2 / 48,
// about 0.042 units.
constexpr int kSmokeSize = 48;

/// Smoke drawn on the driver: an orthographic view of depth 1 to 10 along
/// -z, one particle at depth 5 filling most of the view.
class kySmokeMesa : public ::testing::Test
{
protected:
    // Looks up a driver function by name and returns it as F. Nothing checks that F fits the name,
    // so the signature at each call must match the OpenGL one exactly.
    template <class F>
    static F gl(const char* name)
    {
        return kyTestSupport::HeadlessGL::function<F>(name);
    }

    void SetUp() override
    {
        kyTestSupport::HeadlessGL& headless = kyTestSupport::HeadlessGL::instance();
        if (!headless.displayOpened()) {
            // Without a display the test is skipped, unless the environment demands OpenGL, in
            // which case it fails. Both macros return from SetUp, leaving m_ready false.
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << headless.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << headless.failure();
        }
        m_context = new kyContext();
        ASSERT_TRUE(m_surface.open(m_context.get(), kSmokeSize)) << m_surface.failure();
        // Set only once the surface is open. TearDown runs even after a skip or failure here, and
        // without this mark it would write the unset zero values into the engine flags and call a
        // driver that is not there.
        m_ready = true;
        m_shaderVersion = kyGraphicsEngine::s_shader_version;
        m_geometry = kyGraphicsEngine::s_geometry_shader;
        m_vertexArray = kyGraphicsEngine::s_vertex_array;
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        // The raw calls from here on give the driver a known state, whatever was drawn on it
        // before.
        const auto disable = gl<void (*)(unsigned int)>("glDisable");
        for (unsigned int cap : {0x0B71u, 0x0B50u, 0x0DE1u, 0x0BE2u, 0x0B44u, 0x0BC0u, 0x0B90u})
            disable(cap);
        gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
        gl<void (*)()>("glLoadIdentity")();
        gl<void (*)(double, double, double, double, double, double)>("glOrtho")(-1, 1, -1, 1, 1, 10);
        gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);
        gl<void (*)()>("glLoadIdentity")();
        gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kSmokeSize, kSmokeSize);
        gl<void (*)(unsigned char)>("glDepthMask")(1);
        // The driver was just changed behind the context's back, so the context is told the same
        // value.
        m_context->setDepthMaskEnabled(1);
    }
    void TearDown() override
    {
        // The order matters: programs and render state are released while the context still
        // exists, then the context reference is dropped, and the remaining driver calls come
        // before the surface closes because they need it open.
        if (m_ready) {
            restoreFlags();
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            kyRenderAction render;
            render.reset(m_context.get(), true);
            m_context = nullptr;
            kyGFXProgramManager::unregisterManagers();
            gl<void (*)(unsigned int)>("glUseProgram")(0);
            for (unsigned int cap : {0x0B71u, 0x0BE2u, 0x0BC0u, 0x0DE1u})
                gl<void (*)(unsigned int)>("glDisable")(cap);
            for (unsigned int array : {0x8074u, 0x8076u, 0x8078u})
                gl<void (*)(unsigned int)>("glDisableClientState")(array);
            gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
            gl<void (*)()>("glLoadIdentity")();
            gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);
        }
        m_surface.close();
    }

    void restoreFlags()
    {
        kyGraphicsEngine::s_shader_version = m_shaderVersion;
        kyGraphicsEngine::s_geometry_shader = m_geometry;
        kyGraphicsEngine::s_vertex_array = m_vertexArray;
    }

    /// A smoke system built (and drawn) under the flags of one way of drawing,
    /// with one particle of colour (1, 0, 0) at (0, 0, -5).
    struct Smoke
    {
        kyRefPointer<kyParticleSpace> space{new kyParticleSpace("space")};
        kyRefPointer<kyParticleSystemSmoke> system;
    };
    // The flags fall away cumulatively: way 0 loses vertex arrays, shaders and geometry shaders,
    // way 1 shaders and geometry shaders, way 2 geometry shaders only, and way 3 keeps what the
    // driver offered. The lowered flags stay in force on return, so the caller has to restore
    // them.
    Smoke build(int way, float scale = 0.9f)
    {
        restoreFlags();
        if (way == 0)
            kyGraphicsEngine::s_vertex_array = 0;
        if (way <= 1)
            kyGraphicsEngine::s_shader_version = 0;
        if (way <= 2)
            kyGraphicsEngine::s_geometry_shader = 0;
        Smoke smoke;
        smoke.system = new kyParticleSystemSmoke();
        smoke.space->addParticleSystem(smoke.system.get());
        kyParticleData* p = new kyParticleData();
        p->setPosition(kyVec3(0, 0, -5));
        p->setEnergy(2.0f);
        p->setScale(scale);
        p->setParticleColor(kyVec3(1, 0, 0));
        p->setInitialised(1);
        smoke.system->addParticle(p);
        return smoke;
    }

    // The callback before runs after the clear and ahead of the smoke, so it can put scenery into
    // the colour and depth buffers for the smoke to be tested against.
    std::vector<unsigned char> draw(const std::function<void()>& before, Smoke& smoke)
    {
        gl<void (*)(float, float, float, float)>("glClearColor")(0, 0, 0, 0);
        gl<void (*)(double)>("glClearDepth")(1.0);
        gl<void (*)(unsigned int)>("glClear")(0x4100);
        before();
        smoke.system->renderParticles(m_context.get());
        // The context forgets the system's state, which goes with the system.
        kyState::setCurrentState(m_context.get(), nullptr);
        // Four bytes a pixel make rows of 192 bytes, a multiple of four, so glReadPixels adds no
        // padding under its default alignment.
        std::vector<unsigned char> pixels(kSmokeSize * kSmokeSize * 4);
        gl<void (*)()>("glFinish")();
        gl<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>("glReadPixels")(
            0, 0, kSmokeSize, kSmokeSize, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    // Red is the first of a pixel's four bytes. For x = 24, y = 24 the index is (24 * 48 + 24) * 4
    // = 4704. Row 0 is the bottom of the picture.
    int red(const std::vector<unsigned char>& pixels, int x, int y) const
    {
        return pixels[(static_cast<size_t>(y) * kSmokeSize + x) * 4];
    }

    bool m_ready = false;
    // The engine flags as SetUp found them, which restoreFlags writes back.
    float m_shaderVersion = 0;
    unsigned char m_geometry = 0;
    unsigned char m_vertexArray = 0;
    kyRefPointer<kyContext> m_context;
    kyTestSupport::MesaFrameSurface m_surface;
};

TEST_F(kySmokeMesa, FourWaysOfDrawingDrawTheSameQuad)
{
    // Ways 2 and 3 need shaders and geometry shaders. On a driver without them they would fall
    // together with the lower ways and the comparison would lose its point.
    ASSERT_GT(m_shaderVersion, 0.0f);
    ASSERT_TRUE(m_geometry);
    std::vector<std::vector<unsigned char>> pictures;
    for (int way = 0; way < 4; ++way) {
        Smoke smoke = build(way);
        EXPECT_EQ(smoke.system->getVertexProgram() != nullptr, way >= 2) << way;
        EXPECT_EQ(smoke.system->getGeometryProgram() != nullptr, way == 3) << way;
        kySmokeMesa::restoreFlags();
        // Vertex arrays must be off during drawing too; otherwise way 0 would be drawn under the
        // same flags as way 1.
        if (way == 0)
            kyGraphicsEngine::s_vertex_array = 0;
        // A scale of 0 takes fuzzy depth out of the picture, which only some of the ways could
        // show.
        kyParticleSystemSmoke::setGlobalFuzzyDepthScale(m_context.get(), 0.0f);
        pictures.push_back(draw([] {}, smoke));
        for (kyGFXProgram* program : {smoke.system->getVertexProgram(), smoke.system->getGeometryProgram(),
                                      smoke.system->getFragmentProgram()}) {
            if (program) {
                EXPECT_NE(program->getErrorLevel(), KY_GFX_PROGRAM_ERROR_ERROR)
                    << way << ": " << program->getError().getString();
            }
        }
        // Depth writes are back on.
        unsigned char mask = 0;
        // glClear obeys the depth mask, so a mask left off would also keep the next picture's
        // depth clear from working.
        gl<void (*)(unsigned int, unsigned char*)>("glGetBooleanv")(0x0B72, &mask);
        EXPECT_EQ(mask, 1) << way;
    }
    // Guards against four equally empty pictures: more than 768 of the 2304 pixels must be lit.
    int lit = 0;
    for (int i = 0; i < kSmokeSize * kSmokeSize; ++i)
        lit += pictures[0][i * 4] > 8 ? 1 : 0;
    EXPECT_GT(lit, kSmokeSize * kSmokeSize / 3);
    for (int way = 1; way < 4; ++way) {
        // Rounding may differ between the ways, so a pixel counts only when its red is off by more
        // than 6, and up to 96 such pixels are accepted.
        int differ = 0;
        for (int i = 0; i < kSmokeSize * kSmokeSize; ++i)
            differ += std::abs(pictures[way][i * 4] - pictures[0][i * 4]) > 6 ? 1 : 0;
        EXPECT_LE(differ, kSmokeSize * 2) << way;
    }
}

TEST_F(kySmokeMesa, FuzzyDepthRaggesTheCutAlongAWall)
{
    // Only the ways with a vertex program are tried. The larger scale of 1.2 spreads the smoke
    // well beyond the columns searched below.
    for (const int way : {2, 3}) {
        Smoke smoke = build(way, 1.2f);
        restoreFlags();
        // A wall through the smoke: depth 3 at the left edge, 7 at the
        // right, so it crosses the smoke (depth 5) at x = 0.
        const auto wall = [this] {
            gl<void (*)(unsigned int)>("glEnable")(0x0B71);
            gl<void (*)(unsigned int)>("glDepthFunc")(0x0201);
            gl<void (*)(unsigned int)>("glBegin")(0x0007);
            gl<void (*)(float, float, float)>("glColor3f")(0, 0.2f, 0);
            gl<void (*)(float, float, float)>("glVertex3f")(-1, -1, -3);
            gl<void (*)(float, float, float)>("glVertex3f")(1, -1, -7);
            gl<void (*)(float, float, float)>("glVertex3f")(1, 1, -7);
            gl<void (*)(float, float, float)>("glVertex3f")(-1, 1, -3);
            gl<void (*)()>("glEnd")();
            // Tells the context that the depth test is on, as the raw call above bypassed it.
            m_context->setDepthTestEnabled(1);
        };
        // Where smoke shows in a row: from the cut (x = 0, the middle column)
        // to the right, where the wall lies behind it.
        const auto cuts = [this](const std::vector<unsigned char>& pixels) {
            std::vector<int> first;
            // Looks at the 16 middle rows, from column 14 up to 33, for the first pixel with any
            // red. A row without smoke yields 34, which the check for the straight cut rejects.
            for (int y = kSmokeSize / 2 - 8; y < kSmokeSize / 2 + 8; ++y) {
                int x = kSmokeSize / 2 - 10;
                while (x < kSmokeSize / 2 + 10 && red(pixels, x, y) == 0)
                    ++x;
                first.push_back(x);
            }
            return first;
        };
        kyParticleSystemSmoke::setGlobalFuzzyDepthScale(m_context.get(), 0.0f);
        const std::vector<int> straight = cuts(draw(wall, smoke));
        for (const int x : straight)
            EXPECT_NEAR(x, kSmokeSize / 2, 1) << way;
        kyParticleSystemSmoke::setGlobalFuzzyDepthScale(m_context.get(), 1.0f);
        // Along this wall a depth difference of 0.5 equals 0.25 in x, or 6 columns, which is
        // within the 10 searched on either side.
        smoke.system->setFuzzyDepth(0.5f);
        const std::vector<int> ragged = cuts(draw(wall, smoke));
        int moved = 0;
        // Both lists hold one entry per row in the same order, so equal indexes compare the same
        // row. At least 3 of the 16 cuts must have moved.
        for (std::size_t i = 0; i < ragged.size(); ++i)
            moved += ragged[i] != straight[i] ? 1 : 0;
        EXPECT_GE(moved, 3) << way;
        // Turned off in driver and context alike, so the next way starts from the state SetUp
        // left.
        gl<void (*)(unsigned int)>("glDisable")(0x0B71);
        m_context->setDepthTestEnabled(0);
    }
}

} // namespace
