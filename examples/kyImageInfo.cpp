// Writes a small picture as PNG and as BMP into memory with the installed
// SDK's image library, reads both back and prints what came back.
#include "kyImage.h"
#include "kyImageExport.h"
#include "kyImageManager_bmp.h"
#include "kyImageManager_png.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"

#include <cstdio>

namespace {

/// Saves image with manager into a byte queue and loads it back; prints
/// the size and the colour of the top-left pixel.
bool imageInfoRoundTrip(kyImageManager& manager, kyImage* image, const char* name)
{
    kyRefPointer<kySerializeAdapterQueue> bytes(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    if (!manager.saveImage(image, bytes.get()))
        return false;
    kyRefPointer<kyImage> back(manager.loadImage(bytes.get()));
    if (!back.valid())
        return false;
    const kyRGBA colour = back->getPixel(0, back->getHeight() - 1, 0);
    std::printf(" %s %ux%u (%d, %d, %d)", name, back->getWidth(), back->getHeight(), colour.getRedByte(),
                colour.getGreenByte(), colour.getBlueByte());
    return true;
}

} // namespace

int main()
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("picture")));
    image->setSize(3, 2, 1);
    image->createArray(true);
    image->setPixel(0, 1, kyRGBA(static_cast<unsigned char>(200), static_cast<unsigned char>(100),
                                 static_cast<unsigned char>(50)));
    kyRefPointer<kyImageManager_png> png(new kyImageManager_png);
    kyRefPointer<kyImageManager_bmp> bmp(new kyImageManager_bmp);
    std::printf("kySDK image library %s:", KY_IMAGE_VERSION_TEXT);
    const bool ok = imageInfoRoundTrip(*png, image.get(), "png") && imageInfoRoundTrip(*bmp, image.get(), "bmp");
    std::printf("\n");
    return ok ? 0 : 1;
}
