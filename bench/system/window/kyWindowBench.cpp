// One frame of a window through refreshWindow (locks, make current, a render
// action over a small scene, clear, swap, error drains) against the bare GLX
// make-current, clear and swap loop on the same window and context.
#include "kyWindow.h"

#include "kyActiveRenderContext.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyCamera.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyGraphicsFormat.h"
#include "kyGroup.h"
#include "kyMessageQueue.h"
#include "kyScene.h"

#include <benchmark/benchmark.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>

namespace {

/// A shown 64 x 64 window over a scene of one empty group, made once; null
/// without an X server.
struct WindowTarget
{
    kyRefPointer<kyWindow> window;
    kyRefPointer<kyScene> scene;

    static WindowTarget& get()
    {
        static WindowTarget* made = [] {
            WindowTarget* target = new WindowTarget;
            Display* probe = XOpenDisplay(nullptr);
            if (!probe)
                return target;
            XCloseDisplay(probe);
            setenv("ALSOFT_DRIVERS", "null", 0);
            kyCreateOpenGLEngine();
            kyCreateOpenALEngine();
            kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
            format->setDepthBits(24);
            target->window = new kyWindow(kyString("kyWindowBench"), nullptr, format.get(), true);
            target->window->doQuitOnClose(false);
            target->window->setSize(64, 64);
            target->scene = new kyScene("bench");
            target->scene->addNode(new kyGroup);
            target->window->getCamera()->setScene(target->scene.get());
            // The map and size messages.
            kyWindowMessage message;
            while (kyMessageQueue::peekMessage(message))
                kyMessageQueue::dispatchMessage(message);
            return target;
        }();
        return *made;
    }
};

void BM_kySystem_RefreshWindow(benchmark::State& state)
{
    WindowTarget& target = WindowTarget::get();
    if (!target.window.valid())
        return state.SkipWithError("no X server");
    bool ok = true;
    for (auto _ : state)
        ok &= target.window->refreshWindow();
    glXWaitGL();
    if (!ok)
        state.SkipWithError("refreshWindow failed");
}
BENCHMARK(BM_kySystem_RefreshWindow);

void BM_glx_RefreshWindow(benchmark::State& state)
{
    WindowTarget& target = WindowTarget::get();
    if (!target.window.valid())
        return state.SkipWithError("no X server");
    void* window = nullptr;
    void* display = nullptr;
    void* context = nullptr;
    target.window->getRenderContext()->getNativeHandles(&window, &display, &context);
    Display* x = static_cast<Display*>(display);
    const GLXDrawable drawable = static_cast<GLXDrawable>(reinterpret_cast<std::uintptr_t>(window));
    bool ok = true;
    for (auto _ : state) {
        ok &= glXMakeCurrent(x, drawable, static_cast<GLXContext>(context)) == True;
        glViewport(0, 0, 64, 64);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glXSwapBuffers(x, drawable);
        ok &= glGetError() == GL_NO_ERROR;
        ok &= glXMakeCurrent(x, None, nullptr) == True;
    }
    if (!ok)
        state.SkipWithError("the bare loop failed");
}
BENCHMARK(BM_glx_RefreshWindow);

} // namespace
