// libFuzzer target: COLLADA documents read by the dae manager from memory.
// Whatever the input, a load answers a scene or null and never reads past
// the data, never sizes an array by a count the document does not back and
// never opens a raw address. Image names in the document go to the URL
// factory: the schemes that reach the network, pipes or the console are
// refused here, so that a run touches nothing outside the process but
// files. Seeds: fuzz/seeds/kyDbDaeFuzz (small documents of the reader's
// tests and an Assimp export).
#include "kyDbFlags.h"
#include "kyDbManager_dae.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeURLFactory.h"

#include <cstdint>
#include <vector>

namespace {

/// Opens nothing.
class kyDaeFuzzRefuse : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& /*url*/, kySerializeAction /*action*/,
                                      unsigned long long /*flags*/, const kyString& /*password*/,
                                      kyString* /*errorText*/, kySerializeAdapterError* /*errorType*/) override
    {
        return nullptr;
    }
};

kyDbManager_dae* dbDaeFuzzManager()
{
    static kyDbManager_dae* manager = [] {
        auto* made = new kyDbManager_dae();
        made->ref();
        auto* refuse = new kyDaeFuzzRefuse();
        refuse->ref();
        for (const char* scheme : {"tcp:", "udp:", "http:", "https:", "ftp:", "purl:", "con:", "pipe:", "psrv:"})
            kySerializeAdapter::registerURLManager(kyString(scheme), refuse);
        return made;
    }();
    return manager;
}

void dbDaeFuzzRun(const unsigned char* data, unsigned int size)
{
    // A copy of exactly the bytes given, so that a read past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(
        bytes.empty() ? static_cast<void*>(&bytes) : bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz.dae"));
    // The last byte picks the load flags that change the build.
    unsigned long long flags = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_QUIET;
    if (size > 0 && (data[size - 1] & 1))
        flags |= 0x4000000000ull; // no normals
    if (size > 0 && (data[size - 1] & 2))
        flags |= 0x8000000ull; // optimized geometry
    adapter->setAdapterFlags(flags | KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
    try {
        kyRefPointer<kyNode> node(dbDaeFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { dbDaeFuzzManager(); });
    if (size > (1u << 20))
        return 0;
    dbDaeFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
