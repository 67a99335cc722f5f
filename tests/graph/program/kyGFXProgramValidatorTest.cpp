/*
 * Runs shader scripts through the program manager on Mesa and then has glslangValidator check the
 * resulting sources as a second opinion. Each row fills the vertex, geometry and fragment slots of
 * a context, and activating the programs makes the manager hand its sources to the driver, where a
 * spy collects them. The sources are then written to a temporary folder and checked one at a time.
 * The spy must be in place before the first activation, and the tests are skipped or fail early
 * when the tools are missing.
 */
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"

#include "kyFileTestSupport.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include "kyShaderSourceSpy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

/// The file extension the validator takes as the stage of a shader target.
const char* validatorTestExtension(kyEnum target)
{
    // A target that is neither of the two tested values, including the 0 of a shader that was not
    // found, is treated as a fragment shader.
    return target == 0x8B31 ? ".vert" : target == 0x8DD9 ? ".geom" : ".frag";
}

struct ValidatorRow : kyTestSupport::NamedRow
{
    const char* vertex;
    const char* geometry; // null: none
    const char* fragment;
};

// The geometry script of CoreGeometryLayout declares no input or output layout of its own; the
// test supplies these as program settings. Its loop emits three vertices, matching the 3 set for
// the vertices out. The other rows leave the geometry slot empty.
const ValidatorRow kValidatorCases[] = {
    {{"WithoutVersion"},
     "attribute vec4 ky_Tangent;\nuniform vec4 offset;\nvoid main() { gl_Position = gl_Vertex + offset + ky_Tangent; }\n",
     nullptr,
     "uniform vec4 colour;\nuniform mat3 turn;\nuniform int count;\n"
     "void main() { gl_FragColor = colour + float(count) * vec4(turn[1], 1.0); }\n"},
    {{"BuiltInUniforms"}, "void main() { gl_Position = ftransform(); }\n", nullptr,
     "uniform mat4 ky_MainTransform;\nuniform bool ky_DepthRender;\nuniform float ky_RenderTime, ky_WinWidth;\n"
     "void main() { gl_FragColor = ky_MainTransform[0] * (ky_DepthRender ? ky_RenderTime : ky_WinWidth); }\n"},
    {{"CoreGeometryLayout"}, "#version 150 compatibility\nvoid main() { gl_Position = gl_Vertex; }\n",
     "#version 150 compatibility\nvoid main() {\n  for (int i = 0; i < 3; ++i) {\n"
     "    gl_Position = gl_in[0].gl_Position + vec4(float(i));\n    EmitVertex();\n  }\n  EndPrimitive();\n}\n",
     "#version 150 compatibility\nvoid main() { gl_FragColor = vec4(1.0); }\n"},
    {{"Version330Core"}, "#version 330 core\nlayout(location = 0) in vec4 position;\nout vec4 shade;\n"
                         "void main() { shade = position; gl_Position = position; }\n",
     nullptr, "#version 330 core\nin vec4 shade;\nout vec4 colour;\nvoid main() { colour = shade; }\n"},
};

/// Mesa compiles and links the programs of a state; the reference compiler
/// of the shading language (glslangValidator, Debian glslang-tools) then
/// accepts every source the manager handed the driver, layout lines
/// included.
class kyGFXProgramValidator : public ::testing::TestWithParam<ValidatorRow>
{
protected:
    void SetUp() override
    {
        // The shell returns nonzero when the tool cannot be run. Where the headless setup is
        // required this is a failure, so that a missing tool cannot pass as a skipped test.
        if (std::system("glslangValidator --version > /dev/null 2>&1") != 0) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << "glslangValidator is missing (scripts/setup.sh installs glslang-tools)";
            GTEST_SKIP() << "glslangValidator is missing";
        }
        kyTestSupport::selectMesaEngine(m_engine);
        // A skip or fatal failure inside the helper only leaves the helper, so SetUp has to look
        // for it and return itself; otherwise the context would be made without a usable engine.
        if (IsSkipped() || HasFatalFailure())
            return;
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_context = new kyContext();
        kyTestSupport::ShaderSourceSpy::install();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp. The context is the last thing made
        // before the spy is installed, so a null context means there is no spy to remove and no
        // data to clean up. The clean-up comes before the Mesa engine is deselected.
        if (m_context.get()) {
            kyTestSupport::ShaderSourceSpy::remove();
            kyGFXProgramManager::cleanUpGFXData(m_context.get());
            m_context = nullptr;
        }
        kyGFXProgramManager::unregisterManagers();
        kyTestSupport::deselectMesaEngine();
    }

    kyTestSupport::MesaGraphicsEngine m_engine;
    kyRefPointer<kyContext> m_context;
};

