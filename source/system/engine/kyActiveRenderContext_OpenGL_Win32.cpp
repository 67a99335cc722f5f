// The factory of the OpenGL render contexts: X windows go to GLX, requests
// without a window to EGL's surfaceless platform.
#include "kyActiveRenderContext_OpenGL_Win32.h"

#include "kyGraphicsFormat.h"
#include "kyRefPointer.h"
#include "platform/kyActiveRenderContext_OpenGL_EGL.h"
#include "platform/kyActiveRenderContext_OpenGL_GLX.h"

#include <cstdint>

KY_DEFINE_TYPE(kyActiveRenderContext_OpenGL_Win32, kyActiveRenderContext);

kyActiveRenderContext_OpenGL_Win32::kyActiveRenderContext_OpenGL_Win32() = default;

kyActiveRenderContext_OpenGL_Win32::~kyActiveRenderContext_OpenGL_Win32() = default;

// There is no context here to bind; the objects that create returns do the real work.
bool kyActiveRenderContext_OpenGL_Win32::makeCurrent()
{
    return false;
}

bool kyActiveRenderContext_OpenGL_Win32::releaseCurrent()
{
    return false;
}

void* kyActiveRenderContext_OpenGL_Win32::getProcAddress(const kyString& name)
{
    // A temporary EGL object does the lookup, since this factory has no context of its own to ask.
    kyActiveRenderContext_OpenGL_EGL lookup;
    return lookup.getProcAddress(name);
}

kyString kyActiveRenderContext_OpenGL_Win32::getExtensionString()
{
    return kyString();
}

bool kyActiveRenderContext_OpenGL_Win32::initPlatformExtensions()
{
    // The outcome outlives this temporary: platformExtensionsReady reads it later through a static
    // function of the GLX class.
    kyActiveRenderContext_OpenGL_GLX lookup;
    return lookup.initPlatformExtensions();
}

void kyActiveRenderContext_OpenGL_Win32::destroyContext() {}

kyActiveRenderContext* kyActiveRenderContext_OpenGL_Win32::create(kyContext* context, kyGraphicsFormat* format,
                                                                  void* handle0, void* handle1, void*, void* handle3,
                                                                  void* handle4)
{
    // Must be tested before the default format is filled in below, or a request with nothing set
    // would no longer be recognised. A context given without a format does not come here.
    if (!context && !format && !handle0)
        return kyActiveRenderContext_OpenGL_EGL::createDefault();
    // Holds the default format's reference until create returns, so the raw format pointer stays
    // valid during the calls below.
    kyRefPointer<kyGraphicsFormat> fallback;
    if (!format) {
        fallback = kyGraphicsFormat::getDefault();
        format = fallback.get();
    }
    if (handle0) {
        void* display = handle1 ? handle1 : kyActiveRenderContext_OpenGL_GLX::defaultDisplay();
        // handle0 carries the window's id as its pointer value and is never dereferenced; it goes
        // through uintptr_t to become an integer again.
        return kyActiveRenderContext_OpenGL_GLX::createFor(
            context, *format, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(handle0)), display);
    }
    // The sizes are carried the same way: a handle with the value 256 gives 256 pixels, and null
    // gives 0, which is passed on as it is.
    const auto size = [](void* handle) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)); };
    return kyActiveRenderContext_OpenGL_EGL::createFor(context, *format, size(handle3), size(handle4));
}

void kyActiveRenderContext_OpenGL_Win32::getNativeHandles(void** window, void** display, void** context)
{
    // Each output is optional; those supplied are set to null because the factory has no handles.
    if (window)
        *window = nullptr;
    if (display)
        *display = nullptr;
    if (context)
        *context = nullptr;
}

void kyActiveRenderContext_OpenGL_Win32::setNativeHandles(void*, void*, void*) {}

unsigned long kyActiveRenderContext_OpenGL_Win32::chooseVisual(void* display, int screen, kyGraphicsFormat* format)
{
    // Checked before the display is resolved, so a call without a format does not open the default
    // connection.
    if (!format)
        return 0;
    return kyActiveRenderContext_OpenGL_GLX::chooseVisual(
        display ? display : kyActiveRenderContext_OpenGL_GLX::defaultDisplay(), screen, *format);
}

void* kyActiveRenderContext_OpenGL_Win32::getDefaultDisplay()
{
    return kyActiveRenderContext_OpenGL_GLX::defaultDisplay();
}

bool kyActiveRenderContext_OpenGL_Win32::platformExtensionsReady()
{
    return kyActiveRenderContext_OpenGL_GLX::platformExtensionsReady();
}

void kyActiveRenderContext_OpenGL_Win32::forgetPlatformExtensions()
{
    kyActiveRenderContext_OpenGL_GLX::forgetPlatformExtensions();
}
