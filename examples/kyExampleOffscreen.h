#ifndef KYEXAMPLEOFFSCREEN_H
#define KYEXAMPLEOFFSCREEN_H

// The offscreen set-up of the examples that render without a window: the
// picture size from the command line, a desktop OpenGL context on Mesa's
// surfaceless EGL platform made current for a renderer, the camera's
// horizontal field of view for the picture's aspect, and the frame buffer
// read back, as RGBA pixels or a PNG picture.
#include "kyActiveRenderContext.h"
#include "kyContext.h"
#include "kyExamplePicture.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyOffscreenGraphics.h"
#include "kyRefPointer.h"
#include "kyRenderBase.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kyExampleOffscreen {

/// The renderer of a picture: nothing to refresh on its own.
class Renderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// Reads the picture's width and height from argv[first] and argv[first + 1]
/// (320 x 240 where they are not given); prints why and returns false when
/// either is outside 1 to 8192. name starts the message.
inline bool readSize(int argc, char** argv, int first, const char* name, unsigned int& width,
                     unsigned int& height)
{
    width = argc > first ? static_cast<unsigned int>(std::atoi(argv[first])) : 320;
    height = argc > first + 1 ? static_cast<unsigned int>(std::atoi(argv[first + 1])) : 240;
    if (width == 0 || height == 0 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "%s: width and height must be 1 to 8192\n", name);
        return false;
    }
    return true;
}

/// An offscreen context of width x height for context, 8-bit RGBA with a
/// 24-bit depth buffer (and an 8-bit stencil buffer when stencil is set),
/// from the render-context factory installed; prints why and returns null
/// when none opens. name starts the message.
inline kyActiveRenderContext* createContext(kyContext* context, unsigned int width, unsigned int height,
                                            bool stencil, const char* name)
{
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->setRGBBits(8, 8, 8);
    format->setAlphaBits(8);
    format->setDepthBits(24);
    if (stencil) {
        format->setStencilBits(8);
        // The system's contexts ask for alpha and stencil only when switched on.
        format->useAlpha(1);
        format->useStencil(1);
    }
    kyActiveRenderContext* platform = kyActiveRenderContext::createActiveRenderContext(
        context, format.get(), nullptr, nullptr, nullptr, reinterpret_cast<void*>(std::uintptr_t(width)),
        reinterpret_cast<void*>(std::uintptr_t(height)));
    if (!platform)
        std::fprintf(stderr, "%s: no offscreen OpenGL context (is Mesa's EGL installed?)\n", name);
    return platform;
}

/// The offscreen graphics of one example run: open() installs the offscreen
/// platform, opens a context for the renderer and makes it current with the
/// graph library's OpenGL engine; close() undoes that in reverse order.
class Session
{
public:
    kyRefPointer<Renderer> renderer;
    kyRefPointer<kyActiveRenderContext> platform;

    /// False (with the platform uninstalled again) when no context opens.
    bool open(unsigned int width, unsigned int height, const char* name)
    {
        kyInstallOffscreenGraphics();
        renderer = new Renderer;
        platform = createContext(renderer->getContext(), width, height, false, name);
        if (!platform.valid()) {
            kyUninstallOffscreenGraphics();
            return false;
        }
        platform->pushCurrentContext(renderer->getContext());
        kyGraphicsEngine::useEngine(2);
        return true;
    }

    void close()
    {
        kyGraphicsEngine::useEngine(-2);
        platform->popCurrentContext();
        kyUninstallOffscreenGraphics();
    }
};

/// The horizontal field of view, in degrees, that matches a vertical one
/// for a picture of width x height.
inline float horizontalFOV(double vertical, unsigned int width, unsigned int height)
{
    const double pi = 3.14159265358979;
    return static_cast<float>(2.0 * std::atan(std::tan(vertical / 360.0 * pi) * width / height) * 360.0 / (2.0 * pi));
}

/// The current frame buffer of width x height as RGBA rows, bottom row first.
inline std::vector<unsigned char> readPixels(unsigned int width, unsigned int height)
{
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
    kyGraphicsAbstractionLayer::imp_kyFinish();
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, static_cast<int>(width), static_cast<int>(height),
                                                 0x1908, 0x1401, rgba.data()); // GL_RGBA, GL_UNSIGNED_BYTE
    return rgba;
}

/// The current frame buffer of width x height written to path as an RGB PNG
/// picture named name; false when the file cannot be written.
inline bool writeFrame(const std::string& path, unsigned int width, unsigned int height, const char* name)
{
    return kyExamplePicture::writePNG(path, width, height, readPixels(width, height), name);
}

} // namespace kyExampleOffscreen

#endif
