/*
 * Gives the host access to kyImage objects through handles. Apart from creation and the global
 * byte total, each export first resolves its handle through imageOf and falls back to null, 0 or
 * doing nothing when that fails. Names are converted on the way in and out, whereas pixel bytes
 * are not copied: the host receives a pointer into the image's own array.
 */
#include "kyBridgeImage.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"
#include "kyImage.h"

namespace {

// Takes the export's name so that a report about a bad handle can point to the call that received
// it. The result may be null, so callers must test it.
kyImage* imageOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyImage>(handle, exportName, "image");
}

} // namespace

// Image_getImageArray relies on this twice: for casting the array's data to unsigned char*, and
// for handing out its element count as a byte count.
static_assert(sizeof(kyQuadWordAligned<unsigned char>) == 1, "the pixel array is plain bytes");

kyBridgeHandle Image_create(kyBridgeText name)
{
    return kyBridgeCall("Image_create", kyBridgeHandle(nullptr),
                        [&] { return kyBridgeHandleOf(new kyImage(kyBridgeFromHost(name))); });
}

void Image_setName(kyBridgeHandle image, kyBridgeText name)
{
    kyBridgeCallVoid("Image_setName", [&] {
        if (kyImage* target = imageOf(image, "Image_setName"))
            target->setName(kyBridgeFromHost(name));
    });
}

kyBridgeText Image_getName(kyBridgeHandle image)
{
    return kyBridgeCall("Image_getName", kyBridgeText(nullptr), [&]() -> kyBridgeText {
        const kyImage* target = imageOf(image, "Image_getName");
        return target ? kyBridgeToHost(target->getName()) : nullptr;
    });
}

unsigned int Image_getFormat(kyBridgeHandle image)
{
    const kyImage* target = imageOf(image, "Image_getFormat");
    return target ? static_cast<unsigned int>(target->getFormat()) : 0u;
}

unsigned int Image_getImageType(kyBridgeHandle image)
{
    const kyImage* target = imageOf(image, "Image_getImageType");
    return target ? static_cast<unsigned int>(target->getImageType()) : 0u;
}

unsigned int Image_getWidth(kyBridgeHandle image)
{
    const kyImage* target = imageOf(image, "Image_getWidth");
    return target ? target->getWidth() : 0u;
}

unsigned int Image_getHeight(kyBridgeHandle image)
{
    const kyImage* target = imageOf(image, "Image_getHeight");
    return target ? target->getHeight() : 0u;
}

unsigned int Image_getDepth(kyBridgeHandle image)
{
    const kyImage* target = imageOf(image, "Image_getDepth");
    return target ? target->getDepth() : 0u;
}

int Image_getImageArray(kyBridgeHandle image, unsigned int* count, unsigned char** bytes)
{
    // Both outputs are cleared before the handle is looked up, so a bad handle or an empty image
    // leaves 0 and null there, not old values.
    if (count)
        *count = 0;
    if (bytes)
        *bytes = nullptr;
    kyImage* target = imageOf(image, "Image_getImageArray");
    if (!target)
        return 0;
    kyImage::PixelArray& pixels = target->getArray();
    const unsigned int size = pixels.getSize();
    if (count)
        *count = size;
    // For an empty array the pointer stays null, whatever getData would return.
    if (bytes && size != 0)
        *bytes = reinterpret_cast<unsigned char*>(pixels.getData());
    return size != 0 ? 1 : 0;
}

unsigned long long Image_getRegisteredImageData()
{
    return kyImage::getRegisteredImageData();
}
