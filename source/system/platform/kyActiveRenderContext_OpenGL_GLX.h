#ifndef KYACTIVERENDERCONTEXT_OPENGL_GLX_H
#define KYACTIVERENDERCONTEXT_OPENGL_GLX_H

#include "kyActiveRenderContext.h"

/// The render context of an X window on GLX. An X window's visual is fixed
/// when the window is made, so the choice comes in two steps: a window first
/// asks chooseVisual for the visual of its format, makes itself with it, and
/// then createFor makes the context on the window (choosing again among the
/// configurations of the window's own visual). The window is the caller's:
/// destroyContext never destroys it. Native handles: the X Window (as an
/// integer in a void*), the Display* and the GLXContext.
class kyActiveRenderContext_OpenGL_GLX : public kyActiveRenderContext
{
    KY_DECLARE_TYPE()
public:
    kyActiveRenderContext_OpenGL_GLX();
    ~kyActiveRenderContext_OpenGL_GLX() override;

    /// The visual id of the configuration chosen for format (changed in
    /// place) on the screen of display; 0 when none.
    static unsigned long chooseVisual(void* display, int screen, kyGraphicsFormat& format);
    /// A context on window of display with the configuration chosen for
    /// format among those of the window's visual; null when none or when the
    /// window cannot be queried.
    static kyActiveRenderContext_OpenGL_GLX* createFor(kyContext* context, kyGraphicsFormat& format,
                                                       unsigned long window, void* display);
    /// The process's own connection to the X server named by DISPLAY,
    /// opened on first use; null when none opens.
    static void* defaultDisplay();

    bool makeCurrent() override;
    bool releaseCurrent() override;
    void swapBuffers() override;
    /// GLX_EXT_swap_control, else GLX_MESA_swap_control, when
    /// initPlatformExtensions found either; otherwise nothing.
    void setSwapInterval(unsigned int interval) override;
    void* getProcAddress(const kyString& name) override;
    kyString getExtensionString() override;
    /// Looks up the swap-control entry points the display's extension
    /// string offers (process-wide); from then on windows choose their
    /// configuration with glXChooseFBConfig and its lowering, before it with
    /// the classic glXChooseVisual.
    bool initPlatformExtensions() override;
    /// Back to the state before the first initPlatformExtensions.
    static void forgetPlatformExtensions();
    static bool platformExtensionsReady();
    /// Releases the context when current on this thread, destroys it; the
    /// window stays.
    void destroyContext() override;
    /// Not a factory: null.
    kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat* format, void* handle0, void* handle1,
                                  void* handle2, void* handle3, void* handle4) override;
    void getNativeHandles(void** window, void** display, void** context) override;
    /// Takes the handles that are not null (a context made here is destroyed
    /// first).
    void setNativeHandles(void* window, void* display, void* context) override;

private:
    friend class kyGlxPixelFormatChooser;
    void* m_display;
    unsigned long m_window;
    void* m_context;
    bool m_owned;
    /// The interval last set, -1 before the first.
    long long m_swapInterval = -1;
};

#endif
