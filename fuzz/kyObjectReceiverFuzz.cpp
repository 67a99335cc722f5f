// libFuzzer target: the object receiver's frames. The input is the byte
// stream a receiver reads (junk, start marks, frame heads, compressed
// payloads); the receiver's body runs on the calling thread over it until
// the data ends. Every object handed to onObject must write back to exactly
// the bytes getChunkSize announced, and nothing a frame leaves may leak.
// Seeds: the frames the receiver tests write with KY_FUZZ_SEED_DIR set
// (kyBaseTests_values, kyObjectReceiver.FuzzSeeds).
#include "kyFuzzSupport.h"
#include "kyObjectReceiver.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

/// A receiver whose body runs on the caller's thread over one adapter.
class ObjectReceiverFuzzTarget : public kyObjectReceiver
{
public:
    explicit ObjectReceiverFuzzTarget(kySerializeAdapter* input) : kyObjectReceiver(kyString("scene"), input) {}
    /// Reads frames until the input ends (the adapter has no URL to open again).
    void readAll() { process(); }
    void onObject(kyObject* object) override { kyFuzzSupport::checkObjectRewrite(object); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { kyObject::registerFactoryObject(new kyObject); });
    if (size > (1u << 20))
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> input(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(size)));
    ObjectReceiverFuzzTarget receiver(input.get());
    // Frames may declare up to 16 MiB: enough for every seed, little for a run.
    receiver.setMaxFrameLength(16u * 1024u * 1024u);
    receiver.readAll();
    return 0;
}
