/*
 * Tests the selection of a graphics engine, the table of graphics entry points and the platform
 * loader that fills it. The registry tests put a counting engine into a slot, select it by type
 * and check what activation, deselection and errors do to the static capability data. The layer
 * tests replace the table's entries with a recorder and compare the calls as text. The Mesa tests
 * run on a real headless context, where the loader's flags and entries are checked against what
 * the driver itself reports. Engine data, table and context are shared between tests, so fixtures
 * and test bodies put back what they change.
 */
#include "kyGraphicsEngine.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyKeyDatabase.h"
#include "platform/kyPlatformGraphics.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// An engine that only counts its calls and raises one flag.
class CountingGraphicsEngine : public kyGraphicsEngine
{
public:
    // The values differ from those without an engine, where there is 1 texture unit and the
    // renderer is "Unknown", so a test can tell whether activation or a reset came last. Setting
    // s_currentEngine is what makes this engine the one getEngine() returns.
    void activate() override
    {
        ++m_activations;
        s_vertex_buffer_object = 1;
        s_numberOfTextureUnits = 4;
        s_renderer = kyString("Counting");
        s_currentEngine = this;
    }
    // Counts the call and then runs the base class's deactivation, which an override must not
    // leave out.
    void deactivate() override
    {
        ++m_deactivations;
        kyGraphicsEngine::deactivate();
    }
    int m_activations = 0;
    int m_deactivations = 0;
};

/// The registry starts and ends with no engine selected and no slot filled.
class kyGraphicsEngineRegistry : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        // Type -2 means that no engine is selected. The slots are emptied as well, because the
        // engines put there are local to the test bodies and no longer exist when TearDown runs.
        kyGraphicsEngine::useEngine(-2);
        for (kyGraphicsEngine*& slot : kyGraphicsEngine::s_engine)
            slot = nullptr;
        // Deselecting an engine leaves this flag as it is, so it has to be cleared by hand or it
        // would carry over into the next test.
        kyGraphicsEngine::s_remoteConnection = 0;
    }
    /// The text of the fatal error useEngine(type) raises, or "" when none.
    static std::string useEngineError(kyEngineType type)
    {
        // Only the engine's fatal error is turned into text. Any other exception leaves the
        // function and fails the test.
        try {
            kyGraphicsEngine::useEngine(type);
        } catch (const kyFatalError& error) {
            return kyTestSupport::text(error.getErrorString());
        }
        return "";
    }
};

TEST_F(kyGraphicsEngineRegistry, LoadValues)
{
    // These are the values in force while no engine is selected. The test on deselecting expects
    // the same ones to return.
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), -2);
    EXPECT_FALSE(kyGraphicsEngine::hasValidEngine());
    EXPECT_EQ(kyGraphicsEngine::getEngine(), nullptr);
    EXPECT_EQ(kyGraphicsEngine::getNumberOfTextureUnits(), 1u);
    EXPECT_EQ(kyGraphicsEngine::getMaxTextureSize(), 8192);
    EXPECT_EQ(kyTestSupport::text(kyGraphicsEngine::getRenderer()), "Unknown");
    EXPECT_EQ(kyGraphicsAbstractionLayer::kyBeginEndStack, 0u);
}

TEST_F(kyGraphicsEngineRegistry, SelectingTheSelectedTypeAgainDoesNothing)
{
    CountingGraphicsEngine engine;
    // The index of the slot is the engine type, so this engine is found by useEngine(2).
    kyGraphicsEngine::s_engine[2] = &engine;
    kyGraphicsEngine::useEngine(2);
    ASSERT_EQ(engine.m_activations, 1);
    EXPECT_EQ(kyGraphicsEngine::getEngine(), &engine);
    kyGraphicsEngine::s_depth_clamp = 1; // a value the engine did not set

    // A second activation would raise the count to 2, and a reset of the capability data would
    // clear the depth clamp flag set above. Neither may happen for the type already selected.
    kyGraphicsEngine::useEngine(2);
    EXPECT_EQ(engine.m_activations, 1);
    EXPECT_EQ(engine.m_deactivations, 0);
    EXPECT_EQ(kyGraphicsEngine::has_depth_clamp(), 1);
    EXPECT_EQ(kyGraphicsEngine::has_vertex_buffer_object(), 1);
    EXPECT_TRUE(kyGraphicsEngine::hasValidEngine());
}

