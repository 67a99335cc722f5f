// The platform render context on EGL: Mesa's surfaceless platform, a pbuffer
// and a desktop OpenGL context, all through libEGL.so.1 loaded at run time
// (the library links no graphics library).
#include "platform/kyPlatformRenderContext.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsFormat.h"
#include "kyOffscreenGraphics.h"
#include "platform/kyPlatformGraphics.h"

#include <cstdint>
#include <dlfcn.h>

namespace {

// Loads EGL's functions once, then either builds an offscreen desktop OpenGL context on a pbuffer
// or wraps handles the caller already has. One kyPlatformRenderContext object is installed as the
// factory; its create() returns further objects that hold the actual display, surface and context.
// The function table and the display are function-local statics shared by these objects, while a
// flag in each object decides whether its surface and context are destroyed with it. The end of
// the file plugs a graphics engine into slot 2 of the engine table and takes it out again.
typedef void (*kyRenderEglProc)();
typedef void* kyRenderEglDisplay;
typedef int kyRenderEglInt;
typedef unsigned int kyRenderEglBoolean;

// These values go straight to the loaded library, so they must equal EGL's own token numbers; the
// compiler cannot catch a wrong one.
constexpr kyRenderEglInt KY_EGL_PLATFORM_SURFACELESS_MESA = 0x31DD;
constexpr kyRenderEglInt KY_EGL_SURFACE_TYPE = 0x3033;
constexpr kyRenderEglInt KY_EGL_PBUFFER_BIT = 0x0001;
constexpr kyRenderEglInt KY_EGL_RENDERABLE_TYPE = 0x3040;
constexpr kyRenderEglInt KY_EGL_OPENGL_BIT = 0x0008;
constexpr kyRenderEglInt KY_EGL_RED_SIZE = 0x3024;
constexpr kyRenderEglInt KY_EGL_GREEN_SIZE = 0x3023;
constexpr kyRenderEglInt KY_EGL_BLUE_SIZE = 0x3022;
constexpr kyRenderEglInt KY_EGL_ALPHA_SIZE = 0x3021;
constexpr kyRenderEglInt KY_EGL_DEPTH_SIZE = 0x3025;
constexpr kyRenderEglInt KY_EGL_STENCIL_SIZE = 0x3026;
constexpr kyRenderEglInt KY_EGL_NONE = 0x3038;
constexpr kyRenderEglInt KY_EGL_WIDTH = 0x3057;
constexpr kyRenderEglInt KY_EGL_HEIGHT = 0x3056;
constexpr unsigned int KY_EGL_OPENGL_API = 0x30A2;
constexpr kyRenderEglInt KY_EGL_RENDER_EXTENSIONS = 0x3055;

/// The EGL functions of the render context, loaded once for the process.
struct kyPlatformRenderEgl
{
    // The signatures must match the EGL ABI exactly, because dlsym yields an untyped address and a
    // mismatch would only show at the call.
    kyRenderEglProc (*getProcAddress)(const char*) = nullptr;
    void* (*getPlatformDisplay)(unsigned int, void*, const std::intptr_t*) = nullptr;
    kyRenderEglBoolean (*initialize)(void*, kyRenderEglInt*, kyRenderEglInt*) = nullptr;
    kyRenderEglBoolean (*chooseConfig)(void*, const kyRenderEglInt*, void**, kyRenderEglInt, kyRenderEglInt*) = nullptr;
    void* (*createPbufferSurface)(void*, void*, const kyRenderEglInt*) = nullptr;
    kyRenderEglBoolean (*bindAPI)(unsigned int) = nullptr;
    void* (*createContext)(void*, void*, void*, const kyRenderEglInt*) = nullptr;
    kyRenderEglBoolean (*makeCurrent)(void*, void*, void*, void*) = nullptr;
    kyRenderEglBoolean (*destroySurface)(void*, void*) = nullptr;
    kyRenderEglBoolean (*destroyContext)(void*, void*) = nullptr;
    kyRenderEglBoolean (*swapBuffers)(void*, void*) = nullptr;
    kyRenderEglBoolean (*swapInterval)(void*, kyRenderEglInt) = nullptr;
    const char* (*queryString)(void*, kyRenderEglInt) = nullptr;
    void* (*getCurrentContext)() = nullptr;
    // Null means that all the pointers above are usable. Otherwise some or all are null, so the
    // methods below test this before calling through the table.
    const char* failure = nullptr;
};

// F is deduced from the table member, so the cast always has the type of the pointer it fills. A
// missing symbol leaves null there, which the caller checks for all the names together.
template <class F>
void kyPlatformRenderLookUp(void* library, F& function, const char* name)
{
    function = reinterpret_cast<F>(dlsym(library, name));
}

const kyPlatformRenderEgl& kyPlatformRenderEglFunctions()
{
    // The initialiser runs on first use, and C++ makes concurrent first callers wait for it. A
    // failed load is kept as well: later calls return the same failure without trying again.
    static const kyPlatformRenderEgl egl = [] {
        kyPlatformRenderEgl made;
        // Kept loaded for the process: the drivers it brings in serve the
        // abstraction layer's entries.
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            made.failure = "Cannot load libEGL.so.1";
            return made;
        }
        kyPlatformRenderLookUp(library, made.getProcAddress, "eglGetProcAddress");
        kyPlatformRenderLookUp(library, made.getPlatformDisplay, "eglGetPlatformDisplay");
        kyPlatformRenderLookUp(library, made.initialize, "eglInitialize");
        kyPlatformRenderLookUp(library, made.chooseConfig, "eglChooseConfig");
        kyPlatformRenderLookUp(library, made.createPbufferSurface, "eglCreatePbufferSurface");
        kyPlatformRenderLookUp(library, made.bindAPI, "eglBindAPI");
        kyPlatformRenderLookUp(library, made.createContext, "eglCreateContext");
        kyPlatformRenderLookUp(library, made.makeCurrent, "eglMakeCurrent");
        kyPlatformRenderLookUp(library, made.destroySurface, "eglDestroySurface");
        kyPlatformRenderLookUp(library, made.destroyContext, "eglDestroyContext");
        kyPlatformRenderLookUp(library, made.swapBuffers, "eglSwapBuffers");
        kyPlatformRenderLookUp(library, made.swapInterval, "eglSwapInterval");
        kyPlatformRenderLookUp(library, made.queryString, "eglQueryString");
        kyPlatformRenderLookUp(library, made.getCurrentContext, "eglGetCurrentContext");
        // One missing function rejects the whole table, so no code has to test single pointers.
        // eglGetPlatformDisplay entered the EGL core with 1.5, so an older library can fail here.
        if (!made.getProcAddress || !made.getPlatformDisplay || !made.initialize || !made.chooseConfig ||
            !made.createPbufferSurface || !made.bindAPI || !made.createContext || !made.makeCurrent ||
            !made.destroySurface || !made.destroyContext || !made.swapBuffers || !made.swapInterval ||
            !made.queryString || !made.getCurrentContext)
            made.failure = "libEGL.so.1 lacks the EGL 1.5 functions";
        return made;
    }();
    return egl;
}

