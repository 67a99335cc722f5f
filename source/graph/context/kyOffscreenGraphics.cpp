/*
 * Puts an EGL render context factory and an engine in place for offscreen rendering and takes them
 * out again; installing keeps a factory that is already there but overwrites engine slot 2.
 */
#include "kyOffscreenGraphics.h"

#include "kyActiveRenderContext_EGL.h"
#include "kyGraphicsEngine_EGL.h"

namespace {
/// The engine entered as type 2, made once and kept for the process.
kyGraphicsEngine_EGL& kyOffscreenEngine()
{
    static kyGraphicsEngine_EGL* engine = new kyGraphicsEngine_EGL;
    return *engine;
}
} // namespace

void kyInstallOffscreenGraphics()
{
    if (!kyActiveRenderContext::hasFactory())
        kyActiveRenderContext::installFactory(new kyActiveRenderContext_EGL);
    kyGraphicsEngine::s_engine[2] = &kyOffscreenEngine();
}

void kyUninstallOffscreenGraphics()
{
    if (kyGraphicsEngine::s_engine[2] == &kyOffscreenEngine()) {
        // The switch comes first, while slot 2 still holds the engine in use.
        if (kyGraphicsEngine::getEngineType() == 2)
            kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = nullptr;
    }
    kyActiveRenderContext::unInstallFactory();
}