TEST_F(kyGraphicsEngineRegistry, DeselectingResetsEverythingButTheRemoteConnection)
{
    CountingGraphicsEngine engine;
    kyGraphicsEngine::s_engine[2] = &engine;
    kyGraphicsEngine::useEngine(2);
    // The remote connection flag is the one value here that must survive. The others are set to
    // something other than their reset values, so that a forgotten one shows up below.
    kyGraphicsEngine::s_remoteConnection = 1;
    kyGraphicsEngine::s_compressed_etc2 = 1;
    kyGraphicsEngine::s_has_3d_texture = 1;
    kyGraphicsEngine::s_geometry_shader_core = 1;
    kyGraphicsEngine::s_ky_version = 4.5f;
    kyGraphicsEngine::s_shader_version = 4.5f;
    kyGraphicsEngine::s_engineVendor = KY_ENGINE_VENDOR_MESA;
    kyGraphicsEngine::s_ky_extensions = kyString("GL_ARB_multitexture");
    kyGraphicsEngine::s_maxtexturesize = 16384;

    kyGraphicsEngine::useEngine(-2);
    EXPECT_EQ(engine.m_deactivations, 1);
    EXPECT_FALSE(kyGraphicsEngine::hasValidEngine());
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), -2);
    EXPECT_EQ(kyGraphicsEngine::getEngine(), nullptr);
    // A capability flag added to the engine needs an entry here too, otherwise nothing in this
    // test notices when the reset leaves it out. The position in the list is the number printed on
    // a failure.
    const unsigned char flags[] = {
        kyGraphicsEngine::has_vertex_array(), kyGraphicsEngine::has_compiled_vertex_array(),
        kyGraphicsEngine::has_multitexture(), kyGraphicsEngine::has_texenvop(),
        kyGraphicsEngine::has_polygon_offset(), kyGraphicsEngine::has_compressed_textures(),
        kyGraphicsEngine::has_compressed_s3tc(), kyGraphicsEngine::has_compressed_etc2(),
        kyGraphicsEngine::has_depth_clamp(), kyGraphicsEngine::has_vertex_program(),
        kyGraphicsEngine::has_fragment_program(), kyGraphicsEngine::has_vertex_buffer_object(),
        kyGraphicsEngine::has_two_sided_stencil(), kyGraphicsEngine::has_separate_stencil(),
        kyGraphicsEngine::has_shader_objects(), kyGraphicsEngine::has_vertex_shader(),
        kyGraphicsEngine::has_fragment_shader(), kyGraphicsEngine::has_multisample(),
        kyGraphicsEngine::has_multisample_fbo(), kyGraphicsEngine::has_auto_mipmap(),
        kyGraphicsEngine::has_npot_texture(), kyGraphicsEngine::has_pixel_buffer_object(),
        kyGraphicsEngine::has_geometry_shader(), kyGraphicsEngine::has_draw_instanced(),
        kyGraphicsEngine::has_texture_3d(), kyGraphicsEngine::has_vertex_program_texture_lookup(),
        kyGraphicsEngine::has_float_textures(), kyGraphicsEngine::has_frame_buffer_object(),
        kyGraphicsEngine::has_displaylist(), kyGraphicsEngine::has_compare_func(),
        kyGraphicsEngine::has_advanced_pixel_storage(), kyGraphicsEngine::has_quad_and_poly(),
        kyGraphicsEngine::has_indexed_geometry(), kyGraphicsEngine::has_3d_texture(),
        kyGraphicsEngine::has_geometry_shader_core(),
    };
    // The size in bytes serves as the number of flags because each one is a single unsigned char.
    for (unsigned int i = 0; i < sizeof(flags); ++i)
        EXPECT_EQ(flags[i], 0) << "flag " << i;
    EXPECT_EQ(kyGraphicsEngine::isRemoteConnection(), 1);
    EXPECT_EQ(kyGraphicsEngine::getNumberOfTextureUnits(), 1u);
    EXPECT_EQ(kyGraphicsEngine::getMaxTextureSize(), 8192);
    EXPECT_EQ(kyTestSupport::text(kyGraphicsEngine::getRenderer()), "Unknown");
    EXPECT_EQ(kyTestSupport::text(kyGraphicsEngine::getExtensions()), "");
    EXPECT_EQ(kyGraphicsEngine::getVersion(), 0.0f);
    EXPECT_EQ(kyGraphicsEngine::getShaderVersion(), 0.0f);
    EXPECT_EQ(kyGraphicsEngine::getEngineVendor(), KY_ENGINE_VENDOR_OTHER);
}

TEST_F(kyGraphicsEngineRegistry, UnknownTypesRaiseAndKeepTheType)
{
    CountingGraphicsEngine engine;
    kyGraphicsEngine::s_engine[2] = &engine;
    kyGraphicsEngine::useEngine(2);

    EXPECT_EQ(useEngineError(6), "Graphics Engine 6 is not implemented");
    // The old engine was deactivated and the capability data reset before the error.
    EXPECT_EQ(engine.m_deactivations, 1);
    EXPECT_FALSE(kyGraphicsEngine::hasValidEngine());
    EXPECT_EQ(kyGraphicsEngine::has_vertex_buffer_object(), 0);
    // After a failed selection the type still reads 2 although no engine is current. To find out
    // whether an engine can be used, hasValidEngine() has to be asked, not the type.
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), 2);

    EXPECT_EQ(useEngineError(3), "Graphics Engine 3 is not implemented");
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), 2);
    // The same bad type tries again rather than counting as selected.
    kyGraphicsEngine::useEngine(-2);
    // The error must come on both calls with type 3. If the failed type were stored, the second
    // call would take it for the selected one, return early and raise nothing.
    EXPECT_EQ(useEngineError(3), "Graphics Engine 3 is not implemented");
    EXPECT_EQ(kyGraphicsEngine::getEngineType(), -2);
    EXPECT_EQ(useEngineError(3), "Graphics Engine 3 is not implemented");
    // A failed selection does not bring the former engine back: it was activated once, at the
    // start.
    EXPECT_EQ(engine.m_activations, 1);
}

