// libFuzzer target: the KTX manager's reader. Whatever the input, the reader
// may refuse it (null) but must never throw, never read past the data,
// never hand out a level whose array holds fewer bytes than its blocks, and
// never chain more levels than halving allows. The load flags vary with the
// input's length.
//
// Seeds: the KTX files of tests/image/data/kyTextureFixtures.py ("ktx DIR"):
// etc1tool's ETC1 blocks and fixed ETC2 and EAC blocks of every format in
// both byte orders, with key/value data.
#include "kyImageManager_ktx.h"
#include "kyTextureFuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_ktx> manager(new kyImageManager_ktx);
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(size)));
    adapter->setAdapterFlags(kyTextureFuzzSupport::flagsFor(size));
    // The reader refuses by null alone: a throw is a finding.
    kyRefPointer<kyImage> image(manager->loadImage(adapter.get()));
    if (image.valid())
        kyTextureFuzzSupport::checkLevels(*image);
    return 0;
}
