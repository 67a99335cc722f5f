// The OpenGL engine: real activations on Mesa (window-less EGL, with and
// without an X server), the decisions over given driver strings with a
// lookup that hides chosen names, the fatal errors and the engine's life.
#include "kyGraphicsEngine_OpenGL.h"

#include "kyActiveRenderContext_OpenGL_Win32.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyKeyDatabase.h"
#include "kyOpenGL11Entries.h"
#include "kyRefPointer.h"
#include "kySystemTestDisplay.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Tests the activation of the OpenGL engine in three ways: against a real driver, with scripted
// contexts that fail at a chosen step, and by calling applyCapabilities over scripted strings and
// entries. The results land in static members of kyGraphicsEngine and in the static layer, so they
// outlive an engine object and the fixture has to put them back. The scripted driver functions
// read file-level variables, which a case must fill before it applies the capabilities. The
// decision table stands below the test that uses it and is reached by index through a function
// declared earlier.
typedef kyGraphicsEngine GE;
typedef kyGraphicsAbstractionLayer GL;

/// Puts the registry, the factory and the layer back as they were.
class kyOpenGLEngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The decision cases overwrite this static, so the value found here goes back in TearDown.
        m_remote = GE::s_remoteConnection;
        // A key left behind would decide the display-list flag of the next activation; it is
        // therefore dropped before and after each case.
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_DISPLAYLIST"));
    }
    void TearDown() override
    {
        // The order matters: the engine is deselected and the slots are emptied before
        // kyDestroyOpenGLEngine deletes it, so no static still points to it at that moment.
        GE::useEngine(-2);
        for (kyGraphicsEngine*& slot : GE::s_engine)
            slot = nullptr;
        GE::s_remoteConnection = m_remote;
        kyActiveRenderContext::unInstallFactory();
        kyActiveRenderContext_OpenGL_Win32::forgetPlatformExtensions();
        kyDestroyOpenGLEngine();
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_DISPLAYLIST"));
    }
    // Gives the text of the fatal error that activate throws, or an empty string when it throws
    // none. Other exceptions pass through to the test framework.
    static std::string openGLActivationError(kyGraphicsEngine& engine)
    {
        try {
            engine.activate();
        } catch (const kyFatalError& error) {
            return kyTestSupport::text(error.getErrorString());
        }
        return "";
    }

    // As a member it is built before SetUp and destroyed after TearDown, so its life spans all
    // changes a case makes to the layer's entries.
    kySystemTestSupport::LayerEntriesSaved m_layer;
    unsigned char m_remote = 0;
};

/// What the test reads from the driver itself on a context of its own.
struct OpenGLDriverTruth
{
    std::string version;
    std::string renderer;
    std::string vendor;
    std::string extensions;
    std::string shading;
    int maxTextureSize = 0;
    int textureUnits = 0;
};

