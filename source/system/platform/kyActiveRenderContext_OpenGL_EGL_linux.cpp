// The window-less render context on EGL: Mesa's surfaceless platform, one
// pbuffer and a desktop OpenGL context per object, chosen through the shared
// lowering of kyPixelFormatChooser. Every EGL call goes through the graph
// library's EGL layer, the one loader of libEGL.so.1 in the process; EGL's
// header gives the attribute numbers only.
#include "platform/kyActiveRenderContext_OpenGL_EGL.h"
#include "platform/kyActiveRenderContext_OpenGL_GLX.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsEgl.h"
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

    // Must find a configuration before describe, apply or createContext is of use, since those
    // read the m_config it stores in the target.
    kyPixelFormatOutcome choose(const int* attributes) override
    {
        // These pairs are asked for in every choice; the caller's attributes are appended after
        // them.
        std::vector<EGLint> list = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER};
        // The attributes are number and value pairs, and the end mark is looked for only where a
        // number is due, so it must follow a complete pair.
        for (const int* pair = attributes; *pair != KY_PIXEL_END; pair += 2) {
            const int value = pair[1];
            switch (pair[0]) {
            case KY_PIXEL_STEREO:
            case KY_PIXEL_ACCUM_RED_BITS:
            case KY_PIXEL_ACCUM_GREEN_BITS:
            case KY_PIXEL_ACCUM_BLUE_BITS:
            case KY_PIXEL_ACCUM_ALPHA_BITS:
                // A request for zero bits is already met and adds nothing to the list; a request
                // for 16 accumulation bits, say, ends the choice at once.
                if (value > 0)
                    return KY_PIXEL_FORMAT_NONE;
                break;
            // EGL reads the size attributes as minimums, so a request for 8 red bits also admits
            // deeper configurations.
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
        // EGL finds the end of the list by this mark; without it the call would read past the
        // vector.
        list.push_back(EGL_NONE);
        bool failed = false;
        void* config = kyPlatformEglChooseConfig(m_target.m_display, list.data(), failed);
        // Tested before the null check, so that an error in the call is not reported as a mere
        // lack of matching configurations.
        if (failed)
            return KY_PIXEL_FORMAT_FAILED;
        if (!config)
            return KY_PIXEL_FORMAT_NONE;
        // Stored only on a match, so an attempt that finds nothing leaves the target's
        // configuration as it was.
        m_target.m_config = config;
        return KY_PIXEL_FORMAT_FOUND;
    }

    bool describe(kyPixelFormatCounts& counts, bool withSamples) override
    {
        const auto get = [this](EGLint attribute, int& value) {
            return kyPlatformEglConfigAttribute(m_target.m_display, m_target.m_config, attribute, value);
        };
        // A pbuffer has one colour buffer and no stereo or accumulation.
        counts.doubleBuffer = 0;
        counts.stereo = 0;
        // The chain stops at the first query that fails, so the counts are complete only when the
        // answer is true.
        bool ok = get(EGL_RED_SIZE, counts.red) && get(EGL_GREEN_SIZE, counts.green) &&
                  get(EGL_BLUE_SIZE, counts.blue) && get(EGL_ALPHA_SIZE, counts.alpha) &&
                  get(EGL_DEPTH_SIZE, counts.depth) && get(EGL_STENCIL_SIZE, counts.stencil);
        // Without withSamples the two sample counts are left as the caller set them.
        if (ok && withSamples)
            ok = get(EGL_SAMPLE_BUFFERS, counts.sampleBuffers) && get(EGL_SAMPLES, counts.samples);
        return ok;
    }

    bool apply() override
    {
        // Kept in the target at once, so that deleting the target also frees the surface when a
        // later step fails.
        m_target.m_surface =
            kyPlatformEglCreatePbuffer(m_target.m_display, m_target.m_config, m_target.m_width, m_target.m_height);
        return m_target.m_surface != nullptr;
    }

    bool createContext() override
    {
        // Made from the same configuration as the pbuffer, because EGL binds a context only to a
        // compatible surface.
        m_target.m_context = kyPlatformEglCreateContext(m_target.m_display, m_target.m_config);
        return m_target.m_context != nullptr;
    }

private:
    // Not owned: createDefault and createFor delete the target themselves when the choice fails.
    kyActiveRenderContext_OpenGL_EGL& m_target;
};

// Starts out owning nothing, so destroying a fresh object makes no EGL call. createDefault keeps
// the 16 x 16 size set here; createFor replaces it.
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
    return kyPlatformEglSurfacelessDisplay();
}

