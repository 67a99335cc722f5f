// The render-context factory on real Mesa: window-less contexts on the
// surfaceless EGL platform and contexts of X windows on GLX (under the X
// server of DISPLAY). Every count the choice writes back is checked against
// what EGL or GLX say of the configuration and what OpenGL reports.
#include "kyActiveRenderContext_OpenGL_Win32.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsFormat.h"
#include "kyOpenGL11Entries.h"
#include "kyRefPointer.h"
#include "kySystemTestDisplay.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Creates render contexts through the installed factory and compares the format it writes back
// with the configuration the platform reports and with the bit counts of the live context.
// RenderContextTest installs the factory and covers EGL contexts without a window; GlxWindowTest
// adds an X display and a window whose visual the factory picks. A GLX test first settles which
// choice is in force, classic or by configuration, because initPlatformExtensions switches it for
// the whole process. Then it makes the window, creates the context for it, makes that current and
// only then asks OpenGL, whose queries need a current context.
int GlInteger(GLenum name)
{
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

/// The factory installed for the test and removed after it.
class RenderContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture keeps its own reference, so the tests can call the factory directly as well
        // as through the static creation function.
        m_factory = new kyActiveRenderContext_OpenGL_Win32;
        kyActiveRenderContext::installFactory(m_factory.get());
    }
    void TearDown() override { kyActiveRenderContext::unInstallFactory(); }

    kyRefPointer<kyActiveRenderContext_OpenGL_Win32> m_factory;
};

TEST_F(RenderContextTest, FactoryHasNoContextToMakeCurrent)
{
    void* before = eglGetCurrentContext();
    EXPECT_FALSE(m_factory->makeCurrent());
    EXPECT_EQ(eglGetCurrentContext(), before);
    // The handles start out non-null, so finding nullptr afterwards proves that the call wrote
    // them and did not just leave them alone.
    void* handles[3] = {&handles, &handles, &handles};
    m_factory->getNativeHandles(&handles[0], &handles[1], &handles[2]);
    EXPECT_EQ(handles[0], nullptr);
    EXPECT_EQ(handles[2], nullptr);
}

