// Push and pop of the current context and buffer swaps through the render
// contexts, against the bare EGL and GLX calls on the same surfaces.
#include "kyActiveRenderContext_OpenGL_Win32.h"

#include "kyContext.h"
#include "kyGraphicsFormat.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

namespace {

/// A window-less context of the factory, made once.
struct EglTarget
{
    // Holds the context alive; the three raw handles below are borrowed from it so that the bare
    // EGL benchmarks work on the very same surface.
    kyRefPointer<kyActiveRenderContext> context;
    void* surface = nullptr;
    void* display = nullptr;
    void* native = nullptr;

    static EglTarget& get()
    {
        // The lambda runs once, on the first call, and later calls return the same object, even
        // when creation failed. It is never deleted, so the context is not torn down during static
        // destruction.
        static EglTarget* made = [] {
            EglTarget* target = new EglTarget;
            kyRefPointer<kyActiveRenderContext_OpenGL_Win32> factory(new kyActiveRenderContext_OpenGL_Win32);
            kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 8, 8, 24));
            // No window is passed, and the last two arguments carry the integer 64 in pointer
            // form, not addresses.
            target->context = factory->create(nullptr, format.get(), nullptr, nullptr, nullptr,
                                              reinterpret_cast<void*>(64), reinterpret_cast<void*>(64));
            // Without a valid context the handles stay null, so callers must test the context
            // before using them.
            if (target->context.valid())
                target->context->getNativeHandles(&target->surface, &target->display, &target->native);
            return target;
        }();
        return *made;
    }
};

/// A mapped 64 x 64 X window with the factory's GLX context, made once;
/// context null without an X server.
struct GlxTarget
{
    // Stays null if any step of get() gives up early, so it is the one field callers need to test.
    kyRefPointer<kyActiveRenderContext> context;
    Display* display = nullptr;
    Window window = 0;
    void* native = nullptr;

    static GlxTarget& get()
    {
        static GlxTarget* made = [] {
            GlxTarget* target = new GlxTarget;
            target->display = static_cast<Display*>(kyActiveRenderContext_OpenGL_Win32::getDefaultDisplay());
            // The half-filled target is kept as the result, so without a display later calls do
            // not try again.
            if (!target->display)
                return target;
            kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 24));
            const int screen = DefaultScreen(target->display);
            XVisualInfo wanted;
            std::memset(&wanted, 0, sizeof(wanted));
            // The window has to be created with the visual the factory chooses for this format, or
            // the GLX context could not be bound to it.
            wanted.visualid = kyActiveRenderContext_OpenGL_Win32::chooseVisual(target->display, screen, format.get());
            int count = 0;
            // VisualIDMask makes visualid the only field that is matched. The result is an array
            // owned by the caller, released with XFree once the window exists.
            XVisualInfo* info = XGetVisualInfo(target->display, VisualIDMask, &wanted, &count);
            if (!info)
                return target;
            const Window root = RootWindow(target->display, screen);
            XSetWindowAttributes attributes;
            std::memset(&attributes, 0, sizeof(attributes));
            // A window whose visual differs from its parent's needs its own colormap and border
            // pixel, otherwise the X server answers BadMatch. The border pixel is the zero left by
            // memset.
            attributes.colormap = XCreateColormap(target->display, root, info->visual, AllocNone);
            // Selected at creation, before the window is mapped, so that the MapNotify awaited
            // below is sure to be reported.
            attributes.event_mask = StructureNotifyMask;
            target->window = XCreateWindow(target->display, root, 0, 0, 64, 64, 0, info->depth, InputOutput,
                                           info->visual, CWColormap | CWBorderPixel | CWEventMask, &attributes);
            XFree(info);
            XMapWindow(target->display, target->window);
            XEvent event;
            // XWindowEvent blocks until a matching event arrives. Other structure events, such as
            // a ConfigureNotify, are taken and dropped until the window is really mapped.
            do
                XWindowEvent(target->display, target->window, StructureNotifyMask, &event);
            while (event.type != MapNotify);
            kyRefPointer<kyActiveRenderContext_OpenGL_Win32> factory(new kyActiveRenderContext_OpenGL_Win32);
            target->context = factory->create(
                nullptr, format.get(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(target->window)),
                target->display, nullptr, nullptr, nullptr);
            // Only the native context is asked for, since the window and display are already known
            // here.
            if (target->context.valid())
                target->context->getNativeHandles(nullptr, nullptr, &target->native);
            return target;
        }();
        return *made;
    }
};

