#ifndef KYHEADLESSGL_H
#define KYHEADLESSGL_H

// A desktop OpenGL context on Mesa without a window: the surfaceless EGL
// platform with a small pbuffer (8 bits per colour and alpha, 8 stencil
// bits), made once per process and made current on the calling thread. The
// tests read the driver's strings through it themselves, independently of
// the loader under test.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <string>

namespace kyTestSupport {

class HeadlessGL
{
public:
    /// The process's context; failure() tells why there is none.
    static HeadlessGL& instance()
    {
        // Never destroyed: the driver's own clean-up at exit takes it down.
        static HeadlessGL* made = new HeadlessGL();
        return *made;
    }

    /// True when the context exists and is current on the calling thread.
    bool makeCurrent()
    {
        return m_failure.empty() && eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
    }
    void release() { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    const std::string& failure() const { return m_failure; }
    /// Whether an EGL display opened; tests may skip only when none did.
    bool displayOpened() const { return m_displayOpened; }
    /// Set (KY_TEST_REQUIRE_GL, as the test script sets it) where a display
    /// must open, so that a skip there fails instead.
    static bool required()
    {
        const char* value = std::getenv("KY_TEST_REQUIRE_GL");
        return value && *value && std::string(value) != "0";
    }

    /// A GL function of the context, looked up by the test itself.
    template <class F>
    static F function(const char* name)
    {
        return reinterpret_cast<F>(eglGetProcAddress(name));
    }
    /// glGetString of the current context, "" for null.
    static std::string glString(unsigned int name)
    {
        typedef const unsigned char* (*GetString)(unsigned int);
        const unsigned char* text = function<GetString>("glGetString")(name);
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    std::string eglExtensions() const
    {
        const char* text = eglQueryString(m_display, EGL_EXTENSIONS);
        return text ? text : "";
    }

private:
    HeadlessGL()
    {
        const auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            m_failure = "no eglGetPlatformDisplayEXT";
            return;
        }
        m_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, &major, &minor)) {
            m_failure = "no EGL display opens (surfaceless Mesa platform)";
            return;
        }
        m_displayOpened = true;
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint found = 0;
        if (!eglChooseConfig(m_display, attributes, &config, 1, &found) || found < 1) {
            m_failure = "no pbuffer configuration with 8 stencil bits";
            return;
        }
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        m_surface = eglCreatePbufferSurface(m_display, config, size);
        if (m_surface == EGL_NO_SURFACE || !eglBindAPI(EGL_OPENGL_API)) {
            m_failure = "no pbuffer surface for desktop OpenGL";
            return;
        }
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, nullptr);
        if (m_context == EGL_NO_CONTEXT)
            m_failure = "no desktop OpenGL context";
    }

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    std::string m_failure;
    bool m_displayOpened = false;
};

} // namespace kyTestSupport

/// In a test's set-up: skips the test when no EGL display opened, or fails it
/// where one must (KY_TEST_REQUIRE_GL).
#define KY_REQUIRE_HEADLESS_GL()                                                                  \
    do {                                                                                          \
        kyTestSupport::HeadlessGL& headlessGL = kyTestSupport::HeadlessGL::instance();            \
        if (!headlessGL.displayOpened()) {                                                        \
            if (kyTestSupport::HeadlessGL::required())                                            \
                FAIL() << headlessGL.failure() << " (KY_TEST_REQUIRE_GL is set)";                 \
            GTEST_SKIP() << headlessGL.failure();                                                 \
        }                                                                                         \
    } while (0)

#endif