// Reads the values through the linked GL functions and not through the layer, so the engine is
// compared with a reading that does not depend on it.
OpenGLDriverTruth openGLDriverTruth()
{
    OpenGLDriverTruth truth;
    kyRefPointer<kyActiveRenderContext_OpenGL_Win32> factory(new kyActiveRenderContext_OpenGL_Win32);
    kyRefPointer<kyActiveRenderContext> context(
        factory->create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Without a usable context the strings stay empty; the caller notices by the empty version and
    // stops.
    if (!context || !context->makeCurrent())
        return truth;
    // glGetString returns null on an error, for instance for a name the driver does not know, and
    // a std::string must not be built from null.
    const auto text = [](GLenum name) {
        const GLubyte* t = glGetString(name);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    truth.version = text(GL_VERSION);
    truth.renderer = text(GL_RENDERER);
    truth.vendor = text(GL_VENDOR);
    // The platform's list follows the driver's list directly, without a separator. The engine has
    // to join them in the same way, since the test compares the whole text.
    truth.extensions = text(GL_EXTENSIONS) + context->getExtensionString().getString();
    truth.shading = text(0x8B8C);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &truth.maxTextureSize);
    glGetIntegerv(0x84E2, &truth.textureUnits);
    // Leaves no context current, so the engine's activation starts from a clean state and the
    // later check for a current context tests the engine alone.
    context->releaseCurrent();
    return truth;
}

// Each round goes through a whole life: read the driver, create, select, compare, deactivate,
// select again, destroy. The next round then starts with a new engine under the other DISPLAY
// setting.
TEST_F(kyOpenGLEngineFixture, ActivationOnMesaMatchesTheDriver)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    const char* display = std::getenv("DISPLAY");
    // A copy is needed because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    const std::string savedDisplay = display ? display : "";
    // Without an X server and, where one runs, with it.
    std::vector<bool> withDisplay = {false};
    // An unset or empty DISPLAY leaves just the round without it. Where a display is demanded this
    // counts as a failure, but that round still runs.
    if (!savedDisplay.empty())
        withDisplay.push_back(true);
    else if (kySystemTestSupport::displayRequired())
        ADD_FAILURE() << "no DISPLAY under KY_TEST_REQUIRE_DISPLAY";
    for (const bool x : withDisplay) {
        SCOPED_TRACE(x ? "with DISPLAY" : "without DISPLAY");
        if (x)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
        // Read again in each round, after DISPLAY has changed, because the platform and with it
        // the driver's strings may differ.
        const OpenGLDriverTruth truth = openGLDriverTruth();
        ASSERT_FALSE(truth.version.empty());
        kyCreateOpenGLEngine();
        ASSERT_EQ(GE::s_engine[2], kyGetOpenGLEngine());
        // Must exist before the engine is selected, since the activation itself writes the
        // messages checked below.
        kyMessageCapture messages(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        GE::useEngine(2);
        EXPECT_EQ(GE::s_currentEngine, kyGetOpenGLEngine());
        // The activation needs a context for its queries but must not leave it current. Both
        // interfaces are asked, as either may have supplied it.
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(glXGetCurrentContext(), nullptr);
        EXPECT_TRUE(kyActiveRenderContext::hasFactory());

        // atof reads the leading number and ignores the rest, so a text such as 4.5 followed by a
        // vendor's words gives 4.5.
        EXPECT_FLOAT_EQ(GE::getVersion(), static_cast<float>(std::atof(truth.version.c_str())));
        EXPECT_FLOAT_EQ(GE::getShaderVersion(), static_cast<float>(std::atof(truth.shading.c_str())));
        EXPECT_EQ(GE::getRenderer().getString(), truth.renderer);
        EXPECT_EQ(GE::getExtensions().getString(), truth.extensions);
        EXPECT_EQ(GE::getEngineVendor(), KY_ENGINE_VENDOR_MESA);
        EXPECT_EQ(GE::getMaxTextureSize(), truth.maxTextureSize);
        EXPECT_EQ(GE::getNumberOfTextureUnits(), static_cast<unsigned int>(truth.textureUnits));
        // A plain substring search, the same rule that the decision case SubstringNotWord expects
        // of the engine.
        const auto has = [&truth](const char* name) { return truth.extensions.find(name) != std::string::npos; };
        EXPECT_EQ(GE::has_displaylist(), 1);
        EXPECT_EQ(GE::has_vertex_array(), 1);
        // Follows from the version alone: 4.3 and above set it, whatever the extension list says.
        EXPECT_EQ(GE::has_compressed_etc2(), GE::getVersion() >= 4.3f);
        EXPECT_EQ(GE::has_multitexture(), has("GL_ARB_multitexture"));
        EXPECT_EQ(GE::has_vertex_buffer_object(), has("GL_ARB_vertex_buffer_object"));
        EXPECT_EQ(GE::has_frame_buffer_object(), has("GL_EXT_framebuffer_object"));
        EXPECT_EQ(GE::has_shader_objects(), has("GL_ARB_shader_objects"));
        EXPECT_EQ(GE::has_vertex_shader(), has("GL_ARB_vertex_shader"));
        // Fragment shaders count only together with vertex shaders, so one extension without the
        // other leaves the flag at 0.
        EXPECT_EQ(GE::has_fragment_shader(), has("GL_ARB_fragment_shader") && has("GL_ARB_vertex_shader"));
        EXPECT_EQ(GE::has_vertex_program(), has("GL_ARB_vertex_program"));
        EXPECT_EQ(GE::has_compressed_s3tc(), has("GL_EXT_texture_compression_s3tc"));
        EXPECT_EQ(GE::has_texture_3d(), has("GL_EXT_texture3D"));
        EXPECT_EQ(GE::has_npot_texture(), has("GL_ARB_texture_non_power_of_two"));
        // Needs two extensions at once; either of them alone is not enough.
        EXPECT_EQ(GE::has_separate_stencil(), has("GL_ATI_separate_stencil") && has("GL_EXT_stencil_wrap"));
        EXPECT_EQ(GE::has_depth_clamp(), has("GL_NV_depth_clamp"));
        // These entries must hold the very functions the test is linked with, so the addresses are
        // compared and not just tested for null.
        EXPECT_EQ(reinterpret_cast<void*>(GL::imp_kyGetString), reinterpret_cast<void*>(&glGetString));
        EXPECT_EQ(reinterpret_cast<void*>(GL::imp_kyPolygonOffset), reinterpret_cast<void*>(&glPolygonOffset));
        EXPECT_EQ(reinterpret_cast<void*>(GL::imp_kyGraphicsErrorDescription),
                  reinterpret_cast<void*>(&kyGraphicsErrorText));

        // The messages in order with their levels.
        // (The default context's format may report itself before.)
        std::vector<kyMessageCapture::Line> lines = messages.lines();
        while (!lines.empty() && lines.front().text.rfind("Visual Format:", 0) == 0)
            lines.erase(lines.begin());
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, "Tolvane3D OpenGL engine version 2.10.6");
        EXPECT_EQ(lines[0].level, 0x2a00u);
        // More lines that begin with the product name may follow the banner. The loop passes over
        // them and stops at the first other line, which has to be the version.
        std::size_t at = 1;
        while (at < lines.size() && lines[at].text.rfind("Tolvane3D ", 0) == 0)
            ++at;
        // The next three checks read the lines at, at + 1 and at + 2, so the last of these must
        // exist.
        ASSERT_LT(at + 2, lines.size());
        char det[32];
        // One decimal, so a version of 4.5 is expected as " (det:4.5)" behind the driver's own
        // text.
        std::snprintf(det, sizeof(det), " (det:%.1f)", static_cast<double>(GE::getVersion()));
        EXPECT_EQ(lines[at].text, "OpenGL Graphics Engine Version:" + truth.version + det);
        EXPECT_EQ(lines[at + 1].text, "OpenGL Graphics Engine Renderer:" + truth.renderer);
        EXPECT_EQ(lines[at + 2].text, "OpenGL Graphics Engine Vendor:" + truth.vendor);
        // Only the banner has the higher level; the lines after it share the lower one.
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].level, 0x2800u) << lines[i].text;
        // The flag is 0 or 1 and so doubles as the number of lines expected.
        EXPECT_EQ(messages.linesWith("OpenGL: Vertex Buffer Object enabled").size(),
                  static_cast<std::size_t>(GE::has_vertex_buffer_object()));
        if (GE::has_multitexture()) {
            EXPECT_EQ(messages.linesWith("OpenGL: Multitexture enabled with " +
                                         std::to_string(truth.textureUnits) + " texture units")
                          .size(),
                      1u);
        }
        if (GE::has_shader_objects()) {
            char shading[64];
            std::snprintf(shading, sizeof(shading), "OpenGL: Shader Language enabled (ver:%.2f)",
                          static_cast<double>(GE::getShaderVersion()));
            EXPECT_EQ(messages.linesWith(shading).size(), 1u);
        }

        // deactivate clears only the current engine.
        void* getString = reinterpret_cast<void*>(GL::imp_kyGetString);
        const unsigned char vbo = GE::has_vertex_buffer_object();
        kyGetOpenGLEngine()->deactivate();
        EXPECT_FALSE(GE::hasValidEngine());
        EXPECT_EQ(reinterpret_cast<void*>(GL::imp_kyGetString), getString);
        EXPECT_EQ(GE::has_vertex_buffer_object(), vbo);
        EXPECT_FLOAT_EQ(GE::getVersion(), static_cast<float>(std::atof(truth.version.c_str())));

        // A second activation redoes everything.
        GE::useEngine(-1);
        // Deselecting with -1 has reset the flag, so finding the old value again below shows that
        // the second activation really set it.
        EXPECT_EQ(GE::has_vertex_buffer_object(), 0);
        // Without this the vendor line of the first activation would be counted too and the result
        // would be 2.
        messages.clear();
        GE::useEngine(2);
        EXPECT_TRUE(GE::hasValidEngine());
        EXPECT_EQ(GE::has_vertex_buffer_object(), vbo);
        EXPECT_EQ(messages.linesWith("OpenGL Graphics Engine Vendor:").size(), 1u);
        // Deselected before it is destroyed, so the current engine does not point to a deleted
        // object.
        GE::useEngine(-2);
        kyDestroyOpenGLEngine();
    }
    // Restores the variable for the cases that follow. If it was unset at the start, the empty
    // value set here is removed again at once.
    setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (savedDisplay.empty())
        unsetenv("DISPLAY");
}

