#ifndef KYSELECTMESAFIXTURE_H
#define KYSELECTMESAFIXTURE_H

// Frames of the selection-group tests on Mesa: through kyRenderBase::render
// into a square pbuffer of the library's EGL render context (with the
// stencil bits asked for), read back with ReadPixels; black background, a
// perspective camera of 90 degrees at the origin looking down -z.

#include "kyContext.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <vector>

namespace kySelectTest {

class MesaRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

class MesaFixture : public ::testing::Test
{
protected:
    MesaFixture(int size, int stencilBits) : m_size(size), m_stencilBits(stencilBits) {}

    void SetUp() override
    {
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.displayOpened()) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << gl.failure();
        }
        ASSERT_TRUE(m_surface.open(m_renderer->getContext(), m_size, m_stencilBits)) << m_surface.failure();
        m_renderer->setBackground(0, 0, 0, 1);
        m_camera = new kyPerspCamera;
        m_camera->setPosition(0, 0, 0);
        m_camera->setHorizontalFOV(90.0f);
        m_camera->setVerticalFOV(90.0f);
        m_camera->setScene(m_scene.get());
    }

    void TearDown() override
    {
        m_scene->removeAllNodes();
        m_surface.close();
    }

    void frame()
    {
        m_renderer->setCamera(kyRefPointer<kyCamera>(m_camera.get()));
        m_renderer->render(m_renderer->getContext(), m_size, m_size, m_size, &m_action);
        m_image = m_surface.read();
    }

    /// Component c (0 red to 3 alpha) of pixel (x, y), bottom row first.
    int at(int x, int y, int c) const { return m_image[(static_cast<size_t>(y) * m_size + x) * 4 + c]; }

    const int m_size;
    const int m_stencilBits;
    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<MesaRenderer> m_renderer{new MesaRenderer};
    kyRefPointer<kyScene> m_scene{new kyScene};
    kyRefPointer<kyPerspCamera> m_camera;
    kyRenderAction m_action;
    std::vector<unsigned char> m_image;
};

} // namespace kySelectTest

#endif
