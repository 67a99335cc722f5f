// libFuzzer target: kyl documents read by the kyl manager with its element
// handlers registered. Whatever the input, a load answers a scene or null
// and never reads past the data; includes cannot reach raw memory. Seeds:
// the documents the kyl tests write with KY_FUZZ_SEED_DIR set
// (kyDbTests_kyl, FuzzSeeds).
#include "kyDbManager_kyl.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

kyDbManager_kyl* kylFuzzManager()
{
    static kyDbManager_kyl* manager = [] {
        auto* made = new kyDbManager_kyl();
        made->ref();
        kyDbManager::registerManager(made);
        return made;
    }();
    return manager;
}

void dbKylFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz.kyl"));
    adapter->setAdapterFlags(KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET);
    try {
        kyRefPointer<kyNode> node(kylFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { kylFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbKylFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
