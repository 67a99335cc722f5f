/*
 * Holds one distance band of a level-of-detail node and moves it to and from a serialize adapter.
 * Limits and fades are kept squared, and the four distance setters refresh a cached cross term, so
 * that a widened limit can be compared with a squared distance without a square root. Writing,
 * reading and pushing back share one field order, so a change to one of them has to be made in all
 * three and in RECORD_SIZE.
 */
#include "kyLodLevel.h"

#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include "implementation/kyGraphStreamFields.h"

#include <cfloat>
#include <cmath>

// The default band has no effective limit and no fades. Both factors are 0 because the fades are
// 0, so no update call is needed here.
kyLodLevel::kyLodLevel()
    : m_nearDistance(0.0f), m_farDistance(FLT_MAX), m_nearFadeDistance(0.0f), m_farFadeDistance(0.0f),
      m_nearDistanceFactor(0.0f), m_farDistanceFactor(0.0f), m_enableMask(0), m_disableMask(0),
      m_forceEnableType(KY_LOD_FORCE_IGNORE_BOTH), m_nearOverlapFactor(0.0f), m_farOverlapFactor(0.0f), m_enabled(1)
{
}

void kyLodLevel::updateNearFactor()
{
    // This is the middle term of (near + fade)² = near² + 2 · near · fade + fade². The members are
    // squares, so their roots are taken first; a negative input would give NaN.
    m_nearDistanceFactor = 2.0f * std::sqrt(m_nearDistance) * std::sqrt(m_nearFadeDistance);
}

void kyLodLevel::updateFarFactor()
{
    // Far 100 with fade 10 is stored as 10000 and 100 and gives 2000; 10000 + 2000 + 100 is 110².
    // Taking the roots separately keeps the default FLT_MAX from overflowing, as multiplying the
    // squares first could.
    m_farDistanceFactor = 2.0f * std::sqrt(m_farDistance) * std::sqrt(m_farFadeDistance);
}

void kyLodLevel::setNearDistance(const float& squared)
{
    m_nearDistance = squared;
    updateNearFactor();
}

void kyLodLevel::setFarDistance(const float& squared)
{
    m_farDistance = squared;
    updateFarFactor();
}

void kyLodLevel::setNearFadeDistance(const float& squared)
{
    m_nearFadeDistance = squared;
    updateNearFactor();
}

void kyLodLevel::setFarFadeDistance(const float& squared)
{
    m_farFadeDistance = squared;
    updateFarFactor();
}

void kyLodLevel::write(kySerializeAdapter* adapter) const
{
    kyGraphWriteFloat(adapter, m_nearDistance);
    kyGraphWriteFloat(adapter, m_farDistance);
    kyGraphWriteFloat(adapter, m_nearFadeDistance);
    kyGraphWriteFloat(adapter, m_farFadeDistance);
    kyGraphWriteFloat(adapter, m_nearDistanceFactor);
    kyGraphWriteFloat(adapter, m_farDistanceFactor);
    kyGraphWriteU32(adapter, m_enableMask);
    kyGraphWriteU32(adapter, m_disableMask);
    kyGraphWriteU32(adapter, m_forceEnableType);
    kyGraphStream::put(adapter, m_enabled);
    kyGraphWriteFloat(adapter, m_nearOverlapFactor);
    kyGraphWriteFloat(adapter, m_farOverlapFactor);
}

void kyLodLevel::read(kySerializeAdapter* adapter)
{
    kyGraphReadFloat(adapter, m_nearDistance);
    kyGraphReadFloat(adapter, m_farDistance);
    kyGraphReadFloat(adapter, m_nearFadeDistance);
    kyGraphReadFloat(adapter, m_farFadeDistance);
    // The factors are taken from the data as they are, not recomputed from the distances just
    // read.
    kyGraphReadFloat(adapter, m_nearDistanceFactor);
    kyGraphReadFloat(adapter, m_farDistanceFactor);
    kyGraphReadU32(adapter, m_enableMask);
    kyGraphReadU32(adapter, m_disableMask);
    kyGraphReadU32(adapter, m_forceEnableType);
    kyGraphReadByte(adapter, m_enabled);
    kyGraphReadFloat(adapter, m_nearOverlapFactor);
    kyGraphReadFloat(adapter, m_farOverlapFactor);
}

void kyLodLevel::pushBack(kySerializeAdapter* adapter) const
{
    // Pushing back puts bytes in front of those already there, so the last field goes first and
    // the record ends up in the order read expects.
    kySerializeBinary<float>(m_farOverlapFactor, false).pushBack(adapter);
    kySerializeBinary<float>(m_nearOverlapFactor, false).pushBack(adapter);
    adapter->pushBack(m_enabled);
    kySerializeBinary<unsigned int>(m_forceEnableType, false).pushBack(adapter);
    kySerializeBinary<unsigned int>(m_disableMask, false).pushBack(adapter);
    kySerializeBinary<unsigned int>(m_enableMask, false).pushBack(adapter);
    kySerializeBinary<float>(m_farDistanceFactor, false).pushBack(adapter);
    kySerializeBinary<float>(m_nearDistanceFactor, false).pushBack(adapter);
    kySerializeBinary<float>(m_farFadeDistance, false).pushBack(adapter);
    kySerializeBinary<float>(m_nearFadeDistance, false).pushBack(adapter);
    kySerializeBinary<float>(m_farDistance, false).pushBack(adapter);
    kySerializeBinary<float>(m_nearDistance, false).pushBack(adapter);
}
