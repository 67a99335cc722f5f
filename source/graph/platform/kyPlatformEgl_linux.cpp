// EGL through libEGL.so.1 loaded at run time (the library links no graphics
// library): one lookup of every function the render contexts and the
// graphics loader call, done once for the process.
#include "platform/kyPlatformEgl.h"

#include <cstdint>
#include <dlfcn.h>
#include <string>

namespace {

// Loads the system's EGL library on first use, keeps its function pointers in one process-wide
// table, and wraps them for creating, using and destroying render contexts. Each wrapper fetches
// that table and checks the pointers it needs, so a missing library or function turns into a null,
// false, zero or skipped call instead of a jump through null. Two separate failure texts record
// whether the render contexts and the graphics loader can work with what was found. A context is
// reached by taking a display, choosing a configuration, creating a surface and a context from it,
// and making them current.
typedef void (*kyEglProc)();
typedef int kyEglInt;
typedef unsigned int kyEglBoolean;

// These constants carry the numeric values of the EGL tokens, declared here because no EGL header
// is included. They are part of the library's binary interface and must not be renumbered.
constexpr unsigned int KY_EGL_PLATFORM_SURFACELESS_MESA = 0x31DD;
constexpr kyEglInt KY_EGL_SURFACE_TYPE = 0x3033;
constexpr kyEglInt KY_EGL_PBUFFER_BIT = 0x0001;
constexpr kyEglInt KY_EGL_RENDERABLE_TYPE = 0x3040;
constexpr kyEglInt KY_EGL_OPENGL_BIT = 0x0008;
constexpr kyEglInt KY_EGL_RED_SIZE = 0x3024;
constexpr kyEglInt KY_EGL_GREEN_SIZE = 0x3023;
constexpr kyEglInt KY_EGL_BLUE_SIZE = 0x3022;
constexpr kyEglInt KY_EGL_ALPHA_SIZE = 0x3021;
constexpr kyEglInt KY_EGL_DEPTH_SIZE = 0x3025;
constexpr kyEglInt KY_EGL_STENCIL_SIZE = 0x3026;
constexpr kyEglInt KY_EGL_NONE = 0x3038;
constexpr kyEglInt KY_EGL_WIDTH = 0x3057;
constexpr kyEglInt KY_EGL_HEIGHT = 0x3056;
constexpr unsigned int KY_EGL_OPENGL_API = 0x30A2;
constexpr kyEglInt KY_EGL_EXTENSIONS = 0x3055;

/// The EGL functions of the library, looked up once.
struct kyPlatformEglLibrary
{
    // Each pointer stays null until its lookup succeeds. The signatures are written out by hand
    // and must match the library's own, as the lookup casts without checking.
    kyEglProc (*getProcAddress)(const char*) = nullptr;
    void* (*getPlatformDisplay)(unsigned int, void*, const std::intptr_t*) = nullptr;
    kyEglBoolean (*initialize)(void*, kyEglInt*, kyEglInt*) = nullptr;
    kyEglBoolean (*chooseConfig)(void*, const kyEglInt*, void**, kyEglInt, kyEglInt*) = nullptr;
    void* (*createPbufferSurface)(void*, void*, const kyEglInt*) = nullptr;
    kyEglBoolean (*bindAPI)(unsigned int) = nullptr;
    void* (*createContext)(void*, void*, void*, const kyEglInt*) = nullptr;
    kyEglBoolean (*makeCurrent)(void*, void*, void*, void*) = nullptr;
    kyEglBoolean (*destroySurface)(void*, void*) = nullptr;
    kyEglBoolean (*destroyContext)(void*, void*) = nullptr;
    kyEglBoolean (*swapBuffers)(void*, void*) = nullptr;
    kyEglBoolean (*swapInterval)(void*, kyEglInt) = nullptr;
    const char* (*queryString)(void*, kyEglInt) = nullptr;
    void* (*getCurrentContext)() = nullptr;
    void* (*getCurrentDisplay)() = nullptr;
    kyEglBoolean (*getConfigAttrib)(void*, void*, kyEglInt, kyEglInt*) = nullptr;
    /// Null, or why the render contexts cannot use the library.
    const char* contextFailure = nullptr;
    /// Empty, or why the graphics loader cannot use it.
    std::string loaderFailure;
};

// Deduces the pointer type from the field being filled, so no cast is needed at the calls. A name
// the library does not export stores null and reports nothing here.
template <class F>
void kyPlatformEglLookUp(void* library, F& function, const char* name)
{
    function = reinterpret_cast<F>(dlsym(library, name));
}

// Gives every wrapper the same table, which is not modified once built.
const kyPlatformEglLibrary& kyPlatformEgl()
{
    // Initialisation of a local static runs once even when several threads arrive together; later
    // callers see the finished table. A failed load is remembered too and is not tried again.
    static const kyPlatformEglLibrary egl = [] {
        kyPlatformEglLibrary made;
        // The handle is never closed, because the stored pointers must stay valid for the rest of
        // the process. RTLD_LOCAL keeps the library's symbols from resolving references in other
        // libraries.
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // Read straight away, since dlerror reports the latest failure and a further dl call
            // could replace it. It may return null, hence the fallback text below.
            const char* reason = dlerror();
            made.contextFailure = "Cannot load libEGL.so.1";
            made.loaderFailure = std::string("Cannot load libEGL.so.1: ") + (reason ? reason : "unknown reason");
            return made;
        }
        kyPlatformEglLookUp(library, made.getProcAddress, "eglGetProcAddress");
        kyPlatformEglLookUp(library, made.getPlatformDisplay, "eglGetPlatformDisplay");
        kyPlatformEglLookUp(library, made.initialize, "eglInitialize");
        kyPlatformEglLookUp(library, made.chooseConfig, "eglChooseConfig");
        kyPlatformEglLookUp(library, made.createPbufferSurface, "eglCreatePbufferSurface");
        kyPlatformEglLookUp(library, made.bindAPI, "eglBindAPI");
        kyPlatformEglLookUp(library, made.createContext, "eglCreateContext");
        kyPlatformEglLookUp(library, made.makeCurrent, "eglMakeCurrent");
        kyPlatformEglLookUp(library, made.destroySurface, "eglDestroySurface");
        kyPlatformEglLookUp(library, made.destroyContext, "eglDestroyContext");
        kyPlatformEglLookUp(library, made.swapBuffers, "eglSwapBuffers");
        kyPlatformEglLookUp(library, made.swapInterval, "eglSwapInterval");
        kyPlatformEglLookUp(library, made.queryString, "eglQueryString");
        kyPlatformEglLookUp(library, made.getCurrentContext, "eglGetCurrentContext");
        kyPlatformEglLookUp(library, made.getCurrentDisplay, "eglGetCurrentDisplay");
        kyPlatformEglLookUp(library, made.getConfigAttrib, "eglGetConfigAttrib");
        const char* const lacking = "libEGL.so.1 lacks the EGL 1.5 functions";
        // The render contexts need all of these. The current display and the configuration
        // attribute query are left out of the test, so their absence does not set contextFailure;
        // the wrappers that use them check for themselves.
        if (!made.getProcAddress || !made.getPlatformDisplay || !made.initialize || !made.chooseConfig ||
            !made.createPbufferSurface || !made.bindAPI || !made.createContext || !made.makeCurrent ||
            !made.destroySurface || !made.destroyContext || !made.swapBuffers || !made.swapInterval ||
            !made.queryString || !made.getCurrentContext)
            made.contextFailure = lacking;
        // The graphics loader needs just these four, so one failure text can be set while the
        // other is not. For example, without eglSwapInterval the contexts are refused but the
        // loader is not.
        if (!made.getProcAddress || !made.getCurrentContext || !made.getCurrentDisplay || !made.queryString)
            made.loaderFailure = lacking;
        return made;
    }();
    return egl;
}

} // namespace

