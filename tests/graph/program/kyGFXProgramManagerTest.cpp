/*
 * Runs GLSL programs through the GLSL manager on a headless Mesa context and compares the
 * resulting GL objects, uniforms and error texts with what the programs were given. The fixture
 * selects the engine, registers the manager and makes a context; each test then activates programs
 * through it. The helpers at the top look up the shader and program object a program holds for one
 * context, and the GL queries in the fixture read the values back from the driver. Teardown runs
 * in the reverse order, since the GL objects have to go while engine and manager are still in
 * place.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyError.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "platform/kyPlatformGraphics.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These match the GL query functions that HeadlessGL::function looks up by name at run time. A
// signature that differs from GL's would still compile and then fail in the call.
typedef int (*ProgramTestGetAttribLocation)(unsigned int, const char*);
typedef void (*ProgramTestGetUniformfv)(unsigned int, int, float*);
typedef void (*ProgramTestGetUniformiv)(unsigned int, int, int*);
typedef int (*ProgramTestGetUniformLocation)(unsigned int, const char*);
typedef unsigned char (*ProgramTestIsName)(unsigned int);

/// The program object a program's record holds in a context (0: none).
unsigned int programTestObject(kyGFXProgram* program, kyContext* context)
{
    // The cast gives null for a program with no manager data and for data of another manager, so
    // both read as 0, just like a program without a record for this context.
    auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(program->getManagerData());
    kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(context->getContextID()) : nullptr;
    return record ? record->m_programObject : 0;
}
unsigned int programTestShader(kyGFXProgram* program, kyContext* context)
{
    // The same lookup as programTestObject, but for the compiled shader. The two differ for a
    // linked vertex program, which has a shader while the program object sits in the fragment
    // program's record.
    auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(program->getManagerData());
    kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(context->getContextID()) : nullptr;
    return record ? record->m_shader : 0;
}

/// What a state does with its programs: fill the table, then activate in
/// type order each program whose active slot holds something else.
bool programTestActivateState(kyContext* context, kyGFXProgram* vertex, kyGFXProgram* geometry,
                              kyGFXProgram* fragment)
{
    // The position in this table is the program type itself: 0 is vertex, 1 geometry and 2
    // fragment, as the cast below relies on.
    kyGFXProgram* programs[3] = {vertex, geometry, fragment};
    // All three slots are filled before anything is activated, because the fragment program links
    // with the vertex program it finds there. Null entries are written as well, so no program of
    // an earlier call stays behind.
    for (unsigned int type = 0; type < 3; ++type)
        context->getCurrentPrograms()[type] = programs[type];
    bool all = true;
    for (unsigned int type = 0; type < 3; ++type) {
        // The active slot is read anew on each pass. Activating a vertex program clears the
        // fragment slot, so a fragment program that was active before still gets its turn here.
        if (!programs[type] || context->getActivePrograms()[type] == programs[type])
            continue;
        // The call stands left of the && so that it runs even when an earlier program has failed.
        all = programs[type]->activate(context, static_cast<kyGFXProgramType>(type)) && all;
        context->getActivePrograms()[type] = programs[type];
    }
    return all;
}

/// The headless Mesa context current, the loader's engine selected and the
/// GLSL manager registered; skipped only where no EGL display opens.
class kyGFXProgramOnMesa : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        // A skip or fatal failure inside the helper only leaves the helper, so it has to be
        // checked here before anything uses the engine.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(kyGraphicsEngine::has_vertex_shader() && kyGraphicsEngine::has_fragment_shader());
        // The manager must be registered before any test sets a script, because setting the script
        // is what picks the manager.
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
    }
    void TearDown() override
    {
        // The context is null when SetUp returned early; the remaining steps run in either case.
        if (m_context.get()) {
            // Deletes the GL objects held for this context, which needs the manager registered and
            // the Mesa engine selected. Both are taken away further down.
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        // Registered programs and global parameters are static and outlive a test. Without these
        // calls the global "shared" of the first test would still be set in the next ones.
        kyGFXProgram::clearPrograms();
        kyGFXProgram::clearGlobalParameters();
        kyTestSupport::deselectMesaEngine();
    }

    // Sets the script at once, so the returned program already has its manager and only lacks a
    // current context to compile in.
    static kyRefPointer<kyGFXProgram> make(const char* name, const char* script)
    {
        kyRefPointer<kyGFXProgram> program = new kyGFXProgram(name);
        program->setProgramScript(script);
        return program;
    }
    // Reads a uniform back from the driver. The count must cover the whole uniform, 9 for a mat3,
    // because GL writes all its components into the buffer whatever size that has.
    static std::vector<float> uniformf(unsigned int program, const char* name, unsigned int count)
    {
        // A uniform that is missing or was dropped by the linker has location -1 and leaves the
        // -99 in place, so it can't pass for a uniform that holds zeros.
        std::vector<float> values(count, -99.0f);
        const int location =
            kyTestSupport::HeadlessGL::function<ProgramTestGetUniformLocation>("glGetUniformLocation")(program, name);
        if (location >= 0)
            kyTestSupport::HeadlessGL::function<ProgramTestGetUniformfv>("glGetUniformfv")(program, location,
                                                                                          values.data());
        return values;
    }
    static int uniformi(unsigned int program, const char* name)
    {
        // As in uniformf, -99 survives when the program has no such uniform.
        int value = -99;
        const int location =
            kyTestSupport::HeadlessGL::function<ProgramTestGetUniformLocation>("glGetUniformLocation")(program, name);
        if (location >= 0)
            kyTestSupport::HeadlessGL::function<ProgramTestGetUniformiv>("glGetUniformiv")(program, location, &value);
        return value;
    }
    // Gives -1 when the linked program has no active attribute of this name.
    static int attribute(unsigned int program, const char* name)
    {
        return kyTestSupport::HeadlessGL::function<ProgramTestGetAttribLocation>("glGetAttribLocation")(program,
                                                                                                       name);
    }
    static bool isShader(unsigned int name)
    {
        return kyTestSupport::HeadlessGL::function<ProgramTestIsName>("glIsShader")(name) != 0;
    }
    static bool isProgram(unsigned int name)
    {
        return kyTestSupport::HeadlessGL::function<ProgramTestIsName>("glIsProgram")(name) != 0;
    }

    // Declared before the context so that it is destroyed after it.
    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
};

// Both the attribute and the uniform take part in the position. GL may drop inputs that have no
// effect, and their locations would then read as -1.
const char* const kProgramTestVertex = "attribute vec4 ky_Tangent;\n"
                                       "uniform vec4 offset;\n"
                                       "void main() { gl_Position = gl_Vertex + offset + ky_Tangent; }\n";
// Uses the same attribute without the offset uniform, so that a relink with another vertex shader
// can be followed by the attribute's location.
const char* const kProgramTestVertexOther = "attribute vec4 ky_Tangent;\n"
                                            "void main() { gl_Position = gl_Vertex * 2.0 + ky_Tangent; }\n";
// Each uniform contributes to the colour, so none is dropped at link time. The term turn[1] is the
// second column, elements 3 to 5, which includes the element 4 set by the test.
const char* const kProgramTestFragment = "uniform vec4 colour;\n"
                                         "uniform float scale;\n"
                                         "uniform int count;\n"
                                         "uniform mat3 turn;\n"
                                         "uniform vec2 shared;\n"
                                         "void main() {\n"
                                         "  gl_FragColor = colour * scale + float(count) * vec4(turn[1], 1.0)\n"
                                         "    + vec4(shared, 0.0, 0.0);\n"
                                         "}\n";

TEST_F(kyGFXProgramOnMesa, VertexAndFragmentLinkIntoTheFragmentRecord)
{
    kyRefPointer<kyGFXProgram> vertex = make("vertex", kProgramTestVertex);
    kyRefPointer<kyGFXProgram> fragment = make("fragment", kProgramTestFragment);
    // GL applies attribute bindings when a program is linked, so this has to come before the
    // activation.
    vertex->bindVertexAttribute("ky_Tangent", 5);
    vertex->setLocalParameter("offset", kyVec4(0.5f, 0, 0, 0));
    fragment->setLocalParameter("colour", kyVec4(1, 2, 3, 4));
    fragment->setLocalParameter("scale", 0.25f);
    // The last argument asks for integer storage, which the int uniform needs; 3.0 arrives as 3.
    fragment->setLocalParameter("count", 3.0f, true);
    kyMatrix3 turn;
    // Element 4 is the middle of the 3x3 matrix and stays at index 4 when rows and columns are
    // swapped. The check below thus shows that the matrix arrives, not in which order.
    turn.m[4] = 7.0f;
    fragment->setLocalParameter("turn", turn);
    kyGFXProgram::setGlobalParameter("shared", kyVec2(8, 9), KY_GFX_COMMON_PROGRAM);

    ASSERT_TRUE(programTestActivateState(m_context.get(), vertex.get(), nullptr, fragment.get()))
        << vertex->getError().getString() << fragment->getError().getString();
    const unsigned int object = programTestObject(fragment.get(), m_context.get());
    ASSERT_NE(object, 0u);
    // The linked object is kept in the fragment program's record only; the vertex program
    // contributes its shader.
    EXPECT_EQ(programTestObject(vertex.get(), m_context.get()), 0u);
    EXPECT_EQ(m_context->getCurrentProgramObject(), object);
    EXPECT_EQ(attribute(object, "ky_Tangent"), 5);
    // This value was set on the vertex program, yet it is read from the fragment's object: linking
    // both means the parameters of both go into that one object.
    EXPECT_EQ(uniformf(object, "offset", 4), (std::vector<float>{0.5f, 0, 0, 0}));
    EXPECT_EQ(uniformf(object, "colour", 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(uniformf(object, "scale", 1), (std::vector<float>{0.25f}));
    EXPECT_EQ(uniformi(object, "count"), 3);
    EXPECT_EQ(uniformf(object, "turn", 9)[4], 7.0f);
    EXPECT_EQ(uniformf(object, "shared", 2), (std::vector<float>{8, 9}));

    // A changed value reaches the program at the next activation.
    fragment->setLocalParameter("colour", kyVec4(5, 6, 7, 8));
    // Called directly, because programTestActivateState would skip a program that its active slot
    // already holds.
    EXPECT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uniformf(object, "colour", 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_TRUE(fragment->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(m_context->getCurrentProgramObject(), 0u);
}

TEST_F(kyGFXProgramOnMesa, ANewVertexProgramRelinks)
{
    kyRefPointer<kyGFXProgram> vertex = make("vertex", kProgramTestVertex);
    kyRefPointer<kyGFXProgram> other = make("other", kProgramTestVertexOther);
    kyRefPointer<kyGFXProgram> fragment = make("fragment", kProgramTestFragment);
    // The first vertex program has no binding, so the 3 expected below can only come from this
    // one.
    other->bindVertexAttribute("ky_Tangent", 3);
    ASSERT_TRUE(programTestActivateState(m_context.get(), vertex.get(), nullptr, fragment.get()));
    const unsigned int first = programTestObject(fragment.get(), m_context.get());

    // Only the vertex program changes: its activation clears the fragment
    // slot, so the fragment program links again with the new shader.
    ASSERT_TRUE(programTestActivateState(m_context.get(), other.get(), nullptr, fragment.get()));
    const unsigned int second = programTestObject(fragment.get(), m_context.get());
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(attribute(second, "ky_Tangent"), 3);
    EXPECT_EQ(m_context->getCurrentProgramObject(), second);

    // A new index for the binding rebuilds the program in every context.
    other->bindVertexAttribute("ky_Tangent", 6);
    fragment->getLocalUpdateInfo(m_context->getContextID());
    // Emptying the vertex slot makes the helper activate the same program again. With the slot
    // still filled it would skip both programs, and the new index would never reach a link.
    m_context->getActivePrograms()[0] = nullptr;
    ASSERT_TRUE(programTestActivateState(m_context.get(), other.get(), nullptr, fragment.get()));
    const unsigned int third = programTestObject(fragment.get(), m_context.get());
    // The location changes from 3 to 6 only through another link, so this also shows that the
    // fragment program was linked again.
    EXPECT_EQ(attribute(third, "ky_Tangent"), 6);
}

TEST_F(kyGFXProgramOnMesa, CompileErrorFallsBackUntilTheScriptChanges)
{
    // Combining the two levels with | gives an int, hence the cast.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGFXProgram> broken = make("broken", "void main() { gl_Position = undefinedThing; }\n");
    kyRefPointer<kyGFXProgram> fallback = make("fallback", kProgramTestVertexOther);
    m_context->getCurrentPrograms()[0] = broken.get();
    EXPECT_FALSE(broken->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_TRUE(broken->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
    // A compile error is reported without a line number, which is stored as -1.
    EXPECT_EQ(broken->getErrorLine(), -1);
    const std::string error = broken->getError().getString();
    // Searching backwards from position 0 can only match at the very start, so this checks for a
    // prefix.
    EXPECT_EQ(error.rfind("Vertex Shader:", 0), 0u) << error;
    EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;
    EXPECT_EQ(programTestShader(broken.get(), m_context.get()), 0u);
    EXPECT_EQ(capture.linesWith("GFX Program (kyGFXProgramManager_GLSL_1) [broken] Error:Vertex Shader:").size(), 1u);

    // From now on the fallback serves, in this context and in another.
    broken->setFallbackProgram(fallback.get());
    // The answer is now the fallback's, so activation succeeds although the program's own error is
    // still set.
    EXPECT_TRUE(broken->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_NE(programTestShader(fallback.get(), m_context.get()), 0u);
    // A second context has its own ID, and records are looked up by that ID, so nothing compiled
    // for the first context counts here.
    kyRefPointer<kyContext> second = new kyContext();
    second->getCurrentPrograms()[0] = broken.get();
    EXPECT_TRUE(broken->activate(second.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(programTestShader(broken.get(), second.get()), 0u);
    EXPECT_NE(programTestShader(fallback.get(), second.get()), 0u);
    // TearDown only cleans up m_context, so this local context has to release its GL objects here,
    // while the manager is still registered.
    kyGFXProgramManager::cleanUpGFXData(second.get());

    // Setting a script clears the error. The fallback is still set, so the shader found in the
    // program's own record shows that it serves itself again.
    broken->setProgramScript(kProgramTestVertex);
    EXPECT_TRUE(broken->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    EXPECT_NE(programTestShader(broken.get(), m_context.get()), 0u);
}

TEST_F(kyGFXProgramOnMesa, WarningsActivateButDeactivateThroughTheFallback)
{
    // Mesa keeps no log for a source it finds in its shader cache: a comment
    // of this run makes the source new.
    const std::string script =
        "// " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
        "\nvoid main() { float unset; gl_FragColor = vec4(unset); }\n";
    // The script reads a variable that was never assigned, which compiles but makes Mesa report a
    // warning.
    kyRefPointer<kyGFXProgram> warned = make("warned", script.c_str());
    m_context->getCurrentPrograms()[2] = warned.get();
    EXPECT_TRUE(warned->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_TRUE(warned->hasError(KY_GFX_PROGRAM_ERROR_WARNING));
    EXPECT_EQ(std::string(warned->getError().getString()).rfind("Fragment Shader:", 0), 0u);
    EXPECT_NE(m_context->getCurrentProgramObject(), 0u);
    // Deactivation goes to the fallback once there is a warning. With no fallback it answers false
    // and the GL program stays in use.
    EXPECT_FALSE(warned->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_NE(m_context->getCurrentProgramObject(), 0u);
    kyRefPointer<kyGFXProgram> fallback = make("fallback", "void main() { gl_FragColor = vec4(0.0); }\n");
    warned->setFallbackProgram(fallback.get());
    // The fallback was never activated itself; its deactivation still takes the current program
    // object out of use.
    EXPECT_TRUE(warned->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(m_context->getCurrentProgramObject(), 0u);
}

TEST_F(kyGFXProgramOnMesa, LinkErrorReportsTheLogWithoutALine)
{
    // A function that is declared and called but has no body passes the compiler and fails in the
    // linker, which is the error wanted here.
    kyRefPointer<kyGFXProgram> fragment =
        make("fragment", "void helper();\nvoid main() { helper(); gl_FragColor = vec4(1.0); }\n");
    m_context->getCurrentPrograms()[2] = fragment.get();
    EXPECT_FALSE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_TRUE(fragment->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
    EXPECT_NE(std::string(fragment->getError().getString()).find("helper"), std::string::npos)
        << fragment->getError().getString();
    EXPECT_EQ(fragment->getErrorLine(), -1);
    // After a failed link the record holds neither shader nor program object, although the shader
    // itself had compiled.
    EXPECT_EQ(programTestShader(fragment.get(), m_context.get()), 0u);
    EXPECT_EQ(programTestObject(fragment.get(), m_context.get()), 0u);
}

TEST_F(kyGFXProgramOnMesa, GlobalScriptsAndContextsRecompile)
{
    // SHADE is not defined in this script, so it compiles only when the global scripts are put in
    // front of it.
    kyRefPointer<kyGFXProgram> fragment = make("fragment", "void main() { gl_FragColor = vec4(SHADE); }\n");
    fragment->useGlobalProgramScripts(true);
    kyGFXProgram::setGlobalProgramScript(KY_GFX_FRAGMENT_PROGRAM, 0, "#define SHADE 0.5\n");
    m_context->getCurrentPrograms()[2] = fragment.get();
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << fragment->getError().getString();
    const unsigned int shader = programTestShader(fragment.get(), m_context.get());
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    // An unchanged program keeps its shader on a second activation; only the changed global script
    // below leads to a new one.
    EXPECT_EQ(programTestShader(fragment.get(), m_context.get()), shader);
    kyGFXProgram::setGlobalProgramScript(KY_GFX_FRAGMENT_PROGRAM, 0, "#define SHADE 0.25\n");
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_NE(programTestShader(fragment.get(), m_context.get()), shader);
    // TearDown does not touch the global scripts, so the define has to be removed here or it would
    // reach later fragment programs that use them.
    kyGFXProgram::getGlobalProgramScripts(KY_GFX_FRAGMENT_PROGRAM, true).setSize(0);
}

// The spy's state is global because the entry point it replaces is a plain function pointer, which
// can't carry data of its own.
std::vector<unsigned int> programTestDeleted;
void (*programTestDeleteObject)(unsigned int) = nullptr;
// Notes the name and passes it on to the real function, so the objects are deleted as usual.
void programTestDeleteSpy(unsigned int name)
{
    programTestDeleted.push_back(name);
    programTestDeleteObject(name);
}

TEST_F(kyGFXProgramOnMesa, PendingDeletionsStayWithTheirContext)
{
    kyRefPointer<kyContext> other = new kyContext();
    kyRefPointer<kyGFXProgram> fragment = make("fragment", "void main() { gl_FragColor = vec4(1.0); }\n");
    m_context->getCurrentPrograms()[2] = fragment.get();
    other->getCurrentPrograms()[2] = fragment.get();
    ASSERT_TRUE(fragment->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    ASSERT_TRUE(fragment->activate(other.get(), KY_GFX_FRAGMENT_PROGRAM));
    // Shader first, then program object: the vectors are compared element by element, so the order
    // of the deletions is checked too.
    const std::vector<unsigned int> mine = {programTestShader(fragment.get(), m_context.get()),
                                            programTestObject(fragment.get(), m_context.get())};
    const std::vector<unsigned int> theirs = {programTestShader(fragment.get(), other.get()),
                                              programTestObject(fragment.get(), other.get())};
    fragment->deactivate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM);
    // The new script makes the compiled objects of both contexts obsolete. They are not deleted at
    // once but wait until their own context is cleaned up.
    fragment->setProgramScript("void main() { gl_FragColor = vec4(0.5); }\n");

    // The deletions reach the driver, each in its own context only.
    programTestDeleted.clear();
    // The real function must be saved before the spy is put in its place, since the spy calls it
    // through this pointer.
    programTestDeleteObject = kyGraphicsAbstractionLayer::imp_kyDeleteObject;
    kyGraphicsAbstractionLayer::imp_kyDeleteObject = &programTestDeleteSpy;
    kyGFXProgramManager::cleanUpGFXData(m_context.get());
    const std::vector<unsigned int> deletedInMine = programTestDeleted;
    programTestDeleted.clear();
    kyGFXProgramManager::cleanUpGFXData(other.get());
    const std::vector<unsigned int> deletedInTheirs = programTestDeleted;
    // No fatal assertion stands between the swap and this line, so the real entry point is put
    // back on each path.
    kyGraphicsAbstractionLayer::imp_kyDeleteObject = programTestDeleteObject;
    EXPECT_EQ(deletedInMine, mine);
    EXPECT_EQ(deletedInTheirs, theirs);
    // GL keeps the name of a deleted shader while it is attached, and of a deleted program while
    // it is in use. The names being gone shows that nothing holds on to them any more.
    EXPECT_FALSE(isShader(theirs[0]));
    EXPECT_FALSE(isProgram(theirs[1]));
}

} // namespace