// Times one push and one pop per iteration, starting with nothing current, so each iteration both
// binds and unbinds.
void BM_kySystem_PushPopEgl(benchmark::State& state)
{
    EglTarget& target = EglTarget::get();
    if (!target.context.valid())
        return state.SkipWithError("no EGL context");
    kyRefPointer<kyContext> context(new kyContext());
    // One false result clears this for good, so a failure in any iteration is reported after the
    // loop without a branch inside it.
    bool ok = true;
    for (auto _ : state) {
        ok &= target.context->pushCurrentContext(context.get());
        ok &= target.context->popCurrentContext();
    }
    // After balanced pushes and pops the thread must be back where it began, with no EGL context
    // current.
    if (!ok || eglGetCurrentContext() != EGL_NO_CONTEXT)
        state.SkipWithError("push and pop failed");
}
BENCHMARK(BM_kySystem_PushPopEgl);

// Binds the same surface and context directly and then unbinds, the same two state changes that a
// push and pop make from an empty start.
void BM_egl_PushPopEgl(benchmark::State& state)
{
    EglTarget& target = EglTarget::get();
    if (!target.context.valid())
        return state.SkipWithError("no EGL context");
    bool ok = true;
    for (auto _ : state) {
        ok &= eglMakeCurrent(target.display, target.surface, target.surface, target.native) == EGL_TRUE;
        ok &= eglMakeCurrent(target.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    }
    if (!ok)
        state.SkipWithError("make current failed");
}
BENCHMARK(BM_egl_PushPopEgl);

void BM_kySystem_SwapEgl(benchmark::State& state)
{
    EglTarget& target = EglTarget::get();
    // Made current once, outside the timed loop, so only the swaps are measured. Validity is
    // tested first because makeCurrent goes through the pointer.
    if (!target.context.valid() || !target.context->makeCurrent())
        return state.SkipWithError("no EGL context");
    for (auto _ : state)
        target.context->swapBuffers();
    // Reading the error also resets it for this thread; DoNotOptimize merely consumes the value.
    benchmark::DoNotOptimize(eglGetError());
    target.context->releaseCurrent();
}
BENCHMARK(BM_kySystem_SwapEgl);

// Binds and releases through the render context just as its counterpart does, so the two differ
// only in the swap call itself.
void BM_egl_SwapEgl(benchmark::State& state)
{
    EglTarget& target = EglTarget::get();
    if (!target.context.valid() || !target.context->makeCurrent())
        return state.SkipWithError("no EGL context");
    for (auto _ : state)
        eglSwapBuffers(target.display, target.surface);
    benchmark::DoNotOptimize(eglGetError());
    target.context->releaseCurrent();
}
BENCHMARK(BM_egl_SwapEgl);

// The GLX form of the push and pop test, run on the mapped window; it is skipped where no X server
// can be reached.
void BM_kySystem_PushPopGlx(benchmark::State& state)
{
    GlxTarget& target = GlxTarget::get();
    if (!target.context.valid())
        return state.SkipWithError("no X server or GLX context");
    kyRefPointer<kyContext> context(new kyContext());
    bool ok = true;
    for (auto _ : state) {
        ok &= target.context->pushCurrentContext(context.get());
        ok &= target.context->popCurrentContext();
    }
    // As with EGL, no GLX context may remain current after the last pop.
    if (!ok || glXGetCurrentContext() != nullptr)
        state.SkipWithError("push and pop failed");
}
BENCHMARK(BM_kySystem_PushPopGlx);

void BM_glx_PushPopGlx(benchmark::State& state)
{
    GlxTarget& target = GlxTarget::get();
    if (!target.context.valid())
        return state.SkipWithError("no X server or GLX context");
    bool ok = true;
    for (auto _ : state) {
        // The stored handle is an untyped pointer, so it is cast back to the GLXContext it came
        // from.
        ok &= glXMakeCurrent(target.display, target.window, static_cast<GLXContext>(target.native)) == True;
        // GLX releases the current context when drawable and context are both null; giving only
        // one of them is an error.
        ok &= glXMakeCurrent(target.display, None, nullptr) == True;
    }
    if (!ok)
        state.SkipWithError("make current failed");
}
BENCHMARK(BM_glx_PushPopGlx);

void BM_kySystem_SwapGlx(benchmark::State& state)
{
    GlxTarget& target = GlxTarget::get();
    if (!target.context.valid() || !target.context->makeCurrent())
        return state.SkipWithError("no X server or GLX context");
    for (auto _ : state)
        target.context->swapBuffers();
    // Waits until the commands issued so far are complete while the context is still current. It
    // stands after the loop, so the wait is not part of the measured time.
    glFinish();
    target.context->releaseCurrent();
}
BENCHMARK(BM_kySystem_SwapGlx);

void BM_glx_SwapGlx(benchmark::State& state)
{
    GlxTarget& target = GlxTarget::get();
    if (!target.context.valid() || !target.context->makeCurrent())
        return state.SkipWithError("no X server or GLX context");
    // Swaps by display and window, the pair the context was created on, without going through the
    // render context.
    for (auto _ : state)
        glXSwapBuffers(target.display, target.window);
    // Same closing wait as in the render context's benchmark, so no pending work carries over into
    // whatever runs next.
    glFinish();
    target.context->releaseCurrent();
}
BENCHMARK(BM_glx_SwapGlx);

} // namespace
