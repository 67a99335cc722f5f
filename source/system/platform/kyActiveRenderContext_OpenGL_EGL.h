#ifndef KYACTIVERENDERCONTEXT_OPENGL_EGL_H
#define KYACTIVERENDERCONTEXT_OPENGL_EGL_H

#include "kyActiveRenderContext.h"

/// The render context without a window: desktop OpenGL on Mesa's
/// surfaceless EGL platform with a pbuffer, so that the default context and
/// window-less requests need no X server. The pbuffer and the context it
/// makes are its own and freed with it. Native handles: the surface, the
/// EGLDisplay and the EGLContext, as void*.
class kyActiveRenderContext_OpenGL_EGL : public kyActiveRenderContext
{
    KY_DECLARE_TYPE()
public:
    kyActiveRenderContext_OpenGL_EGL();
    ~kyActiveRenderContext_OpenGL_EGL() override;

    /// The default context (no kyContext and no format): the first
    /// configuration with one bit of red, green, blue and depth; throws the
    /// three default-context fatal errors of kyPixelFormatChooser.
    static kyActiveRenderContext_OpenGL_EGL* createDefault();
    /// A pbuffer of width x height pixels (0 gives 16) with the
    /// configuration chosen for format (changed in place); null when none.
    static kyActiveRenderContext_OpenGL_EGL* createFor(kyContext* context, kyGraphicsFormat& format, int width,
                                                       int height);

    bool makeCurrent() override;
    bool releaseCurrent() override;
    void swapBuffers() override;
    void setSwapInterval(unsigned int interval) override;
    void* getProcAddress(const kyString& name) override;
    kyString getExtensionString() override;
    bool initPlatformExtensions() override;
    void destroyContext() override;
    /// Not a factory: null.
    kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat* format, void* handle0, void* handle1,
                                  void* handle2, void* handle3, void* handle4) override;
    void getNativeHandles(void** surface, void** display, void** context) override;
    /// Takes the handles that are not null; whatever this object made itself
    /// is freed first, and it owns none of the handles given.
    void setNativeHandles(void* surface, void* display, void* context) override;

    /// Mesa's surfaceless display, initialised once for the process; null
    /// when it does not open.
    static void* surfacelessDisplay();

private:
    friend class kyEglPixelFormatChooser;
    void* m_display;
    void* m_config;
    void* m_surface;
    void* m_context;
    int m_width;
    int m_height;
    bool m_owned;
};

#endif
