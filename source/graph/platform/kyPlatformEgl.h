#ifndef KYPLATFORMEGL_H
#define KYPLATFORMEGL_H

// EGL, the interface between OpenGL and the platform here: the calls the
// system library's render contexts share are exported through
// kyGraphicsEgl.h; the rest serve this library's own context and loader.
#include "kyGraphicsEgl.h"

/// Null when libEGL.so.1 offers the functions the graphics loader calls
/// (procedure lookup, the current context and display, their strings);
/// else why not: "Cannot load libEGL.so.1: <the dynamic
/// linker's reason>" or
/// "libEGL.so.1 lacks the EGL 1.5 functions".
const char* kyPlatformEglLoaderFailure();
/// The first configuration of display with pbuffer surfaces, desktop
/// OpenGL and at least the given bits; null when there is none.
void* kyPlatformEglPbufferConfig(void* display, int red, int green, int blue, int alpha, int depth, int stencil);
/// The stencil bits of config (0 when EGL cannot say).
int kyPlatformEglConfigStencilBits(void* display, void* config);

#endif
