/*
 * Runs assembly vertex and fragment programs through the VFP_1 manager and checks what reaches the
 * driver and what a failed activation reports. The fixture tests use a real Mesa context: a
 * program is made from a script, given parameters and activated, then the driver's state or the
 * program's error is read back. The last test needs no Mesa and looks at recorded graphics calls
 * instead. Managers, global parameters and engine flags are static state, so each test has to put
 * them back for the next one.
 */
#include "kyContext.h"
#include "kyError.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_VFP_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "platform/kyPlatformGraphics.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Fits both the local and the env query: target, parameter index, and room for the four floats
// that they write.
typedef void (*AssemblyTestGetParameter)(unsigned int, unsigned int, float*);

constexpr unsigned int kAssemblyVertexTarget = 0x8620;
constexpr unsigned int kAssemblyFragmentTarget = 0x8804;
constexpr unsigned int kAssemblyErrorString = 0x8874;

// Declares local slot 3 and env slot 2 of the vertex target, the two slots that the read-back test
// fills.
const char* const kAssemblyVertex = "!!ARBvp1.0\n"
                                    "PARAM p = program.local[3];\n"
                                    "PARAM e = program.env[2];\n"
                                    "MOV result.position, vertex.position;\n"
                                    "ADD result.color, p, e;\n"
                                    "END\n";
const char* const kAssemblyFragment = "!!ARBfp1.0\n"
                                      "MOV result.color, program.local[1];\n"
                                      "END\n";

