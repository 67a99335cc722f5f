/*
 * Checks how the GLSL manager fills the built-in uniforms from a context and how contexts keep
 * track of the program object in use. The fixture puts a fragment program that reads all those
 * uniforms into a context's table; the tests change the context or its camera, activate the
 * program and read the values back from Mesa. Uniforms are sent again only when the frame counter
 * has moved, so a test has to set a new counter before it expects new values. Two views are
 * compared throughout: what the driver has bound and what the context has recorded.
 */
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"

#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyOrthoCamera.h"
#include "kyPerspCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// These types have to match the GL functions they are used with, as the functions are looked up by
// name at run time.
typedef void (*ContextTestGetUniformfv)(unsigned int, int, float*);
typedef void (*ContextTestGetUniformiv)(unsigned int, int, int*);
typedef int (*ContextTestGetUniformLocation)(unsigned int, const char*);
typedef void (*ContextTestUniform1f)(int, float);
typedef void (*ContextTestUseProgram)(unsigned int);
typedef void (*ContextTestGetIntegerv)(unsigned int, int*);

constexpr unsigned int kContextTestCurrentProgram = 0x8B8D;

/// A fragment program that reads every built-in uniform, so that none is
/// optimised away.
const char* const kContextTestBuiltIns =
    "uniform mat4 ky_MainTransform;\n"
    "uniform mat4 ky_MainInvertedTransform;\n"
    "uniform bool ky_DepthRender;\n"
    "uniform float ky_RenderTime, ky_RenderDay, ky_WinWidth, ky_WinHeight, ky_HalfAlphaStage;\n"
    "uniform float ky_CameraNear, ky_CameraFar;\n"
    "uniform float ky_PerspCamWidth, ky_PerspCamHeight, ky_PerspCamWidthFact, ky_PerspCamHeightFact;\n"
    "void main() {\n"
    "  gl_FragColor = ky_MainTransform[0] + ky_MainInvertedTransform[1]\n"
    "    + vec4(ky_DepthRender ? 1.0 : 0.0, ky_RenderTime + ky_RenderDay,\n"
    "           ky_WinWidth + ky_WinHeight + ky_HalfAlphaStage,\n"
    "           ky_CameraNear + ky_CameraFar + ky_PerspCamWidth + ky_PerspCamHeight\n"
    "           + ky_PerspCamWidthFact + ky_PerspCamHeightFact);\n"
    "}\n";

