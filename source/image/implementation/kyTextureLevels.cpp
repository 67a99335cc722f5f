#include "implementation/kyTextureLevels.h"

#include "kyImage.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"

namespace kyTextureLevels {

unsigned int chainLength(unsigned int width, unsigned int height, unsigned int depth)
{
    unsigned int largest = width > height ? width : height;
    if (depth > largest)
        largest = depth;
    unsigned int levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

bool holds(kySerializeAdapter* adapter, unsigned long long size)
{
    return size <= 0xFFFFFFFFull && adapter->hasData(static_cast<unsigned int>(size));
}

bool readBytes(kySerializeAdapter* adapter, kyImage& image, unsigned long long size)
{
    if (!holds(adapter, size))
        return false;
    const unsigned int count = static_cast<unsigned int>(size);
    // Every byte is read over (the stream holds them), so the array is not
    // cleared first; a level whose read falls short is dropped by the caller.
    kyImage::PixelArray& array = image.setArrayUninitialised(count);
    return !count || adapter->read(reinterpret_cast<unsigned char*>(array.getData()), count) == count;
}

void warnCutShort(const kyString& name)
{
    kyMessage::message(KY_MESSAGE_WARNING, "Image data cut short in '%s'", name);
}

} // namespace kyTextureLevels