/// Mesa current with the assembly manager registered.
class kyGFXProgramAssemblyOnMesa : public ::testing::Test
{
protected:
    // A skip or fatal failure inside selectMesaEngine() only leaves that function, so it has to be
    // tested for here. Returning early keeps m_context null, which is how TearDown() knows that
    // there is nothing to clean.
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(kyGraphicsEngine::has_vertex_program() && kyGraphicsEngine::has_fragment_program());
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_VFP_1());
        m_context = new kyContext();
    }
    // The clean-up comes first, while the manager is still registered and Mesa still selected,
    // because deleting programs takes GL calls. Global parameters are static and would reach the
    // next test: a 3-vector left by a failure case would make its activation fail too.
    void TearDown() override
    {
        if (m_context.get()) {
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        kyGFXProgram::clearGlobalParameters();
        kyTestSupport::deselectMesaEngine();
    }
    static std::vector<float> readBack(const char* function, unsigned int target, unsigned int index)
    {
        // The value -99 is expected nowhere, so a query that writes nothing cannot pass for a
        // match.
        std::vector<float> values(4, -99.0f);
        kyTestSupport::HeadlessGL::function<AssemblyTestGetParameter>(function)(target, index, values.data());
        return values;
    }
    static kyRefPointer<kyGFXProgram> make(const char* name, const char* script)
    {
        kyRefPointer<kyGFXProgram> program = new kyGFXProgram(name);
        program->setProgramScript(script);
        return program;
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
};

TEST_F(kyGFXProgramAssemblyOnMesa, ProgramsLoadAndTheirParametersReadBack)
{
    kyRefPointer<kyGFXProgram> vertex = make("vertex", kAssemblyVertex);
    kyRefPointer<kyGFXProgram> fragment = make("fragment", kAssemblyFragment);
    // The parameters are set before either program has been loaded, so it is the activation that
    // has to send them.
    vertex->setLocalParameter(3u, kyVec4(1, 2, 3, 4));
    fragment->setLocalParameter(1u, kyVec4(0.5f, 0.25f, 0, 1));
    kyGFXProgram::setGlobalParameter(2u, kyVec4(9, 8, 7, 6), KY_GFX_VERTEX_PROGRAM);
    // The common list is not for assembly programs: a 3-vector there would
    // fail if it were sent.
    kyGFXProgram::setGlobalParameter(4u, kyVec3(1, 1, 1), KY_GFX_COMMON_PROGRAM);
    // Vertex and fragment programs have separate binding targets, so both stay bound and all the
    // reads below can follow the two activations.
    ASSERT_TRUE(vertex->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM)) << vertex->getError().getString();
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << fragment->getError().getString();
    EXPECT_EQ(readBack("glGetProgramLocalParameterfvARB", kAssemblyVertexTarget, 3),
              (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(readBack("glGetProgramEnvParameterfvARB", kAssemblyVertexTarget, 2), (std::vector<float>{9, 8, 7, 6}));
    EXPECT_EQ(readBack("glGetProgramLocalParameterfvARB", kAssemblyFragmentTarget, 1),
              (std::vector<float>{0.5f, 0.25f, 0, 1}));
    EXPECT_TRUE(vertex->getError().isEmpty());

    // A changed local value has to reach a program that is already loaded: slot 3 goes from (1, 2,
    // 3, 4) to (5, 6, 7, 8) with the script unchanged.
    vertex->setLocalParameter(3u, kyVec4(5, 6, 7, 8));
    ASSERT_TRUE(vertex->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(readBack("glGetProgramLocalParameterfvARB", kAssemblyVertexTarget, 3),
              (std::vector<float>{5, 6, 7, 8}));
    EXPECT_TRUE(vertex->deactivate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_TRUE(fragment->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
}

TEST_F(kyGFXProgramAssemblyOnMesa, SyntaxErrorReportsTheDriversTextAtItsPosition)
{
    // The MOV line lacks its closing semicolon.
    kyRefPointer<kyGFXProgram> broken = make("broken", "!!ARBvp1.0\nMOV result.position, vertex.position\nEND\n");
    EXPECT_FALSE(broken->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_TRUE(broken->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
    const std::string driver = kyTestSupport::HeadlessGL::glString(kAssemblyErrorString);
    // Without this check, two empty strings would satisfy the comparison below.
    EXPECT_FALSE(driver.empty());
    EXPECT_EQ(std::string(broken->getError().getString()), driver);
    // For a syntax error this value is a character position, not a line. The header and its
    // newline take positions 0 to 10, so anything above 10 lies past the first line.
    EXPECT_GT(broken->getErrorLine(), 10);
    // From now on it is not handed to the manager again.
    EXPECT_FALSE(broken->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(std::string(broken->getError().getString()), driver);
    // A good program clears the driver's error text, which the context
    // (kept for the whole run) would otherwise hold at exit.
    kyRefPointer<kyGFXProgram> good = make("good", kAssemblyVertex);
    EXPECT_TRUE(good->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
}

// One way to break the parameter rules. The base class holds the row's name, hence the inner
// braces in the table.
struct AssemblyFailureRow : kyTestSupport::NamedRow
{
    // True for a parameter set on the class for vertex programs, false for one set on the program
    // itself.
    bool global;
    // True gives a text key with a valid 4-vector, false a valid index with a 3-vector, so that
    // just one thing is wrong in each row.
    bool named;
    // Compared as a whole, so a change of the manager's wording has to be made here as well.
    const char* error;
};

const AssemblyFailureRow kAssemblyFailureCases[] = {
    {{"NamedLocal"}, false, true, "Named local attributes not allowed for VFP programs"},
    {{"Vec3Local"}, false, false, "Local attribute must be kyVec4 for VFP programs"},
    {{"NamedGlobal"}, true, true, "Named global attributes not allowed for VFP programs"},
    {{"Vec3Global"}, true, false, "Global attribute must be kyVec4 for VFP programs"},
};

class kyGFXProgramAssemblyFailure : public kyGFXProgramAssemblyOnMesa,
                                    public ::testing::WithParamInterface<AssemblyFailureRow>
{
};

// The script is valid and loads in the tests above, so a failure here comes from the parameter
// alone. Slot 1 is not read by the script, yet a 3-vector there still fails.
TEST_P(kyGFXProgramAssemblyFailure, ParameterFailsTheActivation)
{
    const AssemblyFailureRow& row = GetParam();
    kyRefPointer<kyGFXProgram> vertex = make("vertex", kAssemblyVertex);
    if (row.global && row.named)
        kyGFXProgram::setGlobalParameter("name", kyVec4(1, 1, 1, 1), KY_GFX_VERTEX_PROGRAM);
    else if (row.global)
        kyGFXProgram::setGlobalParameter(1u, kyVec3(1, 1, 1), KY_GFX_VERTEX_PROGRAM);
    else if (row.named)
        vertex->setLocalParameter("name", kyVec4(1, 1, 1, 1));
    else
        vertex->setLocalParameter(1u, kyVec3(1, 1, 1));
    EXPECT_FALSE(vertex->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(std::string(vertex->getError().getString()), row.error);
    // A parameter error has no place in the script, and -1 says so.
    EXPECT_EQ(vertex->getErrorLine(), -1);
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramAssemblyFailure, ::testing::ValuesIn(kAssemblyFailureCases),
                         kyTestSupport::RowName());

unsigned int assemblyTestNextName = 0;
// Gives each program its own nonzero name. The counter is raised before use, so the first name is
// 1; 0 is no program name in GL.
void assemblyTestGenPrograms(int count, unsigned int* names)
{
    for (int i = 0; i < count; ++i)
        names[i] = ++assemblyTestNextName;
}

TEST(kyGFXProgramAssembly, OneDeleteProgramsForTheQueueAndWrongTargets)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyGraphicsAbstractionLayer::imp_kyGenPrograms = &assemblyTestGenPrograms;
    // The two flags are forced to 1 below and restored at the end. The checks in between are
    // EXPECTs, which don't leave the test, so the restoring lines are reached after a failed check
    // too.
    const unsigned char flags[2] = {kyGraphicsEngine::s_vertex_program, kyGraphicsEngine::s_fragment_program};
    kyGraphicsEngine::s_vertex_program = 1;
    kyGraphicsEngine::s_fragment_program = 1;
    kyGFXProgramManager::registerManager(new kyGFXProgramManager_VFP_1());
    {
        // The inner scope releases the context and both programs before the managers are
        // unregistered.
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyGFXProgram> vertex = new kyGFXProgram("v");
        kyRefPointer<kyGFXProgram> fragment = new kyGFXProgram("f");
        vertex->setProgramScript("!!ARBvp1.0\nEND\n");
        fragment->setProgramScript("!!ARBfp1.0\nEND\n");
        EXPECT_TRUE(vertex->activate(context.get(), KY_GFX_VERTEX_PROGRAM));
        EXPECT_TRUE(fragment->activate(context.get(), KY_GFX_FRAGMENT_PROGRAM));
        EXPECT_FALSE(vertex->activate(context.get(), KY_GFX_GEOMETRY_PROGRAM));
        EXPECT_EQ(std::string(vertex->getError().getString()), "Wrong shader target for VFP_1 Shader");
        // New scripts make both loaded programs obsolete. Their deletion waits for the clean-up,
        // which passes the two names in a single call.
        vertex->setProgramScript("!!ARBvp1.0\nEND\n");
        fragment->setProgramScript("!!ARBfp1.0\nEND\n");
        recorder.clear();
        kyGFXProgramManager::cleanUpGFXData(context.get());
        EXPECT_EQ(recorder.calls(), std::vector<std::string>{"DeletePrograms(2,ptr)"});
        recorder.clear();
        // With the queue empty no call is made at all, not even one with a count of 0.
        kyGFXProgramManager::cleanUpGFXData(context.get());
        EXPECT_TRUE(recorder.calls().empty());
    }
    kyGFXProgramManager::unregisterManagers();
    kyGraphicsEngine::s_vertex_program = flags[0];
    kyGraphicsEngine::s_fragment_program = flags[1];
}

} // namespace
