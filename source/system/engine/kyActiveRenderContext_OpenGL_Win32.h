#ifndef KYACTIVERENDERCONTEXT_OPENGL_WIN32_H
#define KYACTIVERENDERCONTEXT_OPENGL_WIN32_H

#include "kyActiveRenderContext.h"
#include "kySystemExport.h"

/// The factory of the system's OpenGL render contexts, installed with
/// kyActiveRenderContext::installFactory. create hands a request to one of
/// two contexts:
///
/// - an X window (handle 0: the Window as an integer, handle 1: its
///   Display*, or null for the process's own connection to DISPLAY): a GLX
///   context on the window, with the configuration chosen for the format
///   among those of the window's visual. Make the window with the visual
///   chooseVisual gives for the same format, since an X window's visual is
///   fixed when it is made. The window stays the caller's.
/// - no window: a desktop OpenGL context on Mesa's surfaceless EGL platform
///   with a pbuffer of its own (handle 3 x handle 4 pixels as integers, 0
///   gives 16), needing no X server; the pbuffer is freed with the context.
///   No kyContext and no format is the default context, whose failures
///   throw "Failed to create default pixel format for OpenGL extension",
///   "Failed to set default pixel format for OpenGL extension" and "Failed
///   to create render context for default pixel format for OpenGL
///   extension".
///
/// A window context chooses through kyPixelFormatChooser: a request nothing
/// matches is lowered step by step, the format is changed in place to the
/// chosen configuration, and the kyContext given gets its stencil limit and
/// stereo flag. A null format with a kyContext stands for the process-wide
/// default format. create returns null when no configuration or context is
/// found. Every context's native handles are its drawable, its display and
/// its context; they share no objects with each other.
///
/// The factory object itself holds no context: makeCurrent is false without
/// a call, and its initPlatformExtensions looks up the swap-control entry
/// points of GLX (for the contexts on X windows) and switches X windows from
/// the classic visual choice to the configuration choice with lowering.
class KYSYSTEM_EXPORT kyActiveRenderContext_OpenGL_Win32 : public kyActiveRenderContext
{
    KY_DECLARE_TYPE()
public:
    kyActiveRenderContext_OpenGL_Win32();
    ~kyActiveRenderContext_OpenGL_Win32() override;

    bool makeCurrent() override;
    bool releaseCurrent() override;
    void* getProcAddress(const kyString& name) override;
    kyString getExtensionString() override;
    bool initPlatformExtensions() override;
    void destroyContext() override;
    kyActiveRenderContext* create(kyContext* context, kyGraphicsFormat* format, void* handle0, void* handle1,
                                  void* handle2, void* handle3, void* handle4) override;
    void getNativeHandles(void** window, void** display, void** context) override;
    void setNativeHandles(void* window, void* display, void* context) override;

    /// The visual id an X window of format needs on screen of display (null:
    /// the process's own connection), format changed in place to the chosen
    /// configuration; 0 when none matches.
    static unsigned long chooseVisual(void* display, int screen, kyGraphicsFormat* format);
    /// The process's own connection to the X server named by DISPLAY (a
    /// Display*), opened on first use; null when none opens.
    static void* getDefaultDisplay();
    /// Whether initPlatformExtensions ran: X windows then choose through
    /// glXChooseFBConfig with the lowering of kyPixelFormatChooser, before it
    /// through the classic glXChooseVisual (closest match, no lowering).
    static bool platformExtensionsReady();
    /// Forgets the looked-up entry points (for shut-down, and for tests that
    /// restore the process as they found it).
    static void forgetPlatformExtensions();
};

#endif
