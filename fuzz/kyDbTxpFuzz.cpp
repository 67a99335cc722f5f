// libFuzzer target: TerraPage archive files read by the txp manager from
// memory. Whatever the input, a load answers a paging tree or null, or throws
// the short-read error; no count or length of the file makes it allocate or
// skip more than the file holds. The archive and tile registries are cleared
// after each input. Seeds: fuzz/seeds/kyDbTxpFuzz (archives of
// tests/db/terrain/txpArchives.py).
#include "kyDbFlags.h"
#include "kyDbManager_txp.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyTxpArchive.h"

#include <cstdint>
#include <vector>

namespace {

kyDbManager_txp* dbTxpFuzzManager()
{
    static kyDbManager_txp* manager = [] {
        auto* made = new kyDbManager_txp();
        made->ref();
        // Headers may ask for any number of tiles; a few thousand are enough
        // to reach every path of the tree.
        kyDbManager_txp::setTileLimit(4096);
        return made;
    }();
    return manager;
}

void dbTxpFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("archive.txp"));
    // A folder that does not exist: no side file is found.
    adapter->setDefaultPath(kyString("/nonexistent-txp-fuzz/"));
    // The last byte turns node names off, so both paths run.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0 && (data[size - 1] & 2))
        flags |= 1ull << 33;
    adapter->setAdapterFlags(flags);
    try {
        kyRefPointer<kyNode> node(dbTxpFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
    kyTxpRegistry::clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { dbTxpFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbTxpFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
