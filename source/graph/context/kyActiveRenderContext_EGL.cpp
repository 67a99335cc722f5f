// The render context on EGL: Mesa's surfaceless platform, a pbuffer and a
// desktop OpenGL context, made and driven through the platform's EGL calls
// (platform/kyPlatformEgl.h).
#include "kyActiveRenderContext_EGL.h"

#include "kyContext.h"
#include "kyGraphicsFormat.h"
#include "platform/kyPlatformEgl.h"

#include <cstdint>

KY_DEFINE_TYPE(kyActiveRenderContext_EGL, kyActiveRenderContext);

kyActiveRenderContext_EGL::kyActiveRenderContext_EGL()
    : kyActiveRenderContext(), m_display(nullptr), m_surface(nullptr), m_context(nullptr), m_owned(false)
{
}

kyActiveRenderContext_EGL::~kyActiveRenderContext_EGL()
{
    // In a destructor this call runs this class's own version; wrapped handles are left to their
    // owner.
    destroyContext();
}

bool kyActiveRenderContext_EGL::makeCurrent()
{
    // A non-null failure text means EGL cannot be used, so it is tested before any EGL call. A
    // factory object has no m_context and gives false.
    return !kyPlatformEglContextFailure() && m_context && kyPlatformEglMakeCurrent(m_display, m_surface, m_context);
}

bool kyActiveRenderContext_EGL::releaseCurrent()
{
    // Unbinding needs just the display, which destroyContext leaves in place, so a thread can
    // still release after the context is gone.
    return !kyPlatformEglContextFailure() && m_display && kyPlatformEglMakeCurrent(m_display, nullptr, nullptr);
}

void kyActiveRenderContext_EGL::swapBuffers()
{
    // EGL ignores a swap on a pbuffer; the call matters for a wrapped window surface.
    if (!kyPlatformEglContextFailure() && m_surface)
        kyPlatformEglSwapBuffers(m_display, m_surface);
}

void kyActiveRenderContext_EGL::setSwapInterval(unsigned int interval)
{
    // EGL applies the interval to the surface current on the calling thread, so this context
    // should be made current first.
    if (!kyPlatformEglContextFailure() && m_display)
        kyPlatformEglSwapInterval(m_display, static_cast<int>(interval));
}

void* kyActiveRenderContext_EGL::getProcAddress(const kyString& name)
{
    return kyPlatformEglContextFailure() ? nullptr : kyPlatformEglProcAddress(name.getString());
}

kyString kyActiveRenderContext_EGL::getExtensionString()
{
    const char* text = kyPlatformEglContextFailure() || !m_display ? nullptr : kyPlatformEglExtensions(m_display);
    return text ? kyString(text) : kyString();
}

bool kyActiveRenderContext_EGL::initPlatformExtensions()
{
    return true;
}

void kyActiveRenderContext_EGL::destroyContext()
{
    // Handles wrapped by setNativeHandles are forgotten but not destroyed. Clearing m_owned below
    // makes a second call, such as the destructor's, do nothing in EGL.
    if (m_owned && !kyPlatformEglContextFailure())
        kyPlatformEglDestroy(m_display, m_surface, m_context);
    m_surface = nullptr;
    m_context = nullptr;
    m_owned = false;
}

kyActiveRenderContext* kyActiveRenderContext_EGL::create(kyContext* context, kyGraphicsFormat* format, void* handle0,
                                                         void* handle1, void* handle2, void* handle3, void* handle4)
{
    // The reason is kept in the factory, not in the object made, since that object is deleted on
    // failure.
    m_failure = kyString();
    if (const char* failure = kyPlatformEglContextFailure()) {
        m_failure = failure;
        return nullptr;
    }
    kyActiveRenderContext_EGL* made = new kyActiveRenderContext_EGL;
    // The context handle alone decides: without it, handles 0 and 1 are ignored and a new display,
    // surface and context are made.
    if (handle2) {
        made->setNativeHandles(handle0, handle1, handle2);
    } else {
        void* display = kyPlatformEglSurfacelessDisplay();
        if (!display) {
            m_failure = "No EGL display opens (surfaceless Mesa platform)";
            delete made;
            return nullptr;
        }
        void* config = kyPlatformEglPbufferConfig(
            display, format ? format->getRedBits() : 8, format ? format->getGreenBits() : 8,
            format ? format->getBlueBits() : 8, format ? format->getAlphaBits() : 8,
            format ? format->getDepthBits() : 24, format ? format->getStencilBits() : 8);
        if (!config) {
            m_failure = "No EGL pbuffer configuration for the graphics format";
            delete made;
            return nullptr;
        }
        // The two sizes default separately: handle 3 = 640 with handle 4 = 0 gives 640 x 16.
        const auto size = [](void* handle) {
            const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
            return static_cast<int>(value ? value : 16);
        };
        made->m_display = display;
        // Set before the surface and context are made, so that deleting the object on a later
        // failure also destroys a surface that got no context.
        made->m_owned = true;
        // The stencil values portals can count: 2^bits - 1 of the chosen
        // configuration (it may have more bits than asked for).
        const int stencilBits = kyPlatformEglConfigStencilBits(display, config);
        // 8 bits give 256 - 1 = 255 and 0 bits give 0. Shifting a 32-bit value by 32 is undefined
        // in C++, hence the separate case.
        made->m_stencilMask = stencilBits >= 32 ? 0xFFFFFFFFu : (1u << stencilBits) - 1u;
        made->m_surface = kyPlatformEglCreatePbuffer(display, config, size(handle3), size(handle4));
        if (made->m_surface)
            made->m_context = kyPlatformEglCreateContext(display, config);
        if (!made->m_surface || !made->m_context) {
            m_failure = "No EGL pbuffer surface and desktop OpenGL context";
            delete made;
            return nullptr;
        }
    }
    if (context) {
        // This link is what popCurrentContext follows to find the platform context again.
        context->setPlatformContext(made);
        // For wrapped handles the mask is still 0 because no configuration was chosen, so the
        // context keeps its own.
        if (made->m_owned)
            context->setStencilMask(made->m_stencilMask);
    }
    return made;
}

// A null argument skips that handle. Ownership does not move: handles made by create are still
// destroyed with this object.
void kyActiveRenderContext_EGL::getNativeHandles(void** display, void** surface, void** context)
{
    if (display)
        *display = m_display;
    if (surface)
        *surface = m_surface;
    if (context)
        *context = m_context;
}

void kyActiveRenderContext_EGL::setNativeHandles(void* display, void* surface, void* context)
{
    // Comes first, while the members still name the old handles; an owned surface and context
    // would otherwise leak. Handles this object owns must not be passed back in, as they are
    // destroyed here before being stored.
    destroyContext();
    m_display = display;
    m_surface = surface;
    m_context = context;
    m_owned = false;
}
