/*
 * Checks the built-in GPU programs in two stages. The first fixture needs no graphics driver: it
 * looks at the registry, the settings and fallbacks of the programs, and the preset states with
 * the default textures they share. The second selects a Mesa engine, activates whole program sets
 * in a context, reads the linked object back and passes the captured sources to glslangValidator.
 * Both fixtures fill the registry in SetUp and empty it in TearDown, because it is shared by the
 * whole process.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyState.h"
#include "kyTexture.h"

#include "kyFileTestSupport.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include "kyShaderSourceSpy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct BuiltinRow
{
    const char* name;
    kyGFXProgramType type;
};

// Name and stage are both part of a lookup, so each row gives the two together.
const BuiltinRow kBuiltinRows[] = {
    {"KY_ALPHA_NORMAL_VP", KY_GFX_VERTEX_PROGRAM},     {"KY_ALPHA_NORMAL_DS_VP", KY_GFX_VERTEX_PROGRAM},
    {"KY_ALPHA_NORMAL_LOD_VP", KY_GFX_VERTEX_PROGRAM}, {"KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM},
    {"KY_PHONG_FP", KY_GFX_FRAGMENT_PROGRAM},          {"KY_SIMPLE_PHONG_FP", KY_GFX_FRAGMENT_PROGRAM},
    {"KY_WATER_VP", KY_GFX_VERTEX_PROGRAM},            {"KY_WATER_FP", KY_GFX_FRAGMENT_PROGRAM},
    {"KY_CROSSBOARD_VP", KY_GFX_VERTEX_PROGRAM},       {"KY_CROSSBOARD_GP", KY_GFX_GEOMETRY_PROGRAM},
    {"KY_CROSSBOARD_FP", KY_GFX_FRAGMENT_PROGRAM},     {"KY_CROSSVOLUME_VP", KY_GFX_VERTEX_PROGRAM},
    {"KY_CROSSVOLUME_GP", KY_GFX_GEOMETRY_PROGRAM},    {"KY_CROSSVOLUME_FP", KY_GFX_FRAGMENT_PROGRAM},
    {"KY_FACEBOARD_VP", KY_GFX_VERTEX_PROGRAM},        {"KY_FACEBOARD_GP", KY_GFX_GEOMETRY_PROGRAM},
    {"KY_FACEBOARD_FP", KY_GFX_FRAGMENT_PROGRAM},
};

/// Initialises the library for one test and restores the registries and
/// the shader version afterwards.
class kyGFXBuiltinPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The version is a static member that tests overwrite, so it is saved here and put back in
        // TearDown.
        m_savedVersion = kyGraphicsEngine::s_shader_version;
        kyInitializeGFXProgramManagers();
    }
    void TearDown() override
    {
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
        kyGraphicsEngine::s_shader_version = m_savedVersion;
    }
    float m_savedVersion = 0.0f;
};

TEST_F(kyGFXBuiltinPrograms, RegistersEveryProgramMarkedBuiltinWithItsSettings)
{
    for (const BuiltinRow& row : kBuiltinRows) {
        kyGFXProgram* program = kyGFXProgram::getProgram(row.name, row.type);
        ASSERT_NE(program, nullptr) << row.name;
        EXPECT_EQ(program->getAttribute("kyGFXProgram", "Builtin").getNumber(), 1.0) << row.name;
        EXPECT_FALSE(program->getProgramScript().isEmpty()) << row.name;
    }
    // The two fallbacks: one shared by both Phong programs, one for water,
    // neither registered.
    kyGFXProgram* phong = kyGFXProgram::getProgram("KY_PHONG_FP", KY_GFX_FRAGMENT_PROGRAM);
    kyGFXProgram* simple = kyGFXProgram::getProgram("KY_SIMPLE_PHONG_FP", KY_GFX_FRAGMENT_PROGRAM);
    kyGFXProgram* water = kyGFXProgram::getProgram("KY_WATER_FP", KY_GFX_FRAGMENT_PROGRAM);
    ASSERT_NE(phong->getFallbackProgram(), nullptr);
    EXPECT_STREQ(phong->getFallbackProgram()->getName().getString(), "KY_FALLBACK_FP");
    // Comparing pointers shows that one fallback object is shared, not two with the same name.
    EXPECT_EQ(phong->getFallbackProgram(), simple->getFallbackProgram());
    ASSERT_NE(water->getFallbackProgram(), nullptr);
    EXPECT_NE(water->getFallbackProgram(), phong->getFallbackProgram());
    // A fallback can't be found by name and stage; it is reached through the program that owns up
    // to it with getFallbackProgram.
    EXPECT_EQ(kyGFXProgram::getProgram("KY_FALLBACK_FP", KY_GFX_FRAGMENT_PROGRAM), nullptr);
    EXPECT_EQ(kyGFXProgram::getProgram("KY_CROSSBOARD_VP", KY_GFX_VERTEX_PROGRAM)->getFallbackProgram(), nullptr);

    EXPECT_EQ(kyGFXProgram::getProgram("KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM)->getVertexAttributeIndex("ky_Tangent"), 10u);
    const kyGFXProgramParameter* halfDist =
        kyGFXProgram::getProgram("KY_ALPHA_NORMAL_LOD_VP", KY_GFX_VERTEX_PROGRAM)
            ->getLocalParameter("maxHalfDist", KY_GFX_PARAMETER_FLOAT);
    ASSERT_NE(halfDist, nullptr);

    kyGFXProgram* face = kyGFXProgram::getProgram("KY_FACEBOARD_GP", KY_GFX_GEOMETRY_PROGRAM);
    // These settings return in the Mesa test: the linked Faceboard object must report 4 vertices
    // out and an output type of 5.
    EXPECT_EQ(face->getAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT").getNumber(), 4.0);
    EXPECT_EQ(face->getAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE").getNumber(), 5.0);

    // A second initialisation registers nothing new.
    kyGFXProgram* before = kyGFXProgram::getProgram("KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM);
    kyInitializeGFXProgramManagers();
    // The same pointer shows that the registered program was kept and not replaced.
    EXPECT_EQ(kyGFXProgram::getProgram("KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM), before);
}

TEST_F(kyGFXBuiltinPrograms, PresetsAreEmptyBeforeShaderVersionOnePointOne)
{
    // Set before the presets are built, since the version decides what goes into them. At 1.0 a
    // state object still comes back, but it carries no programs and no texture in unit 0.
    kyGraphicsEngine::s_shader_version = 1.0f;
    kyRefPointer<kyState> phong(kyGetBuiltInState_Phong());
    kyRefPointer<kyState> water(kyGetBuiltInState_Water(true));
    for (kyState* state : {phong.get(), water.get()}) {
        EXPECT_EQ(state->getGFXProgram(KY_GFX_VERTEX_PROGRAM), nullptr);
        EXPECT_EQ(state->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), nullptr);
        EXPECT_EQ(state->getTexture(0), nullptr);
    }
}

TEST_F(kyGFXBuiltinPrograms, PresetsShareDefaultTexturesAndTheFirstDecidesTheWrap)
{
    kyGraphicsEngine::s_shader_version = 1.2f;
    // The order matters: water is built first and makes the shared defaults, and phong then takes
    // them over. With false it has no texture in unit 3 and uses the Phong vertex program.
    kyRefPointer<kyState> water(kyGetBuiltInState_Water(false));
    kyRefPointer<kyState> phong(kyGetBuiltInState_Phong());
    EXPECT_EQ(water->getGFXProgram(KY_GFX_VERTEX_PROGRAM),
              kyGFXProgram::getProgram("KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM));
    EXPECT_EQ(water->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM),
              kyGFXProgram::getProgram("KY_WATER_FP", KY_GFX_FRAGMENT_PROGRAM));
    EXPECT_EQ(water->getTexture(3), nullptr);
    // Units: 0 white (the specular default), 1 normal, 2 specular, 3 shadow.
    EXPECT_EQ(phong->getTexture(0), phong->getTexture(2));
    EXPECT_EQ(phong->getTexture(1), water->getTexture(1));
    EXPECT_EQ(phong->getTexture(2), water->getTexture(2));
    // Phong finds the normal texture already made by water and keeps its wrap mode, so the value
    // here depends on which preset came first.
    EXPECT_NE(phong->getTexture(1)->getWrapS(), 0x2901u);
    ASSERT_NE(phong->getTexture(3), nullptr);
    EXPECT_EQ(phong->getTexture(3)->getTextureCompareMode(), 0x884Eu);
    kyImage* normal = phong->getTexture(1)->getImage();
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getWidth(), 1u);
    const kyRGBA flat = normal->getPixel(0, 0);
    // A flat normal: a byte near 128 stands for about 0 on the scale from -1 to 1, and 255 stands
    // for 1, so the vector points along z. The tolerance allows for rounding to 127.
    EXPECT_NEAR(flat.getRedByte(), 128, 1);
    EXPECT_EQ(flat.getBlueByte(), 255);
}

TEST_F(kyGFXBuiltinPrograms, PresetsOnSeveralThreadsMakeEachDefaultOnce)
{
    kyGraphicsEngine::s_shader_version = 1.2f;
    // Sized in advance so that each thread writes its own element and the vector does not grow
    // meanwhile; the slots need no lock.
    std::vector<kyRefPointer<kyState>> states(8);
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < states.size(); ++i)
        threads.emplace_back([&states, i] {
            states[i] = (i % 2) ? kyGetBuiltInState_Phong() : kyGetBuiltInState_Water(true);
        });
    // Joining first makes the slots complete before they are read.
    for (std::thread& thread : threads)
        thread.join();
    std::set<kyTexture*> normals;
    for (const kyRefPointer<kyState>& state : states)
        normals.insert(state->getTexture(1));
    // If two threads had each made a normal texture, the set would hold two pointers.
    EXPECT_EQ(normals.size(), 1u);
}

// --- On Mesa ------------------------------------------------------------------

struct BuiltinSetRow : kyTestSupport::NamedRow
{
    // Required in every row, since the test looks it up without a null check.
    const char* vertex;
    const char* geometry; // null: none
    const char* fragment; // null: none
    int vertices;         // geometry vertices out
};

const BuiltinSetRow kBuiltinSets[] = {
    // The edge fades feed the fixed-function fragment stage.
    {{"AlphaNormal"}, "KY_ALPHA_NORMAL_VP", nullptr, nullptr, 0},
    {{"AlphaNormalDS"}, "KY_ALPHA_NORMAL_DS_VP", nullptr, nullptr, 0},
    {{"AlphaNormalLod"}, "KY_ALPHA_NORMAL_LOD_VP", nullptr, nullptr, 0},
    {{"Phong"}, "KY_PHONG_VP", nullptr, "KY_PHONG_FP", 0},
    {{"SimplePhong"}, "KY_PHONG_VP", nullptr, "KY_SIMPLE_PHONG_FP", 0},
    {{"Water"}, "KY_WATER_VP", nullptr, "KY_WATER_FP", 0},
    {{"Crossboard"}, "KY_CROSSBOARD_VP", "KY_CROSSBOARD_GP", "KY_CROSSBOARD_FP", 16},
    {{"Crossvolume"}, "KY_CROSSVOLUME_VP", "KY_CROSSVOLUME_GP", "KY_CROSSVOLUME_FP", 16},
    {{"Faceboard"}, "KY_FACEBOARD_VP", "KY_FACEBOARD_GP", "KY_FACEBOARD_FP", 4},
};

/// Every built-in set compiles and links on Mesa without an error, the
/// reference compiler (glslangValidator) accepts what the driver was
/// handed, and the geometry settings read back from the linked object.
class kyGFXBuiltinOnMesa : public ::testing::TestWithParam<BuiltinSetRow>
{
protected:
    void SetUp() override
    {
        // The reference compiler is probed before the engine is touched. Where GL is required, a
        // missing tool is a failure and not a skip, so the check can't drop out unnoticed.
        if (std::system("glslangValidator --version > /dev/null 2>&1") != 0) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << "glslangValidator is missing (scripts/setup.sh installs glslang-tools)";
            GTEST_SKIP() << "glslangValidator is missing";
        }
        kyTestSupport::selectMesaEngine(m_engine);
        // A skip or fatal failure inside the helper ends just the helper, so SetUp has to ask for
        // the outcome and stop itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        kyInitializeGFXProgramManagers();
        m_context = new kyContext();
        // Installed before the test body activates a program, so that the sources handed to the
        // driver are captured.
        kyTestSupport::ShaderSourceSpy::install();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skipped SetUp, and then there is no context.
        // Otherwise the program data is cleaned up while the context still exists and the Mesa
        // engine is still selected.
        if (m_context.get()) {
            kyTestSupport::ShaderSourceSpy::remove();
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_context = nullptr;
        }
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
        kyTestSupport::deselectMesaEngine();
    }
    // Goes from the program to its manager data, from there to the link record for this context,
    // and so to the GL object. Data of another manager type or a missing record gives 0, which the
    // tests treat as not linked.
    unsigned int objectOf(kyGFXProgram* program)
    {
        auto* data = dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(program->getManagerData());
        kyGFXProgramGLSLLinkRecord* record = data ? data->findRecord(m_context->getContextID()) : nullptr;
        return record ? record->m_programObject : 0;
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
};

TEST_P(kyGFXBuiltinOnMesa, CompilesLinksAndPassesTheReferenceCompiler)
{
    const BuiltinSetRow& row = GetParam();
    // The array position doubles as the program type in the casts below: 0 vertex, 1 geometry, 2
    // fragment.
    kyGFXProgram* programs[3] = {
        kyGFXProgram::getProgram(row.vertex, KY_GFX_VERTEX_PROGRAM),
        row.geometry ? kyGFXProgram::getProgram(row.geometry, KY_GFX_GEOMETRY_PROGRAM) : nullptr,
        row.fragment ? kyGFXProgram::getProgram(row.fragment, KY_GFX_FRAGMENT_PROGRAM) : nullptr};
    // The whole set is made current before a program is activated, so that every activation sees
    // its partners.
    for (unsigned int type = 0; type < 3; ++type)
        m_context->getCurrentPrograms()[type] = programs[type];
    for (unsigned int type = 0; type < 3; ++type) {
        if (!programs[type])
            continue;
        EXPECT_TRUE(programs[type]->activate(m_context.get(), static_cast<kyGFXProgramType>(type)))
            << programs[type]->getName().getString() << ": " << programs[type]->getError().getString();
        EXPECT_FALSE(programs[type]->hasError(KY_GFX_PROGRAM_ERROR_ERROR))
            << programs[type]->getName().getString() << ": " << programs[type]->getError().getString();
        // Recorded after activation and before the next stage has its turn, so the later stages
        // find the earlier ones active.
        m_context->getActivePrograms()[type] = programs[type];
    }
    // The last program of the set links the object.
    const unsigned int object = objectOf(programs[2] ? programs[2] : programs[1] ? programs[1] : programs[0]);
    ASSERT_NE(object, 0u);
    if (row.geometry) {
        typedef void (*GetProgramiv)(unsigned int, unsigned int, int*);
        // The expected results run 4 or 16, then 0, then 5, each unlike the value left from
        // before. A query that wrote nothing would therefore fail its check.
        int value = -1;
        kyTestSupport::HeadlessGL::function<GetProgramiv>("glGetProgramiv")(object, 0x8916, &value);
        EXPECT_EQ(value, row.vertices);
        kyTestSupport::HeadlessGL::function<GetProgramiv>("glGetProgramiv")(object, 0x8917, &value);
        EXPECT_EQ(value, 0);
        kyTestSupport::HeadlessGL::function<GetProgramiv>("glGetProgramiv")(object, 0x8918, &value);
        EXPECT_EQ(value, 5);
    }

    kyTempDirectory folder;
    for (std::size_t i = 0; i < kyTestSupport::ShaderSourceSpy::sources.size(); ++i) {
        // Sources and shaders are separate lists joined by the shader's id; this looks up the
        // stage with which the source's shader was created.
        kyEnum target = 0;
        for (const auto& shader : kyTestSupport::ShaderSourceSpy::shaders)
            if (shader.first == kyTestSupport::ShaderSourceSpy::sources[i].first)
                target = shader.second;
        const std::string& source = kyTestSupport::ShaderSourceSpy::sources[i].second;
        // The validator picks the stage from the file extension, and a stage that matches neither
        // constant is written as a fragment shader.
        const char* extension = target == 0x8B31 ? ".vert" : target == 0x8DD9 ? ".geom" : ".frag";
        const std::string path = folder / ("s" + std::to_string(i) + extension);
        kyWriteWholeFile(path, std::vector<unsigned char>(source.begin(), source.end()));
        // Output goes to a log beside the source, so that a failure can print the shader text
        // together with the messages.
        const std::string command = "glslangValidator -d '" + path + "' > '" + path + ".log' 2>&1";
        const int status = std::system(command.c_str());
        const std::vector<unsigned char> log = kyReadWholeFile(path + ".log");
        EXPECT_EQ(status, 0) << source << "\n" << std::string(log.begin(), log.end());
    }
}

/// The two unregistered fallbacks compile and link in place of their
/// programs.
class kyGFXBuiltinFallbackOnMesa : public kyGFXBuiltinOnMesa
{
};

// Reuses the Mesa setup under TEST_F, which supplies no parameter. That works because neither
// SetUp nor TearDown calls GetParam.
TEST_F(kyGFXBuiltinFallbackOnMesa, BothFallbacksLink)
{
    kyGFXProgram* vertex = kyGFXProgram::getProgram("KY_PHONG_VP", KY_GFX_VERTEX_PROGRAM);
    for (const char* name : {"KY_PHONG_FP", "KY_WATER_FP"}) {
        kyGFXProgram* fallback = kyGFXProgram::getProgram(name, KY_GFX_FRAGMENT_PROGRAM)->getFallbackProgram();
        ASSERT_NE(fallback, nullptr);
        // Both fallbacks are paired with the Phong vertex program. It is activated again in the
        // second round because its fragment partner has changed.
        m_context->getCurrentPrograms()[0] = vertex;
        m_context->getCurrentPrograms()[2] = fallback;
        EXPECT_TRUE(vertex->activate(m_context.get(), KY_GFX_VERTEX_PROGRAM));
        m_context->getActivePrograms()[0] = vertex;
        EXPECT_TRUE(fallback->activate(m_context.get(), KY_GFX_FRAGMENT_PROGRAM)) << fallback->getError().getString();
        EXPECT_FALSE(fallback->hasError(KY_GFX_PROGRAM_ERROR_ERROR)) << fallback->getError().getString();
        // The fragment stage comes last in the pair, so its record must name a linked object.
        EXPECT_NE(objectOf(fallback), 0u);
        m_context->getActivePrograms()[2] = fallback;
    }
}

// Runs the Mesa test once per row of kBuiltinSets, with the test names built by RowName.
INSTANTIATE_TEST_SUITE_P(kyGFXBuiltin, kyGFXBuiltinOnMesa, ::testing::ValuesIn(kBuiltinSets), kyTestSupport::RowName());


} // namespace
