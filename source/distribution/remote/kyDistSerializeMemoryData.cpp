#include "kyDistSerializeMemoryData.h"

#include <cstring>

KY_DEFINE_TYPE(kyDistSerializeMemoryData, kyReference);

kyDistSerializeMemoryData::kyDistSerializeMemoryData() : m_data(), m_usedLength(0)
{
}

kyDistSerializeMemoryData::kyDistSerializeMemoryData(const kyDistSerializeMemoryData& other)
    : kyReference(other), m_usedLength(other.m_usedLength)
{
    std::memcpy(m_data, other.m_data, SIZE);
}

kyDistSerializeMemoryData::~kyDistSerializeMemoryData()
{
}

kyReference* kyDistSerializeMemoryData::clone() const
{
    return new kyDistSerializeMemoryData(*this);
}

bool kyDistSerializeMemoryData::useDeepCopy() const
{
    return false;
}