kyActiveRenderContext_OpenGL_EGL* kyActiveRenderContext_OpenGL_EGL::createDefault()
{
    void* display = surfacelessDisplay();
    // Here a missing display is a fatal error, whereas createFor answers null for it.
    if (!display)
        kyExceptionThrows::kyThrowFatal("Failed to create default pixel format for OpenGL extension");
    kyActiveRenderContext_OpenGL_EGL* made = new kyActiveRenderContext_OpenGL_EGL;
    made->m_display = display;
    // Set before the choice begins: if it fails halfway, the destructor frees whatever has been
    // made by then.
    made->m_owned = true;
    kyEglPixelFormatChooser chooser(*made);
    // The chooser reports failure by throwing, and made is still a plain pointer here, so it is
    // deleted before the error goes on to the caller.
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
    // Negative sizes fall back as zero does, each side on its own: 640 x 0 becomes 640 x 16.
    made->m_width = width > 0 ? width : 16;
    made->m_height = height > 0 ? height : 16;
    kyEglPixelFormatChooser chooser(*made);
    // The window-less context keeps one pbuffer of its own: a lowered retry
    // makes its surface only once a configuration is found.
    if (!chooser.chooseFormat(context, format, kyGraphicsEngine::has_multisample() != 0)) {
        // Deleting runs destroyContext through the destructor, which frees a surface made before
        // the context failed.
        delete made;
        return nullptr;
    }
    return made;
}

bool kyActiveRenderContext_OpenGL_EGL::makeCurrent()
{
    // Without a context the answer is false and EGL is not called, so the thread's current context
    // stays as it is.
    return m_context && kyPlatformEglMakeCurrent(m_display, m_surface, m_context);
}

bool kyActiveRenderContext_OpenGL_EGL::releaseCurrent()
{
    // An object with no display of its own uses the thread's current one. Binding a null surface
    // and context releases whatever is current there, even if another object made it current.
    void* display = m_display ? m_display : kyPlatformEglCurrentDisplay();
    return display && kyPlatformEglMakeCurrent(display, nullptr, nullptr);
}

void kyActiveRenderContext_OpenGL_EGL::swapBuffers()
{
    // EGL ignores a swap on a pbuffer; it takes effect only when setNativeHandles has supplied a
    // window surface.
    if (m_surface)
        kyPlatformEglSwapBuffers(m_display, m_surface);
}

void kyActiveRenderContext_OpenGL_EGL::setSwapInterval(unsigned int interval)
{
    if (m_display)
        kyPlatformEglSwapInterval(m_display, static_cast<int>(interval));
}

void* kyActiveRenderContext_OpenGL_EGL::getProcAddress(const kyString& name)
{
    return kyPlatformEglProcAddress(name.getString());
}

kyString kyActiveRenderContext_OpenGL_EGL::getExtensionString()
{
    // Without a display, or when the query gives null, the caller gets an empty string.
    const char* text = m_display ? kyPlatformEglExtensions(m_display) : nullptr;
    return text ? kyString(text) : kyString();
}

bool kyActiveRenderContext_OpenGL_EGL::initPlatformExtensions()
{
    // The process-wide entry points serve the contexts on X windows.
    kyActiveRenderContext_OpenGL_GLX lookup;
    // The lookup uses a temporary object, so none of this object's handles take part in it.
    return lookup.initPlatformExtensions();
}

void kyActiveRenderContext_OpenGL_EGL::destroyContext()
{
    // Handles taken through setNativeHandles are not owned: they are forgotten below without being
    // destroyed.
    if (m_owned) {
        // EGL keeps a destroyed context alive while it is current: the layer
        // releases it first.
        kyPlatformEglDestroy(m_display, m_surface, m_context);
    }
    // Clearing the handles and m_owned makes a second call harmless, such as the destructor's
    // after an explicit one. m_display stays set, so getExtensionString and setSwapInterval keep
    // working.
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
    // A caller may pass null for a handle it does not want.
    if (surface)
        *surface = m_surface;
    if (display)
        *display = m_display;
    if (context)
        *context = m_context;
}

void kyActiveRenderContext_OpenGL_EGL::setNativeHandles(void* surface, void* display, void* context)
{
    // Own objects are freed while their handles are still known; overwriting the handles first
    // would lose them. Giving only a display therefore also leaves surface and context null, while
    // three nulls change nothing. m_owned is false afterwards, so the handles given are not
    // destroyed by this object.
    if (m_owned && (surface || display || context))
        destroyContext();
    if (surface)
        m_surface = surface;
    if (display)
        m_display = display;
    if (context)
        m_context = context;
}
