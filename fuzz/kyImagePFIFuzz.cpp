// libFuzzer target: the pfi manager's reader. Whatever the input, the
// reader may refuse it (null, or a kyBaseError for a header cut among its
// fields) but must never read past the data, allocate more than the data
// hold, or hand out a picture whose array does not match its layout; a
// picture it reads is its data byte for byte, so the input holds them.
//
// Seeds: the fixtures of tests/image/data/kyImageFixtures.py ("pfi DIR").
#include "kyImageFuzzSupport.h"
#include "kyImageManager_pfi.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyImageFuzzSupport::setUp();
    if (size > (1u << 20))
        return 0;
    kyRefPointer<kyImageManager_pfi> manager(new kyImageManager_pfi);
    kyRefPointer<kyImage> image(kyImageFuzzSupport::read(*manager, data, static_cast<unsigned int>(size)));
    if (image.valid())
        kyFuzzSupport::check(52ull + image->getArray().getSize() <= size);
    return 0;
}