/// The offscreen example drawn through the system's engine and contexts
/// gives the picture the graph's own loader and context give, byte for byte
/// (the PNG writer is deterministic).
TEST(kyOpenGLEngineExample, OffscreenPictureEqualsTheLoaders)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    kyTempDirectory directory;
    std::vector<std::vector<unsigned char>> pictures;
    // Each picture comes from a process of its own, so the two ways of loading share no static
    // state. The word serves both as the file name and as the last argument of the example.
    for (const char* engine : {"loader", "system"}) {
        const std::string path = directory / (std::string(engine) + ".png");
        // The suppressions reach the leak checker through the child's environment; a leak reported
        // there could make the command fail.
        const std::string command =
            std::string("LSAN_OPTIONS=suppressions='") + KY_FONTCONFIG_LSAN + "' '" + KY_OFFSCREEN_EXAMPLE + "' '" +
            path + "' 160 120 " + engine + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        pictures.push_back(kyReadWholeFile(path));
    }
    // Two empty or broken files would also be equal, so the first one must have a plausible size
    // before the comparison means anything.
    ASSERT_GT(pictures[0].size(), 100u);
    // Compared as a plain bool, so a difference does not print both files byte by byte.
    EXPECT_TRUE(pictures[0] == pictures[1]);
}

TEST_F(kyOpenGLEngineFixture, DisplayListKey)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    kyGraphicsEngine_OpenGL engine;
    // An unset key (null) leaves display lists on. The words no, false and 0 switch them off, and
    // Yes keeps them on.
    const struct
    {
        const char* value;
        unsigned char expected;
    } rows[] = {{nullptr, 1}, {"no", 0}, {"false", 0}, {"0", 0}, {"Yes", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        // The key is read with the environment first and a hit kept as a
        // user key: set and removed through the key database.
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_DISPLAYLIST"));
        if (row.value)
            kyKeyDatabase::setUserKey(kyString("TOLVANE_DISPLAYLIST"), kyString(row.value));
        // Seven is none of the expected values, so an activation that left the flag alone would
        // fail the check.
        GE::s_displaylist = 7;
        engine.activate();
        EXPECT_EQ(GE::has_displaylist(), row.expected);
    }
}

