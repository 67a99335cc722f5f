// libFuzzer target: xfr files validated by the xfr manager. Whatever the
// input, a load answers null, reports at most one warning, never reads past
// the data and never follows nested blocks deeper than the reader's bound;
// a command too long to give back ends in the engine's fatal error, caught
// here as the registry catches it. Seeds: documents derived from the
// grammar's rule listing,
//   python3 tests/db/model/xfrDocuments.py tests/db/model/xfrGrammar.txt SEEDS 40 1
// (valid ones and their broken variants).
#include "kyDbManager_xfr.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

kyDbManager_xfr* xfrFuzzManager()
{
    static kyDbManager_xfr* manager = [] {
        auto* made = new kyDbManager_xfr();
        made->ref();
        return made;
    }();
    return manager;
}

void dbXfrFuzzRun(const unsigned char* data, unsigned int size)
{
    // A copy of exactly size bytes, so that a read past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    try {
        if (xfrFuzzManager()->loadDB(adapter.get()) != nullptr)
            std::abort();
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { xfrFuzzManager(); });
    if (size > (1u << 18))
        return 0;
    dbXfrFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