/// The surfaceless display, initialised once and never terminated (other
/// contexts of the process may live on it).
void* kyPlatformRenderDisplay(const kyPlatformRenderEgl& egl)
{
    // The result of the first call is kept, null included, so a display that failed to open is not
    // tried again. The caller must have checked egl.failure first, since the pointers are called
    // unchecked here.
    static void* const display = [&egl]() -> void* {
        void* made = egl.getPlatformDisplay(KY_EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
        kyRenderEglInt major = 0;
        kyRenderEglInt minor = 0;
        // EGL needs the display initialised before configurations, surfaces or contexts can be
        // made on it. The version numbers are received but not used.
        if (!made || !egl.initialize(made, &major, &minor))
            return nullptr;
        return made;
    }();
    return display;
}

} // namespace

KY_DEFINE_TYPE(kyPlatformRenderContext, kyActiveRenderContext);

// A new object holds no handles and owns nothing, so destroying it makes no EGL destroy call.
// create() fills it in afterwards.
kyPlatformRenderContext::kyPlatformRenderContext()
    : kyActiveRenderContext(), m_display(nullptr), m_surface(nullptr), m_context(nullptr), m_owned(false)
{
}

kyPlatformRenderContext::~kyPlatformRenderContext()
{
    destroyContext();
}

