// libFuzzer target: OpenFlight databases read by the flt manager from
// memory. Whatever the input, a load answers a scene or null, or throws the
// short-read error, and never reads past the data or loops on a count that
// the record does not hold. Chained files go to the registry, which has no
// managers here; external references and textures named from memory are
// never opened. Seeds: the files of tests/db/terrain/fltRecords.py (run it
// with a folder): headers, hierarchy, palettes, faces, meshes with pools and
// continuations, and external references.
#include "kyDbFlags.h"
#include "kyDbManager_flt.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

kyDbManager_flt* dbFltFuzzManager()
{
    static kyDbManager_flt* manager = [] {
        auto* made = new kyDbManager_flt();
        made->ref();
        return made;
    }();
    return manager;
}

void dbFltFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz.flt"));
    // The last byte picks frame sequences and unnamed nodes, so both paths run.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0 && (data[size - 1] & 1))
        flags |= 0x800;
    if (size > 0 && (data[size - 1] & 2))
        flags |= 1ull << 33;
    adapter->setAdapterFlags(flags);
    try {
        kyRefPointer<kyNode> node(dbFltFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { dbFltFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbFltFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