TEST_F(kyOpenGLEngineFixture, CreateAndDestroyKeepTheSlotTrue)
{
    kyCreateOpenGLEngine();
    kyGraphicsEngine_OpenGL* engine = kyGetOpenGLEngine();
    ASSERT_NE(engine, nullptr);
    // A second creation must keep the existing engine, because pointers to it are already in use,
    // among them the one in slot 2.
    kyCreateOpenGLEngine();
    EXPECT_EQ(kyGetOpenGLEngine(), engine);
    EXPECT_EQ(GE::s_engine[2], engine);
    kyDestroyOpenGLEngine();
    EXPECT_EQ(kyGetOpenGLEngine(), nullptr);
    // Selecting type 2 between shut-down and start-up reaches no deleted engine.
    EXPECT_EQ(GE::s_engine[2], nullptr);
    try {
        GE::useEngine(2);
        // Reached only if useEngine returns normally; the empty slot has to end in a fatal error.
        ADD_FAILURE() << "no fatal error";
    } catch (const kyFatalError& error) {
        EXPECT_EQ(kyTestSupport::text(error.getErrorString()), "Graphics Engine 2 is not implemented");
    }
    // With no engine left the call must simply pass; TearDown makes the same call once more.
    kyDestroyOpenGLEngine();
}

/// A platform context of the fatal-error cases: it counts the live ones and
/// fails where it is told to.
int s_openGLScriptedContexts = 0;

// One class plays both the factory and the context: create hands its two flags on to the new
// object, so the settings given to the factory decide how the context behaves.
class OpenGLScriptedContext : public kyActiveRenderContext
{
public:
    OpenGLScriptedContext(bool current, bool platform) : m_current(current), m_platform(platform)
    {
        ++s_openGLScriptedContexts;
    }
    // Together with the constructor this keeps the count of live objects, factory included, which
    // shows whether a failed activation deletes its context.
    ~OpenGLScriptedContext() override { --s_openGLScriptedContexts; }
    bool makeCurrent() override { return m_current; }
    bool releaseCurrent() override { return true; }
    void* getProcAddress(const kyString&) override { return nullptr; }
    kyString getExtensionString() override { return kyString(); }
    bool initPlatformExtensions() override { return m_platform; }
    void destroyContext() override {}
    // Ignores its arguments. Null stands for a platform that can make no context, the first of the
    // three failures.
    kyActiveRenderContext* create(kyContext*, kyGraphicsFormat*, void*, void*, void*, void*, void*) override
    {
        return m_makes ? new OpenGLScriptedContext(m_current, m_platform) : nullptr;
    }
    void getNativeHandles(void**, void**, void**) override {}
    void setNativeHandles(void*, void*, void*) override {}
    // Public because the scripted engine sets it after construction, and on the factory alone.
    bool m_makes = true;

private:
    bool m_current;
    bool m_platform;
};

