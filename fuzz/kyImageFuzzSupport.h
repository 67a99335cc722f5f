#ifndef KYIMAGEFUZZSUPPORT_H
#define KYIMAGEFUZZSUPPORT_H

// Helpers shared by the image readers' fuzz targets.
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstring>
#include <vector>

namespace kyImageFuzzSupport {

/// Once per process: the library's messages swallowed, and pictures of a
/// few megabytes at most (the pixel limit refuses larger headers).
inline void setUp()
{
    static kyFuzzSupport::Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        kyImagePixelLimit::set(1u << 20);
        installed = true;
    }
}

/// The manager's reading of the bytes (from a copy); null when it refused
/// them, also by a kyBaseError. A picture read must have an array that
/// matches its layout.
inline kyImage* read(kyImageManager& manager, const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
    kyImage* image = nullptr;
    try {
        image = manager.loadImage(adapter.get());
    } catch (const kyBaseError&) {
        return nullptr;
    }
    if (image) {
        const unsigned int rowSize = image->getRowSize(image->getWidth());
        kyFuzzSupport::check(image->getArray().getSize() == static_cast<unsigned long long>(rowSize) * image->getHeight());
    }
    return image;
}

/// Written by the manager and read again, the picture comes back with the
/// same format and bytes.
inline void checkRoundTrip(kyImageManager& manager, kyImage& image)
{
    kyRefPointer<kySerializeAdapterQueue> written(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyFuzzSupport::check(manager.saveImage(&image, written.get()));
    kyRefPointer<kyImage> again(manager.loadImage(written.get()));
    kyFuzzSupport::check(again.valid() && again->getFormat() == image.getFormat() &&
                         again->getArray().getSize() == image.getArray().getSize());
    kyFuzzSupport::check(image.getArray().getSize() == 0 ||
                         std::memcmp(again->getArray().getData(), image.getArray().getData(),
                                     image.getArray().getSize()) == 0);
}

} // namespace kyImageFuzzSupport

#endif