// Returns false when EGL did not load, when there is no context, or when EGL refuses. The one
// surface serves for both drawing and reading.
bool kyPlatformRenderContext::makeCurrent()
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    return !egl.failure && m_context && egl.makeCurrent(m_display, m_surface, m_surface, m_context);
}

// Passing no surfaces and no context releases whatever is current on the calling thread, even if
// it is not this object's context. Only the display is needed, and destroyContext() leaves that in
// place.
bool kyPlatformRenderContext::releaseCurrent()
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    return !egl.failure && m_display && egl.makeCurrent(m_display, nullptr, nullptr, nullptr);
}

// EGL gives a swap no effect on a pbuffer, so this matters for window surfaces adopted through
// setNativeHandles().
void kyPlatformRenderContext::swapBuffers()
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    if (!egl.failure && m_surface)
        egl.swapBuffers(m_display, m_surface);
}

// EGL applies the interval to the surface current on the calling thread, so makeCurrent() has to
// come first.
void kyPlatformRenderContext::setSwapInterval(unsigned int interval)
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    if (!egl.failure && m_display)
        egl.swapInterval(m_display, static_cast<kyRenderEglInt>(interval));
}

// EGL may return a non-null address even for a function the driver does not support, so a non-null
// result alone does not prove support.
void* kyPlatformRenderContext::getProcAddress(const kyString& name)
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    return egl.failure ? nullptr : reinterpret_cast<void*>(egl.getProcAddress(name.getString()));
}

// These are the extensions of the EGL display, not those of OpenGL. Without a display, or if the
// query fails, the result is an empty string.
kyString kyPlatformRenderContext::getExtensionString()
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    const char* text = egl.failure || !m_display ? nullptr : egl.queryString(m_display, KY_EGL_RENDER_EXTENSIONS);
    return text ? kyString(text) : kyString();
}

void kyPlatformRenderContext::initPlatformExtensions() {}

void kyPlatformRenderContext::destroyContext()
{
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    // Adopted handles belong to whoever supplied them, so they are only forgotten below, not
    // destroyed.
    if (m_owned && !egl.failure) {
        // EGL puts off destroying a context or surface that is still current, so it is unbound
        // first. This looks at the calling thread only.
        if (egl.getCurrentContext() == m_context)
            egl.makeCurrent(m_display, nullptr, nullptr, nullptr);
        if (m_context)
            egl.destroyContext(m_display, m_context);
        if (m_surface)
            egl.destroySurface(m_display, m_surface);
    }
    // Clearing the handles and the flag makes a second call harmless, such as the destructor
    // running after an explicit destroyContext(). m_display stays set.
    m_surface = nullptr;
    m_context = nullptr;
    m_owned = false;
}

