// libFuzzer target: pixel access and the compressed-block decoders over
// layouts and bytes as a file or a stream could bring them. Whatever the
// input, no access may leave the pixel array; decoding either refuses (and
// leaves the blocks as they were) or yields an array of the decoded layout's
// size; the block-wise flip keeps the image compressed.
//
// Input layout: byte 0 bit 7 chooses a layout set field by field (else a
// preset, byte 0 mod 31); bytes 1 to 3 hold width and height (0 to 63) and
// depth (1 to 4); for a field-by-field layout bytes 4 to 7 pick format,
// component type, components (0 to 5) and alignment with bytes per
// component. The rest is the pixel array.
#include "kyFuzzSupport.h"
#include "kyImage.h"
#include "kyMessage.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const kyImageFormat kImageFuzzFormats[] = {
    KY_IMAGE_FORMAT_NONE,          KY_IMAGE_FORMAT_COLOR_INDEX,    KY_IMAGE_FORMAT_DEPTH_COMPONENT,
    KY_IMAGE_FORMAT_RGB,           KY_IMAGE_FORMAT_RGBA,           KY_IMAGE_FORMAT_LUMINANCE,
    KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_IMAGE_FORMAT_BGR,          KY_IMAGE_FORMAT_BGRA,
    KY_IMAGE_FORMAT_RGB_S3TC_DXT1, KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, KY_IMAGE_FORMAT_RGBA_S3TC_DXT3,
    KY_IMAGE_FORMAT_RGBA_S3TC_DXT5, KY_IMAGE_FORMAT_R11_EAC,       KY_IMAGE_FORMAT_RG11_EAC,
    KY_IMAGE_FORMAT_RGB8_ETC2,     KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, KY_IMAGE_FORMAT_RGBA8_ETC2_EAC,
};

const kyComponentType kImageFuzzTypes[] = {
    KY_COMPONENT_TYPE_NONE,       KY_COMPONENT_TYPE_UNSIGNED_BYTE,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT, KY_COMPONENT_TYPE_FLOAT,
    KY_COMPONENT_TYPE_HALF_FLOAT, KY_COMPONENT_TYPE_BITMAP,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV,
    KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV,
};

const float kImageFuzzBytesPerComponent[] = {0.0f, 0.125f, 0.5f, 0.6666667f, 1.0f, 2.0f, 4.0f, 3.3f};

void imageFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 8)
        return;
    kyRefPointer<kyImage> image;
    if (data[0] & 0x80) {
        image = new kyImage();
        image->setFormat(kImageFuzzFormats[data[4] % (sizeof(kImageFuzzFormats) / sizeof(kImageFuzzFormats[0]))]);
        image->setComponentType(kImageFuzzTypes[data[5] % (sizeof(kImageFuzzTypes) / sizeof(kImageFuzzTypes[0]))]);
        image->setComponents(static_cast<unsigned char>(data[6] % 6));
        image->setAlignment(static_cast<unsigned char>(data[7] & 0x1F));
        image->setBytesPerComponent(kImageFuzzBytesPerComponent[data[7] >> 5]);
    } else {
        image = kyImage::createImage(static_cast<kyImageType>(data[0] % 31));
    }
    image->setSize(data[1] & 63u, data[2] & 63u, 1 + (data[3] & 3u));
    image->setArray(data + 8, size - 8);

    const bool compressed = image->isCompressed();
    if (compressed) {
        kyRefPointer<kyImage> flipped = static_cast<kyImage*>(image->clone());
        if (flipped->getHeight() % 4 == 0 && flipped->flipVertical())
            kyFuzzSupport::check(flipped->isCompressed());
        const bool decoded = image->uncompress();
        if (!decoded) {
            kyFuzzSupport::check(image->isCompressed());
            kyFuzzSupport::check(image->getArray().getSize() == size - 8);
            kyFuzzSupport::check(size == 8 || std::memcmp(image->getArray().getData(), data + 8, size - 8) == 0);
            return;
        }
        kyFuzzSupport::check(image->getArray().getSize() ==
                             image->getArraySize(image->getWidth(), image->getHeight(), image->getDepth()));
    }
    for (unsigned int z = 0; z <= image->getDepth(); ++z) {
        for (unsigned int y = 0; y <= image->getHeight(); ++y) {
            for (unsigned int x = 0; x <= image->getWidth(); ++x) {
                const kyRGBA colour = image->getPixel(x, y, z);
                image->setPixel(x, y, colour, z);
            }
        }
    }
    image->flipVertical();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kyFuzzSupport::Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size > 1u << 16)
        return 0;
    imageFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