TEST_F(RenderContextTest, WindowlessChoiceWritesBackWhatEglAndOpenGLReport)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 8, 8, 32));
    format->useStereo(1); // EGL has none: lowered away
    kyRefPointer<kyContext> context(new kyContext());
    // With no window or display given, the last two arguments carry the size of the off-screen
    // surface as integers cast to pointers, here 32 by 24. The viewport check further down reads
    // the same two numbers back.
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        context.get(), format.get(), nullptr, nullptr, nullptr, reinterpret_cast<void*>(32),
        reinterpret_cast<void*>(24)));
    ASSERT_TRUE(made.valid());
    void* surface = nullptr;
    void* display = nullptr;
    void* eglContext = nullptr;
    made->getNativeHandles(&surface, &display, &eglContext);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(eglContext, nullptr);

    EGLint id = 0;
    ASSERT_TRUE(eglQueryContext(display, eglContext, EGL_CONFIG_ID, &id));
    // A request by EGL_CONFIG_ID makes EGL ignore other criteria, so it yields exactly the
    // configuration the context was made from, and the format is compared with that one and not
    // with a similar one.
    const EGLint byId[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    ASSERT_TRUE(eglChooseConfig(display, byId, &config, 1, &found));
    ASSERT_EQ(found, 1);
    const auto attribute = [&](EGLint name) {
        // Starts at -1, which no bit count can equal, so a failed query shows up as a mismatch.
        EGLint value = -1;
        eglGetConfigAttrib(display, config, name, &value);
        return value;
    };
    EXPECT_EQ(format->getRedBits(), attribute(EGL_RED_SIZE));
    EXPECT_EQ(format->getGreenBits(), attribute(EGL_GREEN_SIZE));
    EXPECT_EQ(format->getBlueBits(), attribute(EGL_BLUE_SIZE));
    EXPECT_EQ(format->getAlphaBits(), attribute(EGL_ALPHA_SIZE));
    EXPECT_EQ(format->getDepthBits(), attribute(EGL_DEPTH_SIZE));
    EXPECT_EQ(format->getStencilBits(), attribute(EGL_STENCIL_SIZE));
    EXPECT_GE(format->getDepthBits(), 24);
    EXPECT_FALSE(format->useStereo());

    ASSERT_TRUE(made->makeCurrent());
    EXPECT_EQ(format->getRedBits(), GlInteger(GL_RED_BITS));
    EXPECT_EQ(format->getGreenBits(), GlInteger(GL_GREEN_BITS));
    EXPECT_EQ(format->getBlueBits(), GlInteger(GL_BLUE_BITS));
    EXPECT_EQ(format->getAlphaBits(), GlInteger(GL_ALPHA_BITS));
    EXPECT_EQ(format->getDepthBits(), GlInteger(GL_DEPTH_BITS));
    EXPECT_EQ(format->getStencilBits(), GlInteger(GL_STENCIL_BITS));
    // OpenGL sets the initial viewport to the size of the surface when a context is first made
    // current, so this shows the real size of the surface without asking EGL.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 32);
    EXPECT_EQ(viewport[3], 24);

    // The mask has one bit set per stencil bit: 8 bits give (1 << 8) - 1 = 255, and a format
    // without stencil gives 0.
    EXPECT_EQ(context->getStencilMask(), (1u << format->getStencilBits()) - 1u);
    EXPECT_EQ(context->getStereoBuffers(), 0);
    EXPECT_STREQ(made->getExtensionString().getString(), eglQueryString(display, EGL_EXTENSIONS));

    made->destroyContext();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "released before it was destroyed";
    // The object outlives its native context through the reference held here, and has to refuse
    // calls from then on.
    EXPECT_FALSE(made->makeCurrent());
    EGLint width = 0;
    EXPECT_FALSE(eglQuerySurface(display, surface, EGL_WIDTH, &width)) << "the pbuffer goes with its context";
    // Must directly follow the query, as eglGetError reports on the latest EGL call.
    // EGL_BAD_SURFACE rather than EGL_NOT_INITIALIZED also shows that the display is still
    // initialised after the context is gone.
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

TEST_F(RenderContextTest, DefaultContextDrawsWithoutAnXServer)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    // Everything is left out here: no context object, format, window, display or size, so the
    // factory has to fall back on its own defaults for all of them.
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.valid());
    ASSERT_TRUE(made->makeCurrent());
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    EXPECT_NE(made->getProcAddress("glGenFramebuffers"), nullptr);
    EXPECT_TRUE(made->releaseCurrent());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST_F(RenderContextTest, PushAndPopSwitchContextsOnTheThread)
{
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    kyRefPointer<kyActiveRenderContext> first(kyActiveRenderContext::createActiveRenderContext(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    kyRefPointer<kyActiveRenderContext> second(kyActiveRenderContext::createActiveRenderContext(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(first.valid() && second.valid());
    void* firstNative = nullptr;
    void* secondNative = nullptr;
    first->getNativeHandles(nullptr, nullptr, &firstNative);
    second->getNativeHandles(nullptr, nullptr, &secondNative);
    // Two distinct native contexts are a precondition; if they were the same, the checks below
    // could not tell a working push from one that does nothing.
    ASSERT_NE(firstNative, secondNative);
    kyRefPointer<kyContext> outer(new kyContext());
    kyRefPointer<kyContext> inner(new kyContext());
    // The pushes nest: none, first, second. Each pop must bring back the native context that was
    // current before the matching push, so the pops run in reverse order and end with no context.
    ASSERT_TRUE(first->pushCurrentContext(outer.get()));
    EXPECT_EQ(eglGetCurrentContext(), firstNative);
    ASSERT_TRUE(second->pushCurrentContext(inner.get()));
    EXPECT_EQ(eglGetCurrentContext(), secondNative);
    EXPECT_TRUE(second->popCurrentContext());
    EXPECT_EQ(eglGetCurrentContext(), firstNative);
    first->popCurrentContext();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

/// An X window of the visual the factory chooses for format, mapped and
/// waited for; destroyed with the fixture.
class GlxWindowTest : public RenderContextTest
{
protected:
    void SetUp() override
    {
        RenderContextTest::SetUp();
        // Every test starts before the first initPlatformExtensions (the
        // classic visual choice) and leaves the process so.
        kyActiveRenderContext_OpenGL_Win32::forgetPlatformExtensions();
        // Stays null when no X server can be reached. That is why the tests check it before they
        // use it and why TearDown tests it too.
        m_display = XOpenDisplay(nullptr);
    }
    void TearDown() override
    {
        kyActiveRenderContext_OpenGL_Win32::forgetPlatformExtensions();
        if (m_display) {
            // Window and colormap belong to this connection and have to be freed before it is
            // closed. Either may still be 0 when a test made no window or stopped halfway through
            // makeWindow.
            if (m_window)
                XDestroyWindow(m_display, m_window);
            if (m_colormap)
                XFreeColormap(m_display, m_colormap);
            XCloseDisplay(m_display);
        }
        RenderContextTest::TearDown();
    }

    /// Makes the window; false (with a test failure) when no visual fits.
    bool makeWindow(kyGraphicsFormat& format, int width, int height)
    {
        const int screen = DefaultScreen(m_display);
        // The choice may write what it settled on back into format. A result of 0 means that no
        // visual fits; the lookup below then finds nothing and the function returns false.
        const unsigned long visualId = kyActiveRenderContext_OpenGL_Win32::chooseVisual(m_display, screen, &format);
        EXPECT_NE(visualId, 0u);
        XVisualInfo wanted;
        std::memset(&wanted, 0, sizeof(wanted));
        wanted.visualid = visualId;
        int count = 0;
        XVisualInfo* info = XGetVisualInfo(m_display, VisualIDMask, &wanted, &count);
        if (!info || count < 1) {
            ADD_FAILURE() << "visual " << visualId << " unknown to the server";
            return false;
        }
        const Window root = RootWindow(m_display, screen);
        // X refuses a window whose visual differs from its parent's unless it gets a colormap of
        // that same visual, so the root's colormap cannot simply be inherited.
        m_colormap = XCreateColormap(m_display, root, info->visual, AllocNone);
        XSetWindowAttributes attributes;
        // The zeroed border pixel is a value in its own right: CWBorderPixel passes it on, since
        // inheriting the parent's border fails with BadMatch when the depths differ.
        std::memset(&attributes, 0, sizeof(attributes));
        attributes.colormap = m_colormap;
        attributes.event_mask = StructureNotifyMask;
        // Other test processes map their windows on the same display; with backing store the server keeps
        // this window's contents where theirs cover it, so reading it back shows what was drawn.
        attributes.backing_store = WhenMapped;
        m_window = XCreateWindow(m_display, root, 0, 0, width, height, 0, info->depth, InputOutput, info->visual,
                                 CWColormap | CWBorderPixel | CWEventMask | CWBackingStore, &attributes);
        XFree(info);
        XMapWindow(m_display, m_window);
        // Drawing to a window that is not yet mapped is lost, so this blocks until the server
        // reports the mapping. The event mask is set at creation, before XMapWindow, so the event
        // cannot be missed.
        XEvent event;
        do
            XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        return true;
    }

    // An X window is an integer id and not an address; it travels through the factory's pointer
    // parameter by way of uintptr_t.
    void* windowHandle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_window)); }

public:
    // Failed ASSERT checks leave just this function, so a calling test carries on with whatever
    // follows the call.
    void checkChoice(Display* x, kyGraphicsFormat& windowFormat);

protected:

    Display* m_display = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
};

/// Makes a window and a context for it with the path in force, and checks
/// every count written back against GLX and OpenGL.
void GlxWindowTest::checkChoice(Display* x, kyGraphicsFormat& windowFormat)
{
    ASSERT_EQ(x, m_display);
    ASSERT_TRUE(makeWindow(windowFormat, 32, 32));
    // A second format object, apart from the one the window was chosen with, so the counts
    // compared below can only have been written by the creation of the context.
    kyRefPointer<kyGraphicsFormat> asked(new kyGraphicsFormat(8, 8, 8, 0, 8, 24));
    kyRefPointer<kyContext> context(new kyContext());
    // Both values are wrong on purpose: the creation has to replace them, the mask by one that
    // matches the stencil bits and the stereo count by 0.
    context->setStencilMask(0);
    context->setStereoBuffers(1);
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        context.get(), asked.get(), windowHandle(), m_display, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.valid());
    void* window = nullptr;
    void* display = nullptr;
    void* glx = nullptr;
    made->getNativeHandles(&window, &display, &glx);
    EXPECT_EQ(window, windowHandle());
    EXPECT_EQ(display, m_display);
    ASSERT_NE(glx, nullptr);

    // The context's configuration when GLX names it (contexts made from a
    // configuration), else the window's visual (classic contexts).
    int id = 0;
    // The id keeps its 0 when GLX names no configuration, and then configs stays null and the
    // visual is asked instead.
    glXQueryContext(m_display, static_cast<GLXContext>(glx), GLX_FBCONFIG_ID, &id);
    const int byId[] = {GLX_FBCONFIG_ID, id, None};
    int count = 0;
    GLXFBConfig* configs = id ? glXChooseFBConfig(m_display, DefaultScreen(m_display), byId, &count) : nullptr;
    XWindowAttributes windowAttributes;
    ASSERT_NE(XGetWindowAttributes(m_display, m_window, &windowAttributes), 0);
    XVisualInfo wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    wanted.visualid = XVisualIDFromVisual(windowAttributes.visual);
    int visuals = 0;
    XVisualInfo* visual = XGetVisualInfo(m_display, VisualIDMask, &wanted, &visuals);
    ASSERT_NE(visual, nullptr);
    // Reads from the configuration if exactly one was found and otherwise from the window's
    // visual, so the same comparisons serve both ways of making a context. A failed query leaves
    // -1, which matches no count.
    const auto attribute = [&](int name) {
        int value = -1;
        if (configs && count == 1)
            glXGetFBConfigAttrib(m_display, configs[0], name, &value);
        else
            glXGetConfig(m_display, visual, name, &value);
        return value;
    };
    // A context can only be made current on a window of a compatible visual, so the configuration
    // has to be one that belongs to the visual the window already has.
    if (configs && count == 1) {
        EXPECT_EQ(static_cast<VisualID>(attribute(GLX_VISUAL_ID)), wanted.visualid);
    }
    EXPECT_EQ(asked->getRedBits(), attribute(GLX_RED_SIZE));
    EXPECT_EQ(asked->getGreenBits(), attribute(GLX_GREEN_SIZE));
    EXPECT_EQ(asked->getBlueBits(), attribute(GLX_BLUE_SIZE));
    EXPECT_EQ(asked->getAlphaBits(), attribute(GLX_ALPHA_SIZE));
    EXPECT_EQ(asked->getDepthBits(), attribute(GLX_DEPTH_SIZE));
    EXPECT_EQ(asked->getStencilBits(), attribute(GLX_STENCIL_SIZE));
    EXPECT_EQ(asked->getAccumRedBits(), attribute(GLX_ACCUM_RED_SIZE));
    EXPECT_EQ(asked->getAccumGreenBits(), attribute(GLX_ACCUM_GREEN_SIZE));
    EXPECT_EQ(asked->getAccumBlueBits(), attribute(GLX_ACCUM_BLUE_SIZE));
    EXPECT_EQ(asked->getAccumAlphaBits(), attribute(GLX_ACCUM_ALPHA_SIZE));
    // GLX reports double buffering as 0 or 1, so the format's answer is brought to the same two
    // values first.
    EXPECT_EQ(asked->useDoubleBuffer() ? 1 : 0, attribute(GLX_DOUBLEBUFFER));
    if (configs)
        XFree(configs);
    XFree(visual);

    ASSERT_TRUE(made->makeCurrent());
    // OpenGL is the second, independent witness: the lines above show what the configuration
    // promises, these what the current context really has.
    EXPECT_EQ(asked->getRedBits(), GlInteger(GL_RED_BITS));
    EXPECT_EQ(asked->getGreenBits(), GlInteger(GL_GREEN_BITS));
    EXPECT_EQ(asked->getBlueBits(), GlInteger(GL_BLUE_BITS));
    EXPECT_EQ(asked->getDepthBits(), GlInteger(GL_DEPTH_BITS));
    EXPECT_EQ(asked->getStencilBits(), GlInteger(GL_STENCIL_BITS));
    EXPECT_EQ(context->getStencilMask(), (1u << asked->getStencilBits()) - 1u);
    EXPECT_EQ(context->getStereoBuffers(), 0);
    EXPECT_STREQ(made->getExtensionString().getString(),
                 glXQueryExtensionsString(m_display, DefaultScreen(m_display)));

    made->destroyContext();
    EXPECT_EQ(glXGetCurrentContext(), nullptr) << "released before it was destroyed";
    EXPECT_FALSE(made->makeCurrent());
    // The window was made by the test and is destroyed by TearDown. If destroyContext took it
    // along, that later XDestroyWindow would name a window that no longer exists.
    XWindowAttributes alive;
    EXPECT_NE(XGetWindowAttributes(m_display, m_window, &alive), 0) << "the window stays the caller's";
}

TEST_F(GlxWindowTest, ClassicChoiceOnAWindowWritesBackWhatGlxAndOpenGLReport)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // Guards the premise of the test: once the platform extensions are ready the other choice is
    // taken, and this test would pass without exercising the classic one.
    ASSERT_FALSE(kyActiveRenderContext_OpenGL_Win32::platformExtensionsReady());
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 8, 24));
    checkChoice(m_display, *format);
}

