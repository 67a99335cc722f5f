/*
 * Converts one weight pair to and from its 8-byte record; write() and pushBack() both go through
 * encode(), so their bytes match.
 */
#include "kyWeightValue.h"

#include "implementation/kyGraphStream.h"

#include <cstring>

void kyWeightValue::encode(unsigned char* bytes) const
{
    unsigned int weight = 0;
    std::memcpy(&weight, &m_weight, 4);
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order on any host: index 258 gives bytes 2, 1, 0, 0.
        bytes[i] = static_cast<unsigned char>(weight >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(m_index >> (8 * i));
    }
}

void kyWeightValue::write(kySerializeAdapter* adapter) const
{
    unsigned char bytes[8];
    encode(bytes);
    adapter->write(bytes, 8);
}

bool kyWeightValue::read(kySerializeAdapter* adapter)
{
    const bool weight = kyGraphStream::take(adapter, m_weight);
    // Taken separately, so a missing weight does not short-circuit the index read.
    const bool index = kyGraphStream::take(adapter, m_index);
    return weight && index;
}

void kyWeightValue::pushBack(kySerializeAdapter* adapter) const
{
    unsigned char bytes[8];
    encode(bytes);
    adapter->pushBack(bytes, 8);
}