TEST_F(kyGraphicsEngineRegistry, DestroyingTheCurrentEngineClearsIt)
{
    {
        CountingGraphicsEngine engine;
        kyGraphicsEngine::s_engine[1] = &engine;
        kyGraphicsEngine::useEngine(1);
        EXPECT_TRUE(kyGraphicsEngine::hasValidEngine());
        // The slot is emptied before the engine goes out of scope, so it does not keep the address
        // of a destroyed object. The engine is still the current one at that moment.
        kyGraphicsEngine::s_engine[1] = nullptr;
    }
    // Destroying the engine has to clear the pointer to the current one, otherwise getEngine()
    // would return the address of a dead local variable.
    EXPECT_FALSE(kyGraphicsEngine::hasValidEngine());
    EXPECT_EQ(kyGraphicsEngine::getEngine(), nullptr);
}

TEST(kyGraphicsEngine, ExtensionsAreMatchedAsWholeWords)
{
    const char* extensions = "GL_ARB_multisample GL_EXT_texture3D_extra GL_EXT_framebuffer_multisample";
    EXPECT_TRUE(kyPlatformHasExtension(extensions, "GL_ARB_multisample"));
    EXPECT_TRUE(kyPlatformHasExtension(extensions, "GL_EXT_framebuffer_multisample"));
    // This name is only the beginning of GL_EXT_texture3D_extra, and the next one only the end of
    // two other words. A plain substring search would accept both and open features the driver
    // does not offer.
    EXPECT_FALSE(kyPlatformHasExtension(extensions, "GL_EXT_texture3D"));
    EXPECT_FALSE(kyPlatformHasExtension(extensions, "multisample"));
    // An empty or a null list offers nothing, and null must not be read as a string.
    EXPECT_FALSE(kyPlatformHasExtension("", "GL_ARB_multisample"));
    EXPECT_FALSE(kyPlatformHasExtension(nullptr, "GL_ARB_multisample"));
}

TEST(kyGraphicsEngine, ErrorTexts)
{
    EXPECT_EQ(kyTestSupport::text(kyPlatformGraphicsErrorDescription(0x0500)), "GL_INVALID_ENUM");
    EXPECT_EQ(kyTestSupport::text(kyPlatformGraphicsErrorDescription(0x0506)), "GL_INVALID_FRAMEBUFFER_OPERATION");
    // A code without a known name is put into the text in hexadecimal, so it can still be looked
    // up.
    EXPECT_EQ(kyTestSupport::text(kyPlatformGraphicsErrorDescription(0x1234)), "Unknown graphics error 0x1234");
}

TEST(kyGraphicsAbstractionLayer, LoadMatrixLoadsThenSetsTheFrontFace)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyLoadMatrix(kyMatrix4_<float>());
    kyMatrix4_<float> mirror;
    // Element 5 is the second entry of the diagonal. Making it negative mirrors one axis, which
    // gives a determinant of -1 and turns the winding of the faces around.
    mirror[5] = -1.0f;
    kyLoadMatrix(mirror);
    // The matrix is loaded first and the front face set after it. 0x901 is counter-clockwise for
    // the plain matrix and 0x900 clockwise for the mirrored one.
    const std::vector<std::string> expected = {"LoadMatrixf(ptr)", "FrontFace(0x901)", "LoadMatrixf(ptr)",
                                               "FrontFace(0x900)"};
    EXPECT_EQ(recorder.calls(), expected);
}

TEST(kyGraphicsAbstractionLayer, MatrixReadsAndStateReadBackCallTheLayer)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyMatrix4_<float> matrix;
    kyGetModelMatrix(matrix);
    kyGetProjectionMatrix(matrix);
    kyRefPointer<kyContext> context = new kyContext();
    // The depth state is read only for a mask that shares a bit with 0x0D56. 0x0001 shares none
    // and adds no call, while 0x0040 does, so the three depth queries in the list below appear
    // once and not twice.
    context->readBackState(0x0001);
    context->readBackState(0x0040);
    const std::vector<std::string> expected = {"GetFloatv(0xba6,ptr)", "GetFloatv(0xba7,ptr)", "IsEnabled(0xb71)",
                                               "GetBooleanv(0xb72,ptr)", "GetIntegerv(0xb74,ptr)"};
    EXPECT_EQ(recorder.calls(), expected);
}