/// The Mesa engine selected and the GLSL manager registered; a fragment
/// program that reads the built-in uniforms is in the context's table.
class kyGFXProgramContextOnMesa : public ::testing::Test
{
protected:
    // After a skip or failure in selectMesaEngine() nothing else is set up, and the null m_context
    // tells TearDown() so.
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        if (IsSkipped() || HasFatalFailure())
            return;
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
        m_program = new kyGFXProgram("builtIns");
        m_program->setProgramScript(kContextTestBuiltIns);
        // The table is indexed by program type, and 2 is the fragment slot. The tests call
        // activate() themselves, so the slot is filled by hand.
        m_context->getCurrentPrograms()[2] = m_program.get();
    }
    // The program is unbound first, since GL puts off deleting a program object that is still in
    // use. The data is then cleaned up while the context and the manager still exist.
    void TearDown() override
    {
        if (m_context.get()) {
            gl<ContextTestUseProgram>("glUseProgram")(0);
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_program = nullptr;
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        kyTestSupport::deselectMesaEngine();
    }

    template <class F>
    static F gl(const char* name)
    {
        return kyTestSupport::HeadlessGL::function<F>(name);
    }
    // Finds the linked object through the manager's data and the record for this context's ID. The
    // result is 0 before the first successful link, or when the data belongs to another kind of
    // manager.
    unsigned int object()
    {
        auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(m_program->getManagerData());
        kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(m_context->getContextID()) : nullptr;
        return record ? record->m_programObject : 0;
    }
    // GL answers -1 for a uniform that is not active in the linked object, which is why the test
    // shader has to use every one it declares.
    int location(const char* name)
    {
        return gl<ContextTestGetUniformLocation>("glGetUniformLocation")(object(), name);
    }
    // The count has to cover the whole uniform, 16 for a mat4 and 1 for a float: GL writes as many
    // values as the type has, whatever the size of the buffer.
    std::vector<float> uniform(const char* name, unsigned int count = 1)
    {
        std::vector<float> values(count, -99.0f);
        gl<ContextTestGetUniformfv>("glGetUniformfv")(object(), location(name), values.data());
        return values;
    }
    int uniformInt(const char* name)
    {
        int value = -99;
        gl<ContextTestGetUniformiv>("glGetUniformiv")(object(), location(name), &value);
        return value;
    }
    // Asks the driver itself, in contrast to getCurrentProgramObject(), which gives the context's
    // own record.
    static unsigned int inUse()
    {
        int current = -1;
        gl<ContextTestGetIntegerv>("glGetIntegerv")(kContextTestCurrentProgram, &current);
        return static_cast<unsigned int>(current);
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
    kyRefPointer<kyGFXProgram> m_program;
};

TEST_F(kyGFXProgramContextOnMesa, BuiltInUniformsComeFromTheContextOncePerFrame)
{
    // Only m[3] is set and not its mirror m[12], so a transposed upload would show. The second
    // matrix is not the inverse of the first, which proves that it is taken from the context and
    // not computed.
    kyMatrix4 scene;
    scene.m[0] = 2.0f;
    scene.m[3] = 5.0f;
    kyMatrix4 inverse;
    inverse.m[5] = 0.5f;
    m_context->getSceneTransform() = scene;
    m_context->getInverseSceneTransform() = inverse;
    m_context->setDepthRender(1);
    // One day has 86400 seconds, so 90000.25 splits into day 1 and a time of 3600.25, as expected
    // below.
    m_context->setFrameTime(90000.25);
    m_context->setViewport(0, 0, 640, 480);
    m_context->setHalfAlphaPass(2);
    m_context->setFrameCounter(7);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << m_program->getError().getString();
    EXPECT_EQ(uniform("ky_MainTransform", 16), std::vector<float>(scene.m, scene.m + 16));
    EXPECT_EQ(uniform("ky_MainInvertedTransform", 16), std::vector<float>(inverse.m, inverse.m + 16));
    EXPECT_EQ(uniformInt("ky_DepthRender"), 1);
    EXPECT_EQ(uniform("ky_RenderTime"), std::vector<float>{3600.25f});
    EXPECT_EQ(uniform("ky_RenderDay"), std::vector<float>{1.0f});
    EXPECT_EQ(uniform("ky_WinWidth"), std::vector<float>{640.0f});
    EXPECT_EQ(uniform("ky_WinHeight"), std::vector<float>{480.0f});
    EXPECT_EQ(uniform("ky_HalfAlphaStage"), std::vector<float>{2.0f});
    // Without a camera: near and the perspective width 0, the rest untouched.
    EXPECT_EQ(uniform("ky_CameraNear"), std::vector<float>{0.0f});
    EXPECT_EQ(uniform("ky_PerspCamWidth"), std::vector<float>{0.0f});

    // The order matters: the first four entries have to keep their marker to the end of the test,
    // while the last two are sent again in the next frame.
    const char* const untouched[] = {"ky_CameraFar", "ky_PerspCamHeight", "ky_PerspCamWidthFact",
                                     "ky_PerspCamHeightFact", "ky_CameraNear", "ky_WinWidth"};
    // Writes a marker straight into the program in use, left bound by the activation above. Any
    // later upload by the manager would replace the -7.
    for (const char* name : untouched)
        gl<ContextTestUniform1f>("glUniform1f")(location(name), -7.0f);
    // The context changes here while its frame counter stays at 7.
    m_context->setInfiniteFarPlane(1);
    m_context->setViewport(0, 0, 320, 200);
    m_context->setDepthRender(0);

    // The same frame sends nothing again.
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uniform("ky_WinWidth"), std::vector<float>{-7.0f});
    EXPECT_EQ(uniformInt("ky_DepthRender"), 1);

    // The next frame sends the new values; the far plane needs a camera,
    // infinite or not.
    m_context->setFrameCounter(8);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uniform("ky_WinWidth"), std::vector<float>{320.0f});
    EXPECT_EQ(uniformInt("ky_DepthRender"), 0);
    EXPECT_EQ(uniform("ky_CameraNear"), std::vector<float>{0.0f});
    // Stops before ky_CameraNear and ky_WinWidth, which have received new values by now.
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(uniform(untouched[i]), std::vector<float>{-7.0f}) << untouched[i];
}

