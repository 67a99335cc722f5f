#ifndef KYTEXTUREFUZZSUPPORT_H
#define KYTEXTUREFUZZSUPPORT_H

// Helpers shared by the texture containers' fuzz targets (DDS, KTX).
#include "kyImageFuzzSupport.h"

namespace kyTextureFuzzSupport {

/// Load flags picked by the input's length, so that the corpus covers
/// flipping every level, the top level alone, and both.
inline unsigned long long flagsFor(size_t size)
{
    static const unsigned long long choices[4] = {0, KY_IMAGE_LOAD_FLIP_LEVELS, KY_IMAGE_LOAD_TOP_LEVEL_ONLY,
                                                  KY_IMAGE_LOAD_FLIP_LEVELS | KY_IMAGE_LOAD_DXT1_OPAQUE};
    return choices[size % 4];
}

/// The manager's reading of the bytes (from an exact copy) with the load
/// flags; null when it refused them, also by a kyBaseError.
inline kyImage* read(kyImageManager& manager, const unsigned char* data, unsigned int size, unsigned long long flags)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
    adapter->setAdapterFlags(flags);
    try {
        return manager.loadImage(adapter.get());
    } catch (const kyBaseError&) {
        return nullptr;
    }
}

/// One level holds every byte its layout names: all 4 x 4 blocks of a
/// compressed level, every row of a plain one. Small compressed levels are
/// decoded too, so that the blocks handed out are ones the decoders take.
inline void checkLevel(kyImage& level)
{
    const unsigned long long width = level.getWidth();
    const unsigned long long height = level.getHeight();
    const unsigned long long held = level.getArray().getSize();
    if (level.isCompressed()) {
        const unsigned int format = level.getFormat();
        const bool eightBytes = format == KY_IMAGE_FORMAT_RGB_S3TC_DXT1 || format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1 ||
                                format == KY_IMAGE_FORMAT_RGB8_ETC2 || format == KY_IMAGE_FORMAT_R11_EAC ||
                                format == KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2;
        kyFuzzSupport::check(held >= (width + 3) / 4 * ((height + 3) / 4) * (eightBytes ? 8 : 16));
        if (width * height <= 4096) {
            kyRefPointer<kyImage> copy(static_cast<kyImage*>(level.clone()));
            kyFuzzSupport::check(copy->uncompress());
        }
        return;
    }
    kyFuzzSupport::check(held >= static_cast<unsigned long long>(level.getRowSize(level.getWidth())) * height);
}

/// Every level of the image: the top one and each sub-image, each no larger
/// than the one above it.
inline void checkLevels(kyImage& image)
{
    checkLevel(image);
    unsigned int width = image.getWidth();
    unsigned int height = image.getHeight();
    for (unsigned int i = 0; i < image.getNumberOfSubImages(); ++i) {
        kyImage* level = image.getSubImage(i);
        kyFuzzSupport::check(level && level->getWidth() <= width && level->getHeight() <= height);
        checkLevel(*level);
        width = level->getWidth();
        height = level->getHeight();
    }
}

} // namespace kyTextureFuzzSupport

#endif
