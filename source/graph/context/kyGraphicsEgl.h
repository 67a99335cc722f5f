#ifndef KYGRAPHICSEGL_H
#define KYGRAPHICSEGL_H

#include "kyGraphExport.h"

// The EGL layer of the library, exported for the render contexts of the
// system library: libEGL.so.1, loaded on first use and kept loaded for the
// process (the drivers it brings in serve the graphics entries), by
// platform/kyPlatformEgl_linux.cpp only. Handles pass as void*: EGLDisplay,
// EGLConfig, EGLSurface, EGLContext; attributes and their values are EGL's
// own numbers. A call whose EGL function is missing does nothing and answers
// null, false or nothing.

/// Null when libEGL.so.1 offers every function a render context calls;
/// else why not: "Cannot load libEGL.so.1" or "libEGL.so.1 lacks the EGL
/// 1.5 functions".
KYGRAPH_EXPORT const char* kyPlatformEglContextFailure();

/// Mesa's surfaceless display, initialised on first use and never
/// terminated (other contexts of the process may live on it); null when it
/// does not open.
KYGRAPH_EXPORT void* kyPlatformEglSurfacelessDisplay();
/// The first configuration of display matching attributes (pairs ended by
/// EGL_NONE); null with failed false when none matches, null with failed
/// true when EGL refuses the request.
KYGRAPH_EXPORT void* kyPlatformEglChooseConfig(void* display, const int* attributes, bool& failed);
/// Reads one attribute of config into value; false when EGL cannot say.
KYGRAPH_EXPORT bool kyPlatformEglConfigAttribute(void* display, void* config, int attribute, int& value);
/// A pbuffer surface of width x height pixels; null when none is made.
KYGRAPH_EXPORT void* kyPlatformEglCreatePbuffer(void* display, void* config, int width, int height);
/// Binds the desktop OpenGL interface and makes a context of config that
/// shares nothing; null when either fails.
KYGRAPH_EXPORT void* kyPlatformEglCreateContext(void* display, void* config);
/// Makes context current on the calling thread with surface for drawing and
/// reading; null surface and context release the current one.
KYGRAPH_EXPORT bool kyPlatformEglMakeCurrent(void* display, void* surface, void* context);
/// Releases context when it is current on the calling thread, then destroys
/// it and surface (each when not null).
KYGRAPH_EXPORT void kyPlatformEglDestroy(void* display, void* surface, void* context);
KYGRAPH_EXPORT void kyPlatformEglSwapBuffers(void* display, void* surface);
KYGRAPH_EXPORT void kyPlatformEglSwapInterval(void* display, int interval);
/// eglGetProcAddress: EGL 1.5 hands out core functions too.
KYGRAPH_EXPORT void* kyPlatformEglProcAddress(const char* name);
/// The extension string of display; null for none.
KYGRAPH_EXPORT const char* kyPlatformEglExtensions(void* display);
/// The context and display current on the calling thread; null for none.
KYGRAPH_EXPORT void* kyPlatformEglCurrentContext();
KYGRAPH_EXPORT void* kyPlatformEglCurrentDisplay();

#endif
