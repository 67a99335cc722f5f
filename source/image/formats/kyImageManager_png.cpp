// PNG files: every colour type and bit depth of the format, plain and
// interlaced, read through the chunk walk of implementation/kyPngReader
// (libpng decodes the pixels); 8-bit grey, grey-alpha, RGB(A) and BGR(A)
// images written through libpng by a direct call. The registry never saves
// through this manager (canSave is false).
#include "kyImageManager_png.h"

#include "kyImage.h"
#include "kyMessage.h"
#include "implementation/kyPngReader.h"
#include "implementation/kyPngWriter.h"

KY_DEFINE_TYPE(kyImageManager_png, kyImageManager);

kyImageManager_png::kyImageManager_png() = default;

kyImageManager_png::~kyImageManager_png() = default;

kyImage* kyImageManager_png::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kyPngReader reader(adapter);
    return reader.read();
}

bool kyImageManager_png::saveImage(kyImage* image, kySerializeAdapter* adapter)
{
    if (!image || !adapter)
        return false;
    if (!kyPngWriter::accepts(image)) {
        kyMessage::message(KY_MESSAGE_WARNING, "PNG writer takes 8-bit grey, grey-alpha, RGB(A) or BGR(A) images, not '%s'",
                           image->getName());
        return false;
    }
    kyPngWriter writer(image, adapter);
    return writer.write();
}

kyString kyImageManager_png::getExtensions()
{
    return kyString("png");
}

unsigned int kyImageManager_png::getVersion(const kyString&)
{
    return 200;
}

bool kyImageManager_png::canSave()
{
    return false;
}
