// libFuzzer target: the stream readers of the distribution identities.
// Reading a sequence of instance and client ids from arbitrary bytes must
// end cleanly and consume no more than the data; every id read writes
// exactly getDataSize bytes (a client id's name stops at its first 0 byte,
// so a name read never holds one), and those bytes read back to the same id.
// A pushed-back id reads back equal.
//
// Input layout: each byte of the first 8 chooses the next reader (bit 0:
// client id instead of instance id); the rest is the data.
#include "kyDistClientID.h"
#include "kyDistInstanceID.h"
#include "kyFuzzSupport.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::check;

template <class Id>
void roundTrip(Id& id)
{
    const unsigned int n = id.getDataSize(nullptr);
    std::vector<unsigned char> bytes(n + 1);
    kySerializeAdapterMemory out(bytes.data(), n + 1);
    id.write(&out);
    check(out.length() == 1);
    kySerializeAdapterMemory in(bytes.data(), n);
    Id again;
    again.read(&in);
    check(again == id);
    check(in.length() == 0);

    kySerializeAdapterMemory tail(bytes.data(), 0);
    id.pushBack(&tail);
    check(tail.length() == n);
    Id pushed;
    pushed.read(&tail);
    check(pushed == id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t choices = size < 8 ? size : 8;
    std::vector<unsigned char> copy(data + choices, data + size);
    kySerializeAdapterMemory in(copy.data(), static_cast<unsigned int>(copy.size()));
    for (size_t i = 0; i < choices; ++i) {
        const unsigned int before = in.length();
        if (data[i] & 1) {
            kyDistClientID id;
            id.read(&in);
            check(in.length() <= before);
            roundTrip(id);
        } else {
            kyDistInstanceID id;
            id.read(&in);
            check(before - in.length() == (before >= 8 ? 8u : before >= 4 ? 4u : 0u));
            roundTrip(id);
        }
    }
    return 0;
}
