/*
 * Packs several dynamic values, or one value with a time, into the data bytes of a single dynamic
 * value, and unpacks them again. Packing sums the sizes first, lets assignData provide exactly
 * that many bytes, and then writes the parts in order through a memory adapter. Objects the packed
 * values refer to are not in those bytes, so they are attached to the outer value in a separate
 * step. Unpacking reads the bytes alone, in the same order.
 */
#include "kyDynamicTypeArray.h"

#include "kyError.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "implementation/kyDynamicTypeBytes.h"

kyDynamicTypeArray::kyDynamicTypeArray() { assignData(KY_DYN_ID_ARRAY, 0); }

kyDynamicTypeArray::kyDynamicTypeArray(const kyArray<kyDynamicType>& items)
{
    // An empty array has no element 0 to point to. Null is fine there, since build does not touch
    // items when count is 0.
    build(items.getSize() ? &items.get(0) : nullptr, items.getSize());
}

kyDynamicTypeArray::kyDynamicTypeArray(const kyDynamicArray<kyDynamicType>& items)
{
    build(items.getSize() ? &items.get(0) : nullptr, items.getSize());
}

kyDynamicTypeArray::kyDynamicTypeArray(const kyDynamicType& value)
{
    if (!value.is(kyDynTagArray))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeArray !!",
                                        value.getDynamicType());
    copyValue(value, true);
}

kyDynamicTypeArray::~kyDynamicTypeArray() = default;

void kyDynamicTypeArray::build(const kyDynamicType* items, unsigned int count)
{
    const kyVarUInt64 n(count);
    // Summed in 64 bits so that the check below sees the true total. Two items of 0x80000000 bytes
    // each would wrap in 32 bits to just the size of the count.
    unsigned long long size = n.getDataSize();
    for (unsigned int i = 0; i < count; ++i)
        size += items[i].getDataSize();
    if (size > 0xffffffffull)
        kyExceptionThrows::kyThrowFatal("kyDynamicTypeArray: %d values do not fit one value !!", count);
    const unsigned int length = static_cast<unsigned int>(size);
    unsigned char* data = assignData(KY_DYN_ID_ARRAY, length);
    kySerializeAdapterMemory adapter(data, length);
    kyVarUInt64(n).write(&adapter);
    for (unsigned int i = 0; i < count; ++i)
        const_cast<kyDynamicType&>(items[i]).write(&adapter);
    for (unsigned int i = 0; i < count; ++i)
        appendReferences(items[i]);
}

kyArray<kyDynamicType> kyDynamicTypeArray::getArray() const
{
    const unsigned int length = getDynamicDataSize();
    // A default-made array has no bytes, not even a count, while one built from an empty list
    // holds a count of 0. Both give an empty result.
    if (length == 0)
        return kyArray<kyDynamicType>();
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(getDynamicDataBytes()), length);
    kyVarUInt64 count;
    count.read(&adapter);
    // Every stored value takes at least two bytes (an empty text tag and a
    // zero length), which bounds what a damaged count may ask for.
    const unsigned int rest = length - adapter.getCurrentPos();
    // Checked before the array is allocated. With 9 bytes left after the count, 9 / 2 allows up to
    // 4 values and a count of 5 throws. The bound also keeps the narrowing to unsigned int below
    // from losing bits.
    if (adapter.hasError() || count.m_value > rest / 2)
        kyExceptionThrows::kyThrowFatal("kyDynamicTypeArray: %d values announced in %d data bytes !!",
                                        static_cast<unsigned long long>(count.m_value), rest);
    kyArray<kyDynamicType> items(static_cast<unsigned int>(count.m_value));
    for (unsigned int i = 0; i < items.getSize(); ++i)
        items[i].read(&adapter);
    return items;
}

kyDynamicTypeTimeTagged::kyDynamicTypeTimeTagged(const double& time, const kyDynamicType& value)
{
    const unsigned int length = 8 + value.getDataSize();
    unsigned char* data = assignData(KY_DYN_ID_TTAG, length);
    kyDynBytes::putDouble(data, time);
    // The value starts right behind the 8 bytes of the time. A value of 12 bytes gives a length of
    // 20, and the adapter covers bytes 8 to 19.
    kySerializeAdapterMemory adapter(data + 8, length - 8);
    const_cast<kyDynamicType&>(value).write(&adapter);
    appendReferences(value);
}

kyDynamicTypeTimeTagged::kyDynamicTypeTimeTagged(const kyDynamicType& value)
{
    if (!value.is(kyDynTagTtag))
        kyExceptionThrows::kyThrowFatal("Can not convert dynamic argument type '%s' to kyDynamicTypeTimeTagged !!",
                                        value.getDynamicType());
    copyValue(value, true);
}

kyDynamicTypeTimeTagged::~kyDynamicTypeTimeTagged() = default;

double kyDynamicTypeTimeTagged::getTimeTag() const
{
    const unsigned char* d = getDynamicDataBytes();
    kyDynBytes::requireBytes(d, getDynamicDataSize(), 8);
    return kyDynBytes::getDouble(d);
}

kyDynamicType kyDynamicTypeTimeTagged::getData() const
{
    const unsigned char* d = getDynamicDataBytes();
    const unsigned int n = getDynamicDataSize();
    // Has to come before the subtraction below, which is unsigned: with 5 data bytes, n - 8 would
    // become 4294967293.
    kyDynBytes::requireBytes(d, n, 8);
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(d + 8), n - 8);
    kyDynamicType value;
    value.read(&adapter);
    return value;
}
