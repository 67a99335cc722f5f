#include "kyContext.h"
#include "kyGeometrySphere.h"
#include "kyGraphicsEngine.h"
#include "kyRenderAction.h"
#include "kyTraverseAction.h"

#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int kShapeMesaSize = 16;

class ShapeDrawAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// Shapes drawn on the driver with the fixed-function state the test sets
/// itself, read back and compared with the test's own shading.
class kyShapesOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ready = true;
        const auto disable = gl<void (*)(unsigned int)>("glDisable");
        for (unsigned int cap : {0x0B71u, 0x0B50u, 0x0DE1u, 0x0BE2u, 0x0B44u, 0x0BC0u, 0x0B90u, 0x0C11u, 0x0B57u})
            disable(cap);
        for (unsigned int mode : {0x1701u, 0x1700u}) {
            gl<void (*)(unsigned int)>("glMatrixMode")(mode);
            gl<void (*)()>("glLoadIdentity")();
        }
        gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kShapeMesaSize, kShapeMesaSize);
        gl<void (*)(unsigned int, unsigned int)>("glPolygonMode")(0x0408, 0x1B02);
        m_context = new kyContext();
    }
    void TearDown() override
    {
        if (m_ready) {
            kyRenderAction render;
            while (!m_context->getBufferStorage()->isEmpty() || !m_context->getDisplayListStorage()->isEmpty())
                render.reset(m_context.get(), true);
            m_context = nullptr;
            const auto disable = gl<void (*)(unsigned int)>("glDisable");
            for (unsigned int cap : {0x0B50u, 0x4000u, 0x0B44u, 0x0B71u})
                disable(cap);
            const auto disableArray = gl<void (*)(unsigned int)>("glDisableClientState");
            for (unsigned int array : {0x8074u, 0x8075u, 0x8076u, 0x8078u})
                disableArray(array);
            gl<void (*)(unsigned int)>("glDisableVertexAttribArray")(10);
            for (unsigned int mode : {0x1701u, 0x1700u}) {
                gl<void (*)(unsigned int)>("glMatrixMode")(mode);
                gl<void (*)()>("glLoadIdentity")();
            }
        }
        kyTestSupport::MesaEngineTest::TearDown();
    }

    /// RGBA bytes of the whole surface after draw.
    std::vector<unsigned char> clearAndRead(const std::function<void()>& draw)
    {
        gl<void (*)(float, float, float, float)>("glClearColor")(0, 0, 0, 0);
        gl<void (*)(unsigned int)>("glClear")(0x4100);
        draw();
        std::vector<unsigned char> pixels(kShapeMesaSize * kShapeMesaSize * 4);
        gl<void (*)()>("glFinish")();
        gl<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>("glReadPixels")(
            0, 0, kShapeMesaSize, kShapeMesaSize, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    void drawNode(kyNode& node)
    {
        ShapeDrawAction action;
        m_context->resetFrame();
        node.preTraverseAction(&action, m_context.get());
    }

    bool m_ready = false;
    kyRefPointer<kyContext> m_context;
};

// A white sphere under one directional light, seen along -z through an
// orthographic projection that fits it: each pixel inside the outline shows
// the Lambert term of the sphere normal at that pixel.
TEST_F(kyShapesOnMesa, LitSphereMatchesLambertShadingOfItsNormals)
{
    const float r = 2.0f;
    kyRefPointer<kyGeometrySphere> sphere = new kyGeometrySphere(r, 48, kyVec4(1, 1, 1, 1), kyString("lit"));
    const float light[4] = {0.36f, 0.48f, 0.8f, 0.0f};
    const float white[4] = {1, 1, 1, 1};
    const float black[4] = {0, 0, 0, 1};
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
    gl<void (*)(double, double, double, double, double, double)>("glOrtho")(-r, r, -r, r, -4 * r, 4 * r);
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);
    const auto enable = gl<void (*)(unsigned int)>("glEnable");
    const auto lightfv = gl<void (*)(unsigned int, unsigned int, const float*)>("glLightfv");
    const auto materialfv = gl<void (*)(unsigned int, unsigned int, const float*)>("glMaterialfv");
    enable(0x0B50); // lighting
    enable(0x4000); // light 0
    enable(0x0B44); // face culling (back faces)
    enable(0x0B71); // depth test
    gl<void (*)(unsigned int, const float*)>("glLightModelfv")(0x0B53, black);
    lightfv(0x4000, 0x1203, light);
    lightfv(0x4000, 0x1201, white);
    lightfv(0x4000, 0x1200, black);
    lightfv(0x4000, 0x1202, black);
    materialfv(0x0408, 0x1201, white);
    materialfv(0x0408, 0x1200, black);
    materialfv(0x0408, 0x1202, black);
    const std::vector<unsigned char> pixels = clearAndRead([&] { drawNode(*sphere); });

    unsigned int compared = 0;
    for (int y = 0; y < kShapeMesaSize; ++y) {
        for (int x = 0; x < kShapeMesaSize; ++x) {
            const float px = (x + 0.5f) / kShapeMesaSize * 2 - 1, py = (y + 0.5f) / kShapeMesaSize * 2 - 1;
            const float d2 = px * px + py * py;
            const unsigned char red = pixels[(y * kShapeMesaSize + x) * 4];
            if (d2 > 1.05f) {
                EXPECT_EQ(red, 0) << x << "," << y << " lies outside the sphere";
                continue;
            }
            if (d2 > 0.8f)
                continue; // the outline's pixels are partly covered
            const float nz = std::sqrt(1 - d2);
            const float lambert = std::max(0.0f, px * light[0] + py * light[1] + nz * light[2]);
            EXPECT_NEAR(red, lambert * 255.0f, 10.0f) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 120u);
}

} // namespace