TEST_F(GlxWindowTest, ConfigurationChoiceOnAWindowWritesBackWhatGlxAndOpenGLReport)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // Switches the process to the choice by configuration. It has to come before checkChoice,
    // because the window's visual is already picked there.
    m_factory->initPlatformExtensions();
    ASSERT_TRUE(kyActiveRenderContext_OpenGL_Win32::platformExtensionsReady());
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 8, 24));
    format->useStereo(1); // Mesa has no stereo configurations: lowered away
    checkChoice(m_display, *format);
    // This format went only to the choice of the visual, not to the creation of the context, so it
    // is chooseVisual that cleared the stereo request.
    EXPECT_FALSE(format->useStereo());
}

TEST_F(GlxWindowTest, ClassicChoiceDoesNotLower)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 8, 24));
    format->useStereo(1);
    // Without the platform extensions a request that cannot be met gives 0 and leaves the format
    // as it was, whereas the choice by configuration drops stereo and goes on.
    EXPECT_EQ(kyActiveRenderContext_OpenGL_Win32::chooseVisual(m_display, DefaultScreen(m_display), format.get()), 0u);
    EXPECT_TRUE(format->useStereo());
    EXPECT_TRUE(format->useStencil());
}

TEST_F(GlxWindowTest, TransparentColourTakesA32BitVisualWithAlpha)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    m_factory->initPlatformExtensions();
    // The format asks for no alpha of its own; the 8 or more bits found at the end come from the
    // wish for a transparent colour alone.
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
    format->useTransparentColor(1);
    const unsigned long visualId =
        kyActiveRenderContext_OpenGL_Win32::chooseVisual(m_display, DefaultScreen(m_display), format.get());
    ASSERT_NE(visualId, 0u);
    XVisualInfo wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    wanted.visualid = visualId;
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(m_display, VisualIDMask, &wanted, &count);
    ASSERT_TRUE(info && count >= 1);
    // Depth counts the alpha bits of the visual too: 24 bits of colour and 8 of alpha make 32,
    // where an opaque visual usually has 24.
    EXPECT_EQ(info->depth, 32);
    XFree(info);
    EXPECT_GE(format->getAlphaBits(), 8);
    EXPECT_TRUE(format->useAlpha());
}

