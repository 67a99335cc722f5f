/*
 * SetUp puts the driver into a known state and makes the kyContext; a test then adds its own state
 * and hands clearAndRead a callback, which can draw through drawNode, before the pixels are copied
 * out. TearDown empties and drops the context and switches the features off again, so that state
 * does not reach the next test. m_ready ties the two ends together: it is set once the base
 * fixture has neither skipped nor failed, and TearDown's own driver calls depend on it.
 */
#ifndef KYSHAPESMESAFIXTURE_H
#define KYSHAPESMESAFIXTURE_H

// The fixture of the shape tests that draw on Mesa: a plain fixed-function
// state, a render context, a draw action, and the read-back of the 16 x 16
// surface after a draw.

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyNode.h"
#include "kyRenderAction.h"
#include "kyTraverseAction.h"

#include "kyMesaGraphicsEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kyShapesMesa {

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
class ShapesOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be tested here before the first gl call.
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
        // GoogleTest runs TearDown after a skipped or failed SetUp too; m_context is then still
        // null and the loop below would dereference it.
        if (m_ready) {
            kyRenderAction render;
            // Stored buffers and display lists are released through the context that owns the
            // storages, so both must be empty before it is dropped, and that comes before the base
            // TearDown.
            while (!m_context->getBufferStorage()->isEmpty() || !m_context->getDisplayListStorage()->isEmpty())
                render.reset(m_context.get(), true);
            m_context = nullptr;
            const auto disable = gl<void (*)(unsigned int)>("glDisable");
            for (unsigned int cap : {0x0B50u, 0x4000u, 0x0B44u, 0x0B71u, 0x0DE1u, 0x0BE2u})
                disable(cap);
            const auto disableArray = gl<void (*)(unsigned int)>("glDisableClientState");
            for (unsigned int array : {0x8074u, 0x8075u, 0x8076u, 0x8078u})
                disableArray(array);
            // Slot 10 is where the sphere keeps its tangents.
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
        // 16 x 16 x 4 = 1024 bytes. Pixel (x, y) starts at (y * 16 + x) * 4, and glReadPixels
        // delivers the bottom row first.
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

} // namespace kyShapesMesa

#endif
