// libFuzzer target: object streams. The input is read as a sequence of
// chunks through the factory (kyObject, its attribute containers and nested
// objects, back references) until the data ends or the stream is refused
// (kyBaseError). Every object read must write back to exactly the bytes
// getChunkSize announced, also after the stream and its table are gone, and
// the read graph must be freeable (the run's leak check reports a reference
// cycle). Seeds: the streams the object stream tests write with
// KY_FUZZ_SEED_DIR set (kyBaseTests_values, kyObjectStream.FuzzSeeds).
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

/// The most chunks taken from one input.
constexpr int OBJECT_STREAM_FUZZ_CHUNKS = 8;

void objectStreamFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
    std::vector<kyRefPointer<kyObject>> kept;
    try {
        for (int i = 0; i < OBJECT_STREAM_FUZZ_CHUNKS && adapter->hasData(4) && !adapter->hasError(); ++i) {
            kyRefPointer<kyObject> object(kyObject::readObject(adapter.get(), 0, kyString(), true));
            if (object.valid()) {
                kyFuzzSupport::checkObjectRewrite(object.get());
                kept.push_back(object);
            }
        }
    } catch (const kyBaseError&) {
    }
    adapter = nullptr;
    for (const kyRefPointer<kyObject>& object : kept)
        kyFuzzSupport::checkObjectRewrite(object.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyObject::registerFactoryObject(new kyObject);
        // Identifiers up to the default limit size the table to 128 MiB: a
        // few such inputs a second would leave no time for the rest.
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    objectStreamFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
