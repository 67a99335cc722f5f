// libFuzzer target: the BMP manager's reader. Whatever the input, the
// reader may refuse it (null, or a kyBaseError such as a short header or an
// index beyond the palette) but must never read past the data or hand out
// a picture whose array does not match its layout; an RGB or RGBA picture
// it reads must come back unchanged through the BMP writer.
//
// Seeds: the fixtures of tests/image/data/kyImageFixtures.py ("bmp DIR",
// "pillow-bmp32 DIR") and ImageMagick's BMP3 files made from its sources.
#include "kyImageFuzzSupport.h"
#include "kyImageManager_bmp.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_bmp> manager(new kyImageManager_bmp);
    kyRefPointer<kyImage> image(kyImageFuzzSupport::read(*manager, data, static_cast<unsigned int>(size)));
    if (image.valid() && (image->getFormat() == KY_IMAGE_FORMAT_RGB || image->getFormat() == KY_IMAGE_FORMAT_RGBA))
        kyImageFuzzSupport::checkRoundTrip(*manager, *image);
    return 0;
}