// Null means the render contexts can use the library. The text is a string literal, so the caller
// must not free it.
const char* kyPlatformEglContextFailure()
{
    return kyPlatformEgl().contextFailure;
}

const char* kyPlatformEglLoaderFailure()
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    // The returned characters belong to the static table and stay valid after the call.
    return egl.loaderFailure.empty() ? nullptr : egl.loaderFailure.c_str();
}

void* kyPlatformEglSurfacelessDisplay()
{
    // The first result, null included, is kept for the process, so every caller shares one
    // initialised display.
    static void* const display = []() -> void* {
        const kyPlatformEglLibrary& egl = kyPlatformEgl();
        if (!egl.getPlatformDisplay || !egl.initialize)
            return nullptr;
        void* made = egl.getPlatformDisplay(KY_EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
        kyEglInt major = 0;
        kyEglInt minor = 0;
        // Initialisation has to succeed before the display is handed out, because other EGL calls
        // on it need that. The version numbers are not used further.
        if (!made || !egl.initialize(made, &major, &minor))
            return nullptr;
        return made;
    }();
    return display;
}

void* kyPlatformEglPbufferConfig(void* display, int red, int green, int blue, int alpha, int depth, int stencil)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    if (!egl.chooseConfig)
        return nullptr;
    // A list of name and value pairs closed by the none token. The sizes are minimums, so a
    // request for 8 red bits can return a configuration with more.
    const kyEglInt attributes[] = {KY_EGL_SURFACE_TYPE, KY_EGL_PBUFFER_BIT, KY_EGL_RENDERABLE_TYPE, KY_EGL_OPENGL_BIT,
                                   KY_EGL_RED_SIZE, red, KY_EGL_GREEN_SIZE, green, KY_EGL_BLUE_SIZE, blue,
                                   KY_EGL_ALPHA_SIZE, alpha, KY_EGL_DEPTH_SIZE, depth, KY_EGL_STENCIL_SIZE, stencil,
                                   KY_EGL_NONE};
    void* config = nullptr;
    kyEglInt found = 0;
    // A successful call can still match nothing, so the count is tested as well as the return
    // value.
    if (!egl.chooseConfig(display, attributes, &config, 1, &found) || found < 1)
        return nullptr;
    return config;
}

