/*
 * Holds a quad's texture corners and serializes them: write and pushBack share encode, so both
 * emit the same 32 bytes, which read takes float by float.
 */
#include "kyQuadTexMapping.h"

#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <cstring>

kyQuadTexMapping::kyQuadTexMapping()
    : m_corner{kyVec2(0.0f, 0.0f), kyVec2(1.0f, 0.0f), kyVec2(1.0f, 1.0f), kyVec2(0.0f, 1.0f)}
{
}

kyQuadTexMapping::kyQuadTexMapping(const kyVec2& c0, const kyVec2& c1, const kyVec2& c2, const kyVec2& c3)
    : m_corner{c0, c1, c2, c3}
{
}

kyVec2 kyQuadTexMapping::center() const
{
    return (m_corner[0] + m_corner[1] + m_corner[2] + m_corner[3]) * 0.25f;
}

void kyQuadTexMapping::encode(unsigned char* bytes) const
{
    // i / 2 picks the corner, i % 2 the axis: i = 5 is corner 2's y, bytes 20 to 23.
    for (int i = 0; i < 8; ++i) {
        unsigned int raw = 0;
        std::memcpy(&raw, &m_corner[i / 2][i % 2], 4);
        // Shifting the top byte out first fixes the order on any host: 1.0f (0x3F800000) gives 3F
        // 80 00 00.
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<unsigned char>(raw >> (24 - 8 * k));
    }
}

void kyQuadTexMapping::write(kySerializeAdapter* adapter) const
{
    unsigned char bytes[32];
    encode(bytes);
    adapter->write(bytes, 32);
}

bool kyQuadTexMapping::read(kySerializeAdapter* adapter)
{
    bool all = true;
    for (int i = 0; i < 8; ++i) {
        if (adapter->length() < 4) {
            all = false;
            continue;
        }
        kySerializeBinary<float> value(true);
        value.read(adapter);
        // Stored at once, so a short read leaves new coordinates followed by old ones.
        m_corner[i / 2][i % 2] = value.m_value;
    }
    return all;
}

void kyQuadTexMapping::pushBack(kySerializeAdapter* adapter) const
{
    unsigned char bytes[32];
    encode(bytes);
    adapter->pushBack(bytes, 32);
}
