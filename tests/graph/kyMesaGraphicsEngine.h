#ifndef KYMESAGRAPHICSENGINE_H
#define KYMESAGRAPHICSENGINE_H

// The graphics engine of type 2 the render-state tests select: the library's
// loader engine run on the headless Mesa context, so that every abstraction-layer entry
// and capability flag comes from the driver. MesaEngineTest makes the
// context current and selects the engine; it skips only where no EGL
// display opens (and fails there when KY_TEST_REQUIRE_GL is set).
#include "kyError.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_EGL.h"

#include "kyHeadlessGL.h"

#include <gtest/gtest.h>

namespace kyTestSupport {

/// The library's own engine of the loader (the one the offscreen installer
/// enters).
class MesaGraphicsEngine : public kyGraphicsEngine_EGL
{
};

/// Makes the headless context current and selects engine as type 2. Skips
/// where no EGL display opens (fails there when KY_TEST_REQUIRE_GL is set):
/// a fixture's SetUp returns when the test is then skipped or has failed.
inline void selectMesaEngine(kyGraphicsEngine& engine)
{
    HeadlessGL& gl = HeadlessGL::instance();
    if (!gl.displayOpened()) {
        if (HeadlessGL::required())
            FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
        GTEST_SKIP() << gl.failure();
    }
    ASSERT_TRUE(gl.failure().empty()) << gl.failure();
    ASSERT_TRUE(gl.makeCurrent());
    kyGraphicsEngine::useEngine(-2);
    kyGraphicsEngine::s_engine[2] = &engine;
    kyGraphicsEngine::useEngine(2);
    ASSERT_TRUE(kyGraphicsEngine::hasValidEngine());
}

/// Deselecting resets every capability flag a test cleared.
inline void deselectMesaEngine()
{
    kyGraphicsEngine::useEngine(-2);
    kyGraphicsEngine::s_engine[2] = nullptr;
}

class MesaEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { selectMesaEngine(m_engine); }
    void TearDown() override { deselectMesaEngine(); }

    /// A GL function of the context, looked up by the test itself.
    template <class F>
    static F gl(const char* name)
    {
        return HeadlessGL::function<F>(name);
    }

    MesaGraphicsEngine m_engine;
};

} // namespace kyTestSupport

#endif
