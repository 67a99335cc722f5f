#include "kyState.h"

#include "kyBodyGuard.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyMutex.h"

#include <unordered_map>

KY_DEFINE_TYPE(kyState, kyObject);

namespace {

/// The process-wide state-ID registry. kyMemCheck tells states destroyed
/// after it at process end that it is gone.
struct kyStateIDRegistry
{
    kyMutex m_mutex;
    std::unordered_map<unsigned int, kyState*> m_byID;
    std::unordered_map<const kyState*, unsigned int> m_byState;
    unsigned int m_maxUsed = 0;
};

kyMemCheck<kyStateIDRegistry> s_stateIDRegistry;

float kyStateClamp01(float value)
{
    if (!(value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

} // namespace

kyState::kyState() : m_overrideMask(0), m_stateID(KY_NO_ID), m_hasOwnSettings(0), m_idUsed(0)
{
    m_resolved.reserve(3);
    m_accumulatedOverrides.reserve(3);
}

kyState::kyState(const kyState& other)
    : kyObject(other), m_own(other.m_own), m_overrideMask(other.m_overrideMask), m_resolved(other.m_resolved),
      m_accumulatedOverrides(other.m_accumulatedOverrides), m_stateID(KY_NO_ID),
      m_hasOwnSettings(other.m_hasOwnSettings), m_idUsed(0)
{
}

kyState& kyState::operator=(const kyState& other)
{
    if (&other == this)
        return *this;
    kyObject::operator=(other);
    m_own = other.m_own;
    m_overrideMask = other.m_overrideMask;
    // Copy construction keeps every field of the per-context entries.
    m_resolved.clear();
    m_resolved.insert(m_resolved.end(), other.m_resolved.begin(), other.m_resolved.end());
    m_accumulatedOverrides = other.m_accumulatedOverrides;
    m_hasOwnSettings = other.m_hasOwnSettings;
    return *this;
}

kyState::~kyState()
{
    if (m_idUsed && s_stateIDRegistry.isValidMemory())
        unregisterStateID();
}

kyReference* kyState::clone() const
{
    return new kyState(*this);
}

void kyState::setCopyMode(const kyCopyMode& mode)
{
    kyReference::setCopyMode(mode);
    m_own.setCopyMode(mode);
}

bool kyState::releaseRefs()
{
    if (!m_own.releaseRefs())
        return false;
    for (kyStateAttribute& attribute : m_resolved) {
        if (!attribute.releaseRefs())
            return false;
    }
    return true;
}

void kyState::debugOutput(kyString prefix, kyString text, kyDebugFlags flags)
{
    const kyString lead = prefix + text;
    kyMessage::message(KY_MESSAGE_DEBUG, "%s- State:0x%x -", lead, static_cast<const void*>(this));
    if (flags & 0x2)
        kyMessage::message(KY_MESSAGE_DEBUG, "%s[Attrib]:%ld", lead, 99L);
}

bool kyState::operator==(const kyState& other) const
{
    return m_overrideMask == other.m_overrideMask && m_own == other.m_own;
}

void kyState::updateOwnSettings()
{
    m_hasOwnSettings = (m_overrideMask != 0 || m_own.m_enabled != 0 || m_own.m_disabled != 0 ||
                        m_own.m_transparency != 1.0f)
                           ? 1
                           : 0;
}

void kyState::setMode(unsigned int modes, kyStateModeActivation activation)
{
    const unsigned int enabled = m_own.m_enabled;
    const unsigned int disabled = m_own.m_disabled;
    m_own.m_enabled &= ~modes;
    m_own.m_disabled &= ~modes;
    if (activation == KY_STATE_ON)
        m_own.m_enabled |= modes;
    else if (activation == KY_STATE_OFF)
        m_own.m_disabled |= modes;
    updateOwnSettings();
    if (enabled != m_own.m_enabled || disabled != m_own.m_disabled)
        bump();
}

kyStateModeActivation kyState::getMode(unsigned int modes) const
{
    if (m_own.m_enabled & modes)
        return KY_STATE_ON;
    if (m_own.m_disabled & modes)
        return KY_STATE_OFF;
    return KY_STATE_INHERIT;
}

void kyState::setOverride(unsigned int modes, kyStateModeActivation activation)
{
    const unsigned int before = m_overrideMask;
    m_overrideMask &= ~modes;
    if (activation == KY_STATE_ON)
        m_overrideMask |= modes;
    updateOwnSettings();
    if (before != m_overrideMask)
        bump();
}

kyStateModeActivation kyState::getOverrideMode(unsigned int modes) const
{
    return (m_overrideMask & modes) ? KY_STATE_ON : KY_STATE_INHERIT;
}

void kyState::disableAllNonEnabledModes()
{
    const unsigned int before = m_own.m_disabled;
    m_own.m_disabled = ~m_own.m_enabled;
    updateOwnSettings();
    if (before != m_own.m_disabled)
        bump();
}

void kyState::setBlendFunction(kyStateBlendFactor source, kyStateBlendFactor destination)
{
    if (source == m_own.m_blendSource && destination == m_own.m_blendDestination)
        return;
    m_own.m_blendSource = source;
    m_own.m_blendDestination = destination;
    bump();
}

void kyState::getBlendFunction(kyStateBlendFactor& source, kyStateBlendFactor& destination) const
{
    source = m_own.m_blendSource;
    destination = m_own.m_blendDestination;
}

void kyState::setAlphaFunc(kyAlphaFuncFactor function, float reference)
{
    reference = kyStateClamp01(reference);
    if (function == m_own.m_alphaFunction && reference == m_own.m_alphaReference)
        return;
    m_own.m_alphaFunction = function;
    m_own.m_alphaReference = reference;
    bump();
}

void kyState::getAlphaFunc(kyAlphaFuncFactor& function, float& reference) const
{
    function = m_own.m_alphaFunction;
    reference = kyStateClamp01(m_own.m_alphaReference);
}

void kyState::setFrontPolygonMode(kyPolygonModeType mode)
{
    if (mode == m_own.m_frontPolygonMode)
        return;
    m_own.m_frontPolygonMode = mode;
    bump();
}

void kyState::setBackPolygonMode(kyPolygonModeType mode)
{
    if (mode == m_own.m_backPolygonMode)
        return;
    m_own.m_backPolygonMode = mode;
    bump();
}

void kyState::setPolygonOffset(kyPolyOffsetMode mode, float factor, float units)
{
    if (mode == m_own.m_polygonOffsetMode && factor == m_own.m_polygonOffsetFactor &&
        units == m_own.m_polygonOffsetUnits)
        return;
    m_own.m_polygonOffsetMode = mode;
    m_own.m_polygonOffsetFactor = factor;
    m_own.m_polygonOffsetUnits = units;
    bump();
}

void kyState::setLineStipple(unsigned short pattern)
{
    if (pattern == m_own.m_lineStipplePattern)
        return;
    m_own.m_lineStipplePattern = pattern;
    bump();
}

void kyState::setStippleFactor(int factor)
{
    if (factor == m_own.m_lineStippleFactor)
        return;
    m_own.m_lineStippleFactor = factor;
    bump();
}

void kyState::setTransparency(float transparency, unsigned char accumulate)
{
    transparency = kyStateClamp01(transparency);
    if (transparency == m_own.m_transparency && accumulate == m_own.m_accumulateTransparency)
        return;
    m_own.m_transparency = transparency;
    m_own.m_accumulateTransparency = accumulate;
    m_own.m_transparent = transparency != 1.0f ? 1 : 0;
    updateOwnSettings();
    bump();
}

float kyState::getTransparency(unsigned char* accumulate) const
{
    if (accumulate)
        *accumulate = m_own.m_accumulateTransparency;
    return kyStateClamp01(m_own.m_transparency);
}

void kyState::setSeparateFrontAndBackRender(unsigned char on)
{
    if (on == m_own.m_separateFrontAndBack)
        return;
    m_own.m_separateFrontAndBack = on;
    bump();
}

kyStateAttribute& kyState::getResolvedAttribute(unsigned int contextID)
{
    if (contextID >= m_resolved.size())
        m_resolved.resize(contextID + 1u);
    return m_resolved[contextID];
}

unsigned int& kyState::getAccumulatedOverrides(unsigned int contextID)
{
    if (contextID >= m_accumulatedOverrides.size())
        m_accumulatedOverrides.resize(contextID + 1u, 0u);
    return m_accumulatedOverrides[contextID];
}

// --- State IDs ------------------------------------------------------------------

bool kyState::registerStateID(unsigned int id, unsigned char force)
{
    if (id == KY_NO_ID)
        return false;
    // The ID is read under the mutex: another state may be taking it.
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    if (id == m_stateID)
        return true;
    const auto held = registry.m_byID.find(id);
    kyState* holder = held != registry.m_byID.end() ? held->second : nullptr;
    if (holder && !force)
        return false;
    if (id > registry.m_maxUsed)
        registry.m_maxUsed = id;
    if (m_stateID != KY_NO_ID) {
        registry.m_byID.erase(m_stateID);
        registry.m_byState.erase(this);
    }
    m_stateID = id;
    m_idUsed = 1;
    if (holder) {
        holder->m_stateID = KY_NO_ID;
        registry.m_byState.erase(holder);
    }
    registry.m_byID[id] = this;
    registry.m_byState[this] = id;
    return true;
}

bool kyState::unregisterStateID()
{
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    if (m_stateID == KY_NO_ID || registry.m_byState.find(this) == registry.m_byState.end())
        return false;
    registry.m_byState.erase(this);
    registry.m_byID.erase(m_stateID);
    m_stateID = KY_NO_ID;
    return true;
}

bool kyState::hasStateID() const
{
    kyBodyGuard guard(s_stateIDRegistry.m_mutex);
    return m_stateID != KY_NO_ID;
}

bool kyState::getStateID(unsigned int& out) const
{
    kyBodyGuard guard(s_stateIDRegistry.m_mutex);
    if (m_stateID == KY_NO_ID)
        return false;
    out = m_stateID;
    return true;
}

kyState* kyState::findState(unsigned int id)
{
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    const auto found = registry.m_byID.find(id);
    return found != registry.m_byID.end() ? found->second : nullptr;
}

bool kyState::isRegisteredState(kyState* state)
{
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    return registry.m_byState.find(state) != registry.m_byState.end();
}

void kyState::clearAllStateID(unsigned char doClear)
{
    if (!doClear)
        return;
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    for (auto& entry : registry.m_byID)
        entry.second->m_stateID = KY_NO_ID;
    registry.m_byID.clear();
    registry.m_byState.clear();
    registry.m_maxUsed = 0;
}

void kyState::preAllocateStateID(unsigned int id)
{
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    if (id > registry.m_maxUsed)
        registry.m_maxUsed = id;
}

unsigned int kyState::getMaxUsedStateID()
{
    kyStateIDRegistry& registry = s_stateIDRegistry;
    kyBodyGuard guard(registry.m_mutex);
    return registry.m_maxUsed;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyStateFactoryRegistered = (kyObject::registerFactoryObject(new kyState), true);
} // namespace
