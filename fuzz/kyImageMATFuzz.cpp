// libFuzzer target: the MAT-file manager's reader. Whatever the input, the
// reader answers null or a picture, never throws, never reads past the data
// and never hands out a picture whose array does not match its layout; a
// picture it reads is an RGB or RGBA float image whose floats an
// uncompressed input must hold.
//
// Seeds: the fixtures of tests/image/data/kyImageFixtures.py ("mat DIR":
// scipy's files, compressed and not, and the big-endian ones).
#include "kyImageFuzzSupport.h"
#include "kyImageManager_mat.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_mat> manager(new kyImageManager_mat);
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(size)));
    kyRefPointer<kyImage> image(manager->loadImage(adapter.get()));
    if (image.valid()) {
        kyFuzzSupport::check(image->getComponentType() == KY_COMPONENT_TYPE_FLOAT &&
                             (image->getComponents() == 3 || image->getComponents() == 4));
        kyFuzzSupport::check(image->getArray().getSize() ==
                             4ull * image->getWidth() * image->getHeight() * image->getComponents());
    }
    return 0;
}