// Separates two reasons for a null result: failed is true when the function is missing or the call
// fails, and false when the call worked but no configuration matched. The caller's attribute list
// must end with the none token.
void* kyPlatformEglChooseConfig(void* display, const int* attributes, bool& failed)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    void* config = nullptr;
    kyEglInt found = 0;
    failed = !egl.chooseConfig || !egl.chooseConfig(display, attributes, &config, 1, &found);
    return !failed && found > 0 ? config : nullptr;
}

bool kyPlatformEglConfigAttribute(void* display, void* config, int attribute, int& value)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    kyEglInt read = 0;
    const bool ok = egl.getConfigAttrib && config && egl.getConfigAttrib(display, config, attribute, &read);
    // Written on failure as well, so value is 0 when the function or the configuration is missing.
    value = read;
    return ok;
}

int kyPlatformEglConfigStencilBits(void* display, void* config)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    kyEglInt bits = 0;
    if (!egl.getConfigAttrib || !config || !egl.getConfigAttrib(display, config, KY_EGL_STENCIL_SIZE, &bits))
        return 0;
    return bits;
}

void* kyPlatformEglCreatePbuffer(void* display, void* config, int width, int height)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    if (!egl.createPbufferSurface)
        return nullptr;
    const kyEglInt extent[] = {KY_EGL_WIDTH, width, KY_EGL_HEIGHT, height, KY_EGL_NONE};
    return egl.createPbufferSurface(display, config, extent);
}

// Creates a context that shares no objects with another and asks for no particular version.
void* kyPlatformEglCreateContext(void* display, void* config)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    // The API must be bound first, since EGL creates a context for whichever API is bound on the
    // calling thread.
    if (!egl.bindAPI || !egl.createContext || !egl.bindAPI(KY_EGL_OPENGL_API))
        return nullptr;
    return egl.createContext(display, config, nullptr, nullptr);
}

bool kyPlatformEglMakeCurrent(void* display, void* surface, void* context)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    // The one surface serves for both drawing and reading.
    return egl.makeCurrent && egl.makeCurrent(display, surface, surface, context);
}

// Accepts a null surface or context and skips that part, so a half-finished set-up can be cleaned
// up with it.
void kyPlatformEglDestroy(void* display, void* surface, void* context)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    // EGL puts off destroying a context that is still current, so it is released first. This only
    // sees the calling thread; a context current on another thread stays so.
    if (context && egl.getCurrentContext && egl.makeCurrent && egl.getCurrentContext() == context)
        egl.makeCurrent(display, nullptr, nullptr, nullptr);
    if (context && egl.destroyContext)
        egl.destroyContext(display, context);
    if (surface && egl.destroySurface)
        egl.destroySurface(display, surface);
}

void kyPlatformEglSwapBuffers(void* display, void* surface)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    if (egl.swapBuffers)
        egl.swapBuffers(display, surface);
}

// Acts on the surface current on the calling thread, so the context must be made current
// beforehand.
void kyPlatformEglSwapInterval(void* display, int interval)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    if (egl.swapInterval)
        egl.swapInterval(display, interval);
}

// A non-null result does not prove the function is supported, as EGL may return an address for
// names it cannot serve; check the version or extensions too.
void* kyPlatformEglProcAddress(const char* name)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    return egl.getProcAddress ? reinterpret_cast<void*>(egl.getProcAddress(name)) : nullptr;
}

const char* kyPlatformEglExtensions(void* display)
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    return egl.queryString ? egl.queryString(display, KY_EGL_EXTENSIONS) : nullptr;
}

void* kyPlatformEglCurrentContext()
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    return egl.getCurrentContext ? egl.getCurrentContext() : nullptr;
}

// Null both when no context is current and when the function was not found.
void* kyPlatformEglCurrentDisplay()
{
    const kyPlatformEglLibrary& egl = kyPlatformEgl();
    return egl.getCurrentDisplay ? egl.getCurrentDisplay() : nullptr;
}
