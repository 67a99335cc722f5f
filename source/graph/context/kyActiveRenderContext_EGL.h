#ifndef KYACTIVERENDERCONTEXT_EGL_H
#define KYACTIVERENDERCONTEXT_EGL_H

#include "kyActiveRenderContext.h"
#include "kyGraphExport.h"

/// The render context on EGL (libEGL.so.1, loaded at run time): desktop
/// OpenGL on Mesa's surfaceless platform with a pbuffer, so that frames
/// render offscreen without a window or display server. The native handles
/// are EGLDisplay, EGLSurface and EGLContext as void*.
/// kyInstallOffscreenGraphics (kyOffscreenGraphics.h) installs it as the
/// factory of kyActiveRenderContext.
///
/// create (the factory method) wraps the display, surface and context passed
/// as handles 0 to 2 when a context is given (the caller keeps owning them),
/// or makes its own: a surfaceless display, a pbuffer of handle 3 x handle 4
/// pixels (integers passed as pointers; 0 makes it 16 x 16) with the
/// format's colour, alpha, depth and stencil bits, and a context that shares
/// nothing; the context's stencil mask then comes from the stencil bits of
/// the configuration chosen. It returns null (with the reason in getFailure of the factory)
/// when EGL cannot give one.
class KYGRAPH_EXPORT kyActiveRenderContext_EGL : public kyActiveRenderContext
{
    KY_DECLARE_TYPE()
public:
    /// A factory object: no platform context of its own.
    kyActiveRenderContext_EGL();
    /// Destroys what it made itself.
    ~kyActiveRenderContext_EGL() override;

    bool makeCurrent() override;
    bool releaseCurrent() override;
    void swapBuffers() override;
    void setSwapInterval(unsigned int interval) override;
    void* getProcAddress(const kyString& name) override;
    kyString getExtensionString() override;
    /// Nothing to look up beyond the core EGL functions.
    bool initPlatformExtensions() override;
    void destroyContext() override;
    kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat* format, void* handle0, void* handle1,
                                  void* handle2, void* handle3, void* handle4) override;
    void getNativeHandles(void** display, void** surface, void** context) override;
    void setNativeHandles(void* display, void* surface, void* context) override;

    /// 2^(stencil bits) - 1 of the configuration create chose (0 for wrapped
    /// handles); create sets it as the context's stencil mask.
    unsigned int getStencilMask() const { return m_stencilMask; }
    /// Why the last create gave null ("" after a success).
    const kyString& getFailure() const { return m_failure; }

private:
    void* m_display;
    void* m_surface;
    void* m_context;
    bool m_owned;
    unsigned int m_stencilMask = 0;
    kyString m_failure;
};

#endif