// Runs on the factory object: m_failure is stored there, not in the new object, and a null return
// means it holds the reason. The new context is not made current here.
kyActiveRenderContext* kyPlatformRenderContext::create(kyContext* context, kyGraphicsFormat* format, void* handle0,
                                                       void* handle1, void* handle2, void* handle3, void* handle4)
{
    m_failure = kyString();
    const kyPlatformRenderEgl& egl = kyPlatformRenderEglFunctions();
    if (egl.failure) {
        m_failure = egl.failure;
        return nullptr;
    }
    kyPlatformRenderContext* made = new kyPlatformRenderContext;
    // A context handle selects adoption: handle0 is the display, handle1 the surface and handle2
    // the context, while handle3 and handle4 are ignored. Without it a pbuffer context is built.
    if (handle2) {
        made->setNativeHandles(handle0, handle1, handle2);
    } else {
        void* display = kyPlatformRenderDisplay(egl);
        if (!display) {
            m_failure = "No EGL display opens (surfaceless Mesa platform)";
            delete made;
            return nullptr;
        }
        // Without a format the request is 8 bits for each colour channel and alpha, 24 for depth
        // and 8 for stencil. EGL treats these sizes as minimums, so the configuration may have
        // more.
        const kyRenderEglInt bits[] = {format ? format->getRedBits() : 8, format ? format->getGreenBits() : 8,
                                       format ? format->getBlueBits() : 8, format ? format->getAlphaBits() : 8,
                                       format ? format->getDepthBits() : 24, format ? format->getStencilBits() : 8};
        const kyRenderEglInt attributes[] = {KY_EGL_SURFACE_TYPE, KY_EGL_PBUFFER_BIT, KY_EGL_RENDERABLE_TYPE,
                                             KY_EGL_OPENGL_BIT, KY_EGL_RED_SIZE, bits[0], KY_EGL_GREEN_SIZE, bits[1],
                                             KY_EGL_BLUE_SIZE, bits[2], KY_EGL_ALPHA_SIZE, bits[3],
                                             KY_EGL_DEPTH_SIZE, bits[4], KY_EGL_STENCIL_SIZE, bits[5], KY_EGL_NONE};
        void* config = nullptr;
        kyRenderEglInt found = 0;
        // eglChooseConfig can succeed with no matches, so the count is tested too. Room for one
        // result takes the first in EGL's own sort order.
        if (!egl.chooseConfig(display, attributes, &config, 1, &found) || found < 1) {
            m_failure = "No EGL pbuffer configuration for the graphics format";
            delete made;
            return nullptr;
        }
        // On this path handle3 and handle4 carry a width and a height as integers cast to
        // pointers, with zero replaced by 16. For example, 640 and null give a 640 by 16 pbuffer.
        const auto size = [](void* handle) {
            const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
            return static_cast<kyRenderEglInt>(value ? value : 16);
        };
        const kyRenderEglInt extent[] = {KY_EGL_WIDTH, size(handle3), KY_EGL_HEIGHT, size(handle4), KY_EGL_NONE};
        // Display and ownership are set before anything is created, so deleting the object on
        // failure also releases a half-finished result. If the surface exists but the context
        // fails, the destructor destroys the surface.
        made->m_display = display;
        made->m_owned = true;
        made->m_surface = egl.createPbufferSurface(display, config, extent);
        // EGL creates contexts for the API bound on the thread, which is OpenGL ES by default.
        // Without this bind the desktop context would not be requested.
        if (made->m_surface && egl.bindAPI(KY_EGL_OPENGL_API))
            made->m_context = egl.createContext(display, config, nullptr, nullptr);
        if (!made->m_surface || !made->m_context) {
            m_failure = "No EGL pbuffer surface and desktop OpenGL context";
            delete made;
            return nullptr;
        }
    }
    if (context)
        context->setPlatformContext(made);
    return made;
}

// Any of the three outputs may be null to skip it. Ownership does not pass to the caller, so owned
// handles become invalid once this object destroys them.
void kyPlatformRenderContext::getNativeHandles(void** display, void** surface, void** context)
{
    if (display)
        *display = m_display;
    if (surface)
        *surface = m_surface;
    if (context)
        *context = m_context;
}

void kyPlatformRenderContext::setNativeHandles(void* display, void* surface, void* context)
{
    // Must come before the assignments, because it releases any owned handles through the old
    // display.
    destroyContext();
    m_display = display;
    m_surface = surface;
    m_context = context;
    m_owned = false;
}

void kyPlatformGraphicsEngine::activate()
{
    kyString failure;
    if (!kyPlatformLoadGraphics(failure))
        kyExceptionThrows::kyThrowFatal("%s", failure);
    s_currentEngine = this;
}

namespace {
kyPlatformGraphicsEngine& kyPlatformRenderEngine()
{
    // Allocated once and not deleted, so the address put into the engine table stays valid until
    // the process ends.
    static kyPlatformGraphicsEngine* engine = new kyPlatformGraphicsEngine;
    return *engine;
}
} // namespace

void kyInstallOffscreenGraphics()
{
    // A factory that is already installed is kept, so repeated calls do not create another. The
    // engine slot is written each time.
    if (!kyActiveRenderContext::hasFactory())
        kyActiveRenderContext::installFactory(new kyPlatformRenderContext);
    kyGraphicsEngine::s_engine[2] = &kyPlatformRenderEngine();
}

void kyUninstallOffscreenGraphics()
{
    // Slot 2 is cleared only while it still holds this engine; one that someone else put there is
    // left alone.
    if (kyGraphicsEngine::s_engine[2] == &kyPlatformRenderEngine()) {
        // If this engine is the one in use, the switch happens before its slot is emptied.
        if (kyGraphicsEngine::getEngineType() == 2)
            kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = nullptr;
    }
    kyActiveRenderContext::unInstallFactory();
}
