// The viewer example under the X server of DISPLAY: run as a child process,
// its window grabbed with ImageMagick's import and the scene's colours
// checked, then an Escape pressed through XTest ends it.
#include "kyWindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/// The top-level window named name, 0 when there is none.
Window viewerFindWindow(Display* display, const char* name)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string(title) == name)
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

/// Binary PPM of an X window through import; empty on failure.
std::vector<unsigned char> viewerImport(Window window, int& width, int& height)
{
    const std::string path = "/tmp/kyViewerTest_" + std::to_string(::getpid()) + ".ppm";
    const std::string command =
        "import -window " + std::to_string(static_cast<unsigned long>(window)) + " -depth 8 ppm:" + path + " 2>/dev/null";
    std::vector<unsigned char> pixels;
    if (std::system(command.c_str()) != 0)
        return pixels;
    FILE* file = std::fopen(path.c_str(), "rb");
    int maximum = 0;
    if (file && std::fscanf(file, "P6 %d %d %d", &width, &height, &maximum) == 3 && maximum == 255) {
        std::fgetc(file);
        pixels.resize(static_cast<std::size_t>(width) * height * 3);
        if (std::fread(pixels.data(), 1, pixels.size(), file) != pixels.size())
            pixels.clear();
    }
    if (file)
        std::fclose(file);
    std::remove(path.c_str());
    return pixels;
}

class ViewerTest : public ::testing::Test
{
protected:
    void SetUp() override { m_display = XOpenDisplay(nullptr); }
    void TearDown() override
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    /// The child's exit status within seconds, -1 when it still runs.
    int waitForExit(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_child, &status, WNOHANG) == m_child) {
                m_child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    Display* m_display = nullptr;
    pid_t m_child = -1;
};

TEST_F(ViewerTest, ShowsTheLitSceneAndEndsOnEscape)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    setenv("ALSOFT_DRIVERS", "null", 0);
    char program[] = KY_VIEWER_EXAMPLE;
    char width[] = "320";
    char height[] = "240";
    char* arguments[] = {program, width, height, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&m_child, program, &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The window appears, then frames come on the ticks.
    Window window = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<unsigned char> pixels;
    int w = 0;
    int h = 0;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < end) {
        if (!window)
            window = viewerFindWindow(m_display, "kyViewer");
        if (window) {
            pixels = viewerImport(window, w, h);
            if (w == 320 && h == 240 && !pixels.empty()) {
                // Blue of the sphere on the left, orange of the box on the
                // right, the background in the top corner.
                int blue = 0;
                int orange = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
                        if (x < w / 2 && p[2] > p[0] + 60 && p[2] > 120)
                            ++blue;
                        if (x > w / 2 && p[0] > p[2] + 60 && p[0] > 120)
                            ++orange;
                    }
                const unsigned char* corner = &pixels[0];
                seen = blue > 500 && orange > 500 && std::abs(corner[0] - 38) <= 2 && std::abs(corner[1] - 51) <= 2 &&
                       std::abs(corner[2] - 77) <= 2;
            }
        }
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(window, 0u) << "no window named kyViewer";
    ASSERT_TRUE(seen) << "the scene's colours were not seen in a " << w << " x " << h << " grab";

    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    // Space pauses the turn: two grabs a while apart become equal; space
    // again turns it on.
    const auto press = [&](KeySym keysym) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), True, CurrentTime);
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), False, CurrentTime);
        XSync(m_display, False);
    };
    const auto grabUntil = [&](const std::function<bool(const std::vector<unsigned char>&)>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::vector<unsigned char> grab = viewerImport(window, w, h);
            if (!grab.empty() && done(grab))
                return true;
        }
        return false;
    };
    press(XK_space);
    std::vector<unsigned char> paused = pixels;
    EXPECT_TRUE(grabUntil([&](const std::vector<unsigned char>& grab) {
        const bool same = grab == paused;
        paused = grab;
        return same;
    })) << "the box keeps turning after space";
    press(XK_space);
    EXPECT_TRUE(grabUntil([&](const std::vector<unsigned char>& grab) { return grab != paused; }))
        << "the box stays still after the second space";

    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), False, CurrentTime);
    XSync(m_display, False);
    EXPECT_EQ(waitForExit(10.0), 0);
}

} // namespace
