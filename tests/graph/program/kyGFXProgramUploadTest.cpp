/*
 * Checks which uniform and program calls a shader program makes when it is activated, with no real
 * driver behind it. The fakes answer object queries from one shared set of answers, while a
 * recorder keeps each graphics call as text. A test puts a program in a slot of the context,
 * activates it, and compares the recorded calls or the program's error with the expected text. The
 * fixture resets the answers, installs the fakes and turns the shader flags on before it makes the
 * context, and puts the flags back afterwards.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"

#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// What the faked object queries answer: status and log per kind.
struct UploadTestAnswers
{
    // Shaders and programs draw from this one counter, which is raised before use, so the first
    // object is 11 and no shader shares a name with a program. The choice of log by object name
    // relies on that.
    unsigned int nextName = 10;
    int compileStatus = 1;
    int linkStatus = 1;
    std::string compileLog;
    std::string linkLog;
    // Stays 0 until a program object is made. No name handed out is 0, so until then every object
    // made is answered with the compile log.
    unsigned int lastProgram = 0;
};
// Global because the fakes are plain functions installed as pointers and have no fixture to reach.
// SetUp assigns a fresh value, so answers set by one test do not reach the next.
UploadTestAnswers uploadTestAnswers;

unsigned int uploadTestCreateShader(kyEnum) { return ++uploadTestAnswers.nextName; }
unsigned int uploadTestCreateProgram() { return uploadTestAnswers.lastProgram = ++uploadTestAnswers.nextName; }
const std::string& uploadTestLogOf(unsigned int object)
{
    return object == uploadTestAnswers.lastProgram ? uploadTestAnswers.linkLog : uploadTestAnswers.compileLog;
}
// The log length counts the closing zero: "a:b:c:d" has 7 characters and gives 8, while an empty
// log gives 0. For any other query the value is left as the caller had it.
void uploadTestParameter(unsigned int object, kyEnum pname, int* value)
{
    if (pname == 0x8B81)
        *value = uploadTestAnswers.compileStatus;
    else if (pname == 0x8B82)
        *value = uploadTestAnswers.linkStatus;
    else if (pname == 0x8B84)
        *value = uploadTestLogOf(object).empty() ? 0 : static_cast<int>(uploadTestLogOf(object).size() + 1);
}
/// The recorded lookup, except that the built-in uniforms ("ky_...") have
/// no location: the tests count the uploads of the parameter lists.
int (*uploadTestRecordedLocation)(unsigned int, const char*) = nullptr;
int uploadTestUniformLocation(unsigned int program, const char* name)
{
    // The recorded lookup runs for the built-in names too, so their lookups still show up among
    // the recorded calls although the answer is turned into -1.
    const int location = uploadTestRecordedLocation(program, name);
    return std::strncmp(name, "ky_", 3) == 0 ? -1 : location;
}
void uploadTestInfoLog(unsigned int object, int maxLength, int* length, char* text)
{
    // One place of the buffer is kept for the closing zero, so maxLength must be at least 1. With
    // a log of 7 characters and maxLength 8, all 7 are copied and text[7] becomes 0; the length
    // reported is 7, without the zero.
    const std::string& log = uploadTestLogOf(object);
    const std::size_t count = std::min<std::size_t>(log.size(), static_cast<std::size_t>(maxLength - 1));
    std::memcpy(text, log.data(), count);
    text[count] = 0;
    *length = static_cast<int>(count);
}

/// The recording layer with faked object queries, the shader flags on and
/// the GLSL manager registered.
class kyGFXProgramUploads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uploadTestAnswers = UploadTestAnswers();
        kyGraphicsAbstractionLayer::imp_kyCreateShaderObject = &uploadTestCreateShader;
        kyGraphicsAbstractionLayer::imp_kyCreateProgramObject = &uploadTestCreateProgram;
        kyGraphicsAbstractionLayer::imp_kyGetObjectParameteriv = &uploadTestParameter;
        kyGraphicsAbstractionLayer::imp_kyGetInfoLog = &uploadTestInfoLog;
        // The old pointer has to be saved before the next line replaces it, because the fake calls
        // through it; saved afterwards, the fake would call itself without end.
        uploadTestRecordedLocation = kyGraphicsAbstractionLayer::imp_kyGetUniformLocation;
        kyGraphicsAbstractionLayer::imp_kyGetUniformLocation = &uploadTestUniformLocation;
        // The flags are static and outlive the test, so their values are kept here for TearDown to
        // restore.
        m_flags[0] = kyGraphicsEngine::s_vertex_shader;
        m_flags[1] = kyGraphicsEngine::s_fragment_shader;
        m_flags[2] = kyGraphicsEngine::s_geometry_shader;
        kyGraphicsEngine::s_vertex_shader = 1;
        kyGraphicsEngine::s_fragment_shader = 1;
        kyGraphicsEngine::s_geometry_shader = 0;
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
    }
    void TearDown() override
    {
        // The context is let go before the managers are unregistered. Programs and global
        // parameters are static as well, and clearing them keeps a global set in one test, such as
        // "everywhere", from being uploaded in the next.
        m_context = nullptr;
        kyGFXProgramManager::unregisterManagers();
        kyGFXProgram::clearPrograms();
        kyGFXProgram::clearGlobalParameters();
        kyGraphicsEngine::s_vertex_shader = m_flags[0];
        kyGraphicsEngine::s_fragment_shader = m_flags[1];
        kyGraphicsEngine::s_geometry_shader = m_flags[2];
    }
    // Slot 2 is the one the tests use for a fragment program; 0 holds a vertex and 1 a geometry
    // program. The script can be trivial since the faked statuses, not the text, decide whether it
    // compiles and links.
    kyRefPointer<kyGFXProgram> fragmentProgram()
    {
        kyRefPointer<kyGFXProgram> program = new kyGFXProgram("fragment");
        program->setProgramScript("void main() {}");
        m_context->getCurrentPrograms()[2] = program.get();
        return program;
    }
    /// The recorded uniform uploads (the calls starting with "Uniform").
    std::vector<std::string> uploads() const
    {
        // Calls keep the order in which they were recorded, so comparing the list also checks the
        // order of uploads. Only a name at the very start counts. Calls pile up until the recorder
        // is cleared.
        std::vector<std::string> found;
        for (const std::string& call : m_recorder.calls())
            if (call.rfind("Uniform", 0) == 0)
                found.push_back(call);
        return found;
    }

    kyTestSupport::GraphicsRecorder m_recorder;
    kyRefPointer<kyContext> m_context;
    unsigned char m_flags[3] = {};
};

// The scalars field is the number of single values stored in the parameter, not the number of
// vectors or matrices; the count inside the call text is the latter.
struct UploadRow : kyTestSupport::NamedRow
{
    kyGFXProgramParameterType type;
    unsigned int scalars;
    const char* call;
};

// The expected count is the scalars divided by the size of the type, rounded down: 18 values of
// Mat3 make 18 / 9 = 2 matrices, and 7 values of Vec3 make 2 vectors with one value left over. The
// 0x0 in the matrix calls is the transpose argument.
const UploadRow kUploadCases[] = {
    {{"Int"}, KY_GFX_PARAMETER_INT, 3, "Uniform1iv(0,3,ptr)"},
    {{"Float"}, KY_GFX_PARAMETER_FLOAT, 2, "Uniform1fv(0,2,ptr)"},
    {{"Vec2"}, KY_GFX_PARAMETER_VEC2, 4, "Uniform2fv(0,2,ptr)"},
    {{"IVec2"}, KY_GFX_PARAMETER_IVEC2, 2, "Uniform2iv(0,1,ptr)"},
    {{"Vec3"}, KY_GFX_PARAMETER_VEC3, 7, "Uniform3fv(0,2,ptr)"},
    {{"IVec3"}, KY_GFX_PARAMETER_IVEC3, 3, "Uniform3iv(0,1,ptr)"},
    {{"Vec4"}, KY_GFX_PARAMETER_VEC4, 8, "Uniform4fv(0,2,ptr)"},
    {{"IVec4"}, KY_GFX_PARAMETER_IVEC4, 4, "Uniform4iv(0,1,ptr)"},
    {{"Mat2"}, KY_GFX_PARAMETER_MAT2, 4, "UniformMatrix2fv(0,1,0x0,ptr)"},
    {{"Mat3"}, KY_GFX_PARAMETER_MAT3, 18, "UniformMatrix3fv(0,2,0x0,ptr)"},
    {{"Mat4"}, KY_GFX_PARAMETER_MAT4, 16, "UniformMatrix4fv(0,1,0x0,ptr)"},
};

class kyGFXProgramUploadCall : public kyGFXProgramUploads, public ::testing::WithParamInterface<UploadRow>
{
};

TEST_P(kyGFXProgramUploadCall, EachTypeUploadsWithItsCallAndCount)
{
    const UploadRow& row = GetParam();
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    // Built by hand, so that type and number of values can be set independently, including a
    // number that does not fill the last vector.
    auto* parameter = new kyGFXProgramParameter();
    parameter->m_name = "value";
    parameter->m_type = row.type;
    parameter->m_values.setSize(row.scalars);
    program->addLocalParameter(parameter);
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    // Exactly one upload is expected, since the built-in uniforms are given no location.
    EXPECT_EQ(uploads(), std::vector<std::string>{row.call});
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramUploadCall, ::testing::ValuesIn(kUploadCases),
                         kyTestSupport::RowName());

TEST_F(kyGFXProgramUploads, VersionsDecideWhatIsResent)
{
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    program->setLocalParameter("colour", kyVec4(1, 2, 3, 4));
    // The number 4 is itself the uniform location, which is why the expected call starts with 4
    // while the parameters set by name get location 0 from the lookup.
    kyGFXProgram::setGlobalParameter(4u, 2.0f, false, KY_GFX_FRAGMENT_PROGRAM);
    kyGFXProgram::setGlobalParameter("everywhere", kyVec2(1, 1), KY_GFX_COMMON_PROGRAM);
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    // Global of the type (indexed: no lookup), common globals, then locals.
    EXPECT_EQ(uploads(), (std::vector<std::string>{"Uniform1fv(4,1,ptr)", "Uniform2fv(0,1,ptr)",
                                                   "Uniform4fv(0,1,ptr)"}));
    m_recorder.clear();
    // Setting an equal value must not count as a change: the second activation uploads nothing and
    // does not even select the program object again.
    program->setLocalParameter("colour", kyVec4(1, 2, 3, 4));
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_TRUE(uploads().empty());
    const std::vector<std::string> names = m_recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "UseProgramObject"), 0);

    // One component of each named parameter changes. The indexed global stays as it was and is
    // therefore missing from the expected calls, and the common global still comes before the
    // local.
    program->setLocalParameter("colour", kyVec4(1, 2, 3, 5));
    kyGFXProgram::setGlobalParameter("everywhere", kyVec2(1, 2), KY_GFX_COMMON_PROGRAM);
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uploads(), (std::vector<std::string>{"Uniform2fv(0,1,ptr)", "Uniform4fv(0,1,ptr)"}));

    // The common list reaches a vertex program too.
    kyRefPointer<kyGFXProgram> vertex = new kyGFXProgram("vertex");
    vertex->setProgramScript("void main() {}");
    m_context->getCurrentPrograms()[2] = nullptr;
    m_context->getCurrentPrograms()[0] = vertex.get();
    m_recorder.clear();
    ASSERT_TRUE(vertex->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
    // Only the common global arrives: the indexed one was set for fragment programs, and "colour"
    // is local to the other program.
    EXPECT_EQ(uploads(), std::vector<std::string>{"Uniform2fv(0,1,ptr)"});
}

TEST_F(kyGFXProgramUploads, FaultyTypeIsReportedAndSkipped)
{
    // The capture has to exist before the activation, which is when the message is sent.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    auto* parameter = new kyGFXProgramParameter();
    parameter->m_name = "odd";
    parameter->m_type = static_cast<kyGFXProgramParameterType>(11);
    parameter->m_values.setSize(4);
    program->addLocalParameter(parameter);
    // A valid parameter added after the faulty one shows that the upload goes on past it.
    // Activation still succeeds, with one message and no error on the program.
    program->setLocalParameter("fine", 1.0f);
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(uploads(), std::vector<std::string>{"Uniform1fv(0,1,ptr)"});
    EXPECT_EQ(capture.linesWith("Faulty type in shader uniform").size(), 1u);
    EXPECT_TRUE(program->getError().isEmpty());
}

// A compileStatus of 0 makes the compile step fail, and 1 lets it pass so that the link fails
// instead. A line of -1 means that no line number is reported.
struct LinkLogRow : kyTestSupport::NamedRow
{
    int compileStatus;
    const char* compileLog;
    const char* linkLog;
    const char* error;
    short line;
};

// In "ERROR: 0:12:" the line is 12. Colons alone, as in "a:b:c:d", give -1 and leave the text
// unchanged. A compile log gets the stage name in front, whereas an empty log gives the same fixed
// text for both steps.
const LinkLogRow kLinkLogCases[] = {
    {{"CannedLinkLog"}, 1, "", "ERROR: 0:12: 'ky_x' : undeclared identifier\n",
     "ERROR: 0:12: 'ky_x' : undeclared identifier\n", 12},
    {{"LinkLogWithoutNumber"}, 1, "", "error: unresolved reference to function `f'",
     "error: unresolved reference to function `f'", -1},
    {{"LinkLogWordsInPlace"}, 1, "", "a:b:c:d", "a:b:c:d", -1},
    {{"LinkWithoutLog"}, 1, "", "", "Undefined GLSL error (No Log)", -1},
    {{"CompileWithoutLog"}, 0, "", "", "Undefined GLSL error (No Log)", -1},
    {{"CompileLog"}, 0, "0:3(1): error: syntax", "", "Fragment Shader:0:3(1): error: syntax", -1},
};

class kyGFXProgramLinkLog : public kyGFXProgramUploads, public ::testing::WithParamInterface<LinkLogRow>
{
};

TEST_P(kyGFXProgramLinkLog, FailureReportsTextAndLine)
{
    const LinkLogRow& row = GetParam();
    uploadTestAnswers.compileStatus = row.compileStatus;
    uploadTestAnswers.compileLog = row.compileLog;
    // The link fails in every row, so the row's compileStatus alone decides which step reports the
    // error.
    uploadTestAnswers.linkStatus = 0;
    uploadTestAnswers.linkLog = row.linkLog;
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    EXPECT_FALSE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(std::string(program->getError().getString()), row.error);
    EXPECT_EQ(program->getErrorLine(), row.line);
    EXPECT_TRUE(program->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
    // Every object made was queued and goes at the clean-up.
    m_recorder.clear();
    kyGFXProgramManager::cleanUpGFXData(m_context.get());
    const std::vector<std::string> names = m_recorder.names();
    // Two deletions are the shader and the program object; after a failed compile there is only
    // the shader to delete.
    EXPECT_EQ(std::count(names.begin(), names.end(), "DeleteObject"), row.compileStatus ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramLinkLog, ::testing::ValuesIn(kLinkLogCases),
                         kyTestSupport::RowName());

TEST_F(kyGFXProgramUploads, WrongTargetsAndMissingFlags)
{
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    // With the stage switched off, activation fails quietly and leaves no error text. A type
    // outside the three stages does leave one. Neither attempt may reach the graphics layer, so
    // the recorder stays empty.
    kyGraphicsEngine::s_fragment_shader = 0;
    EXPECT_FALSE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_TRUE(program->getError().isEmpty());
    EXPECT_FALSE(program->activate(m_context.get(), static_cast<kyGFXProgramType>(3)));
    EXPECT_EQ(std::string(program->getError().getString()), "Wrong shader target for GLSL Shader");
    EXPECT_TRUE(m_recorder.calls().empty());
}

TEST_F(kyGFXProgramUploads, GeometrySettingsThroughProgramParameteri)
{
    kyGraphicsEngine::s_geometry_shader = 1;
    kyRefPointer<kyGFXProgram> geometry = new kyGFXProgram("geometry");
    geometry->setProgramScript("void main() {}");
    // The three settings arrive as a double, a string and a 64-bit integer, to show that each is
    // turned into an integer; "5.75" is cut to 5, not rounded to 6.
    geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", kyDynamicType(4.0));
    geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE",
                           kyDynamicType(kyString("5.75")));
    geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT",
                           kyDynamicTypeInt64(12));
    m_context->getCurrentPrograms()[1] = geometry.get();
    ASSERT_TRUE(geometry->activate(m_context.get(), KY_GFX_GEOMETRY_PROGRAM));
    std::vector<std::string> settings;
    for (const std::string& call : m_recorder.calls())
        if (call.rfind("ProgramParameteri", 0) == 0)
            settings.push_back(call);
    char object[16];
    // The recorder writes the object name in hexadecimal, so the expected text is built the same
    // way. If the shader takes 11 and the program 12, the calls start with ProgramParameteri(0xc.
    std::snprintf(object, sizeof(object), "0x%x", uploadTestAnswers.lastProgram);
    const std::string head = std::string("ProgramParameteri(") + object;
    EXPECT_EQ(settings, (std::vector<std::string>{head + ",0x8ddb,4)", head + ",0x8ddc,5)", head + ",0x8dda,12)"}));
}

TEST_F(kyGFXProgramUploads, VersionOneKeepsTheInverseLocation)
{
    const float before = kyGraphicsEngine::s_shader_version;
    kyGraphicsEngine::s_shader_version = 1.0f;
    kyRefPointer<kyGFXProgram> program = fragmentProgram();
    ASSERT_TRUE(program->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM));
    const std::vector<std::string> calls = m_recorder.calls();
    // No parameter is set here, and the faked lookup answers -1 for names starting with "ky_". The
    // matrix upload to location 0 therefore comes neither from a parameter list nor from looking
    // up such a name.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "UniformMatrix4fv(0,1,0x0,ptr)"), calls.end());
    kyGraphicsEngine::s_shader_version = before;
}

} // namespace