// Replaces just the factory, so the rest of the activation under test is the engine's own code.
class OpenGLScriptedEngine : public kyGraphicsEngine_OpenGL
{
public:
    OpenGLScriptedEngine(bool makes, bool current, bool platform) : m_makes(makes), m_current(current), m_platform(platform)
    {
    }

protected:
    // The caller takes the new object over; it goes away when the factory is uninstalled, as the
    // count of live contexts shows.
    kyActiveRenderContext* createFactory() override
    {
        OpenGLScriptedContext* factory = new OpenGLScriptedContext(m_current, m_platform);
        factory->m_makes = m_makes;
        return factory;
    }

private:
    bool m_makes;
    bool m_current;
    bool m_platform;
};

TEST_F(kyOpenGLEngineFixture, FatalErrorsDropTheContext)
{
    // Each row lets exactly one step fail, in the order in which they come up: creating the
    // context, making it current, preparing the platform extensions.
    const struct
    {
        bool makes, current, platform;
        const char* text;
    } rows[] = {
        {false, true, true, "No platform implementation for OpenGL"},
        {true, false, true, "Failed to initialize OpenGL Context"},
        {true, true, false, "Failed to initialize OpenGL Engine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        OpenGLScriptedEngine engine(row.makes, row.current, row.platform);
        // A marker that a successful reading of the driver would overwrite. Finding it afterwards
        // shows that the activation stopped before that point.
        GE::s_renderer = kyString("kept");
        EXPECT_EQ(openGLActivationError(engine), row.text);
        EXPECT_FALSE(GE::hasValidEngine());
        EXPECT_STREQ(GE::s_renderer.getString(), "kept");
        // Only the installed factory lives on.
        EXPECT_TRUE(kyActiveRenderContext::hasFactory());
        // A context made before the failure must be gone already, or the count would be 2.
        EXPECT_EQ(s_openGLScriptedContexts, 1);
        // Brings the count to zero, so the next row starts without a factory or context from this
        // one.
        kyActiveRenderContext::unInstallFactory();
        EXPECT_EQ(s_openGLScriptedContexts, 0);
    }
}

/// The driver of the decision cases: given strings, a texture-unit count,
/// and an error raised by the shading-language query when asked.
std::map<kyEnum, std::string> s_openGLStrings;
bool s_openGLShadingFails = false;
// The number of error queries that will still report an error; each such query uses one up.
int s_openGLPendingErrors = 0;

// When the shading query is told to fail it still returns its string, so only the error reveals
// the failure. Names without a row give null. The pointers last until the map is filled anew.
const unsigned char* openGLScriptedGetString(kyEnum name)
{
    if (name == 0x8B8C && s_openGLShadingFails)
        s_openGLPendingErrors = 1;
    const auto found = s_openGLStrings.find(name);
    return found == s_openGLStrings.end() ? nullptr : reinterpret_cast<const unsigned char*>(found->second.c_str());
}

// Answers two queries, with 8 and 4096; for other names the caller's variable keeps its value.
void openGLScriptedGetIntegerv(kyEnum name, int* value)
{
    if (name == 0x84E2)
        *value = 8;
    else if (name == 0x0D33)
        *value = 4096;
}

// Reports the pending errors one by one and then 0, so a loop that clears old errors comes to an
// end.
kyEnum openGLScriptedGetError()
{
    if (s_openGLPendingErrors > 0) {
        --s_openGLPendingErrors;
        return 0x0500;
    }
    return 0;
}

void openGLScriptedHint(kyEnum, kyEnum) {}

/// The lookup: every name answers (as Mesa's does) but the hidden ones, each
/// with an address of its own.
class OpenGLHidingContext : public OpenGLScriptedContext
{
public:
    OpenGLHidingContext(std::set<std::string> hidden, std::string platform)
        : OpenGLScriptedContext(true, true), m_hidden(std::move(hidden)), m_platformText(std::move(platform))
    {
    }
    // The address of a map element serves as the function address. Elements of a std::map do not
    // move, so the address stays valid and belongs to one name, also when the name is asked for
    // again. Such addresses can be compared but must not be called.
    void* getProcAddress(const kyString& name) override
    {
        const std::string text = name.getString();
        if (m_hidden.count(text))
            return nullptr;
        const auto kept = m_names.insert_or_assign(text, text).first;
        return &kept->second;
    }
    kyString getExtensionString() override { return kyString(m_platformText.c_str()); }
    // The reverse search: it finds which name an entry was loaded under. An address that did not
    // come from this lookup, such as a fallback function's, gives an empty string.
    std::string nameAt(void* address) const
    {
        for (const auto& entry : m_names)
            if (&entry.second == address)
                return entry.first;
        return "";
    }

private:
    std::set<std::string> m_hidden;
    std::string m_platformText;
    std::map<std::string, std::string> m_names;
};

struct OpenGLDecisionCase : kyTestSupport::NamedRow
{
    const char* version;
    const char* extensions;
    const char* platform;
    const char* shading;
    bool shadingFails;
    // Entry names the lookup pretends not to know, although the extension list may promise them.
    std::set<std::string> hidden;
    bool remote;
    // The keys are names that openGLFlag knows. Flags a row does not list are not checked.
    std::map<std::string, int> expected;
};

// Declared ahead because the table follows only after the test body.
const OpenGLDecisionCase& openGLDecisionCase(std::size_t i);

// The parameter is an index and not the row itself, so the test fetches the row from the table.
class kyOpenGLEngineDecisions : public kyOpenGLEngineFixture, public ::testing::WithParamInterface<std::size_t>
{
};

// Turns a name from the table into the current value of the static behind it. An unknown name
// gives -1, which no row expects, so a misspelt key fails instead of passing unseen.
int openGLFlag(const std::string& name)
{
    static const std::map<std::string, unsigned char*> flags = {
        {"vertex_array", &GE::s_vertex_array},
        {"polygon_offset", &GE::s_polygon_offset},
        {"has_3d_texture", &GE::s_has_3d_texture},
        {"compare_func", &GE::s_compare_func},
        {"compressed_etc2", &GE::s_compressed_etc2},
        {"multitexture", &GE::s_multitexture},
        {"vertex_program", &GE::s_vertex_program},
        {"fragment_program", &GE::s_fragment_program},
        {"vertex_shader", &GE::s_vertex_shader},
        {"fragment_shader", &GE::s_fragment_shader},
        {"shader_objects", &GE::s_shader_objects},
        {"vertex_program_texture_lookup", &GE::s_vertex_program_texture_lookup},
        {"compressed_textures", &GE::s_compressed_textures},
        {"compressed_s3tc", &GE::s_compressed_s3tc},
        {"multisample", &GE::s_multisample},
        {"vertex_buffer_object", &GE::s_vertex_buffer_object},
        {"frame_buffer_object", &GE::s_frame_buffer_object},
    };
    if (name == "units")
        return static_cast<int>(GE::s_numberOfTextureUnits);
    // Scaled to a whole number so that rows can hold integers. The added 0.5 rounds: a 1.30 stored
    // slightly too low as a float still gives 130, not 129.
    if (name == "shader_version_x100")
        return static_cast<int>(GE::s_shader_version * 100.0f + 0.5f);
    if (name == "version_x10")
        return static_cast<int>(GE::s_ky_version * 10.0f + 0.5f);
    const auto found = flags.find(name);
    return found == flags.end() ? -1 : *found->second;
}

// Calls applyCapabilities directly, without a context or an activation, so the outcome depends
// only on the row's strings, the lookup and the scripted entries.
TEST_P(kyOpenGLEngineDecisions, FromGivenStrings)
{
    const OpenGLDecisionCase& row = openGLDecisionCase(GetParam());
    SCOPED_TRACE(row.name);
    GE::useEngine(-2);
    GE::s_remoteConnection = row.remote ? 1 : 0;
    s_openGLStrings = {{0x1F02, row.version},
                       {0x1F01, "Scripted renderer"},
                       {0x1F00, "Scripted"},
                       {0x1F03, row.extensions},
                       {0x8B8C, row.shading}};
    s_openGLShadingFails = row.shadingFails;
    // Two old errors wait before the start. They must not be taken for a failure of the shading
    // query: the row Shading130 still expects 130.
    s_openGLPendingErrors = 2;
    GL::imp_kyGetString = &openGLScriptedGetString;
    GL::imp_kyGetIntegerv = &openGLScriptedGetIntegerv;
    GL::imp_kyGetError = &openGLScriptedGetError;
    GL::imp_kyHint = &openGLScriptedHint;
    kyRefPointer<OpenGLHidingContext> context(new OpenGLHidingContext(row.hidden, row.platform));
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    kyGraphicsEngine_OpenGL::applyCapabilities(*context);
    for (const auto& expected : row.expected)
        EXPECT_EQ(openGLFlag(expected.first), expected.second) << expected.first;
    // Joined without a separator, so a row that needs one has to end its extension text with a
    // space.
    EXPECT_EQ(std::string(GE::s_ky_extensions.getString()), std::string(row.extensions) + row.platform);

    // Hidden names leave their entries null; found ones hold their own name.
    if (GE::s_multitexture) {
        EXPECT_EQ(context->nameAt(reinterpret_cast<void*>(GL::imp_kyActiveTexture)), "glActiveTextureARB");
    } else {
        // One unit and two entries that select nothing.
        EXPECT_EQ(GE::s_numberOfTextureUnits, 1u);
        // The entries are never left null here, so callers may select a unit without testing for
        // multitexture first.
        ASSERT_NE(GL::imp_kyActiveTexture, nullptr);
        EXPECT_EQ(GL::imp_kyActiveTexture, GL::imp_kyClientActiveTexture);
        // An empty name shows that this is a real function and not one of the lookup's addresses,
        // which is why the next line can call it.
        EXPECT_EQ(context->nameAt(reinterpret_cast<void*>(GL::imp_kyActiveTexture)), "");
        GL::imp_kyActiveTexture(0x84C1);
    }
    // The driver's entry is used only if the extension is listed and the lookup finds it. With
    // either missing, the fallback must stand in, so the entry is callable in both cases.
    if (std::strstr(row.extensions, "GL_EXT_draw_range_elements") &&
        !row.hidden.count("glDrawRangeElementsEXT")) {
        EXPECT_EQ(context->nameAt(reinterpret_cast<void*>(GL::imp_kyDrawRangeElements)), "glDrawRangeElementsEXT");
    } else {
        EXPECT_EQ(GL::imp_kyDrawRangeElements, &kyDrawRangeElementsFallback);
    }
    // One missing entry switches the whole feature off, but the entries that were found stay
    // filled. The flag, not a pointer, therefore says whether 3D textures may be used.
    if (row.hidden.count("glTexSubImage3DEXT")) {
        EXPECT_EQ(GE::s_texture_3d, 0);
        EXPECT_EQ(GL::imp_kyTexSubImage3D, nullptr);
        EXPECT_EQ(context->nameAt(reinterpret_cast<void*>(GL::imp_kyTexImage3D)), "glTexImage3DEXT");
    }
}

// Leaves out GL_NV_vertex_program3, so in rows with this list the texture lookup in vertex
// programs depends on the shading version alone. The trailing space separates a platform text that
// may follow.
const char* const kOpenGLFullSet =
    "GL_ARB_multitexture GL_ARB_vertex_program GL_ARB_fragment_program GL_ARB_shading_language_100 "
    "GL_ARB_vertex_shader GL_ARB_fragment_shader GL_ARB_shader_objects GL_ARB_vertex_buffer_object "
    "GL_EXT_framebuffer_object GL_ARB_texture_compression GL_EXT_draw_range_elements GL_EXT_texture3D ";

// Built on the first call, so the table is ready whenever the suite's registration asks for its
// size, whatever the order in which statics are initialized.
const std::vector<OpenGLDecisionCase>& openGLDecisionCases()
{
    // The leading number of the version counts: "1.4.0 Vendor Build 9.2" gives 14, and a text
    // without one gives 0, which misses every threshold. A hidden entry switches off its own
    // feature and those that rest on it: without glIsProgramARB both vertex and fragment programs
    // go, while the shaders stay. A failed shading query falls back to 1.00 despite the text 1.30,
    // and the shaders remain on. Texture lookup in vertex programs needs 1.30 or
    // GL_NV_vertex_program3.
    static const std::vector<OpenGLDecisionCase> cases = {
        {{"Version140WithVendorText"}, "1.4.0 Vendor Build 9.2", "", "", "", false, {}, false,
         {{"version_x10", 14}, {"compare_func", 1}, {"has_3d_texture", 1}, {"polygon_offset", 1},
          {"vertex_array", 1}, {"compressed_etc2", 0}, {"units", 1}}},
        {{"VersionWithoutDigit"}, "OpenGL by vendor", "", "", "", false, {}, false,
         {{"version_x10", 0}, {"compare_func", 0}, {"has_3d_texture", 0}, {"polygon_offset", 0},
          {"vertex_array", 0}, {"compressed_etc2", 0}}},
        {{"Version43"}, "4.3", "", "", "", false, {}, false, {{"compressed_etc2", 1}}},
        // 1.1 read as a 32-bit float passes the 1.1 threshold exactly.
        {{"Version11"}, "1.1", "", "", "", false, {}, false,
         {{"vertex_array", 1}, {"polygon_offset", 1}, {"has_3d_texture", 0}}},
        {{"RemoteConnection"}, "2.1", "", "", "", false, {}, true, {{"vertex_array", 0}, {"polygon_offset", 1}}},
        {{"MultitextureWithoutActiveTexture"}, "2.1", "GL_ARB_multitexture", "", "", false,
         {"glActiveTextureARB"}, false, {{"multitexture", 0}, {"units", 1}}},
        {{"MultitextureComplete"}, "2.1", "GL_ARB_multitexture", "", "", false, {}, false,
         {{"multitexture", 1}, {"units", 8}}},
        {{"FragmentProgramWithoutVertexPrograms"}, "2.1", kOpenGLFullSet, "", "1.20", false,
         {"glIsProgramARB"}, false,
         {{"vertex_program", 0}, {"fragment_program", 0}, {"vertex_shader", 1}, {"fragment_shader", 1}}},
        {{"FragmentShaderWithoutVertexShaders"}, "2.1", kOpenGLFullSet, "", "1.20", false,
         {"glBindAttribLocationARB"}, false,
         {{"vertex_program", 1}, {"fragment_program", 1}, {"vertex_shader", 0}, {"fragment_shader", 0},
          {"shader_objects", 1}}},
        {{"ShadingQueryFails"}, "2.1", kOpenGLFullSet, "", "1.30", true, {}, false,
         {{"shader_version_x100", 100}, {"vertex_shader", 1}, {"shader_objects", 1},
          {"vertex_program_texture_lookup", 0}}},
        {{"Shading130"}, "2.1", kOpenGLFullSet, "", "1.30 scripted", false, {}, false,
         {{"shader_version_x100", 130}, {"vertex_program_texture_lookup", 1}}},
        {{"Shading120"}, "2.1", kOpenGLFullSet, "", "1.20", false, {}, false,
         {{"shader_version_x100", 120}, {"vertex_program_texture_lookup", 0}}},
        {{"Shading120WithNvProgram3"}, "2.1", "GL_ARB_shading_language_100 GL_NV_vertex_program3", "", "1.20",
         false, {}, false, {{"vertex_program_texture_lookup", 1}}},
        {{"NoShadingLanguage"}, "2.1", "GL_ARB_vertex_shader GL_ARB_shader_objects", "", "1.30", false, {}, false,
         {{"shader_version_x100", 0}, {"vertex_shader", 0}, {"shader_objects", 0}}},
        {{"S3tcAlone"}, "2.1", "GL_EXT_texture_compression_s3tc", "", "", false, {}, false,
         {{"compressed_s3tc", 1}, {"compressed_textures", 0}}},
        {{"NameOnlyInPlatformString"}, "2.1", "GL_ARB_multitexture ", "EGL_KHR_image WGL_ARB_multisample", "",
         false, {}, false, {{"multisample", 1}}},
        {{"GroupWithOneHiddenEntry"}, "2.1", kOpenGLFullSet, "", "1.20", false,
         {"glGetBufferPointervARB", "glTexSubImage3DEXT", "glDrawRangeElementsEXT"}, false,
         {{"vertex_buffer_object", 0}, {"frame_buffer_object", 1}}},
        {{"SubstringNotWord"}, "2.1", "GL_ARB_vertex_buffer_objectX", "", "", false, {}, false,
         {{"vertex_buffer_object", 1}}},
    };
    return cases;
}

// The index is not checked; it has to come from the range that the suite below builds from the
// table's size.
const OpenGLDecisionCase& openGLDecisionCase(std::size_t i)
{
    return openGLDecisionCases()[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, kyOpenGLEngineDecisions,
                         ::testing::Range<std::size_t>(0, openGLDecisionCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and made of letters, digits or underscores.
                             return std::string(openGLDecisionCase(info.param).name);
                         });

// The order of the rows matters. The vendor is a static that is not reset between rows, so the
// last row, which matches nothing, must still find what the Apple row before it set.
TEST_F(kyOpenGLEngineFixture, VendorDetection)
{
    const struct
    {
        const char* vendor;
        kyEngineVendor expected;
    } rows[] = {
        {"NVIDIA Corporation", KY_ENGINE_VENDOR_NVIDIA},
        {"ATI Technologies Inc.", KY_ENGINE_VENDOR_ATI},
        {"Advanced Micro Devices, Inc. [AMD/ATI]", KY_ENGINE_VENDOR_ATI},
        {"Matrox Graphics", KY_ENGINE_VENDOR_MATROX},
        {"Intel Open Source Technology Center", KY_ENGINE_VENDOR_INTEL},
        {"Mesa", KY_ENGINE_VENDOR_MESA},
        {"Apple Inc.", KY_ENGINE_VENDOR_APPLE},
        // No hit keeps the value before ("Corporation" holds "ati").
        {"Scripted Corporation", KY_ENGINE_VENDOR_APPLE},
    };
    GL::imp_kyGetString = &openGLScriptedGetString;
    GL::imp_kyGetIntegerv = &openGLScriptedGetIntegerv;
    GL::imp_kyGetError = &openGLScriptedGetError;
    GL::imp_kyHint = &openGLScriptedHint;
    kyRefPointer<OpenGLHidingContext> context(new OpenGLHidingContext({}, ""));
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vendor);
        // Only the version and the vendor are given. The renderer, the extensions and the shading
        // version come back null, and applyCapabilities has to cope with that.
        s_openGLStrings = {{0x1F02, "2.1"}, {0x1F00, row.vendor}};
        kyGraphicsEngine_OpenGL::applyCapabilities(*context);
        EXPECT_EQ(GE::s_engineVendor, row.expected);
    }
}

} // namespace
