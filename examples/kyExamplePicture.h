#ifndef KYEXAMPLEPICTURE_H
#define KYEXAMPLEPICTURE_H

// The pictures of the offscreen examples: read-back RGBA pixels written as
// an RGB PNG file through the image library's PNG manager.
#include "kyImage.h"
#include "kyImageManager_png.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

#include <string>
#include <vector>

namespace kyExamplePicture {

/// Writes image to path as a PNG file; false when it cannot be written.
inline bool saveImage(kyImage* image, const std::string& path)
{
    kyRefPointer<kySerializeAdapter> file(
        kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_OUTPUT));
    if (!file.valid())
        return false;
    kyRefPointer<kyImageManager_png> png(new kyImageManager_png);
    return png->saveImage(image, file.get());
}

/// Writes rgba (rows bottom first, as the image keeps them too) to path as
/// an RGB PNG named name; false when the file cannot be written.
inline bool writePNG(const std::string& path, unsigned int width, unsigned int height,
                     const std::vector<unsigned char>& rgba, const char* name)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString(name)));
    image->setSize(width, height, 1);
    image->createArray(false);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image->getArray().getData());
    const unsigned int rowSize = image->getRowSize(width);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < 3; ++c)
                pixels[y * rowSize + x * 3 + c] = rgba[(y * width + x) * 4 + c];
    return saveImage(image.get(), path);
}

} // namespace kyExamplePicture

#endif
