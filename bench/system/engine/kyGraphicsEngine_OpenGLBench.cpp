// Activation of the system's OpenGL engine (its own default context made,
// current and dropped, the loader, the version and extension decisions and
// the extension groups' lookups) beside the graph loader's engine activated
// on a window-less context of the graph's own, made and dropped the same way.
#include "kyGraphicsEngine_OpenGL.h"

#include "kyActiveRenderContext.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyOffscreenGraphics.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void BM_kySystem_EngineActivation(benchmark::State& state)
{
    kyCreateOpenGLEngine();
    kyGraphicsEngine_OpenGL* engine = kyGetOpenGLEngine();
    for (auto _ : state)
        engine->activate();
    engine->deactivate();
    kyActiveRenderContext::unInstallFactory();
    kyDestroyOpenGLEngine();
}
BENCHMARK(BM_kySystem_EngineActivation)->Unit(benchmark::kMillisecond);

void BM_loader_EngineActivation(benchmark::State& state)
{
    kyInstallOffscreenGraphics();
    kyGraphicsEngine* engine = kyGraphicsEngine::s_engine[2];
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(1, 1, 1, 0, 0, 1));
    for (auto _ : state) {
        kyRefPointer<kyActiveRenderContext> context(kyActiveRenderContext::createActiveRenderContext(
            nullptr, format.get(), nullptr, nullptr, nullptr, reinterpret_cast<void*>(std::uintptr_t(16)),
            reinterpret_cast<void*>(std::uintptr_t(16))));
        if (!context.valid() || !context->makeCurrent()) {
            state.SkipWithError("no window-less context");
            break;
        }
        engine->activate();
        context->releaseCurrent();
    }
    engine->deactivate();
    kyUninstallOffscreenGraphics();
}
BENCHMARK(BM_loader_EngineActivation)->Unit(benchmark::kMillisecond);

} // namespace
