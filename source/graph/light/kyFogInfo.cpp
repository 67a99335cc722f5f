/*
 * Sends one fog record to the fixed-function fog state, or just switches fog off. With fog on, all
 * parameters go out whatever the mode, so none is left over from a record sent earlier.
 */
#include "kyFogInfo.h"

#include "kyGraphicsAbstractionLayer.h"

#include "implementation/kyLightConstants.h"

kyFogInfo::kyFogInfo()
    : m_useFog(0), m_mode(KY_FOG_LINEAR), m_colour(0.4f, 0.4f, 0.5f, 1.0f), m_density(1.0f), m_start(0.0f), m_end(1.0f)
{
}

void kyFogInfo::activate() const
{
    if (!m_useFog) {
        kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_FOG);
        return;
    }
    kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_FOG);
    kyGraphicsAbstractionLayer::imp_kyFogi(KY_GL_FOG_MODE, static_cast<int>(m_mode));
    // m_colour is public and can be assigned directly, so it is brought to floats before the
    // components are read.
    m_colour.convertToFloat();
    const float colour[4] = {m_colour.getRed(), m_colour.getGreen(), m_colour.getBlue(), m_colour.getAlpha()};
    kyGraphicsAbstractionLayer::imp_kyFogfv(KY_GL_FOG_COLOR, colour);
    kyGraphicsAbstractionLayer::imp_kyFogf(KY_GL_FOG_DENSITY, m_density);
    kyGraphicsAbstractionLayer::imp_kyFogf(KY_GL_FOG_START, m_start);
    kyGraphicsAbstractionLayer::imp_kyFogf(KY_GL_FOG_END, m_end);
}
