// libFuzzer target: the base bridge's unpack exports, whose input arrives
// packed from elsewhere. The fuzz bytes become the data of a "cont" (first
// byte even) or an "array" value (first byte odd), read through
// DynamicType_read from their binary form, so each run hands the unpack
// export arbitrary bytes under the right tag. Unpacking must end cleanly
// (AddressSanitizer watches every read against the value's bytes); a
// container that unpacks packs again to a value that unpacks to the same
// number of attributes.
#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeReference.h"
#include "kyDynamicTypeContainer.h"
#include "kyFuzzSupport.h"
#include "kyMessage.h"
#include "kyRefData.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// The binary form of a value with an interned tag (identifier tagID) and data.
std::vector<unsigned char> valueForm(unsigned char tagID, const uint8_t* data, size_t size)
{
    std::vector<unsigned char> form = {0xFC, static_cast<unsigned char>(tagID - 1), 0};
    unsigned long long n = size;
    do {
        const unsigned char byte = n & 0x7F;
        n >>= 7;
        form.push_back(static_cast<unsigned char>(byte | (n ? 0x80 : 0)));
    } while (n);
    form.insert(form.end(), data, data + size);
    return form;
}

unsigned int attributeCount(kyBridgeHandle container)
{
    return static_cast<kyRefData<kyDynamicTypeContainer, kyReference>*>(container)->getNumberOfAttributes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kyFuzzSupport::Silence silence;
    static const bool quiet = (kyMessage::addMessageReceiver(&silence), true);
    (void)quiet;
    if (size == 0)
        return 0;
    const bool container = (data[0] & 1) == 0;
    std::vector<unsigned char> form = valueForm(container ? KY_DYN_ID_CONT : KY_DYN_ID_ARRAY, data + 1, size - 1);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(form.data(), static_cast<unsigned int>(form.size())));
    kyBridgeHandle value = DynamicType_create_void();
    Reference_ref(value);
    DynamicType_read(value, adapter.get());
    if (container) {
        kyBridgeHandle unpacked = DynamicTypeContainer_unpack_cont(value);
        if (unpacked) {
            Reference_ref(unpacked);
            kyBridgeHandle packed = DynamicTypeContainer_pack_cont(unpacked);
            Reference_ref(packed);
            kyBridgeHandle again = DynamicTypeContainer_unpack_cont(packed);
            check(again != nullptr);
            Reference_ref(again);
            check(attributeCount(again) == attributeCount(unpacked));
            Reference_unref(again);
            Reference_unref(packed);
            Reference_unref(unpacked);
        }
    } else {
        kyBridgeHandle unpacked = DynamicTypeArray_unpack_array(value);
        if (unpacked) {
            Reference_ref(unpacked);
            DynamicTypeArray_getSize(unpacked);
            Reference_unref(unpacked);
        }
    }
    Reference_unref(value);
    return 0;
}
