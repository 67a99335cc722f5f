#ifndef KYDISPLAYMODESEARCH_H
#define KYDISPLAYMODESEARCH_H

#include "kySystemExport.h"

#include <functional>

/// A display mode: size in pixels, refresh rate in hertz (0: the
/// hardware's default), bits per pixel.
struct kyDisplayMode
{
    int width;
    int height;
    int frequency;
    int bitsPerPixel;
};

/// The choice of a full-screen window's display mode over a table of modes,
/// as a pure function of the table, the request and the test.
namespace kyDisplayModeSearch
{
/// Walks modes in order, logging each as "OpenGL: Fullscreen avail :
/// (%d,x%d) @ %d(hz) %d(bits)" (0x2800; a frequency of 1 counts as 0). A
/// mode is skipped when width, height or frequency (each when not 0) differ
/// from it, or when it has fewer bits per pixel than colorBits. A mode not
/// worse than the best so far, compared by frequency, then bits, then width,
/// then height, is a candidate; a candidate that passes test becomes the
/// best. Answers the index of the best mode, -1 when none passed.
KYSYSTEM_EXPORT int choose(const kyDisplayMode* modes, unsigned int count, int width, int height, int frequency,
                           int colorBits, const std::function<bool(const kyDisplayMode&)>& test);
} // namespace kyDisplayModeSearch

#endif
