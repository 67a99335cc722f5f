// The viewer example under the X server of DISPLAY: run as a child process,
// its window grabbed with ImageMagick's import and the scene's colours
// checked, then an Escape pressed through XTest ends it. The display is
// shared with other test processes, so the child's window is told from
// other viewers' by the process that made it (X-Resource extension).
#include "kyWindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

/// Other test processes share the display: a window listed by the query can
/// be gone before its name is fetched, which is no error for the search.
int viewerIgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

/// Whether the X client that made window runs as process pid.
bool viewerWindowOfProcess(Display* display, Window window, pid_t pid)
{
    XResClientIdSpec spec;
    spec.client = window;
    spec.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success)
        return false;
    bool found = false;
    for (long i = 0; i < count && !found; ++i)
        found = XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&ids[i]) == pid;
    XResClientIdsDestroy(count, ids);
    return found;
}

/// The top-level window named name that process pid made, 0 when there is
/// none (other viewers' windows on the display do not count).
Window viewerFindWindow(Display* display, const char* name, pid_t pid)
{
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(&viewerIgnoreXError);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        count = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::string(title) == name && viewerWindowOfProcess(display, children[i], pid))
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    XSync(display, False);
    XSetErrorHandler(previous);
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

/// Blue pixels in the left half and orange ones in the right half of a
/// grab (the sphere and the box of the example's scene).
std::pair<int, int> viewerSphereAndBox(const std::vector<unsigned char>& pixels, int w, int h)
{
    int blue = 0;
    int orange = 0;
    for (int y = 0; y < h && !pixels.empty(); ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            if (x < w / 2 && p[2] > p[0] + 60 && p[2] > 120)
                ++blue;
            if (x > w / 2 && p[0] > p[2] + 60 && p[0] > 120)
                ++orange;
        }
    return {blue, orange};
}

class ViewerTest : public ::testing::Test
{
protected:
    void SetUp() override { m_display = XOpenDisplay(nullptr); }
    void TearDown() override
    {
        for (pid_t child : {m_child, m_other})
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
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

    /// Starts the viewer at 320 x 240 with the extra arguments, its
    /// standard output dropped; its leak checker skips fontconfig's block.
    bool viewerSpawn(std::vector<std::string> extra = {})
    {
        setenv("ALSOFT_DRIVERS", "null", 0);
        std::vector<std::string> environment = {std::string("LSAN_OPTIONS=suppressions=") + KY_FONTCONFIG_LSAN};
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("LSAN_OPTIONS=", 0) != 0)
                environment.emplace_back(*entry);
        std::vector<char*> variables;
        for (std::string& variable : environment)
            variables.push_back(variable.data());
        variables.push_back(nullptr);
        std::vector<std::string> texts = {KY_VIEWER_EXAMPLE, "320", "240"};
        texts.insert(texts.end(), extra.begin(), extra.end());
        std::vector<char*> arguments;
        for (std::string& text : texts)
            arguments.push_back(text.data());
        arguments.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&m_child, arguments[0], &actions, nullptr, arguments.data(), variables.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0;
    }

    /// The first window named "kyViewer" that the child shows within
    /// seconds, 0 when none comes.
    Window waitForWindow(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        Window window = 0;
        while (!(window = viewerFindWindow(m_display, "kyViewer", m_child)) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window;
    }

    Display* m_display = nullptr;
    pid_t m_child = -1;
    /// Another viewer, whose window must not be taken for the child's.
    pid_t m_other = -1;
};

TEST_F(ViewerTest, ShowsTheLitSceneAndEndsOnEscape)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    ASSERT_TRUE(viewerSpawn());

    // The window appears, then frames come on the ticks.
    Window window = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<unsigned char> pixels;
    int w = 0;
    int h = 0;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < end) {
        if (!window)
            window = viewerFindWindow(m_display, "kyViewer", m_child);
        if (window) {
            pixels = viewerImport(window, w, h);
            if (w == 320 && h == 240 && !pixels.empty()) {
                // Blue of the sphere on the left, orange of the box on the
                // right, the background in the top corner.
                const auto [blue, orange] = viewerSphereAndBox(pixels, w, h);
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

// A scene file named on the command line is loaded through the database
// library and turns in the box's place: the sphere stays, the orange box is
// gone; Escape still ends the viewer. Another viewer's window, with the box,
// is on the display first (as other test processes' are on a shared one):
// it is not taken for this one's, whose scene file is still to be read.
TEST_F(ViewerTest, ShowsASceneFileInTheBoxsPlace)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    ASSERT_TRUE(viewerSpawn());
    ASSERT_NE(waitForWindow(20.0), 0u) << "the other viewer shows no window";
    m_other = std::exchange(m_child, -1);
    const std::string path = "/tmp/kyViewerTest_" + std::to_string(::getpid()) + ".kyl";
    {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("<?xml version='1.0'?><kyGroup><kyGeometry id='1' prim='6' normal_bind='1'>"
                   "<coordinate geometry='1'>{-0.8,-0.8,0}{0.8,-0.8,0}{0,0.8,0}</coordinate>"
                   "<normal geometry='1'>{0,0,1}</normal></kyGeometry></kyGroup>",
                   file);
        std::fclose(file);
    }
    ASSERT_TRUE(viewerSpawn({path}));
    Window window = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int blue = 0;
    int orange = 0;
    while (blue <= 500 && std::chrono::steady_clock::now() < end) {
        if (!window)
            window = viewerFindWindow(m_display, "kyViewer", m_child);
        int w = 0;
        int h = 0;
        const std::vector<unsigned char> pixels = window ? viewerImport(window, w, h) : std::vector<unsigned char>();
        std::tie(blue, orange) = viewerSphereAndBox(pixels, w, h);
        if (blue <= 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::remove(path.c_str());
    ASSERT_NE(window, 0u) << "no window named kyViewer";
    EXPECT_GT(blue, 500);
    EXPECT_LT(orange, 20);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Escape), False, CurrentTime);
    XSync(m_display, False);
    EXPECT_EQ(waitForExit(10.0), 0);
}

// A scene file that loads nothing ends the viewer with status 1 before a
// window opens.
TEST_F(ViewerTest, ASceneFileThatLoadsNothingEndsTheViewer)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    ASSERT_TRUE(viewerSpawn({"/tmp/kyViewerTest_missing_" + std::to_string(::getpid()) + ".kyl"}));
    EXPECT_EQ(waitForExit(20.0), 1);
}

} // namespace
