#ifndef KYOFFSCREENGRAPHICS_H
#define KYOFFSCREENGRAPHICS_H

#include "kyGraphExport.h"

/// Offscreen rendering without a window system, for tools, tests and
/// servers: installs the graph library's EGL platform render context
/// (desktop OpenGL on Mesa's surfaceless platform with a pbuffer) as the
/// factory of kyActiveRenderContext, and enters the engine that fills the
/// graphics abstraction layer from the current context as engine type 2.
/// kyActiveRenderContext::createActiveRenderContext(context, format, null,
/// null, null, width, height) then makes a pbuffer of width x height pixels
/// (integers passed as pointers); push it current, select engine 2 with
/// kyGraphicsEngine::useEngine and render.
KYGRAPH_EXPORT void kyInstallOffscreenGraphics();
/// Removes the factory and the engine again (when they are still the ones
/// installed).
KYGRAPH_EXPORT void kyUninstallOffscreenGraphics();

#endif
