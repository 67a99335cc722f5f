// The window-less render context on EGL: Mesa's surfaceless platform, one
// pbuffer and a desktop OpenGL context per object, chosen through the shared
// lowering of kyPixelFormatChooser.
#include "platform/kyActiveRenderContext_OpenGL_EGL.h"
#include "platform/kyActiveRenderContext_OpenGL_GLX.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyPixelFormatChooser.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

KY_DEFINE_TYPE(kyActiveRenderContext_OpenGL_EGL, kyActiveRenderContext);

/// The EGL answers to the choice: attributes mapped to EGL's, pbuffer
/// surfaces only (EGL has no stereo or accumulation configurations, so a
/// request for them finds none and is lowered).
class kyEglPixelFormatChooser : public kyPixelFormatChooser
{
public:
    explicit kyEglPixelFormatChooser(kyActiveRenderContext_OpenGL_EGL& target) : m_target(target) {}

    kyPixelFormatOutcome choose(const int* attributes) override
    {
        std::vector<EGLint> list = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER};
        for (const int* pair = attributes; *pair != KY_PIXEL_END; pair += 2) {
            const int value = pair[1];
            switch (pair[0]) {
            case KY_PIXEL_STEREO:
            case KY_PIXEL_ACCUM_RED_BITS:
            case KY_PIXEL_ACCUM_GREEN_BITS:
            case KY_PIXEL_ACCUM_BLUE_BITS:
            case KY_PIXEL_ACCUM_ALPHA_BITS:
                if (value > 0)
                    return KY_PIXEL_FORMAT_NONE;
                break;
            case KY_PIXEL_RED_BITS: list.insert(list.end(), {EGL_RED_SIZE, value}); break;
            case KY_PIXEL_GREEN_BITS: list.insert(list.end(), {EGL_GREEN_SIZE, value}); break;
            case KY_PIXEL_BLUE_BITS: list.insert(list.end(), {EGL_BLUE_SIZE, value}); break;
            case KY_PIXEL_ALPHA_BITS: list.insert(list.end(), {EGL_ALPHA_SIZE, value}); break;
            case KY_PIXEL_DEPTH_BITS: list.insert(list.end(), {EGL_DEPTH_SIZE, value}); break;
            case KY_PIXEL_STENCIL_BITS: list.insert(list.end(), {EGL_STENCIL_SIZE, value}); break;
            case KY_PIXEL_SAMPLE_BUFFERS: list.insert(list.end(), {EGL_SAMPLE_BUFFERS, value}); break;
            case KY_PIXEL_SAMPLES: list.insert(list.end(), {EGL_SAMPLES, value}); break;
            default: break; // window, OpenGL, acceleration, RGBA, double buffer: every pbuffer config
            }
        }
        list.push_back(EGL_NONE);
        EGLConfig config = nullptr;
        EGLint found = 0;
        if (!eglChooseConfig(m_target.m_display, list.data(), &config, 1, &found))
            return KY_PIXEL_FORMAT_FAILED;
        if (found < 1)
            return KY_PIXEL_FORMAT_NONE;
        m_target.m_config = config;
        return KY_PIXEL_FORMAT_FOUND;
    }

    bool describe(kyPixelFormatCounts& counts, bool withSamples) override
    {
        const auto get = [this](EGLint attribute, int& value) {
            EGLint read = 0;
            const bool ok = eglGetConfigAttrib(m_target.m_display, m_target.m_config, attribute, &read) == EGL_TRUE;
            value = read;
            return ok;
        };
        // A pbuffer has one colour buffer and no stereo or accumulation.
        counts.doubleBuffer = 0;
        counts.stereo = 0;
        bool ok = get(EGL_RED_SIZE, counts.red) && get(EGL_GREEN_SIZE, counts.green) &&
                  get(EGL_BLUE_SIZE, counts.blue) && get(EGL_ALPHA_SIZE, counts.alpha) &&
                  get(EGL_DEPTH_SIZE, counts.depth) && get(EGL_STENCIL_SIZE, counts.stencil);
        if (ok && withSamples)
            ok = get(EGL_SAMPLE_BUFFERS, counts.sampleBuffers) && get(EGL_SAMPLES, counts.samples);
        return ok;
    }

    bool apply() override
    {
        const EGLint extent[] = {EGL_WIDTH, m_target.m_width, EGL_HEIGHT, m_target.m_height, EGL_NONE};
        m_target.m_surface = eglCreatePbufferSurface(m_target.m_display, m_target.m_config, extent);
        return m_target.m_surface != EGL_NO_SURFACE;
    }

    bool createContext() override
    {
        if (!eglBindAPI(EGL_OPENGL_API))
            return false;
        m_target.m_context = eglCreateContext(m_target.m_display, m_target.m_config, EGL_NO_CONTEXT, nullptr);
        return m_target.m_context != EGL_NO_CONTEXT;
    }

