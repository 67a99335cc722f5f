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
    kyImage::PixelArray& array = image.getArray();
    array.setSize(count);
    if (count && adapter->read(reinterpret_cast<unsigned char*>(array.getData()), count) != count)
        return false;
    image.setCreatedArray(true);
    return true;
}

void warnCutShort(const kyString& name)
{
    kyMessage::message(KY_MESSAGE_WARNING, "Image data cut short in '%s'", name);
}

} // namespace kyTextureLevels
