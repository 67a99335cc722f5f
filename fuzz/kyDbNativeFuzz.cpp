// libFuzzer target: kyd and zzd streams read by the native format managers
// with the graph's factories registered. Bit 0 of the first input byte picks
// zzd over kyd, bit 1 gives the reading adapter the password "seed"; the
// rest is the file. Whatever the input, a load answers a scene or null and
// may raise a kyBaseError for a header cut short, but never reads past the
// data. Seeds: the files the kyd tests write with KY_FUZZ_SEED_DIR set
// (kyDbTests_native, FuzzSeeds), each behind its selector byte. Streams may
// describe reference cycles: run with ASAN_OPTIONS=detect_leaks=0.
#include "kyDbManager_kyd.h"
#include "kyDbManager_zzd.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyGraphLibrary.h"
#include "kyNode.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

void dbNativeFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 1)
        return;
    const unsigned char selector = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString("fuzz"));
    adapter->setAdapterFlags(KY_DB_FLAG_NO_PROGRESS);
    if (selector & 2)
        adapter->setPassword(kyString("seed"));
    kyRefPointer<kyDbManager> manager;
    if (selector & 1)
        manager = new kyDbManager_zzd();
    else
        manager = new kyDbManager_kyd();
    try {
        kyRefPointer<kyNode> node(manager->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyRegisterGraphFactoryObjects();
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    dbNativeFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
