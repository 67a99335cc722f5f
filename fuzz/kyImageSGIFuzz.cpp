// libFuzzer target: the SGI manager's reader. Whatever the input, the
// reader may refuse it (null, or a kyBaseError for a missing storage or
// bytes-per-channel byte) but must never read past the data or hand out a
// picture whose array does not match its layout; a picture it reads has
// one byte per sample and as many components as the header's channels.
//
// Seeds: the fixtures of tests/image/data/kyImageFixtures.py ("sgi DIR",
// "pillow-sgi DIR") and ImageMagick's sgi: files (run-length and
// "-compress none") made from its "source DIR" pictures.
#include "kyImageFuzzSupport.h"
#include "kyImageManager_rgb.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_rgb> manager(new kyImageManager_rgb);
    kyRefPointer<kyImage> image(kyImageFuzzSupport::read(*manager, data, static_cast<unsigned int>(size)));
    if (image.valid())
        kyFuzzSupport::check(image->getComponentType() == KY_COMPONENT_TYPE_UNSIGNED_BYTE &&
                             image->getComponents() >= 1 && image->getComponents() <= 4 && size >= 12);
    return 0;
}
