#ifndef KYGRAPHICSENGINE_EGL_H
#define KYGRAPHICSENGINE_EGL_H

#include "kyGraphExport.h"
#include "kyGraphicsEngine.h"

/// The graphics engine that fills the abstraction layer with the library's
/// OpenGL loader (kyPlatformLoadGraphics, through EGL's procedure lookup)
/// from the context current on the calling thread; a failure to load is the
/// fatal error with the loader's reason. kyInstallOffscreenGraphics
/// (kyOffscreenGraphics.h) enters one as engine type 2.
class KYGRAPH_EXPORT kyGraphicsEngine_EGL : public kyGraphicsEngine
{
public:
    void activate() override;
};

#endif