TEST(kyGraphicsAbstractionLayer, RecorderGivesTheEntriesBack)
{
    void (*before)(kyEnum) = kyGraphicsAbstractionLayer::imp_kyFrontFace;
    {
        // The inner scope ends the recorder's life before the last check. While it exists its own
        // functions stand in the table, so the entry differs from the one saved before.
        kyTestSupport::GraphicsRecorder recorder;
        EXPECT_NE(kyGraphicsAbstractionLayer::imp_kyFrontFace, before);
        unsigned char enabled = kyGraphicsAbstractionLayer::imp_kyIsEnabled(0x0B71);
        EXPECT_EQ(enabled, 0);
        kyGraphicsAbstractionLayer::imp_kyUniform1f(3, 0.5f);
        kyGraphicsAbstractionLayer::imp_kyViewport(0, -2, 640, 480);
        // The recorder writes enumerants in hexadecimal, and plain integers and floats in decimal.
        // Expected lists in other tests depend on this form.
        const std::vector<std::string> expected = {"IsEnabled(0xb71)", "Uniform1f(3,0.5)", "Viewport(0,-2,640,480)"};
        EXPECT_EQ(recorder.calls(), expected);
    }
    // The recorder has to put the old entries back when it is destroyed, or later tests would go
    // on recording instead of reaching their own table.
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyFrontFace, before);
}

// --- On Mesa ---------------------------------------------------------------

constexpr unsigned int kGL_VENDOR = 0x1F00;
constexpr unsigned int kGL_RENDERER = 0x1F01;
constexpr unsigned int kGL_VERSION = 0x1F02;
constexpr unsigned int kGL_EXTENSIONS = 0x1F03;
constexpr unsigned int kGL_SHADING_LANGUAGE_VERSION = 0x8B8C;
constexpr unsigned int kGL_COLOR_BUFFER_BIT = 0x4000;
constexpr unsigned int kGL_RGBA = 0x1908;
constexpr unsigned int kGL_UNSIGNED_BYTE = 0x1401;
constexpr unsigned int kGL_ARRAY_BUFFER = 0x8892;
constexpr unsigned int kGL_STATIC_DRAW = 0x88E4;
constexpr unsigned int kGL_FRONT_FACE = 0x0B46;
constexpr unsigned int kGL_CW = 0x0900;
constexpr unsigned int kGL_CCW = 0x0901;
constexpr unsigned int kGL_MODELVIEW = 0x1700;
constexpr unsigned int kGL_PROJECTION = 0x1701;
constexpr unsigned int kGL_DEPTH_TEST = 0x0B71;
constexpr unsigned int kGL_GREATER = 0x0204;
constexpr unsigned int kGL_LEQUAL = 0x0203;
constexpr unsigned int kGL_LESS = 0x0201;

/// The headless context current and the loader's engine selected; skipped
/// only when no EGL display opens.
class kyGraphicsEngineOnMesa : public ::testing::Test
{
protected:
    // GoogleTest does not run the test body when SetUp has skipped the test or failed fatally, so
    // the bodies can take a current context and a selected engine for granted.
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        if (IsSkipped() || HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        kyTestSupport::deselectMesaEngine();
    }

    /// Every word of the driver's extension strings, read by the test.
    static bool driverHas(const char* name)
    {
        // The blanks around the joined strings and around the name make the search match whole
        // words only, also for the first and the last word. The platform's EGL extensions are
        // included because the loader's list contains them too.
        const std::string words = " " + kyTestSupport::HeadlessGL::glString(kGL_EXTENSIONS) + " " +
                                  kyTestSupport::HeadlessGL::instance().eglExtensions() + " ";
        return words.find(std::string(" ") + name + " ") != std::string::npos;
    }
    static float leadingNumber(const std::string& text)
    {
        // Skips any text before the first digit and lets strtof stop where the number ends, so a
        // version string such as "4.5 (Compatibility Profile)" gives 4.5. A text without digits
        // gives 0, which the callers treat as not supported.
        const std::size_t digit = text.find_first_of("0123456789");
        return digit == std::string::npos ? 0.0f : std::strtof(text.c_str() + digit, nullptr);
    }

    // The engine is a member and so outlives TearDown, which deselects it. A local variable in
    // SetUp would be destroyed while still selected.
    kyTestSupport::MesaGraphicsEngine m_engine;
};