TEST_F(GlxWindowTest, SwapIntervalFollowsTheServersSwapControl)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
    ASSERT_TRUE(makeWindow(*format, 16, 16));
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        nullptr, format.get(), windowHandle(), m_display, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.valid());
    ASSERT_TRUE(made->makeCurrent());
    // Called after the window and its context exist, so both still come from the classic choice
    // and only the swap control depends on the extensions.
    m_factory->initPlatformExtensions();
    const char* extensions = glXQueryExtensionsString(m_display, DefaultScreen(m_display));
    const bool ext = std::strstr(extensions, "GLX_EXT_swap_control") != nullptr;
    const bool mesa = std::strstr(extensions, "GLX_MESA_swap_control") != nullptr;
    if (!ext && !mesa) {
        // Xvfb's display offers no swap control: asking for an interval
        // sends nothing the server would refuse and leaves the context
        // current (an X error would end the process through the default
        // handler).
        made->setSwapInterval(3);
        XSync(m_display, False);
        EXPECT_EQ(glXGetCurrentContext() != nullptr, true);
        made->releaseCurrent();
        return;
    }
    made->setSwapInterval(3);
    unsigned int interval = 0;
    // The EXT extension keeps the interval with the drawable, so it is read from the window. The
    // MESA one keeps it with the current context, and its query takes no arguments, so the context
    // must still be current here.
    if (ext) {
        glXQueryDrawable(m_display, m_window, GLX_SWAP_INTERVAL_EXT, &interval);
    } else {
        typedef int (*GetSwapInterval)();
        interval = static_cast<unsigned int>(reinterpret_cast<GetSwapInterval>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXGetSwapIntervalMESA")))());
    }
    EXPECT_EQ(interval, 3u);
    made->setSwapInterval(0);
    made->releaseCurrent();
}

