#include "kySerializeValue.h"

#include "kyGUID.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeString.h"

#include <cstring>

bool kyReadValue(kySerializeAdapter* adapter, kyArray<unsigned char>& data, bool /*bigEndian*/)
{
    if (adapter->length() == 0)
        return false;
    // The count's bytes are taken only while the adapter holds data, so that
    // a stream that ends inside the count gives false (its bytes consumed)
    // rather than a read past the end of the data.
    unsigned char countBytes[kyVarUInt64::MAX_BYTES];
    unsigned int countLength = 0;
    bool complete = false;
    while (countLength < kyVarUInt64::MAX_BYTES && adapter->length() != 0) {
        const unsigned char byte = adapter->read();
        countBytes[countLength++] = byte;
        if ((byte & 0x80) == 0) {
            complete = true;
            break;
        }
    }
    if (!complete && countLength < kyVarUInt64::MAX_BYTES)
        return false;
    kySerializeAdapterMemory countData(countBytes, countLength);
    kyVarUInt64 count(0);
    count.read(&countData);
    const unsigned long long c = count;
    if (static_cast<unsigned long long>(adapter->length()) < c)
        return false;
    // c is at most the adapter's 32-bit length here.
    const unsigned int n = static_cast<unsigned int>(c);
    // Every byte is written below: the read's, or zero after a short read.
    data.setSizeUninitialised(n);
    data.setMarker(0);
    if (n != 0) {
        unsigned char* bytes = &data[0];
        const unsigned int got = adapter->read(bytes, n);
        // An adapter that delivers less than it promised leaves the rest zero
        // rather than undefined.
        if (got < n)
            std::memset(bytes + got, 0, n - got);
    }
    return true;
}

bool kyReadValue(kySerializeAdapter* adapter, kyGUID& guid, bool /*bigEndian*/)
{
    if (adapter->length() < 16)
        return false;
    kySerializeGUID wrapper;
    wrapper.read(adapter);
    guid = static_cast<const kyGUID&>(wrapper);
    return true;
}

bool kyReadValue(kySerializeAdapter* adapter, kyString& text, bool /*bigEndian*/)
{
    if (adapter->length() == 0)
        return false;
    kySerializeString wrapper(0);
    wrapper.useTerminator(true);
    wrapper.read(adapter);
    text = static_cast<const kyString&>(wrapper);
    return true;
}

bool kyReadUInt32(kySerializeAdapter* adapter, unsigned int& value, bool bigEndian)
{
    if (adapter->length() < 4)
        return false;
    kySerializeBinary<unsigned int> wrapper(0u, bigEndian);
    wrapper.read(adapter);
    value = wrapper.m_value;
    return true;
}

void kyWriteString(kySerializeAdapter* adapter, const kyString& text, bool /*bigEndian*/)
{
    kySerializeString wrapper(text, 0);
    wrapper.useTerminator(true);
    wrapper.write(adapter);
}
