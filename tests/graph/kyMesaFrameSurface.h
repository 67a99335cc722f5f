#ifndef KYMESAFRAMESURFACE_H
#define KYMESAFRAMESURFACE_H

// Frames drawn through the library's own EGL render context on Mesa: a
// square pbuffer made current with a renderer's context while the graphics
// engine in slot 2 is the EGL engine, and the pixels read back. Shared by
// the tests that render whole frames (render, select) and the graph
// benchmarks that draw through the library.
#include "kyActiveRenderContext_EGL.h"
#include "kyArray.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsEngine_EGL.h"
#include "kyGraphicsFormat.h"
#include "kyRefPointer.h"
#include "kyRenderBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kyTestSupport {

/// The renderer whose context a surface is opened for: nothing to refresh
/// on its own.
class MesaFrameRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

class MesaFrameSurface
{
public:
    /// A size x size pbuffer (8 bits a colour and alpha, 24 depth bits and
    /// the stencil bits asked for) current with context, engine 2 set;
    /// false with failure() telling why.
    bool open(kyContext* context, int size, int stencilBits = 0)
    {
        m_size = size;
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        format->setRGBBits(8, 8, 8);
        format->setAlphaBits(8);
        format->setDepthBits(24);
        if (stencilBits)
            format->setStencilBits(stencilBits);
        m_platform = m_factory->create(context, format.get(), nullptr, nullptr, nullptr,
                                       reinterpret_cast<void*>(std::uintptr_t(size)),
                                       reinterpret_cast<void*>(std::uintptr_t(size)));
        if (!m_platform.valid())
            return fail(m_factory->getFailure().getString());
        if (!m_platform->pushCurrentContext(context))
            return fail("the pbuffer's context could not be made current");
        m_pushed = true;
        kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = &m_engine;
        kyGraphicsEngine::useEngine(2);
        if (!kyGraphicsEngine::hasValidEngine())
            return fail("no valid graphics engine");
        return true;
    }
    const std::string& failure() const { return m_failure; }

    /// Puts the engine slot back and releases the context.
    void close()
    {
        kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = nullptr;
        if (m_pushed)
            m_platform->popCurrentContext();
        m_pushed = false;
    }

    /// The whole surface as RGBA bytes, bottom row first, after a finish.
    std::vector<unsigned char> read() const
    {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(m_size) * m_size * 4, 0);
        kyGraphicsAbstractionLayer::imp_kyFinish();
        kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, m_size, m_size, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    kyRefPointer<kyActiveRenderContext_EGL> m_factory{new kyActiveRenderContext_EGL};
    kyRefPointer<kyActiveRenderContext> m_platform;
    bool m_pushed = false;
    kyGraphicsEngine_EGL m_engine;
    int m_size = 0;

private:
    bool fail(const std::string& why)
    {
        m_failure = why;
        return false;
    }
    std::string m_failure;
};

/// A quad of half size h around center in the plane z = center.z in one
/// colour, with the normal (0, 0, 1) when withNormal is set; both bound overall.
inline kyGeometry* frameSquare(const kyVec3& center, float h, const kyVec4& colour, bool withNormal = true)
{
    kyArray<kyVec3> corners(4);
    corners[0] = kyVec3(center.x - h, center.y - h, center.z);
    corners[1] = kyVec3(center.x + h, center.y - h, center.z);
    corners[2] = kyVec3(center.x + h, center.y + h, center.z);
    corners[3] = kyVec3(center.x - h, center.y + h, center.z);
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    kyGeometry* square = new kyGeometry(kyString("square"));
    square->setGeoPrimType(KY_PRIM_QUADS);
    square->setCoordinateArray(corners);
    square->setColorArray(colours);
    square->setColorBind(KY_BIND_OVERALL);
    if (withNormal) {
        kyArray<kyVec3> normals(1);
        normals[0] = kyVec3(0, 0, 1);
        square->setNormalArray(normals);
        square->setNormalBind(KY_BIND_OVERALL);
    }
    square->updateNodeData(false);
    return square;
}

} // namespace kyTestSupport

#endif
