#ifndef KYLODLEVEL_H
#define KYLODLEVEL_H

#include "kyGraphExport.h"

class kySerializeAdapter;

/// What forcing a level on means: 0 ignores the near limit, 2 both limits,
/// any other value the far limit.
typedef unsigned int kyLodForceEnableType;
enum : kyLodForceEnableType {
    KY_LOD_FORCE_IGNORE_NEAR = 0,
    KY_LOD_FORCE_IGNORE_FAR = 1,
    KY_LOD_FORCE_IGNORE_BOTH = 2,
};

/// One band of a level-of-detail node. Distances are kept squared; the
/// distance factors (2 x near x near fade and 2 x far x far fade) follow
/// every setter of a distance or fade.
class KYGRAPH_EXPORT kyLodLevel
{
public:
    /// The record size of one level.
    static constexpr unsigned int RECORD_SIZE = 45;

    kyLodLevel();

    const float& getNearDistance() const { return m_nearDistance; }
    const float& getFarDistance() const { return m_farDistance; }
    const float& getNearFadeDistance() const { return m_nearFadeDistance; }
    const float& getFarFadeDistance() const { return m_farFadeDistance; }
    const float& getNearDistanceFactor() const { return m_nearDistanceFactor; }
    const float& getFarDistanceFactor() const { return m_farDistanceFactor; }
    const unsigned int& getEnableMask() const { return m_enableMask; }
    const unsigned int& getDisableMask() const { return m_disableMask; }
    const kyLodForceEnableType& getForceEnableType() const { return m_forceEnableType; }
    const float& getNearOverlapFactor() const { return m_nearOverlapFactor; }
    const float& getFarOverlapFactor() const { return m_farOverlapFactor; }
    const unsigned char& getEnabled() const { return m_enabled; }

    /// The four take squared values and recompute their distance factor.
    void setNearDistance(const float& squared);
    void setFarDistance(const float& squared);
    void setNearFadeDistance(const float& squared);
    void setFarFadeDistance(const float& squared);
    void setNearDistanceFactor(const float& value) { m_nearDistanceFactor = value; }
    void setFarDistanceFactor(const float& value) { m_farDistanceFactor = value; }
    void setEnableMask(const unsigned int& mask) { m_enableMask = mask; }
    void setDisableMask(const unsigned int& mask) { m_disableMask = mask; }
    void setForceEnableType(const kyLodForceEnableType& type) { m_forceEnableType = type; }
    void setNearOverlapFactor(const float& value) { m_nearOverlapFactor = value; }
    void setFarOverlapFactor(const float& value) { m_farOverlapFactor = value; }
    void setEnabled(const unsigned char& on) { m_enabled = on; }

    /// The 45 little-endian bytes: six distances, the two masks and the
    /// force type, the enabled byte, the two overlap factors.
    void write(kySerializeAdapter* adapter) const;
    /// Each field only while its bytes are there, else it keeps its value.
    void read(kySerializeAdapter* adapter);
    /// The same bytes pushed back, last field first.
    void pushBack(kySerializeAdapter* adapter) const;
    unsigned int getDataSize(kySerializeAdapter* /*adapter*/ = nullptr) const { return RECORD_SIZE; }

private:
    void updateNearFactor();
    void updateFarFactor();

    float m_nearDistance;
    float m_farDistance;
    float m_nearFadeDistance;
    float m_farFadeDistance;
    float m_nearDistanceFactor;
    float m_farDistanceFactor;
    unsigned int m_enableMask;
    unsigned int m_disableMask;
    kyLodForceEnableType m_forceEnableType;
    float m_nearOverlapFactor;
    float m_farOverlapFactor;
    unsigned char m_enabled;
};

#endif
