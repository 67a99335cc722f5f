/*
 * Checks how the GLSL manager turns a geometry program's settings into layout lines within its
 * source, and that the driver accepts them. A spy in place of the shader source function records
 * each text and passes it on to Mesa, so a test can compare both the text handed over and the
 * values of the linked object. The layout lines go in after the version line, together with a line
 * directive that keeps the numbers in the driver's log in step with the script. The recorded texts
 * and the saved function are globals, set up anew by the fixture for each test.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"

#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef void (*GeometryTestGetProgramiv)(unsigned int, unsigned int, int*);

// Names for glGetProgramiv, which answers them for a linked program object.
constexpr unsigned int kGeometryTestVerticesOut = 0x8916;
constexpr unsigned int kGeometryTestInputType = 0x8917;
constexpr unsigned int kGeometryTestOutputType = 0x8918;

/// What the manager hands the driver, concatenated, for every shader.
std::vector<std::string> geometryTestSources;
// The real function, saved by SetUp(). The spy calls it, and TearDown() puts it back.
void (*geometryTestShaderSource)(unsigned int, int, const char**, const int*) = nullptr;
// A plain function with global storage, because it is installed through a function pointer. The
// strings are joined without regard to the lengths, so each must end in a zero. One entry is added
// per call, which makes the index the order of the shaders.
void geometryTestSourceSpy(unsigned int shader, int count, const char** strings, const int* lengths)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += strings[i];
    geometryTestSources.push_back(text);
    geometryTestShaderSource(shader, count, strings, lengths);
}

const char* const kGeometryTestVertex = "#version 150 compatibility\n"
                                        "void main() { gl_Position = gl_Vertex; }\n";
const char* const kGeometryTestFragment = "#version 150 compatibility\n"
                                          "void main() { gl_FragColor = vec4(1.0); }\n";
// Declares no layouts itself, so it depends on the ones that the manager writes. It emits three
// vertices, which fits the limits of 4 and 6 used below.
const char* const kGeometryTestGeometry = "#version 150 compatibility\n"
                                          "void main() {\n"
                                          "  for (int i = 0; i < 3; ++i) {\n"
                                          "    gl_Position = gl_in[0].gl_Position + vec4(float(i));\n"
                                          "    EmitVertex();\n"
                                          "  }\n"
                                          "  EndPrimitive();\n"
                                          "}\n";

/// The Mesa engine selected (geometry shaders in the core form only), the
/// GLSL manager registered and the driver's source calls observed.
class kyGFXProgramGeometryOnMesa : public ::testing::Test
{
protected:
    // The context is created only once all the conditions hold, and no check follows it. A context
    // that is not null therefore also means that the spy is installed, and TearDown() relies on
    // that.
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(kyGraphicsEngine::has_geometry_shader());
        ASSERT_TRUE(kyGraphicsEngine::has_geometry_shader_core());
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
        // The list is global and still holds the texts of the test before.
        geometryTestSources.clear();
        // The real function has to be saved before it is replaced, or the spy would end up calling
        // itself.
        geometryTestShaderSource = kyGraphicsAbstractionLayer::imp_kyShaderSource;
        kyGraphicsAbstractionLayer::imp_kyShaderSource = &geometryTestSourceSpy;
    }
    void TearDown() override
    {
        if (m_context.get()) {
            kyGraphicsAbstractionLayer::imp_kyShaderSource = geometryTestShaderSource;
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        kyTestSupport::deselectMesaEngine();
    }

    static kyRefPointer<kyGFXProgram> make(const char* name, const char* script)
    {
        kyRefPointer<kyGFXProgram> program = new kyGFXProgram(name);
        program->setProgramScript(script);
        return program;
    }
    // Takes dynamic values and not numbers, so that a test can pass a number, a text or a 64-bit
    // integer for the same setting.
    static void settings(kyGFXProgram* program, const kyDynamicType& input, const kyDynamicType& output,
                         const kyDynamicType& vertices)
    {
        program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", input);
        program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE", output);
        program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT", vertices);
    }
    static int programValue(unsigned int object, unsigned int name)
    {
        int value = -1;
        kyTestSupport::HeadlessGL::function<GeometryTestGetProgramiv>("glGetProgramiv")(object, name, &value);
        return value;
    }
    // Gives 0 if the program has no link record in this context, which is also the case when a
    // partner owns the linked object.
    unsigned int objectOf(kyGFXProgram* program)
    {
        auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(program->getManagerData());
        kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(m_context->getContextID()) : nullptr;
        return record ? record->m_programObject : 0;
    }
    /// Fills the context's table and activates the programs in type order.
    bool activateState(kyGFXProgram* vertex, kyGFXProgram* geometry, kyGFXProgram* fragment)
    {
        // The order has to match the values of the program types: vertex 0, geometry 1, fragment
        // 2.
        kyGFXProgram* programs[3] = {vertex, geometry, fragment};
        // The whole table is filled before anything is activated, as the program that links has to
        // find its partners there. A null pointer empties its slot.
        for (unsigned int type = 0; type < 3; ++type)
            m_context->getCurrentPrograms()[type] = programs[type];
        bool all = true;
        for (unsigned int type = 0; type < 3; ++type) {
            // Passes over missing programs and those already active, so a second call with the
            // same vertex program activates only what is new.
            if (!programs[type] || m_context->getActivePrograms()[type] == programs[type])
                continue;
            // The call stands to the left of &&, so an earlier failure does not keep the later
            // programs from being activated.
            all = programs[type]->activate(m_context.get(), static_cast<kyGFXProgramType>(type)) && all;
            m_context->getActivePrograms()[type] = programs[type];
        }
        return all;
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
};

TEST_F(kyGFXProgramGeometryOnMesa, SettingsBecomeLayoutLinesTheDriverReportsBack)
{
    kyRefPointer<kyGFXProgram> vertex = make("vertex", kGeometryTestVertex);
    kyRefPointer<kyGFXProgram> geometry = make("geometry", kGeometryTestGeometry);
    kyRefPointer<kyGFXProgram> fragment = make("fragment", kGeometryTestFragment);
    // A number, a number text and a 64-bit integer, as the settings allow.
    settings(geometry.get(), kyDynamicType(0.0), kyDynamicType(kyString("5")), kyDynamicTypeInt64(4));
    ASSERT_TRUE(activateState(vertex.get(), geometry.get(), fragment.get()))
        << geometry->getError().getString() << fragment->getError().getString();
    // The fragment program comes last and links the object for all three, so the record is found
    // with it and the geometry program has none of its own.
    const unsigned int object = objectOf(fragment.get());
    ASSERT_NE(object, 0u);
    EXPECT_EQ(objectOf(geometry.get()), 0u);
    // The settings come back as given: 0 is points, 5 a triangle strip, and at most 4 vertices.
    EXPECT_EQ(programValue(object, kGeometryTestInputType), 0x0000);
    EXPECT_EQ(programValue(object, kGeometryTestOutputType), 0x0005);
    EXPECT_EQ(programValue(object, kGeometryTestVerticesOut), 4);
    // One source call for each shader, in type order.
    ASSERT_EQ(geometryTestSources.size(), 3u);
    EXPECT_EQ(geometryTestSources[0], kGeometryTestVertex);
    EXPECT_EQ(geometryTestSources[1], std::string("#version 150 compatibility\n"
                                                  "layout(points) in;\n"
                                                  "layout(triangle_strip, max_vertices = 4) out;\n"
                                                  "#line 1\n") +
                                          (kGeometryTestGeometry + 27));
    EXPECT_EQ(geometryTestSources[2], kGeometryTestFragment);

    // Without a fragment program the geometry program links the object,
    // with its vertex partner; other settings give another object.
    kyRefPointer<kyGFXProgram> lines = make("lines", kGeometryTestGeometry);
    settings(lines.get(), kyDynamicType(4.0), kyDynamicType(3.0), kyDynamicType(6.0));
    // The vertex program is still active from before, so only the geometry program is activated,
    // now with an empty fragment slot.
    ASSERT_TRUE(activateState(vertex.get(), lines.get(), nullptr)) << lines->getError().getString();
    const unsigned int own = objectOf(lines.get());
    ASSERT_NE(own, 0u);
    // Here 4 stands for triangles and 3 for a line strip.
    EXPECT_EQ(programValue(own, kGeometryTestInputType), 0x0004);
    EXPECT_EQ(programValue(own, kGeometryTestOutputType), 0x0003);
    EXPECT_EQ(programValue(own, kGeometryTestVerticesOut), 6);
}

// One script with its settings and the exact text expected from them. The primitives are given by
// their GL values.
struct GeometryLayoutCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    const char* script;
    double input;  // negative: no setting
    double output; // negative: no setting
    // Negative leaves this setting out as well.
    double vertices;
    const char* expected; // what the driver is handed
};

const GeometryLayoutCase kGeometryLayoutCases[] = {
    {"AfterTheVersionLine", "#version 150\nvoid main() {}\n", 1, 0, 2,
     "#version 150\nlayout(lines) in;\nlayout(points, max_vertices = 2) out;\n#line 1\nvoid main() {}\n"},
    {"LaterVersionsNumberTheNextLineItself", "// head\n  #  version 330 core\nvoid main() {}\n", 0xA, 3, 8,
     "// head\n  #  version 330 core\nlayout(lines_adjacency) in;\nlayout(line_strip, max_vertices = 8) out;\n"
     "#line 3\nvoid main() {}\n"},
    {"VersionOnTheLastLine", "#version 150", 0xC, -1, -1, "#version 150\nlayout(triangles_adjacency) in;\n#line 1\n"},
    {"OnlyTheVertexCount", "#version 400\nvoid main() {}\n", -1, -1, 3,
     "#version 400\nlayout(max_vertices = 3) out;\n#line 2\nvoid main() {}\n"},
    {"AnUnknownPrimitiveIsLeftOut", "#version 150\nvoid main() {}\n", 2, 7, -1, "#version 150\nvoid main() {}\n"},
    {"OlderVersionsStayAsWritten", "#version 120\nvoid main() {}\n", 0, 5, 4, "#version 120\nvoid main() {}\n"},
    {"NoVersionStaysAsWritten", "void main() {}\n", 0, 5, 4, "void main() {}\n"},
};

class kyGFXProgramGeometryLayout : public kyGFXProgramGeometryOnMesa,
                                   public ::testing::WithParamInterface<GeometryLayoutCase>
{
};

TEST_P(kyGFXProgramGeometryLayout, WrittenAfterTheVersionLine)
{
    const GeometryLayoutCase& c = GetParam();
    kyRefPointer<kyGFXProgram> geometry = make("geometry", c.script);
    if (c.input >= 0)
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE",
                               kyDynamicType(c.input));
    if (c.output >= 0)
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE",
                               kyDynamicType(c.output));
    if (c.vertices >= 0)
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT",
                               kyDynamicType(c.vertices));
    // Slot 1 is the geometry slot. The others stay empty, so a single source call is expected.
    m_context->getCurrentPrograms()[1] = geometry.get();
    // The result is ignored on purpose: some of these scripts lack the layouts or the main
    // function needed to build, and only the text handed over counts.
    geometry->activate(m_context.get(), KY_GFX_GEOMETRY_PROGRAM);
    ASSERT_EQ(geometryTestSources.size(), 1u);
    EXPECT_EQ(geometryTestSources[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramGeometryLayout, ::testing::ValuesIn(kGeometryLayoutCases),
                         [](const ::testing::TestParamInfo<GeometryLayoutCase>& info) { return info.param.name; });

TEST_F(kyGFXProgramGeometryOnMesa, DriverLogsCountTheScriptsOwnLines)
{
    // The fault sits on line 4 of each script, after a global script of two
    // lines that holds the version: the log names line 6 in both numberings.
    const char* const versions[] = {"#version 150 compatibility\n", "#version 330 compatibility\n"};
    for (const char* version : versions) {
        kyGFXProgram::setGlobalProgramScript(KY_GFX_GEOMETRY_PROGRAM, 0, kyString(version) + "// shared\n");
        // A new program for each round, because one that has failed is not tried again.
        kyRefPointer<kyGFXProgram> geometry = make("geometry", "void main() {\n"
                                                               "  EmitVertex();\n"
                                                               "  EndPrimitive();\n"
                                                               "  undefinedThing = 1;\n"
                                                               "}\n");
        // Global scripts are put in front only of programs that ask for them.
        geometry->useGlobalProgramScripts(true);
        settings(geometry.get(), kyDynamicType(0.0), kyDynamicType(0.0), kyDynamicType(1.0));
        m_context->getCurrentPrograms()[1] = geometry.get();
        EXPECT_FALSE(geometry->activate(m_context.get(), KY_GFX_GEOMETRY_PROGRAM));
        const std::string error = geometry->getError().getString();
        // Finding the prefix at position 0 means that the message starts with it.
        EXPECT_EQ(error.rfind("Geometry Shader:", 0), 0u) << error;
        EXPECT_NE(error.find("0:6("), std::string::npos) << version << error;
        // The inserted lines must not cause messages of their own.
        EXPECT_EQ(error.find("layout"), std::string::npos) << error;
    }
    // Global scripts are static and the fixture does not remove them. The loop holds no ASSERT, so
    // this line is reached after a failed check too.
    kyGFXProgram::getGlobalProgramScripts(KY_GFX_GEOMETRY_PROGRAM, true).setSize(0);
}

} // namespace
