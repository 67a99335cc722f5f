// libFuzzer target: 3D Studio models read by the 3ds manager from memory,
// with an empty base directory (texture names resolve against the working
// directory, never into memory or above it). Whatever the input, a load
// answers a scene or null, or throws the short-read or index error, and
// never reads past the data or runs the walk out of stack. Seeds: the
// scenes of tests/db/model/chunk3ds.py (run it with a folder).
#include "kyDbFlags.h"
#include "kyDbManager_3ds.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

kyDbManager_3ds* db3dsFuzzManager()
{
    static kyDbManager_3ds* manager = [] {
        auto* made = new kyDbManager_3ds();
        made->ref();
        return made;
    }();
    return manager;
}

void db3dsFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz.3ds"));
    // The first byte picks frame animation and smoothing, so both paths run.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0 && (data[size - 1] & 1))
        flags |= 0x800;
    if (size > 0 && (data[size - 1] & 2))
        flags |= 1ull << 38;
    adapter->setAdapterFlags(flags);
    try {
        kyRefPointer<kyNode> node(db3dsFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { db3dsFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    db3dsFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
