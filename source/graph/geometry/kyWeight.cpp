/*
 * Holds a vertex's weight pairs in an array that grows on indexed access, and streams them as a
 * count followed by fixed 8-byte values. The size, write and push-back methods must agree on that
 * layout, since read() relies on it.
 */
#include "kyWeight.h"

#include "implementation/kyGeometryStream.h"

#include <vector>

kyWeight::kyWeight(float w) : m_values(1)
{
    m_values[0] = kyWeightValue(w, 1);
}

kyWeight::kyWeight(float w1, float w2) : m_values(2)
{
    m_values[0] = kyWeightValue(w1, 1);
    m_values[1] = kyWeightValue(w2, 2);
}

kyWeightValue& kyWeight::operator[](unsigned int n)
{
    // With 2 values, n = 4 grows the array to 5: values 0 and 1 are copied, 2 to 4 keep their
    // defaults.
    if (n >= m_values.getSize()) {
        kyArray<kyWeightValue> grown(n + 1);
        for (unsigned int i = 0; i < m_values.getSize(); ++i)
            grown[i] = m_values.get(i);
        m_values.swap(grown);
    }
    return m_values[n];
}

bool kyWeight::operator==(const kyWeight& other) const
{
    if (m_values.getSize() != other.m_values.getSize())
        return false;
    for (unsigned int i = 0; i < m_values.getSize(); ++i) {
        // A NaN weight makes even a weight compared with itself unequal.
        if (m_values.get(i) != other.m_values.get(i))
            return false;
    }
    return true;
}

void kyWeight::write(kySerializeAdapter* adapter) const
{
    kyGeometryStream::putVarUInt(adapter, m_values.getSize());
    for (unsigned int i = 0; i < m_values.getSize(); ++i)
        m_values.get(i).write(adapter);
}

bool kyWeight::read(kySerializeAdapter* adapter)
{
    unsigned long long count = 0;
    // Checked before resizing, so a corrupt count neither allocates nor alters the values.
    if (!kyGeometryStream::takeVarUInt(adapter, count) || !kyGeometryStream::fits(adapter, count, 8))
        return false;
    m_values.setSize(static_cast<unsigned int>(count));
    for (unsigned int i = 0; i < m_values.getSize(); ++i) {
        // Reset first, because kyWeightValue::read leaves a field as it was when its bytes are
        // missing.
        m_values[i] = kyWeightValue();
        m_values[i].read(adapter);
    }
    return true;
}

unsigned int kyWeight::getDataSize(kySerializeAdapter*) const
{
    return kyGeometryStream::varUIntSize(m_values.getSize()) + 8 * m_values.getSize();
}

void kyWeight::pushBack(kySerializeAdapter* adapter) const
{
    std::vector<unsigned char> bytes(getDataSize());
    const unsigned int countBytes = kyVarUInt64(m_values.getSize()).encode(bytes.data());
    // After a one-byte count, value 2 starts at byte 1 + 16 = 17.
    for (unsigned int i = 0; i < m_values.getSize(); ++i)
        m_values.get(i).encode(bytes.data() + countBytes + 8 * i);
    adapter->pushBack(bytes.data(), static_cast<unsigned int>(bytes.size()));
}