TEST_F(kyGFXProgramContextOnMesa, CameraUniformsReadTheContextsCamera)
{
    // Uniforms sent for a perspective camera only. ky_PerspCamWidth is not among them, because
    // other cameras set it to 0.
    const char* const perspOnly[] = {"ky_PerspCamHeight", "ky_PerspCamWidthFact", "ky_PerspCamHeightFact"};

    // A perspective camera's frame: width 400 of a screen of 800 at near 2
    // gives 0.3 x 0.15 at the near plane.
    kyRefPointer<kyPerspCamera> persp = new kyPerspCamera();
    persp->setNearClipPlane(2.0f);
    persp->setFarClipPlane(500.0f);
    // Rendering without a scene is enough to make this the context's camera, as the next check
    // confirms.
    persp->render(m_context.get(), 400, 200, 800, nullptr);
    ASSERT_EQ(m_context->getCamera(), persp.get());
    m_context->setFrameCounter(1);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << m_program->getError().getString();
    EXPECT_EQ(uniform("ky_CameraNear"), std::vector<float>{2.0f});
    EXPECT_EQ(uniform("ky_CameraFar"), std::vector<float>{500.0f});
    EXPECT_FLOAT_EQ(uniform("ky_PerspCamWidth")[0], 0.3f);
    EXPECT_FLOAT_EQ(uniform("ky_PerspCamHeight")[0], 0.15f);
    // The factor is the length of the vector made of the near distance and the width: near 2 and
    // width 0.3 give sqrt(4 + 0.09). The height 0.15 gives sqrt(4 + 0.0225) in the same way.
    EXPECT_FLOAT_EQ(uniform("ky_PerspCamWidthFact")[0], std::sqrt(4.0f + 0.09f));
    EXPECT_FLOAT_EQ(uniform("ky_PerspCamHeightFact")[0], std::sqrt(4.0f + 0.0225f));

    // Its infinite far plane reaches the shader as the largest float.
    persp->useInfiniteFarPlane(true);
    // The changed setting is brought to the context by another render(), and the new frame counter
    // then lets the uniforms be sent again.
    persp->render(m_context.get(), 400, 200, 800, nullptr);
    m_context->setFrameCounter(2);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uniform("ky_CameraFar"), std::vector<float>{std::numeric_limits<float>::max()});

    // An orthographic camera: its clip planes, a perspective width of 0
    // and the perspective-only values left as they were.
    for (const char* name : perspOnly)
        gl<ContextTestUniform1f>("glUniform1f")(location(name), -7.0f);
    kyRefPointer<kyOrthoCamera> ortho = new kyOrthoCamera();
    ortho->setNearClipPlane(1.5f);
    ortho->setFarClipPlane(40.0f);
    // This camera is set without a render() call, so the context's infinite-far flag is cleared by
    // hand as well; the far plane of 40 is to arrive as it is.
    m_context->setCamera(ortho.get());
    m_context->setInfiniteFarPlane(0);
    m_context->setFrameCounter(3);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uniform("ky_CameraNear"), std::vector<float>{1.5f});
    EXPECT_EQ(uniform("ky_CameraFar"), std::vector<float>{40.0f});
    EXPECT_EQ(uniform("ky_PerspCamWidth"), std::vector<float>{0.0f});
    for (const char* name : perspOnly)
        EXPECT_EQ(uniform(name), std::vector<float>{-7.0f}) << name;
    // The cameras are local to this test, while the context lives until TearDown().
    m_context->setCamera(nullptr);
}

TEST_F(kyGFXProgramContextOnMesa, TransferHandsOnTheProgramObjectInUse)
{
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << m_program->getError().getString();
    const unsigned int programObject = object();
    ASSERT_EQ(inUse(), programObject);

    // The second context draws through the same platform context: what it
    // deactivates is what the first left in use.
    kyRefPointer<kyContext> second = new kyContext();
    // An arbitrary value that differs from the -1 of an unset location, so that the copy can be
    // recognised.
    m_context->setModelViewInverseLocation(4);
    m_context->transferStateTo(second.get());
    EXPECT_EQ(second->getCurrentProgramObject(), programObject);
    EXPECT_EQ(second->getModelViewInverseLocation(), 4);
    // Each context has a table of its own, so the program is entered here too.
    second->getCurrentPrograms()[2] = m_program.get();
    EXPECT_TRUE(m_program->deactivate(second.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(inUse(), 0u);

    // And back: the first context learns that nothing is in use now.
    second->transferStateTo(m_context.get());
    EXPECT_EQ(m_context->getCurrentProgramObject(), 0u);
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(inUse(), programObject);
    // Source and target are the same context here, and its record has to survive that.
    m_context->transferStateTo(m_context.get());
    EXPECT_EQ(m_context->getCurrentProgramObject(), programObject);
}

TEST_F(kyGFXProgramContextOnMesa, CleanedContextBindsAndUnbindsAgain)
{
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << m_program->getError().getString();
    // Kept for the check that the later activation binds this same object again.
    const unsigned int programObject = object();

    // Someone else unbound the program; after the clean-up the next
    // activation binds it again.
    gl<ContextTestUseProgram>("glUseProgram")(0);
    // Gives the clean-up something to reset; -1 means that no location is known.
    m_context->setModelViewInverseLocation(4);
    m_context->cleanContext();
    EXPECT_EQ(m_context->getModelViewInverseLocation(), -1);
    // Before the clean-up the context still recorded the object as current although the driver had
    // none bound. Going by that stale record, an activation could leave out the bind.
    ASSERT_TRUE(m_program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(inUse(), programObject);

    // Cleaned with the program in use, the next deactivation unbinds it.
    m_context->cleanContext();
    // The clean-up must not make the manager believe that nothing is bound, or the program would
    // stay in use in the driver.
    EXPECT_TRUE(m_program->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(inUse(), 0u);
    EXPECT_EQ(m_context->getCurrentProgramObject(), 0u);
}

} // namespace
