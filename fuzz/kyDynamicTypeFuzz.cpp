// libFuzzer target: the reader of serialized dynamic values and attribute
// containers. Whatever the input, reading must end with a value or a thrown
// error (never a crash, a hang or an allocation far beyond the input), and
// every value that was read must write, size, push back and read back to an
// equal value. Nested arrays, time-tagged values and containers are walked
// to a bounded depth; every getter is tried on every value.
//
// Input layout: byte 0 selects the reader (bit 0: a container instead of a
// sequence of values); the rest is the stream.
#include "kyFuzzSupport.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyError.h"
#include "kyGUID.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

void walk(const kyDynamicType& v, unsigned int depth);

void tryGetters(const kyDynamicType& v)
{
    try { v.getNumber(); } catch (const kyBaseError&) {}
    try { v.getString(); } catch (const kyBaseError&) {}
    try { v.getVec2(); } catch (const kyBaseError&) {}
    try { v.getVec3(); } catch (const kyBaseError&) {}
    try { v.getVec4(); } catch (const kyBaseError&) {}
    try { v.getGUID(); } catch (const kyBaseError&) {}
    try { v.getPointer(); } catch (const kyBaseError&) {}
    try { v.getReference(); } catch (const kyBaseError&) {}
    try { kyDynamicTypeInt64(v).getInt64(); } catch (const kyBaseError&) {}
    try { kyDynamicTypeError(v).getError(); } catch (const kyBaseError&) {}
    try { v.getDynamicType(); } catch (const kyBaseError&) {}
}

/// Writes the value, checks its size and reads it back twice: from the
/// written bytes and after a push-back.
void roundTrip(const kyDynamicType& v)
{
    const unsigned int n = v.getDataSize(nullptr);
    std::vector<unsigned char> bytes(n + 1);
    kySerializeAdapterMemory out(bytes.data(), n + 1);
    const_cast<kyDynamicType&>(v).write(&out);
    check(out.getCurrentPos() == n);

    kySerializeAdapterMemory in(bytes.data(), n);
    kyDynamicType back;
    back.read(&in);
    check(in.getCurrentPos() == n && !in.hasError());
    check(back == v);

    unsigned char none = 0;
    kySerializeAdapterMemory pushed(&none, 0);
    const_cast<kyDynamicType&>(v).pushBack(&pushed);
    kyDynamicType again;
    again.read(&pushed);
    check(again == v);
}

void walkContainer(const kyDynamicTypeContainer& c, unsigned int depth)
{
    kyDynamicTypeContainerIterator it(c);
    while (kyDynamicType* v = it())
        walk(*v, depth + 1);
    const kyDynamicTypeContainer copy(c);
    check(copy.getDataSize(nullptr) == c.getDataSize(nullptr));
}

void walk(const kyDynamicType& v, unsigned int depth)
{
    roundTrip(v);
    tryGetters(v);
    if (depth > 32)
        return;
    try {
        if (v.is(kyDynTagArray)) {
            const kyArray<kyDynamicType> items = kyDynamicTypeArray(v).getArray();
            for (unsigned int i = 0; i < items.getSize(); ++i)
                walk(items.get(i), depth + 1);
        } else if (v.is(kyDynTagTtag)) {
            kyDynamicTypeTimeTagged tagged(v);
            tagged.getTimeTag();
            walk(tagged.getData(), depth + 1);
        } else if (v.is(kyDynTagCont)) {
            walkContainer(kyDynamicTypeCustom<kyDynamicTypeContainer>(v).getCustomData(), depth);
        }
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size < 1)
        return 0;
    const bool container = data[0] & 1;
    std::vector<unsigned char> stream(data + 1, data + size);
    kySerializeAdapterMemory adapter(stream.data(), static_cast<unsigned int>(stream.size()));
    if (container) {
        kyDynamicTypeContainer c(data[0] >> 4);
        try {
            c.read(&adapter);
        } catch (const kyBaseError&) {
        }
        walkContainer(c, 0);
        return 0;
    }
    // A sequence of values until the stream ends or fails.
    for (unsigned int i = 0; i < 64 && adapter.hasData(1) && !adapter.hasError(); ++i) {
        kyDynamicType v;
        try {
            v.read(&adapter);
        } catch (const kyBaseError&) {
            break;
        }
        walk(v, 0);
    }
    return 0;
}
