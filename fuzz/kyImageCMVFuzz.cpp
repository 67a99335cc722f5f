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
#include <cstring>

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
    if (type == KY_IMAGE_TYPE_BGR_8 || type == KY_IMAGE_TYPE_BGRA_8 || image->hasUserData())
        return 0;
    // Written and read back, every row's pixels come back (the rows'
    // padding is not written).
    kyRefPointer<kySerializeAdapterQueue> written(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyFuzzSupport::check(manager->saveImage(image.get(), written.get()));
    kyRefPointer<kyImage> again(manager->loadImage(written.get()));
    kyFuzzSupport::check(again.valid() && again->getImageType() == type && again->getWidth() == image->getWidth() &&
                         again->getHeight() == image->getHeight());
    const unsigned int pixelBytes =
        static_cast<unsigned int>(image->getComponents() * image->getBytesPerComponent() + 0.5f);
    const unsigned char* before = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    const unsigned char* after = reinterpret_cast<const unsigned char*>(again->getArray().getData());
    for (unsigned int y = 0; image->getWidth() > 0 && y < image->getHeight(); ++y)
        kyFuzzSupport::check(std::memcmp(before + static_cast<std::size_t>(y) * rowSize,
                                         after + static_cast<std::size_t>(y) * rowSize,
                                         static_cast<std::size_t>(image->getWidth()) * pixelBytes) == 0);
    return 0;
}
