#ifndef KYTEXTURETESTSUPPORT_H
#define KYTEXTURETESTSUPPORT_H

// Helpers of the texture tests: images with known pixels and, for the
// recording layer, a GenTextures that hands out names 1, 2, 3, ... (the
// recorder's own writes nothing) and still records the call.
#include "kyGraphicsAbstractionLayer.h"
#include "kyImage.h"

#include "kyGraphicsRecorder.h"

#include <string>

namespace kyTestSupport {

inline unsigned int& textureNextName()
{
    static unsigned int next = 0;
    return next;
}

inline void textureGenNames(int n, unsigned int* names)
{
    for (int i = 0; i < n; ++i)
        names[i] = ++textureNextName();
    GraphicsRecorder::record("GenTextures", std::to_string(n));
}

/// Installs the naming GenTextures into a live recorder; names restart at 1.
inline void useTextureNames()
{
    textureNextName() = 0;
    kyGraphicsAbstractionLayer::imp_kyGenTextures = &textureGenNames;
}

/// A new image of the preset type, width x height x depth, whose bytes count
/// up from seed (wrapping at 256).
inline kyImage* textureImage(kyImageType type, unsigned int width, unsigned int height, unsigned int depth = 1,
                             unsigned char seed = 0)
{
    kyImage* image = kyImage::createImage(type);
    image->setSize(width, height, depth);
    image->createArray(true);
    kyImage::PixelArray& bytes = image->getArray();
    for (unsigned int i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return image;
}

} // namespace kyTestSupport

#endif
