/*
 * Keeps lights in a fixed array with a parallel array of transform indices, paired by slot number,
 * and switches a context's lighting to match. addLight and add fill the slots, removeLight closes
 * the gap it leaves, and activate then maps slot n to light n of the context. Lights and indices
 * have to move together in a shift, and no used slot may hold null, because activate dereferences
 * it unchecked.
 */
#include "kyLightState.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"

#include "implementation/kyLightConstants.h"
#include "implementation/kyTransferTransform.h"

namespace {

/// The uniform name of the lighting flag (built once, never destroyed).
const kyString& kyLightStateLightingName()
{
    static const kyString* name = new kyString("ky_EnabledLight");
    return *name;
}

} // namespace

kyLightState::kyLightState() : m_mutex(true), m_count(0)
{
    // Plain integers in an array start out indeterminate, and addLight leaves the index of a slot
    // as it finds it, so the first lights depend on these zeros.
    for (unsigned int& index : m_transformIndex)
        index = 0;
}

kyLightState::kyLightState(const kyLightState& other) : m_mutex(other.m_mutex), m_count(other.m_count)
{
    // Assignment shares the lights: a copy constructor of the pointers would
    // clone lights that ask for deep copies.
    for (unsigned int i = 0; i < MAX_LIGHTS; ++i) {
        m_lights[i] = other.m_lights[i].get();
        m_transformIndex[i] = other.m_transformIndex[i];
    }
}

kyLightState& kyLightState::operator=(const kyLightState& other)
{
    if (this == &other)
        return *this;
    for (unsigned int i = 0; i < MAX_LIGHTS; ++i) {
        m_lights[i] = other.m_lights[i].get();
        m_transformIndex[i] = other.m_transformIndex[i];
    }
    m_mutex = other.m_mutex;
    m_count = other.m_count;
    return *this;
}

kyLightState::~kyLightState() = default;

void kyLightState::addLight(kyLight* light)
{
    if (!light)
        return;
    if (m_count < MAX_LIGHTS) {
        m_lights[m_count++] = light;
        return;
    }
    for (unsigned int i = 1; i < MAX_LIGHTS; ++i) {
        m_lights[i - 1] = m_lights[i].get();
        m_transformIndex[i - 1] = m_transformIndex[i];
    }
    // Slot 7 keeps its index, which the shift has also copied to slot 6, so the new light starts
    // with the index of the light before it.
    m_lights[MAX_LIGHTS - 1] = light;
}

void kyLightState::add(const kyLightState& other)
{
    // Read from a copy: other may be this state.
    const kyLightState source(other);
    for (unsigned int j = 0; j < source.m_count; ++j) {
        // Makes room one light at a time: with six held and four to append, two fit and the other
        // two push out the two oldest.
        if (m_count == MAX_LIGHTS) {
            for (unsigned int i = 1; i < MAX_LIGHTS; ++i) {
                m_lights[i - 1] = m_lights[i].get();
                m_transformIndex[i - 1] = m_transformIndex[i];
            }
            --m_count;
        }
        m_lights[m_count] = source.m_lights[j].get();
        m_transformIndex[m_count] = source.m_transformIndex[j];
        ++m_count;
    }
}

void kyLightState::removeLight(kyLight* light)
{
    unsigned int slot = 0;
    while (slot < m_count && m_lights[slot].get() != light)
        ++slot;
    if (!light || slot == m_count)
        return;
    for (unsigned int i = slot + 1; i < m_count; ++i) {
        m_lights[i - 1] = m_lights[i].get();
        m_transformIndex[i - 1] = m_transformIndex[i];
    }
    --m_count;
    // After a shift the last light sits in two slots, so the spare one is cleared to give up its
    // reference; with five lights and slot 2 removed, that is slot 4.
    m_lights[m_count] = nullptr;
}

kyLight* kyLightState::getLight(unsigned int i) const
{
    return i < m_count ? m_lights[i].get() : nullptr;
}

unsigned int kyLightState::getTransformIndex(kyLight* light) const
{
    for (unsigned int i = 0; i < m_count; ++i)
        if (m_lights[i].get() == light)
            return m_transformIndex[i];
    return 0;
}

void kyLightState::setAllTransformIndex(unsigned int index)
{
    for (unsigned int i = 0; i < m_count; ++i)
        m_transformIndex[i] = index;
}

void kyLightState::clear()
{
    for (unsigned int i = 0; i < m_count; ++i)
        m_lights[i] = nullptr;
    m_count = 0;
}

void kyLightState::publishLighting(bool on)
{
    kyGFXProgram::setGlobalParameter(kyLightStateLightingName(), on ? 1.0f : 0.0f, true, KY_GFX_COMMON_PROGRAM);
}

void kyLightState::activate(kyContext* context)
{
    kyContextLights& lights = context->getLights();
    const bool disabledByState = lights.m_disabledByState != 0;
    if (m_count == 0 || disabledByState) {
        kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_LIGHTING);
        publishLighting(false);
    } else {
        kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_LIGHTING);
        publishLighting(true);
    }

    // Lighting may already be on at this point although no held light is enabled; this flag lets
    // the code below switch it off again.
    bool activated = false;
    for (unsigned int n = 0; n < MAX_LIGHTS; ++n) {
        if (n < m_count && m_lights[n]->isEnabled() && !disabledByState) {
            m_lights[n]->activate(context, n, m_transformIndex[n]);
            activated = true;
        } else {
            // Runs for the free slots too, so lights that a former state with more entries had
            // switched on do not stay on.
            kyLight::deactivate(context, n);
        }
    }

    if (m_count != 0 && !activated) {
        kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_LIGHTING);
        publishLighting(false);
    }
}

void kyLightState::transferActiveLightStates(kyContext* from, kyContext* to)
{
    if (!from || !to)
        return;
    const int index = from->getLightStateIndex();
    // A negative index falls back to record 0. The record is copied, so rewriting the indices
    // below leaves the one in from unchanged.
    kyLightState state(from->getLights().m_recorded[index < 0 ? 0u : static_cast<unsigned int>(index)]);
    kyContextTransforms& source = from->getTransforms();
    kyContextTransforms& target = to->getTransforms();
    for (unsigned int i = 0; i < state.m_count; ++i) {
        state.m_transformIndex[i] = kyTransferTransform(source, target, state.m_transformIndex[i]);
    }
    to->getLights().m_base = state;
}