TEST_P(kyGFXProgramValidator, AcceptsWhatMesaAccepts)
{
    const ValidatorRow& row = GetParam();
    // The position in this array is also the slot in the context and the value cast to the program
    // type, so the order vertex, geometry, fragment must be kept.
    const char* scripts[3] = {row.vertex, row.geometry, row.fragment};
    kyRefPointer<kyGFXProgram> programs[3];
    unsigned int count = 0;
    // All slots are filled before the first activation, empty ones with null, so each activation
    // sees the complete set of programs.
    for (unsigned int type = 0; type < 3; ++type) {
        if (scripts[type]) {
            programs[type] = new kyGFXProgram("p");
            programs[type]->setProgramScript(scripts[type]);
            ++count;
        }
        m_context->getCurrentPrograms()[type] = programs[type].get();
    }
    // The settings have to be on the geometry program before it is activated, since that is when
    // its source goes to the driver.
    if (row.geometry) {
        kyGFXProgram* geometry = m_context->getCurrentPrograms()[1];
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", kyDynamicType(0.0));
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE", kyDynamicType(5.0));
        geometry->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT", kyDynamicType(3.0));
    }
    for (unsigned int type = 0; type < 3; ++type) {
        kyGFXProgram* program = m_context->getCurrentPrograms()[type];
        if (program) {
            ASSERT_TRUE(program->activate(m_context.get(), static_cast<kyGFXProgramType>(type)))
                << program->getError().getString();
            EXPECT_FALSE(program->hasError(KY_GFX_PROGRAM_ERROR_ERROR));
            m_context->getActivePrograms()[type] = program;
        }
    }
    // One source per script is expected, two without and three with a geometry program. Stopping
    // here also keeps the loop below from passing on an empty list without checking anything.
    ASSERT_EQ(kyTestSupport::ShaderSourceSpy::sources.size(), count);

    kyTempDirectory folder;
    for (std::size_t i = 0; i < kyTestSupport::ShaderSourceSpy::sources.size(); ++i) {
        // The spy keeps sources and shader targets in separate lists, joined by the object in the
        // first member of each pair.
        kyEnum target = 0;
        for (const auto& shader : kyTestSupport::ShaderSourceSpy::shaders)
            if (shader.first == kyTestSupport::ShaderSourceSpy::sources[i].first)
                target = shader.second;
        const std::string& source = kyTestSupport::ShaderSourceSpy::sources[i].second;
        // The index keeps the names apart and the extension tells the validator the stage, as in
        // "s0.vert".
        const std::string path = folder / ("s" + std::to_string(i) + validatorTestExtension(target));
        kyWriteWholeFile(path, std::vector<unsigned char>(source.begin(), source.end()));
        // The quotes keep the path one word for the shell. With -d a source without a #version
        // line is read as desktop GLSL instead of ES. Errors are sent to the same log as normal
        // output.
        const std::string command = "glslangValidator -d '" + path + "' > '" + path + ".log' 2>&1";
        const int status = std::system(command.c_str());
        const std::vector<unsigned char> log = kyReadWholeFile(path + ".log");
        // A rejected source does not end the loop, so the remaining ones are still checked; the
        // source and the validator's log are printed with the failure.
        EXPECT_EQ(status, 0) << source << "\n" << std::string(log.begin(), log.end());
    }
}

INSTANTIATE_TEST_SUITE_P(kyGFXProgram, kyGFXProgramValidator, ::testing::ValuesIn(kValidatorCases),
                         kyTestSupport::RowName());

} // namespace