TEST_F(kyGraphicsEngineOnMesa, StringsComeFromTheDriver)
{
    const std::string version = kyTestSupport::HeadlessGL::glString(kGL_VERSION);
    EXPECT_FLOAT_EQ(kyGraphicsEngine::getVersion(), leadingNumber(version)) << version;
    EXPECT_GE(kyGraphicsEngine::getVersion(), 4.5f) << "llvmpipe gives a 4.5 compatibility profile";
    EXPECT_FLOAT_EQ(kyGraphicsEngine::getShaderVersion(),
                    leadingNumber(kyTestSupport::HeadlessGL::glString(kGL_SHADING_LANGUAGE_VERSION)));
    EXPECT_EQ(kyTestSupport::text(kyGraphicsEngine::getRenderer()),
              kyTestSupport::HeadlessGL::glString(kGL_RENDERER));
    EXPECT_EQ(kyGraphicsEngine::getEngineVendor(), KY_ENGINE_VENDOR_MESA)
        << kyTestSupport::HeadlessGL::glString(kGL_VENDOR);
    const std::string extensions = kyTestSupport::text(kyGraphicsEngine::getExtensions());
    const std::string gl = kyTestSupport::HeadlessGL::glString(kGL_EXTENSIONS);
    // The list starts with the library's own extensions. The prefix is compared exactly, so a
    // change in their order or a lost word would be seen.
    EXPECT_EQ(extensions.substr(0, gl.size()), gl);
    EXPECT_NE(extensions.find(kyTestSupport::HeadlessGL::instance().eglExtensions()), std::string::npos)
        << "the platform's extensions follow the library's";
    int maxTextureSize = 0;
    // The driver is asked directly through the table, so the value kept by the engine is compared
    // with its source and not with a fixed number.
    kyGraphicsAbstractionLayer::imp_kyGetIntegerv(0x0D33, &maxTextureSize);
    EXPECT_EQ(kyGraphicsEngine::getMaxTextureSize(), maxTextureSize);
    EXPECT_GT(kyGraphicsEngine::getNumberOfTextureUnits(), 1u);
}

TEST_F(kyGraphicsEngineOnMesa, FlagsFollowTheVersionAndExtensionStrings)
{
    // The expectations are worked out again from the driver's strings and not taken from the
    // loader, so an error in the loader's rules is not repeated here.
    const float version = leadingNumber(kyTestSupport::HeadlessGL::glString(kGL_VERSION));
    const float shading = leadingNumber(kyTestSupport::HeadlessGL::glString(kGL_SHADING_LANGUAGE_VERSION));
    // Display lists depend on a user key, not on the driver. The test reads the same key with the
    // default Yes, so it also holds on a machine where the user has switched them off.
    const bool displayLists =
        kyKeyDatabase::getDefaultUserKey(kyString("TOLVANE_DISPLAYLIST"), kyString("Yes")).yesNo();
    const bool vertexProgram = driverHas("GL_ARB_vertex_program");
    // An extension alone is not enough for shaders: the shading language version must also be
    // above 0. The fragment shader flag depends on this value in turn, as the fragment program
    // flag does on the vertex program.
    const bool vertexShader = driverHas("GL_ARB_vertex_shader") && shading > 0.0f;
    const bool geometryExt = driverHas("GL_EXT_geometry_shader4");
    // The core form counts only when the extension is absent. Version 4.5 with shading language
    // 4.5 and no GL_EXT_geometry_shader4 gives core, and with the extension the core flag stays 0
    // while the general geometry shader flag is set in both cases.
    const bool geometryCore = !geometryExt && version >= 3.2f && shading >= 1.5f;
    struct Expectation
    {
        const char* name;
        unsigned char flag;
        bool expected;
    };
    const Expectation expectations[] = {
        {"vertex_array", kyGraphicsEngine::has_vertex_array(), version >= 1.1f},
        {"compiled_vertex_array", kyGraphicsEngine::has_compiled_vertex_array(),
         driverHas("GL_EXT_compiled_vertex_array")},
        {"multitexture", kyGraphicsEngine::has_multitexture(), driverHas("GL_ARB_multitexture")},
        {"texenvop", kyGraphicsEngine::has_texenvop(), false},
        {"polygon_offset", kyGraphicsEngine::has_polygon_offset(), version >= 1.1f},
        {"compressed_textures", kyGraphicsEngine::has_compressed_textures(), driverHas("GL_ARB_texture_compression")},
        {"compressed_s3tc", kyGraphicsEngine::has_compressed_s3tc(), driverHas("GL_EXT_texture_compression_s3tc")},
        {"compressed_etc2", kyGraphicsEngine::has_compressed_etc2(), version >= 4.3f},
        {"depth_clamp", kyGraphicsEngine::has_depth_clamp(), driverHas("GL_NV_depth_clamp")},
        {"vertex_program", kyGraphicsEngine::has_vertex_program(), vertexProgram},
        {"fragment_program", kyGraphicsEngine::has_fragment_program(),
         vertexProgram && driverHas("GL_ARB_fragment_program")},
        {"vertex_buffer_object", kyGraphicsEngine::has_vertex_buffer_object(),
         driverHas("GL_ARB_vertex_buffer_object")},
        {"two_sided_stencil", kyGraphicsEngine::has_two_sided_stencil(),
         driverHas("GL_EXT_stencil_two_side") && driverHas("GL_EXT_stencil_wrap")},
        {"separate_stencil", kyGraphicsEngine::has_separate_stencil(),
         driverHas("GL_ATI_separate_stencil") && driverHas("GL_EXT_stencil_wrap")},
        {"shader_objects", kyGraphicsEngine::has_shader_objects(), driverHas("GL_ARB_shader_objects") && shading > 0},
        {"vertex_shader", kyGraphicsEngine::has_vertex_shader(), vertexShader},
        {"fragment_shader", kyGraphicsEngine::has_fragment_shader(),
         vertexShader && driverHas("GL_ARB_fragment_shader")},
        {"multisample", kyGraphicsEngine::has_multisample(), driverHas("GL_ARB_multisample")},
        {"multisample_fbo", kyGraphicsEngine::has_multisample_fbo(), driverHas("GL_EXT_framebuffer_multisample")},
        {"auto_mipmap", kyGraphicsEngine::has_auto_mipmap(), driverHas("GL_SGIS_generate_mipmap")},
        {"npot_texture", kyGraphicsEngine::has_npot_texture(), driverHas("GL_ARB_texture_non_power_of_two")},
        {"pixel_buffer_object", kyGraphicsEngine::has_pixel_buffer_object(), driverHas("GL_ARB_pixel_buffer_object")},
        {"geometry_shader", kyGraphicsEngine::has_geometry_shader(), geometryExt || geometryCore},
        {"geometry_shader_core", kyGraphicsEngine::has_geometry_shader_core(), geometryCore},
        {"draw_instanced", kyGraphicsEngine::has_draw_instanced(), driverHas("GL_EXT_draw_instanced")},
        {"texture_3d", kyGraphicsEngine::has_texture_3d(), driverHas("GL_EXT_texture3D")},
        {"vertex_program_texture_lookup", kyGraphicsEngine::has_vertex_program_texture_lookup(),
         driverHas("GL_NV_vertex_program3") || (driverHas("GL_ARB_shading_language_100") && shading >= 1.3f)},
        {"float_textures", kyGraphicsEngine::has_float_textures(), driverHas("GL_ARB_texture_float")},
        {"frame_buffer_object", kyGraphicsEngine::has_frame_buffer_object(), driverHas("GL_EXT_framebuffer_object")},
        {"displaylist", kyGraphicsEngine::has_displaylist(), displayLists},
        {"compare_func", kyGraphicsEngine::has_compare_func(), version >= 1.4f},
        {"advanced_pixel_storage", kyGraphicsEngine::has_advanced_pixel_storage(), true},
        {"quad_and_poly", kyGraphicsEngine::has_quad_and_poly(), true},
        {"indexed_geometry", kyGraphicsEngine::has_indexed_geometry(), true},
        {"3d_texture", kyGraphicsEngine::has_3d_texture(), version >= 1.2f},
        {"remoteConnection", kyGraphicsEngine::isRemoteConnection(), false},
    };
    // A flag is an unsigned char, so it is reduced to a bool before the comparison. The name in
    // the message tells which row failed.
    for (const Expectation& e : expectations)
        EXPECT_EQ(e.flag != 0, e.expected) << e.name;
    // What this machine's Mesa offers, so that the gated families are really exercised.
    // Geometry shaders in the core form only: the EXT entries stay closed.
    EXPECT_EQ(kyGraphicsEngine::has_geometry_shader(), 1);
    EXPECT_EQ(kyGraphicsEngine::has_geometry_shader_core(), 1);
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyProgramParameteri, nullptr);
    EXPECT_EQ(kyGraphicsEngine::has_texenvop(), 0);
    EXPECT_EQ(kyGraphicsEngine::has_compressed_etc2(), 1);
    EXPECT_EQ(kyGraphicsEngine::has_vertex_buffer_object(), 1);
    EXPECT_EQ(kyGraphicsEngine::has_shader_objects(), 1);
    EXPECT_EQ(kyGraphicsEngine::has_frame_buffer_object(), 1);
}