private:
    kyActiveRenderContext_OpenGL_EGL& m_target;
};

kyActiveRenderContext_OpenGL_EGL::kyActiveRenderContext_OpenGL_EGL()
    : kyActiveRenderContext(), m_display(nullptr), m_config(nullptr), m_surface(nullptr), m_context(nullptr),
      m_width(16), m_height(16), m_owned(false)
{
}

kyActiveRenderContext_OpenGL_EGL::~kyActiveRenderContext_OpenGL_EGL()
{
    destroyContext();
}

void* kyActiveRenderContext_OpenGL_EGL::surfacelessDisplay()
{
    static void* const display = []() -> void* {
        EGLDisplay made = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0;
        EGLint minor = 0;
        if (made == EGL_NO_DISPLAY || !eglInitialize(made, &major, &minor))
            return nullptr;
        return made;
    }();
    return display;
}

kyActiveRenderContext_OpenGL_EGL* kyActiveRenderContext_OpenGL_EGL::createDefault()
{
    void* display = surfacelessDisplay();
    if (!display)
        kyExceptionThrows::kyThrowFatal("Failed to create default pixel format for OpenGL extension");
    kyActiveRenderContext_OpenGL_EGL* made = new kyActiveRenderContext_OpenGL_EGL;
    made->m_display = display;
    made->m_owned = true;
    kyEglPixelFormatChooser chooser(*made);
    try {
        chooser.chooseDefault();
    } catch (...) {
        delete made;
        throw;
    }
    return made;
}

kyActiveRenderContext_OpenGL_EGL* kyActiveRenderContext_OpenGL_EGL::createFor(kyContext* context,
                                                                              kyGraphicsFormat& format, int width,
                                                                              int height)
{
    void* display = surfacelessDisplay();
    if (!display)
        return nullptr;
    kyActiveRenderContext_OpenGL_EGL* made = new kyActiveRenderContext_OpenGL_EGL;
    made->m_display = display;
    made->m_owned = true;
    made->m_width = width > 0 ? width : 16;
    made->m_height = height > 0 ? height : 16;
    kyEglPixelFormatChooser chooser(*made);
    // The window-less context keeps one pbuffer of its own: a lowered retry
    // makes its surface only once a configuration is found.
    if (!chooser.chooseFormat(context, format, kyGraphicsEngine::has_multisample() != 0)) {
        delete made;
        return nullptr;
    }
    return made;
}

bool kyActiveRenderContext_OpenGL_EGL::makeCurrent()
{
    return m_context && eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
}

bool kyActiveRenderContext_OpenGL_EGL::releaseCurrent()
{
    void* display = m_display ? m_display : eglGetCurrentDisplay();
    return display && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

void kyActiveRenderContext_OpenGL_EGL::swapBuffers()
{
    if (m_surface)
        eglSwapBuffers(m_display, m_surface);
}

void kyActiveRenderContext_OpenGL_EGL::setSwapInterval(unsigned int interval)
{
    if (m_display)
        eglSwapInterval(m_display, static_cast<EGLint>(interval));
}

void* kyActiveRenderContext_OpenGL_EGL::getProcAddress(const kyString& name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name.getString()));
}

kyString kyActiveRenderContext_OpenGL_EGL::getExtensionString()
{
    const char* text = m_display ? eglQueryString(m_display, EGL_EXTENSIONS) : nullptr;
    return text ? kyString(text) : kyString();
}

bool kyActiveRenderContext_OpenGL_EGL::initPlatformExtensions()
{
    // The process-wide entry points serve the contexts on X windows.
    kyActiveRenderContext_OpenGL_GLX lookup;
    return lookup.initPlatformExtensions();
}

void kyActiveRenderContext_OpenGL_EGL::destroyContext()
{
    if (m_owned) {
        // EGL keeps a destroyed context alive while it is current: release it first.
        if (m_context && eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_context)
            eglDestroyContext(m_display, m_context);
        if (m_surface)
            eglDestroySurface(m_display, m_surface);
    }
    m_config = nullptr;
    m_surface = nullptr;
    m_context = nullptr;
    m_owned = false;
}

kyActiveRenderContext* kyActiveRenderContext_OpenGL_EGL::create(kyContext*, kyGraphicsFormat*, void*, void*, void*,
                                                                void*, void*)
{
    return nullptr;
}

void kyActiveRenderContext_OpenGL_EGL::getNativeHandles(void** surface, void** display, void** context)
{
    if (surface)
        *surface = m_surface;
    if (display)
        *display = m_display;
    if (context)
        *context = m_context;
}

void kyActiveRenderContext_OpenGL_EGL::setNativeHandles(void* surface, void* display, void* context)
{
    if (m_owned && (surface || display || context))
        destroyContext();
    if (surface)
        m_surface = surface;
    if (display)
        m_display = display;
    if (context)
        m_context = context;
}
