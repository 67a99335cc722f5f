// libFuzzer target: the cmv/ibg manager's reader. The first byte's low bit
// sets the URL option "single"; the rest is the stream. Whatever the input,
// the reader may refuse it (null, or a kyBaseError from an event's or the
// user data's records) but must never read past the data nor make a frame
// the data cannot fill; an image it returns has an array that matches its
// layout, and one whose layout the writer handles is written and read back
// unchanged.
//
// Seeds: streams the cmv tests write with KY_FUZZ_SEED_DIR set
// (kyImageTests_formats, kyImageManager_cmv.FuzzSeeds), each behind its
// option byte.
#include "kyImageFuzzSupport.h"
#include "kyImageManager_cmv.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    if (data[0] & 1)
        adapter->setAttributes(kyString("single=yes"));
    kyRefPointer<kyImageManager_cmv> manager(new kyImageManager_cmv);
    kyImage* read = nullptr;
    try {
        read = manager->loadImage(adapter.get());
    } catch (const kyBaseError&) {
        return 0;
    }
    if (!read)
        return 0;
    kyRefPointer<kyImage> image(read);
    const unsigned int rowSize = image->getRowSize(image->getWidth());
    kyFuzzSupport::check(image->getArray().getSize() == static_cast<unsigned long long>(rowSize) * image->getHeight());
    const kyImageType type = image->getImageType();
    if (type != KY_IMAGE_TYPE_BGR_8 && type != KY_IMAGE_TYPE_BGRA_8 && !image->hasUserData())
        kyImageFuzzSupport::checkRoundTrip(*manager, *image);
    return 0;
}