TEST_F(kyGraphicsEngineOnMesa, EveryUngatedAndEveryOpenedEntryIsFilled)
{
    unsigned int count = 0;
    const kyGraphicsEntry* entries = kyPlatformGraphicsEntries(count);
    // The table of entries and the number of slots in the layer must be changed together. A new
    // slot without a table entry fails here.
    ASSERT_EQ(count, kyGraphicsAbstractionLayer::ENTRY_COUNT);
    unsigned int filled = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const kyGraphicsEntry& entry = entries[i];
        // An entry of this kind is never loaded, so its slot has to stay null whatever the driver
        // offers.
        if (entry.kind == KY_ENTRY_EMPTY) {
            EXPECT_EQ(*entry.slot, nullptr) << entry.name;
            continue;
        }
        // An entry without a gate must be filled on every driver, and a gated one only when its
        // gate is open. For a closed gate nothing is checked here, since its slot may rightly be
        // null.
        if (!entry.gate || entry.gate()) {
            EXPECT_NE(*entry.slot, nullptr) << entry.name;
            ++filled;
        }
    }
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyFrustumf, nullptr);
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyOrthof, nullptr);
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyDepthRangef, nullptr);
    // The layer's own error text function sits in the table like the other entries and has to work
    // after the loading.
    EXPECT_EQ(kyTestSupport::text(kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription(0x0502)),
              "GL_INVALID_OPERATION");
    // Keeps the loop from passing with little checked: if most gates were closed by mistake, their
    // entries would be skipped without a failure.
    EXPECT_GT(filled, 250u);
}

