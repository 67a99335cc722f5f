#ifndef KYWINDOWTESTSUPPORT_H
#define KYWINDOWTESTSUPPORT_H

// What the window tests share: the engines made before the first window and
// removed after the last, the test's own X connection (the oracle: it asks
// the server what the windows' connection did), and a pump that dispatches
// the calling thread's messages until a condition holds.
#include "kyActiveRenderContext.h"
#include "kyAudioEngine.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyGraphicsFormat.h"
#include "kyMessageQueue.h"
#include "kySystemTestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kyWindowTestSupport {

inline Window xWindow(void* handle)
{
    return static_cast<Window>(reinterpret_cast<std::uintptr_t>(handle));
}

inline void* handleOf(Window window)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

/// Dispatches the calling thread's messages until done answers true or
/// seconds pass; answers done's last answer.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 3.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kyWindowMessage message;
        if (kyMessageQueue::peekMessage(message))
            kyMessageQueue::dispatchMessage(message);
        else
            std::this_thread::yield();
    }
    return true;
}

/// Dispatches for seconds, whatever arrives.
inline void pumpFor(double seconds)
{
    pumpUntil([] { return false; }, seconds);
}

/// The base of the window tests: the two engine objects exist while a suite
/// runs (the first window activates them) and are gone with every trace
/// after it; each test has its own X connection.
class WindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // OpenAL Soft without a sound device: its null output.
        setenv("ALSOFT_DRIVERS", "null", 0);
        kyCreateOpenGLEngine();
        kyCreateOpenALEngine();
    }
    static void TearDownTestSuite()
    {
        kyAudioEngine::useEngine(-2);
        kyGraphicsEngine::useEngine(-2);
        kyActiveRenderContext::unInstallFactory();
        kyDestroyOpenALEngine();
        kyDestroyOpenGLEngine();
        kyGraphicsFormat::clearDefault();
    }
    void SetUp() override { m_display = XOpenDisplay(nullptr); }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    /// The window's size as the server has it.
    bool serverSize(void* handle, int& width, int& height)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, xWindow(handle), &attributes))
            return false;
        width = attributes.width;
        height = attributes.height;
        return true;
    }

    Display* m_display = nullptr;
};

} // namespace kyWindowTestSupport

#endif
