// libFuzzer target: the kyi manager's reader. The first byte chooses the
// reading adapter's password (odd: "fuzz", even: none); the rest is the
// file. Whatever the input, the reader may refuse it (null, or a
// kyBaseError for a header cut inside its numbers) but must never read past
// the data, and an image it returns must have an array that matches its
// layout and arrive with use count 0.
//
// Seeds: files the kyi tests save with KY_FUZZ_SEED_DIR set
// (kyImageTests_formats, kyImageManager_kyi.FuzzSeeds), each behind its
// password byte.
#include "kyImageFuzzSupport.h"
#include "kyImageManager_kyi.h"
#include "kyObject.h"
#include "kyProgress.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    // Progress reports go to a sink that shows nothing.
    static kyProgressInterface* quiet = [] {
        kyImageManager::registerImageFactoryObjects();
        // Identifiers up to the default limit would size the reader's table
        // to 128 MiB for each input; a smaller limit keeps the runs fast.
        kyObject::setMaxStreamIdentifier(1u << 16);
        kyProgressInterface* sink = new kyProgressInterface;
        kyProgress::setProgressInterface(sink);
        return sink;
    }();
    (void)quiet;
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    if (data[0] & 1)
        adapter->setPassword(kyString("fuzz"));
    kyRefPointer<kyImageManager_kyi> manager(new kyImageManager_kyi);
    kyImage* image = nullptr;
    try {
        image = manager->loadImage(adapter.get());
    } catch (const kyBaseError&) {
        return 0;
    }
    if (image) {
        kyFuzzSupport::check(image->getRef() == 0);
        kyRefPointer<kyImage> held(image);
        for (unsigned int i = 0; i < held->getNumberOfSubImages() + 1; ++i) {
            kyImage* part = i == 0 ? held.get() : held->getSubImage(i - 1);
            if (part)
                kyFuzzSupport::check(part->getArray().getSize() <= bytes.size());
        }
    }
    return 0;
}
