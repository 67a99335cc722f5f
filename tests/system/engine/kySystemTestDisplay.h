#ifndef KYSYSTEMTESTDISPLAY_H
#define KYSYSTEMTESTDISPLAY_H

// Whether the tests that need an X server or EGL may skip: KY_TEST_REQUIRE_DISPLAY
// (set by scripts/test.sh, which starts Xvfb) makes a missing X server a
// failure, KY_TEST_REQUIRE_GL a missing EGL display.
#include "kyGraphicsEntryTable.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kySystemTestSupport {

inline bool environmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value && std::string(value) != "0";
}

inline bool displayRequired()
{
    return environmentSet("KY_TEST_REQUIRE_DISPLAY");
}

inline bool glRequired()
{
    return environmentSet("KY_TEST_REQUIRE_GL");
}

/// Whether Mesa's surfaceless EGL display opens.
inline bool surfacelessEglOpens()
{
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    return display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor);
}

/// Keeps every entry of the graphics layer and puts them back when it goes,
/// so that a test which fills entries leaves the process as it found it.
class LayerEntriesSaved
{
public:
    LayerEntriesSaved()
    {
        unsigned int count = 0;
        m_entries = kyPlatformGraphicsEntries(count);
        for (unsigned int i = 0; i < count; ++i)
            m_values.push_back(*m_entries[i].slot);
    }
    ~LayerEntriesSaved()
    {
        for (std::size_t i = 0; i < m_values.size(); ++i)
            *m_entries[i].slot = m_values[i];
    }
    LayerEntriesSaved(const LayerEntriesSaved&) = delete;
    LayerEntriesSaved& operator=(const LayerEntriesSaved&) = delete;

private:
    const kyGraphicsEntry* m_entries = nullptr;
    std::vector<void*> m_values;
};

} // namespace kySystemTestSupport

/// Skips the test without an X server, or fails under KY_TEST_REQUIRE_DISPLAY.
#define KY_REQUIRE_X_DISPLAY(display)                                                       \
    do {                                                                                    \
        if (!(display)) {                                                                   \
            if (kySystemTestSupport::displayRequired())                                     \
                FAIL() << "no X server opens (DISPLAY) under KY_TEST_REQUIRE_DISPLAY";       \
            GTEST_SKIP() << "no X server (DISPLAY)";                                        \
        }                                                                                   \
    } while (0)

/// Skips the test without an EGL display, or fails under KY_TEST_REQUIRE_GL.
#define KY_REQUIRE_EGL(available)                                                           \
    do {                                                                                    \
        if (!(available)) {                                                                 \
            if (kySystemTestSupport::glRequired())                                          \
                FAIL() << "no EGL display opens under KY_TEST_REQUIRE_GL";                  \
            GTEST_SKIP() << "no EGL display";                                               \
        }                                                                                   \
    } while (0)

#endif
