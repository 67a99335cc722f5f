// libFuzzer target: the DDS manager's reader. Whatever the input, the reader
// may refuse it (null, or a kyBaseError for a header cut short) but must
// never read past the data, never hand out a level whose array holds fewer
// bytes than its blocks or rows, and never chain more levels than halving
// allows. The load flags vary with the input's length.
//
// Seeds: the DDS files the texture tests make (ImageMagick's DXT1, DXT5 and
// uncompressed files with mipmaps, and the files written around libsquish's
// blocks and 16-bit pixels).
#include "kyImageManager_dds.h"
#include "kyTextureFuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_dds> manager(new kyImageManager_dds);
    kyRefPointer<kyImage> image(kyTextureFuzzSupport::read(*manager, data, static_cast<unsigned int>(size),
                                                           kyTextureFuzzSupport::flagsFor(size)));
    if (image.valid())
        kyTextureFuzzSupport::checkLevels(*image);
    return 0;
}