TEST_F(kyGraphicsEngineOnMesa, ClearIsReadBackThroughTheTable)
{
    typedef kyGraphicsAbstractionLayer L;
    L::imp_kyViewport(0, 0, 16, 16);
    L::imp_kyClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    L::imp_kyClear(kGL_COLOR_BUFFER_BIT);
    L::imp_kyFinish();
    // The buffer starts at 0, so the three values of 255 below can only have been written by the
    // read. The green 0 shows that the channels are in the right order.
    unsigned char pixel[4] = {0, 0, 0, 0};
    L::imp_kyReadPixels(3, 5, 1, 1, kGL_RGBA, kGL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(L::imp_kyGetError(), 0u);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[3], 255);
}

TEST_F(kyGraphicsEngineOnMesa, BufferRoundTripsThroughTheWidenedSizes)
{
    typedef kyGraphicsAbstractionLayer L;
    ASSERT_EQ(kyGraphicsEngine::has_vertex_buffer_object(), 1);
    unsigned char data[256];
    // Because 7 is odd, the 256 values modulo 256 are all different: index 36 gives 253 and index
    // 37 gives 4. Bytes read from a wrong offset therefore cannot match by chance.
    for (unsigned int i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned int buffer = 0;
    L::imp_kyGenBuffers(1, &buffer);
    ASSERT_NE(buffer, 0u);
    L::imp_kyBindBuffer(kGL_ARRAY_BUFFER, buffer);
    L::imp_kyBufferData(kGL_ARRAY_BUFFER, static_cast<int>(sizeof(data)), data, kGL_STATIC_DRAW);
    const unsigned char patch[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // Overwrites bytes 100 to 107 only. The comparison below expects the patch there and the first
    // upload on both sides, so a wrong offset or length shows as a mismatch with its byte number.
    L::imp_kyBufferSubData(kGL_ARRAY_BUFFER, 100, 8, patch);
    unsigned char back[256] = {};
    L::imp_kyGetBufferSubData(kGL_ARRAY_BUFFER, 0, static_cast<int>(sizeof(back)), back);
    EXPECT_EQ(L::imp_kyGetError(), 0u);
    for (unsigned int i = 0; i < sizeof(back); ++i) {
        const unsigned char expected = (i >= 100 && i < 108) ? patch[i - 100] : data[i];
        ASSERT_EQ(back[i], expected) << "byte " << i;
    }
    unsigned char tail[4] = {};
    // Reads the last four bytes from an offset other than 0, which the read of the whole buffer
    // above does not cover.
    L::imp_kyGetBufferSubData(kGL_ARRAY_BUFFER, 252, 4, tail);
    EXPECT_EQ(std::memcmp(tail, data + 252, 4), 0);
    int size = 0;
    L::imp_kyGetBufferParameteriv(kGL_ARRAY_BUFFER, 0x8764, &size); // GL_BUFFER_SIZE
    EXPECT_EQ(size, 256);
    // The buffer is unbound before it is deleted, and its name must then no longer be known. The
    // context is shared, so nothing may stay bound for the next test.
    L::imp_kyBindBuffer(kGL_ARRAY_BUFFER, 0);
    L::imp_kyDeleteBuffers(1, &buffer);
    EXPECT_EQ(L::imp_kyIsBuffer(buffer), 0);
}

struct FrontFaceCase : kyTestSupport::NamedRow
{
    // Sixteen values in column order as OpenGL takes them, with the translation in elements 12 to
    // 14.
    float values[16];
    unsigned int frontFace;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Only a determinant above 0 gives counter-clockwise faces. The scaling has 2 * 3 * 0.5 = 3, one
// negative axis gives -1, and two cancel out to 1. A zero column gives 0 and NaN fails the
// comparison, so both end up clockwise. The rotation has zeros on its diagonal but 0 * 0 - 1 *
// (-1) = 1, which a mere product of the diagonal would miss.
const FrontFaceCase kFrontFaceCases[] = {
    {{"Identity"}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CCW},
    {{"ScaledAndMoved"}, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 4, 5, 6, 1}, kGL_CCW},
    {{"OneNegativeAxis"}, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CW},
    {{"TwoNegativeAxes"}, {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CCW},
    {{"ZeroColumn"}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CW},
    {{"NotANumber"}, {kNaN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CW},
    {{"Rotation"}, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, kGL_CCW},
};

class kyLoadMatrixOnMesa : public kyGraphicsEngineOnMesa,
                           public ::testing::WithParamInterface<FrontFaceCase>
{
};

TEST_P(kyLoadMatrixOnMesa, FrontFaceFollowsTheDeterminant)
{
    typedef kyGraphicsAbstractionLayer L;
    const kyMatrix4_<float> matrix(GetParam().values);
    // Start from the other winding, so that the call must change it.
    L::imp_kyFrontFace(GetParam().frontFace == kGL_CW ? kGL_CCW : kGL_CW);
    // kyGetModelMatrix below reads the model matrix, so the load has to go to that one and not to
    // the projection.
    L::imp_kyMatrixMode(kGL_MODELVIEW);
    kyLoadMatrix(matrix);
    int frontFace = 0;
    L::imp_kyGetIntegerv(kGL_FRONT_FACE, &frontFace);
    EXPECT_EQ(static_cast<unsigned int>(frontFace), GetParam().frontFace);
    kyMatrix4_<float> loaded;
    kyGetModelMatrix(loaded);
    for (unsigned int i = 0; i < 16; ++i) {
        // NaN is not equal to itself, so an element that holds it would fail the comparison even
        // if it had been loaded correctly.
        if (!std::isnan(matrix[i])) {
            EXPECT_EQ(loaded[i], matrix[i]) << i;
        }
    }
    // The next case and the tests after it use the same context, so the model matrix must not keep
    // this case's values.
    L::imp_kyLoadIdentity();
}

INSTANTIATE_TEST_SUITE_P(kyGraphicsAbstractionLayer, kyLoadMatrixOnMesa, ::testing::ValuesIn(kFrontFaceCases),
                         kyTestSupport::RowName());

TEST_F(kyGraphicsEngineOnMesa, ProjectionMatrixIsReadBack)
{
    typedef kyGraphicsAbstractionLayer L;
    L::imp_kyMatrixMode(kGL_PROJECTION);
    L::imp_kyLoadIdentity();
    L::imp_kyOrtho(-2.0, 2.0, -1.0, 1.0, 1.0, 3.0);
    kyMatrix4_<float> projection;
    kyGetProjectionMatrix(projection);
    // The values follow from the box: 2 / (2 - -2) = 0.5, 2 / (1 - -1) = 1, -2 / (3 - 1) = -1, and
    // for the depth offset -(3 + 1) / (3 - 1) = -2. The offset in element 14 also proves that the
    // matrix is not transposed.
    EXPECT_FLOAT_EQ(projection[0], 0.5f);
    EXPECT_FLOAT_EQ(projection[5], 1.0f);
    EXPECT_FLOAT_EQ(projection[10], -1.0f);
    EXPECT_FLOAT_EQ(projection[14], -2.0f);
    // The projection is reset while its mode is still selected. Switching the mode first would
    // clear the model matrix instead.
    L::imp_kyLoadIdentity();
    L::imp_kyMatrixMode(kGL_MODELVIEW);
}

TEST_F(kyGraphicsEngineOnMesa, ContextReadsBackTheDepthState)
{
    typedef kyGraphicsAbstractionLayer L;
    kyRefPointer<kyContext> context = new kyContext();
    EXPECT_EQ(context->getActiveTextures().getSize(), kyGraphicsEngine::getNumberOfTextureUnits());
    // The three driver values are set against the defaults of a new context, which are test on,
    // mask on and less-or-equal, so it shows whether they have been read.
    L::imp_kyDisable(kGL_DEPTH_TEST);
    L::imp_kyDepthMask(0);
    L::imp_kyDepthFunc(kGL_GREATER);

    context->readBackState(0x0001); // no bit of 0x0D56: nothing is read
    EXPECT_EQ(context->getDepthTestEnabled(), 1);
    EXPECT_EQ(context->getDepthMaskEnabled(), 1);
    EXPECT_EQ(context->getDepthFunction(), kGL_LEQUAL);

    // One bit out of 0x0D56 is enough to read all three depth values, not just one of them.
    context->readBackState(0x0100);
    EXPECT_EQ(context->getDepthTestEnabled(), 0);
    EXPECT_EQ(context->getDepthMaskEnabled(), 0);
    EXPECT_EQ(context->getDepthFunction(), kGL_GREATER);

    L::imp_kyEnable(kGL_DEPTH_TEST);
    L::imp_kyDepthMask(1);
    // GL_LESS differs both from the default and from the value read before, so the last read
    // cannot pass with an old result.
    L::imp_kyDepthFunc(kGL_LESS);
    context->readBackState(0x0D56);
    EXPECT_EQ(context->getDepthTestEnabled(), 1);
    EXPECT_EQ(context->getDepthMaskEnabled(), 1);
    EXPECT_EQ(context->getDepthFunction(), kGL_LESS);
    // Leaves the shared context with the test off and the usual comparison, so depth values do not
    // hide what later tests draw.
    L::imp_kyDisable(kGL_DEPTH_TEST);
    L::imp_kyDepthFunc(kGL_LEQUAL);
}

TEST(kyGraphicsEngine, LoaderRefusesWithoutACurrentContext)
{
    kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
    // If the headless context could not be opened, none is current anyway. Otherwise it is
    // released from this thread first, because the loader would succeed with it.
    if (gl.failure().empty())
        gl.release();
    kyString failure;
    void (*before)(kyEnum) = kyGraphicsAbstractionLayer::imp_kyFrontFace;
    EXPECT_FALSE(kyPlatformLoadGraphics(failure));
    EXPECT_EQ(kyTestSupport::text(failure), "No graphics context is current on this thread");
    // The loader has to give up before it touches the table. A half filled table would mix entries
    // of two sources.
    EXPECT_EQ(kyGraphicsAbstractionLayer::imp_kyFrontFace, before);
}

} // namespace
