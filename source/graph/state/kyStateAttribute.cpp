#include "kyStateAttribute.h"

#include <cstdint>

kyStateAttribute::kyStateAttribute()
    : m_enabled(0), m_disabled(0), m_lineStipplePattern(0xFFFF), m_lineStippleFactor(1), m_blendSource(1),
      m_blendDestination(0), m_frontPolygonMode(0), m_backPolygonMode(0), m_polygonOffsetMode(0x8037),
      m_polygonOffsetFactor(0.0f), m_polygonOffsetUnits(0.0f), m_actionStage(3), m_debugMode(0),
      m_transparency(1.0f), m_alphaFunction(0x207), m_alphaReference(1.0f),
      m_version(static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(this))), m_accumulateTransparency(1),
      m_separateFrontAndBack(0), m_transparent(0)
{
}

kyStateAttribute& kyStateAttribute::operator=(const kyStateAttribute& other)
{
    if (&other == this)
        return *this;
    m_enabled = other.m_enabled;
    m_disabled = other.m_disabled;
    const unsigned int on = other.m_enabled;
    if (on & KY_STATE_POLYGON_OFFSET) {
        m_polygonOffsetMode = other.m_polygonOffsetMode;
        m_polygonOffsetFactor = other.m_polygonOffsetFactor;
        m_polygonOffsetUnits = other.m_polygonOffsetUnits;
    }
    if (on & KY_STATE_LINE_STIPPLE) {
        m_lineStipplePattern = other.m_lineStipplePattern;
        m_lineStippleFactor = other.m_lineStippleFactor;
    }
    if (on & KY_STATE_POLYGON_MODE) {
        m_frontPolygonMode = other.m_frontPolygonMode;
        m_backPolygonMode = other.m_backPolygonMode;
    }
    if (on & KY_STATE_BLENDING) {
        m_blendSource = other.m_blendSource;
        m_blendDestination = other.m_blendDestination;
    }
    if (on & KY_STATE_ACTION_STAGE)
        m_actionStage = other.m_actionStage;
    if (on & KY_STATE_DEBUG)
        m_debugMode = other.m_debugMode;
    if (on & KY_STATE_ALPHA_FUNC) {
        m_alphaFunction = other.m_alphaFunction;
        m_alphaReference = other.m_alphaReference;
    }
    m_transparency = other.m_transparency;
    m_accumulateTransparency = other.m_accumulateTransparency;
    m_transparent = other.m_transparent;
    m_separateFrontAndBack = other.m_separateFrontAndBack;
    m_version = other.m_version;
    return *this;
}

namespace {
// Floats that compare unordered (NaN) count as different.
bool kyStateAttributeFloatDiffers(float a, float b)
{
    return !(a == b);
}
} // namespace

bool kyStateAttribute::operator!=(const kyStateAttribute& other) const
{
    if (m_enabled != other.m_enabled || m_disabled != other.m_disabled)
        return true;
    const unsigned int on = m_enabled;
    if ((on & KY_STATE_POLYGON_MODE) &&
        (m_frontPolygonMode != other.m_frontPolygonMode || m_backPolygonMode != other.m_backPolygonMode))
        return true;
    if ((on & KY_STATE_BLENDING) &&
        (m_blendSource != other.m_blendSource || m_blendDestination != other.m_blendDestination))
        return true;
    if ((on & KY_STATE_POLYGON_OFFSET) &&
        (m_polygonOffsetMode != other.m_polygonOffsetMode ||
         kyStateAttributeFloatDiffers(m_polygonOffsetFactor, other.m_polygonOffsetFactor) ||
         kyStateAttributeFloatDiffers(m_polygonOffsetUnits, other.m_polygonOffsetUnits)))
        return true;
    if ((on & KY_STATE_LINE_STIPPLE) && (m_lineStipplePattern != other.m_lineStipplePattern ||
                                         m_lineStippleFactor != other.m_lineStippleFactor))
        return true;
    if ((on & KY_STATE_ACTION_STAGE) && m_actionStage != other.m_actionStage)
        return true;
    if ((on & KY_STATE_DEBUG) && m_debugMode != other.m_debugMode)
        return true;
    if ((on & KY_STATE_ALPHA_FUNC) &&
        (m_alphaFunction != other.m_alphaFunction ||
         kyStateAttributeFloatDiffers(m_alphaReference, other.m_alphaReference)))
        return true;
    return kyStateAttributeFloatDiffers(m_transparency, other.m_transparency) ||
           m_accumulateTransparency != other.m_accumulateTransparency || m_transparent != other.m_transparent ||
           m_separateFrontAndBack != other.m_separateFrontAndBack;
}

void kyStateAttribute::setCopyMode(const kyCopyMode&) {}

bool kyStateAttribute::releaseRefs()
{
    return true;
}
