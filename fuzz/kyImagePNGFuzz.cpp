// libFuzzer target: the PNG manager's reader. Whatever the input, the
// reader may refuse it (null, or a kyBaseError such as a short field or an
// index beyond the palette) but must never read past the data or hand out
// a picture whose array does not match its layout; an 8-bit picture it
// reads must come back unchanged through the PNG writer.
//
// Seeds: the fixtures of tests/image/data/kyImageFixtures.py ("png DIR")
// and ImageMagick's PNG files made from its sources ("source DIR").
#include "kyImageFuzzSupport.h"
#include "kyImageManager_png.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_png> manager(new kyImageManager_png);
    kyRefPointer<kyImage> image(kyImageFuzzSupport::read(*manager, data, static_cast<unsigned int>(size)));
    if (image.valid() && image->getComponentType() == KY_COMPONENT_TYPE_UNSIGNED_BYTE)
        kyImageFuzzSupport::checkRoundTrip(*manager, *image);
    return 0;
}