TEST_F(GlxWindowTest, LayerEntriesFromTheDefaultContextDrawOnTheWindow)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    KY_REQUIRE_EGL(kySystemTestSupport::surfacelessEglOpens());
    using L = kyGraphicsAbstractionLayer;
    // Has to stand before the entries are installed, since they are static members shared by the
    // whole process and this test overwrites them.
    kySystemTestSupport::LayerEntriesSaved saved;
    // The entries are filled under the EGL default context, as the engine's
    // activation does, and then drive the GLX context of the window.
    kyRefPointer<kyActiveRenderContext> defaultContext(kyActiveRenderContext::createActiveRenderContext(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(defaultContext.valid());
    ASSERT_TRUE(defaultContext->makeCurrent());
    ASSERT_EQ(kyInstallOpenGL11Entries(), 130u);
    defaultContext->releaseCurrent();

    constexpr int size = 32;
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
    ASSERT_TRUE(makeWindow(*format, size, size));
    kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
        nullptr, format.get(), windowHandle(), m_display, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.valid());
    ASSERT_TRUE(made->makeCurrent());
    L::imp_kyViewport(0, 0, size, size);
    L::imp_kyClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    L::imp_kyClear(GL_COLOR_BUFFER_BIT);
    // With both matrices at identity the vertices are already clip coordinates. The corners
    // (-1,-1), (1,-1) and (-1,1) cover the lower left half of the window, orange on a blue ground.
    L::imp_kyMatrixMode(GL_PROJECTION);
    L::imp_kyLoadIdentity();
    L::imp_kyMatrixMode(GL_MODELVIEW);
    L::imp_kyLoadIdentity();
    L::imp_kyColor4f(1.0f, 0.5f, 0.0f, 1.0f);
    L::imp_kyBegin(GL_TRIANGLES);
    L::imp_kyVertex3f(-1.0f, -1.0f, 0.0f);
    L::imp_kyVertex3f(1.0f, -1.0f, 0.0f);
    L::imp_kyVertex3f(-1.0f, 1.0f, 0.0f);
    L::imp_kyEnd();
    // The frame as drawn, then as the window shows it after the swap.
    L::imp_kyFinish();
    // The back buffer has to be read before the swap, because its contents are undefined
    // afterwards.
    L::imp_kyReadBuffer(GL_BACK);
    std::vector<unsigned char> pixels(size * size * 4);
    L::imp_kyPixelStorei(GL_PACK_ALIGNMENT, 1);
    L::imp_kyReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(L::imp_kyGetError(), 0u);
    made->swapBuffers();
    // The swap is asynchronous: finishing OpenGL and then syncing the X connection makes sure that
    // the frame has reached the window before XGetImage reads it.
    L::imp_kyFinish();
    XSync(m_display, False);

    XImage* image = XGetImage(m_display, m_window, 0, 0, size, size, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int differ = 0;
    int orange = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // OpenGL counts rows from the bottom and X from the top. For y = 0 and x = 0 this
            // takes row 31 and so byte (31 * 32 + 0) * 4 = 3968.
            const unsigned char* gl = &pixels[((size - 1 - y) * size + x) * 4];
            const unsigned long x11 = XGetPixel(image, x, y);
            // The shifts expect the usual layout with red in bits 16 to 23, green in 8 to 15 and
            // blue in 0 to 7; a visual with other masks would need other shifts.
            const unsigned int red = (x11 & image->red_mask) >> 16;
            const unsigned int green = (x11 & image->green_mask) >> 8;
            const unsigned int blue = x11 & image->blue_mask;
            if (red != gl[0] || green != gl[1] || blue != gl[2])
                ++differ;
            // Green is left out because 0.5 may be rounded to 127 or 128; red at 255 with blue at
            // 0 already sets the triangle apart from the clear colour.
            if (gl[0] == 255 && gl[2] == 0)
                ++orange;
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(differ, 0);
    // The triangle covers about half of the 1024 pixels, some 512, and the bounds of 256 and 768
    // leave room for how its slanted edge is rasterised.
    EXPECT_GT(orange, size * size / 4) << "the triangle was drawn";
    EXPECT_LT(orange, size * size * 3 / 4) << "the clear colour was drawn";
    made->releaseCurrent();
}

TEST_F(GlxWindowTest, BadWindowGivesNullWithoutEndingTheProcess)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat());
    // The default X error handler ends the process on BadWindow, so the factory has to keep that
    // error from reaching it and return null instead.
    const Window missing = 0x3fffffff;
    kyActiveRenderContext* made = kyActiveRenderContext::createActiveRenderContext(
        nullptr, format.get(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(missing)), m_display, nullptr,
        nullptr, nullptr);
    EXPECT_EQ(made, nullptr);
}

} // namespace
