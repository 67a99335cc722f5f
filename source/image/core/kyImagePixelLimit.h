#ifndef KYIMAGEPIXELLIMIT_H
#define KYIMAGEPIXELLIMIT_H

#include "kyImageExport.h"
#include "kyString.h"

/// The largest picture, in pixels, that the format managers of this library
/// build from a file's header. Readers compare the header's width x height
/// (in 64 bits) with it before any pixel array or scratch buffer is made, so
/// that a few header bytes cannot ask for gigabytes; a file over the limit
/// is refused. One process-wide value, read and set atomically; the default
/// is DEFAULT_PIXELS (16384 x 16384).
class KYIMAGE_EXPORT kyImagePixelLimit
{
public:
    static constexpr unsigned long long DEFAULT_PIXELS = 16384ull * 16384ull;

    static unsigned long long get();
    /// 0 refuses every non-empty picture.
    static void set(unsigned long long pixels);

    /// True when width x height, and each side alone, are within the limit
    /// (so a picture without rows cannot name rows of gigabytes).
    static bool fits(unsigned int width, unsigned int height);
    /// fits(); when it answers false, sends the warning (level 0x4000)
    /// "Image size (%u x %u) of '%s' is over the pixel limit (%llu)" with
    /// the sizes, name and limit.
    static bool allows(unsigned int width, unsigned int height, const kyString& name);
};

#endif
