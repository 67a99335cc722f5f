#ifndef KYPLATFORMEGL_H
#define KYPLATFORMEGL_H

// EGL, the interface between OpenGL and the platform here: libEGL.so.1,
// loaded on first use and kept loaded for the process (the drivers it
// brings in serve the graphics entries). The only code that loads it. Its
// handles pass as void*: EGLDisplay, EGLConfig, EGLSurface, EGLContext.
// A call whose EGL function is missing does nothing and answers null,
// false or nothing.

/// Null when libEGL.so.1 offers every function a render context calls;
/// else why not: "Cannot load libEGL.so.1" or "libEGL.so.1 lacks the EGL
/// 1.5 functions".
const char* kyPlatformEglContextFailure();
/// Null when libEGL.so.1 offers the functions the graphics loader calls
/// (procedure lookup, the current context and display, their strings);
/// else why not: "Cannot load libEGL.so.1: <the dynamic
/// linker's reason>" or
/// "libEGL.so.1 lacks the EGL 1.5 functions".
const char* kyPlatformEglLoaderFailure();

/// Mesa's surfaceless display, initialised on first use and never
/// terminated (other contexts of the process may live on it); null when it
/// does not open.
void* kyPlatformEglSurfacelessDisplay();
/// The first configuration of display with pbuffer surfaces, desktop
/// OpenGL and at least the given bits; null when there is none.
void* kyPlatformEglPbufferConfig(void* display, int red, int green, int blue, int alpha, int depth, int stencil);
/// The stencil bits of config (0 when EGL cannot say).
int kyPlatformEglConfigStencilBits(void* display, void* config);
/// A pbuffer surface of width x height pixels; null when none is made.
void* kyPlatformEglCreatePbuffer(void* display, void* config, int width, int height);
/// Binds the desktop OpenGL interface and makes a context of config that
/// shares nothing; null when either fails.
void* kyPlatformEglCreateContext(void* display, void* config);
/// Makes context current on the calling thread with surface for drawing and
/// reading; null surface and context release the current one.
bool kyPlatformEglMakeCurrent(void* display, void* surface, void* context);
/// Releases context when it is current on the calling thread, then destroys
/// it and surface (each when not null).
void kyPlatformEglDestroy(void* display, void* surface, void* context);
void kyPlatformEglSwapBuffers(void* display, void* surface);
void kyPlatformEglSwapInterval(void* display, int interval);
/// eglGetProcAddress: EGL 1.5 hands out core functions too.
void* kyPlatformEglProcAddress(const char* name);
/// The extension string of display; null for none.
const char* kyPlatformEglExtensions(void* display);
/// The context and display current on the calling thread; null for none.
void* kyPlatformEglCurrentContext();
void* kyPlatformEglCurrentDisplay();

#endif
