// libFuzzer target: Performer binary files read by the pfb manager from
// memory. Whatever the input, a load answers a scene or null, or throws the
// short-read error; it never reads past the data, never allocates for a count
// the data does not hold, and leaves no cycle in the scene. Texture images
// named by the file go to the image registry, which has no managers here.
// Seeds: the files the pfb tests write with KY_FUZZ_SEED_DIR set
// (kyDbTests_terrain, kyDbManager_pfbTest.FuzzSeeds), in both byte orders.
#include "kyDbFlags.h"
#include "kyDbManager_pfb.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

kyDbManager_pfb* dbPfbFuzzManager()
{
    static kyDbManager_pfb* manager = [] {
        auto* made = new kyDbManager_pfb();
        made->ref();
        return made;
    }();
    return manager;
}

void dbPfbFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz.pfb"));
    // The last byte picks unflattened primitives and indexed geometry, so
    // both paths run.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0 && (data[size - 1] & 1))
        flags |= 1ull << 32;
    if (size > 0 && (data[size - 1] & 2))
        flags |= KY_DB_FLAG_INDEX_GEOMETRY;
    adapter->setAdapterFlags(flags);
    try {
        kyRefPointer<kyNode> node(dbPfbFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { dbPfbFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbPfbFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
