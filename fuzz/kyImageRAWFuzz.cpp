// libFuzzer target: the raw manager's reader with its side file. The input
// is the side file's length (two bytes, big-endian; 0xFFFF: no side file),
// the side file, then the raw file. Both are served under the scheme
// "fuzzraw:" by a URL manager of this target, which refuses output, so a
// missing side file is never written. Whatever the input, the reader may
// refuse it (null, or a kyBaseError for a side file that is no container,
// lacks a key or names a channel beyond the components) but must never read
// past the data nor make an image the raw bytes cannot fill.
//
// Seeds: side files and raw files the raw tests write with KY_FUZZ_SEED_DIR
// set (kyImageTests_formats, kyImageManager_raw.FuzzSeeds).
#include "kyImageFuzzSupport.h"
#include "kyImageManager_raw.h"
#include "kySerializeURLFactory.h"

#include <cstdint>

namespace {

/// Serves the current input's side file for reading; refuses everything else.
class RawFuzzSideFiles : public kySerializeURLManagerInterface
{
public:
    const unsigned char* side = nullptr;
    unsigned int sideSize = 0;
    bool present = false;

    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long,
                                      const kyString&, kyString*, kySerializeAdapterError*) override
    {
        if (action != KY_SERIALIZE_INPUT || !present || url != kyString("fuzzraw:/images/attributes.xml"))
            return nullptr;
        return new kySerializeAdapterMemory(const_cast<unsigned char*>(side), sideSize);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    static RawFuzzSideFiles* sideFiles = [] {
        RawFuzzSideFiles* manager = new RawFuzzSideFiles;
        manager->ref();
        kySerializeAdapter::registerURLManager(kyString("fuzzraw:"), manager);
        return manager;
    }();
    if (size < 2 || size > (1u << 20))
        return 0;
    const unsigned int length = (static_cast<unsigned int>(data[0]) << 8) | data[1];
    std::vector<unsigned char> side;
    sideFiles->present = length != 0xFFFF;
    unsigned int offset = 2;
    if (sideFiles->present) {
        const unsigned int take = length < size - 2 ? length : static_cast<unsigned int>(size - 2);
        side.assign(data + 2, data + 2 + take);
        offset += take;
    }
    sideFiles->side = side.data();
    sideFiles->sideSize = static_cast<unsigned int>(side.size());
    std::vector<unsigned char> raw(data + offset, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(raw.data(), static_cast<unsigned int>(raw.size())));
    adapter->setURLBase(kyString("fuzzraw:"));
    adapter->setDefaultPath(kyString("/images/"));
    adapter->setName(kyString("image.raw"));
    kyRefPointer<kyImageManager_raw> manager(new kyImageManager_raw);
    kyImage* image = nullptr;
    try {
        image = manager->loadImage(adapter.get());
    } catch (const kyBaseError&) {
        return 0;
    }
    if (image) {
        kyRefPointer<kyImage> held(image);
        kyFuzzSupport::check(static_cast<unsigned long long>(held->getWidth()) * held->getHeight() *
                                 held->getDepth() <= raw.size());
    }
    return 0;
}
