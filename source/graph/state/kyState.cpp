/*
 * Keeps a node's render settings and turns them, per render context, into the resolved attribute
 * set that gets activated. Setters edit m_own and raise its version; setCurrentState compares
 * versions and, where they differ, copies m_own into the context's entry of m_resolved and has
 * mergeParent fold in the state that was current before. A parent therefore has to be made current
 * before its children. The context carries the current state, a changed flag and the active set,
 * which the activation functions read and update. write, read and getDataSize share one field
 * order, and state IDs go through one registry for the process.
 */
#include "kyState.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMaterial.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"

#include "implementation/kyGraphIDRegistry.h"
#include "implementation/kyGraphStreamFields.h"
#include "implementation/kyStateConstants.h"
#include "implementation/kyStateLights.h"


KY_DEFINE_TYPE(kyState, kyObject);

namespace {

/// The process-wide state-ID registry. kyMemCheck tells states destroyed
/// after it at process end that it is gone.
kyMemCheck<kyGraphIDs::Registry<kyState>> s_stateIDRegistry;

float kyStateClamp01(float value)
{
    // The negated test also catches NaN, for which each comparison is false, so a NaN comes out as
    // 0 and never reaches a stored value.
    if (!(value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

/// Grows a list to hold unit; true when it grew.
template <class T>
bool kyStateGrowList(std::vector<kyStateHold<T>>& list, unsigned int unit)
{
    if (unit < list.size())
        return false;
    // The cast comes before the addition so that the largest unit number does not wrap to a size
    // of 0 where size_t is wider than unsigned int.
    list.resize(static_cast<std::size_t>(unit) + 1u);
    return true;
}

/// The context ID under which a context's per-context state data lives.
unsigned int kyStateContextID(kyContext* context)
{
    // The ID is the state owner's, not the context's own, so contexts with the same owner share
    // one entry in the per-context arrays.
    return context->getStateOwner()->getContextID();
}

} // namespace

kyState::kyState() : m_overrideMask(0), m_stateID(KY_NO_ID), m_hasOwnSettings(0), m_idUsed(0)
{
    // Room for context IDs 0 to 2: growing the arrays up to there does not move the entries, so
    // references to them stay valid.
    m_resolved.reserve(3);
    m_accumulatedOverrides.reserve(3);
}

// The cached resolutions are copied too, so the copy can reuse them while the versions still
// match. The ID stays with the original, and m_idUsed starts at 0 because the copy has never been
// in the registry.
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
    // A state that never took an ID skips the registry and its mutex altogether.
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
    // Just the own set is told; the entries in m_resolved are not touched here.
    m_own.setCopyMode(mode);
}

bool kyState::releaseRefs()
{
    // Stopping at the first false leaves the remaining sets unvisited, while those before it have
    // already been through their releaseRefs.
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
    // The resolved sets, accumulated overrides and state ID take no part: two states are equal by
    // what was set on them, whatever contexts they were used in.
    return m_overrideMask == other.m_overrideMask && m_own == other.m_own;
}

void kyState::updateOwnSettings()
{
    // Decides which path setCurrentState takes. Values alone do not count: a state given just a
    // texture or a blend function, with no mode switched, keeps 0 here and takes over its parent's
    // resolution unchanged. A transparency other than 1 does count, without any mode.
    m_hasOwnSettings = (m_overrideMask != 0 || m_own.m_enabled != 0 || m_own.m_disabled != 0 ||
                        m_own.m_transparency != 1.0f)
                           ? 1
                           : 0;
}

void kyState::setMode(unsigned int modes, kyStateModeActivation activation)
{
    const unsigned int enabled = m_own.m_enabled;
    const unsigned int disabled = m_own.m_disabled;
    // Clearing both masks first keeps a mode from being in both at once, and leaves it in neither
    // for INHERIT. With enabled 0x6, setting 0x2 to OFF gives enabled 0x4 and disabled 0x2.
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
    // OFF and INHERIT have the same effect, both just clear the bits. The mask says which modes
    // are forced on children; whether a forced mode is on or off still comes from the enabled and
    // disabled masks.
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
    // Enabled 0x5 gives disabled 0xFFFFFFFA, so no mode is left to inherit. In mergeParent each
    // mode then counts as local, and a parent gets through only where it forces a mode.
    m_own.m_disabled = ~m_own.m_enabled;
    updateOwnSettings();
    if (before != m_own.m_disabled)
        bump();
}

void kyState::setBlendFunction(kyStateBlendFactor source, kyStateBlendFactor destination)
{
    // Unchanged values return before the bump, because a new version makes this state, and states
    // resolved below it, resolve again. Setting a value does not switch its mode on; that takes
    // setMode.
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
    // Clamped before the comparison, so that setting 1.5 twice compares 1.0 with 1.0 and bumps at
    // most once.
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
    // Clamped again because read stores the reference from the stream as it stands.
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
    // Kept beside the value so that mergeParent and useActionStage can test a flag. A transparency
    // of 0.5 sets it, 1.0 clears it; neither touches the blending mode.
    m_own.m_transparent = transparency != 1.0f ? 1 : 0;
    // Needed here because a transparency other than 1 counts as a setting of its own, and going
    // back to 1 may take the last one away.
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

// --- Held objects -------------------------------------------------------------------

void kyState::setTexture(kyTexture* texture, unsigned int unit)
{
    // Growing and storing bump separately, so a first texture in a new unit raises the version by
    // two. The version is compared for equality only, so the size of the step does not matter.
    if (kyStateGrowList(m_own.m_textures, unit))
        bump();
    if (m_own.m_textures[unit].get() == texture)
        return;
    m_own.m_textures[unit] = texture;
    bump();
}

void kyState::setTexEnv(kyTexEnv* env, unsigned int unit)
{
    if (kyStateGrowList(m_own.m_texEnvs, unit))
        bump();
    if (m_own.m_texEnvs[unit].get() == env)
        return;
    m_own.m_texEnvs[unit] = env;
    bump();
}

void kyState::setTexGen(kyTexGen* gen, unsigned int unit)
{
    if (kyStateGrowList(m_own.m_texGens, unit))
        bump();
    if (m_own.m_texGens[unit].get() == gen)
        return;
    m_own.m_texGens[unit] = gen;
    bump();
}

kyTexture* kyState::getTexture(unsigned int unit)
{
    // A getter that can change the state: asking an empty list for unit 2 creates three entries
    // and bumps, after which getNumberOfTextures answers 3. Test the count first where the state
    // must stay as it is.
    if (kyStateGrowList(m_own.m_textures, unit))
        bump();
    return m_own.m_textures[unit].get();
}

kyTexEnv* kyState::getTexEnv(unsigned int unit)
{
    if (kyStateGrowList(m_own.m_texEnvs, unit))
        bump();
    return m_own.m_texEnvs[unit].get();
}

kyTexGen* kyState::getTexGen(unsigned int unit)
{
    if (kyStateGrowList(m_own.m_texGens, unit))
        bump();
    return m_own.m_texGens[unit].get();
}

void kyState::setNumberOfTextures(unsigned int count)
{
    // Shrinking drops the holds past the new end; growing adds empty entries behind the existing
    // ones.
    if (count == m_own.m_textures.size())
        return;
    m_own.m_textures.resize(count);
    bump();
}

void kyState::setNumberOfTexEnv(unsigned int count)
{
    if (count == m_own.m_texEnvs.size())
        return;
    m_own.m_texEnvs.resize(count);
    bump();
}

void kyState::setNumberOfTexGen(unsigned int count)
{
    if (count == m_own.m_texGens.size())
        return;
    m_own.m_texGens.resize(count);
    bump();
}

void kyState::setMaterial(kyMaterial* material)
{
    if (m_own.m_frontMaterial.get() == material)
        return;
    m_own.m_frontMaterial = material;
    bump();
}

void kyState::setBackMaterial(kyMaterial* material)
{
    if (m_own.m_backMaterial.get() == material)
        return;
    m_own.m_backMaterial = material;
    bump();
}

void kyState::setGFXProgram(kyGFXProgramType type, kyGFXProgram* program)
{
    // Checked before the resize, so a bad type leaves the list as it was.
    if (type >= kyStateAttribute::PROGRAM_TYPES)
        throwFatalTemplateError("kyArray [] index out of bounds");
    if (m_own.m_programs.size() < kyStateAttribute::PROGRAM_TYPES)
        m_own.m_programs.resize(kyStateAttribute::PROGRAM_TYPES);
    m_own.m_programs[type] = program;
    bump();
}

kyGFXProgram* kyState::getGFXProgram(kyGFXProgramType type) const
{
    // A type past the end answers null here, unlike in setGFXProgram, where it is fatal.
    return type < m_own.m_programs.size() ? m_own.m_programs[type].get() : nullptr;
}

void kyState::setBestAlphaTextureSettings(kyImage* image, unsigned long long imageFlags)
{
    // The helpers below only switch modes on. What an earlier call for another image set stays on,
    // for instance blending when a later image needs just the alpha test.
    if (!image || !image->hasAlphaComponent())
        return;
    const auto stage = [this](kyActionStage value) {
        // setActionStage leaves the version alone, so it is the bump from newly enabling this mode
        // that makes cached resolutions pick the stage up.
        setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
        setActionStage(value);
    };
    const auto blend = [this]() {
        setMode(KY_STATE_BLENDING, KY_STATE_ON);
        setBlendFunction(KY_GL_SRC_ALPHA, KY_GL_ONE_MINUS_SRC_ALPHA);
    };
    const auto alphaTest = [this](float reference) {
        setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
        setAlphaFunc(KY_GL_GREATER, reference);
    };
    // The order of the tests is the precedence: flags 0x20010000 match bit 29 first and give stage
    // 11 with no blending, although bit 16 is set too. The image's pixels are examined by
    // hasContiniousAlpha only when bits 16 and 26 are both clear and no earlier rule matched.
    if (imageFlags & 0x20000000ull) {
        stage(11);
    } else if (imageFlags & 0x10000000ull) {
        stage(12);
    } else if (imageFlags & (1ull << 37)) {
        stage(13);
    } else if ((imageFlags & 0x10000ull) ||
               (!(imageFlags & 0x4000000ull) && image->hasContiniousAlpha((imageFlags & 0x2000000ull) != 0, 0.05f))) {
        // The greater-than test at 0.01 drops the nearly invisible pixels, and the rest are
        // blended.
        blend();
        alphaTest(0.01f);
    } else if ((imageFlags & 0x20000ull) ||
               static_cast<unsigned int>(image->getFormat()) == KY_GL_COMPRESSED_RGBA_S3TC_DXT1) {
        // No blending here: just pixels with alpha above 0.99 pass, which suits DXT1, whose alpha
        // is a single bit.
        alphaTest(0.99f);
    } else {
        alphaTest(0.6f);
        blend();
        stage(4);
    }
}

// Growing an array can move its entries, so a reference obtained earlier for a lower ID may not
// outlive the first use of a higher one. The context also keeps the address of an entry as its
// active set.
kyStateAttribute& kyState::getResolvedAttribute(unsigned int contextID)
{
    // Both per-context arrays grow together: a context's first use makes all
    // of its entries, so that later resolutions only read and write them.
    if (contextID >= m_resolved.size())
        m_resolved.resize(contextID + 1u);
    if (contextID >= m_accumulatedOverrides.size())
        m_accumulatedOverrides.resize(contextID + 1u, 0u);
    return m_resolved[contextID];
}

unsigned int& kyState::getAccumulatedOverrides(unsigned int contextID)
{
    // Repeats the growth for callers that get here before getResolvedAttribute has run for this
    // ID; m_resolved is not grown along with it.
    if (contextID >= m_accumulatedOverrides.size())
        m_accumulatedOverrides.resize(contextID + 1u, 0u);
    return m_accumulatedOverrides[contextID];
}

kyStateAttribute& kyState::getCurrentStateAttribute(kyContext* context)
{
    return getResolvedAttribute(kyStateContextID(context));
}

// --- Resolution ---------------------------------------------------------------------

void kyState::setCurrentState(kyContext* context, kyState* state)
{
    // The state that is current now serves as the parent. Its entry for this context is read as it
    // stands and not resolved again, so it must have been made current in this context before.
    kyState* parent = context->getCurrentState();
    if (state == parent)
        return;
    // Set even when the cached resolution turns out to be valid, because a different attribute set
    // becomes the active one either way.
    context->setStateChanged(1);
    if (state) {
        const unsigned int id = kyStateContextID(context);
        // A state without own settings copies the parent's entry each time it becomes current,
        // with no version check. Without a parent as well, its entry is left as it is.
        if (state->m_hasOwnSettings) {
            const unsigned int parentVersion = parent ? parent->getResolvedAttribute(id).m_version : 0u;
            kyStateAttribute& resolved = state->getResolvedAttribute(id);
            // A resolved version is the own version plus the parent's resolved one. With own 4 and
            // parent 7 the entry is valid at 11; a bump on either side makes the sum 12 and forces
            // a new resolution. As the parent's number already includes its ancestors, a change
            // high up reaches each level below as it is made current.
            if (state->m_own.m_version + parentVersion != resolved.m_version) {
                // Starts again from the own set, since mergeParent adds to whatever the entry
                // holds.
                resolved = state->m_own;
                state->getAccumulatedOverrides(id) = state->m_overrideMask;
                if (parent)
                    state->mergeParent(parent, id);
            }
        } else if (parent) {
            // Only this context's entry: another thread may be resolving the
            // same state for its own context at this moment.
            state->getResolvedAttribute(id).copyAll(parent->getResolvedAttribute(id));
            state->getAccumulatedOverrides(id) = parent->getAccumulatedOverrides(id);
        }
    }
    // Comes last, once the entry is resolved, so that whoever reads the current state finds its
    // set ready.
    context->setCurrentState(state);
}

// Expects the entry to have just been assigned from m_own and the mask from m_overrideMask. A
// second run on the same entry would add the parent's version and multiply its transparency once
// more.
void kyState::mergeParent(kyState* parent, unsigned int id)
{
    kyStateAttribute& r = getResolvedAttribute(id);
    kyStateAttribute& q = parent->getResolvedAttribute(id);
    const unsigned int forced = parent->getAccumulatedOverrides(id);

    r.m_version += q.m_version;
    // Forced modes pass on to the children, so an override holds for the whole branch below the
    // state that set it.
    getAccumulatedOverrides(id) |= forced;
    // Done ahead of the mode masks and their early return, because transparency is not tied to a
    // mode. An own 0.5 under a parent resolved to 0.5 gives 0.25; without the accumulate flag the
    // parent's transparency is ignored.
    if (m_own.m_accumulateTransparency && (m_own.m_transparent || q.m_transparent)) {
        r.m_transparency = q.m_transparency * r.m_transparency;
        r.m_transparent = 1;
    }
    // A mode is local when this state sets it and no ancestor forces it; the parent supplies the
    // others. Say the parent enables 0x5 and forces 0x1, while this state enables 0x2 and disables
    // 0x1. Then local is 0x2, fromParent is 0x5, and the result is enabled 0x7 and disabled 0: the
    // own OFF for 0x1 loses to the override, 0x2 stays and 0x4 is inherited.
    const unsigned int local = ~forced & (r.m_enabled | r.m_disabled);
    unsigned int fromParent = (q.m_enabled | q.m_disabled) & ~local;
    if (!fromParent)
        return;
    r.m_disabled = (fromParent & q.m_disabled) | (local & r.m_disabled);
    r.m_enabled = (local & r.m_enabled) | (fromParent & q.m_enabled);
    // A mode inherited as disabled needs no values, so just the enabled ones are copied.
    fromParent &= q.m_enabled;

    // The values of the modes taken from the parent; programs merge by entry.
    r.copyValues(q, fromParent & ~static_cast<unsigned int>(KY_STATE_GFX_PROGRAM));
    if (fromParent & KY_STATE_GFX_PROGRAM) {
        // Both lists must have six entries before the loop indexes them; a parent's list of
        // another length is reset in place.
        const std::size_t six = kyStateAttribute::PROGRAM_TYPES;
        if (r.m_programs.size() != six)
            r.m_programs.assign(six, kyStateHold<kyGFXProgram>());
        if (q.m_programs.size() != six)
            q.m_programs.assign(six, kyStateHold<kyGFXProgram>());
        // The parent replaces just the types it has a program for. If it holds entry 1 and this
        // set holds entry 0, the result has both.
        for (std::size_t i = 0; i < six; ++i)
            if (q.m_programs[i].get())
                r.m_programs[i] = q.m_programs[i].get();
    }
}

kyState* kyState::getCurrentState(kyContext* context)
{
    return context->getCurrentState();
}

void kyState::push(kyContext* context)
{
    kyDynamicArray<kyState*>& stack = context->getStateStack();
    // Writing at the index equal to the size is what appends, and pop relies on the size having
    // grown by it. The stack holds plain pointers, so a pushed state has to stay alive until it is
    // popped.
    stack[stack.getSize()] = context->getCurrentState();
}

void kyState::pop(kyContext* context)
{
    kyDynamicArray<kyState*>& stack = context->getStateStack();
    const unsigned int count = stack.getSize();
    if (count == 0)
        throwFatalTemplateError("kyQueue:pop out of data");
    // Goes straight to the context instead of through kyState::setCurrentState, which would
    // resolve the restored state against the one being left, as if that were its parent. The entry
    // made when the state was first current is used again.
    context->setCurrentState(stack[count - 1]);
    stack.setSize(count - 1);
    context->setStateChanged(1);
}

void kyState::setGlobalState(kyContext* context, kyState* state)
{
    if (context->getGlobalState() == state)
        return;
    // The completion runs just when a different state is set. Calling setMode with INHERIT on the
    // global state later would leave a mode with no value from any level.
    if (state)
        state->disableAllNonEnabledModes();
    context->setGlobalState(state);
}

kyActionStage kyState::useActionStage(kyContext* context)
{
    kyState* state = context->getCurrentState();
    if (!state)
        return 3;
    // Reads the resolved set, so the answer includes inherited modes and is right only after
    // setCurrentState has resolved the state for this context.
    const kyStateAttribute& a = state->getResolvedAttribute(kyStateContextID(context));
    // Tested before the explicit stage, so several textures without multitexturing give 5 even
    // when a stage was set.
    if (!kyGraphicsEngine::s_multitexture && a.isEnabled(KY_STATE_TEXTURE) && a.m_textures.size() > 1)
        return 5;
    if (a.isEnabled(KY_STATE_ACTION_STAGE))
        return a.m_actionStage;
    // Blending with GL_ONE and GL_ZERO writes the source unchanged, the same as no blending, so it
    // does not count as transparent.
    if (a.m_transparent ||
        (a.isEnabled(KY_STATE_BLENDING) && !(a.m_blendSource == KY_GL_ONE && a.m_blendDestination == KY_GL_ZERO)))
        return 18;
    return 3;
}

// --- Activation ---------------------------------------------------------------------

namespace {

/// The current state's resolved set becomes the active one and is sent in
/// full, programs included; the active index is then unknown (-1).
void kyStateApplyCurrent(kyContext* context)
{
    kyState* current = context->getCurrentState();
    if (!context->getStateChanged() || !current)
        return;
    // The set comes from the cache; nothing is resolved here. The calls that lead here go through
    // setCurrentState first.
    kyStateAttribute& attribute = current->getCurrentStateAttribute(context);
    context->setCurrentStateAttribute(&attribute);
    context->setSentStateAttribute(&attribute);
    attribute.activate(context, 1);
    context->setStateChanged(0);
    context->setCurrentStateTexture(attribute.m_textures.empty() ? nullptr : attribute.m_textures[0].get());
    context->setCurrentStateMaterial(attribute.m_frontMaterial.get());
    // This set was sent directly and not recorded by pushCurrentStateAttribute, so no index stands
    // for it.
    context->setActiveStateIndex(-1);
}

} // namespace

void kyState::activate(kyContext* context)
{
    // Read before the activation, which may clear the flag; the change from off to on can only be
    // seen by comparing both sides.
    const unsigned char lightingWasOff = context->getLightingDisabledByState();
    setCurrentState(context, this);
    kyStateApplyCurrent(context);
    if (lightingWasOff && !context->getLightingDisabledByState()) {
        // Invalidated first so that the lights are sent again and not taken as still active from
        // before they were switched off.
        kyStateInvalidateActiveLightState(context);
        kyStateActivateCurrentLightState(context);
    }
}

void kyState::deactivate(kyContext* context)
{
    // The outcome does not depend on which state this is called on, and no earlier state is
    // brought back; push and pop serve that purpose.
    invalidateActiveState(context);
}

void kyState::activateCurrentState(kyContext* context)
{
    if (!context->getStateChanged())
        return;
    kyState* current = context->getCurrentState();
    // With no current state the changed flag stays set, so the change is still pending when a
    // state arrives.
    if (!current)
        return;
    kyStateAttribute& attribute = current->getCurrentStateAttribute(context);
    // Records the set where kyStateApplyCurrent sends it at once. The active index is not reset
    // here, and the transparency is passed to the context as well.
    attribute.pushCurrentStateAttribute(context);
    context->setCurrentStateAttribute(&attribute);
    context->setStateChanged(0);
    context->setCurrentStateTexture(attribute.m_textures.empty() ? nullptr : attribute.m_textures[0].get());
    context->setCurrentStateMaterial(attribute.m_frontMaterial.get());
    context->setStateTransparency(attribute.m_transparency);
}

void kyState::activatePrograms(kyContext* context)
{
    setCurrentState(context, this);
    kyStateAttribute& attribute = getCurrentStateAttribute(context);
    context->setCurrentStateAttribute(&attribute);
    attribute.activatePrograms(context);
    // Just the programs have been applied, so the flag is raised again to make the next activation
    // handle the rest of the set.
    context->setStateChanged(1);
    context->setActiveStateIndex(-1);
}

void kyState::deactivatePrograms(kyContext* context)
{
    kyState* current = context->getCurrentState();
    if (!current)
        return;
    // The current state's set becomes the active one although its programs are being unbound; the
    // flag raised below lets a later activation bring them back.
    context->setCurrentStateAttribute(&current->getCurrentStateAttribute(context));
    kyStateAttribute::deactivatePrograms(context);
    context->setStateChanged(1);
    context->setActiveStateIndex(-1);
}

void kyState::refreshActiveGFXProgram(kyContext* context)
{
    kyArray<kyGFXProgram*>& active = context->getActivePrograms();
    // The position in the list is the program type. Empty positions are skipped, and both bounds
    // apply because the list may be shorter than the number of types.
    for (unsigned int i = 0; i < active.getSize() && i < kyStateAttribute::PROGRAM_TYPES; ++i)
        if (kyGFXProgram* program = active[i])
            program->activate(context, static_cast<kyGFXProgramType>(i));
}

void kyState::invalidateActiveState(kyContext* context)
{
    kyStateAttribute::invalidateActiveState(context);
}

void kyState::resetIndex(kyContext* context)
{
    kyStateAttribute::resetIndex(context);
    // Without this, the last state of the previous pass would act as the global state's parent. If
    // the global state itself were still current, setCurrentState would return early, leaving the
    // flag unset and the pass without its full send.
    context->setCurrentState(nullptr);
    if (kyState* global = context->getGlobalState()) {
        setCurrentState(context, global);
        global->getCurrentStateAttribute(context).pushCurrentStateAttribute(context);
    }
    // Needs the changed flag that setCurrentState has just raised; with no global state there is
    // no current state either and nothing is sent.
    kyStateApplyCurrent(context);
}

void kyState::setCurrentDepthFunc(kyContext* context, kyEnum function)
{
    context->setDepthFunction(function);
}

kyEnum kyState::getCurrentDepthFunc(kyContext* context)
{
    return context->getDepthFunction();
}

void kyState::setUseDepthBuffer(kyContext* context, unsigned char on)
{
    context->setUseDepthBuffer(on);
}

unsigned char kyState::getUseDepthBuffer(kyContext* context)
{
    return context->getUseDepthBuffer();
}

// --- Object stream ------------------------------------------------------------------

namespace {

template <class T>
void kyStateWriteList(kySerializeAdapter* adapter, const std::vector<kyStateHold<T>>& list)
{
    kyGraphWriteU32(adapter, static_cast<unsigned int>(list.size()));
    // Empty entries are written too, so each texture, environment or program keeps its position,
    // which is its unit or type.
    for (const kyStateHold<T>& entry : list)
        kyObject::writeObject(entry.get(), adapter, 0, kyString(), true);
}

template <class T>
unsigned int kyStateListSize(kySerializeAdapter* adapter, const std::vector<kyStateHold<T>>& list)
{
    // Covers the chunks alone; getDataSize adds the 4 bytes for the count.
    unsigned int size = 0;
    for (const kyStateHold<T>& entry : list)
        size += kyObject::getChunkSize(entry.get(), adapter);
    return size;
}

/// One object chunk, kept when it is of class T (else null); nothing is
/// read once an earlier field was short.
template <class T>
T* kyStateReadObject(kySerializeAdapter* adapter, kyGraphFieldReader& in)
{
    if (!in.take(4))
        return nullptr;
    kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
    return object && object->isOfType(T::getClassType()) ? static_cast<T*>(object) : nullptr;
}

/// A count (0 when it cannot be read), then the entries. Every chunk takes
/// at least 4 bytes (a null chunk): a count past the bytes left is cut.
template <class T>
void kyStateReadList(kySerializeAdapter* adapter, kyGraphFieldReader& in, std::vector<kyStateHold<T>>& list)
{
    unsigned int count = 0;
    in.u32(count);
    // With 40 bytes left at most 10 entries can follow, so a count of 1000 is cut to 10 before any
    // memory is reserved for it.
    const unsigned int room = in.ended() ? 0u : adapter->length() / 4u;
    if (count > room)
        count = room;
    // Drops what the state held before. Unlike the plain fields, which keep their value when the
    // stream runs short, a list whose count cannot be read ends up empty.
    list.clear();
    list.resize(count);
    for (unsigned int i = 0; i < count; ++i)
        list[i] = kyStateReadObject<T>(adapter, in);
}

} // namespace

void kyState::write(kySerializeAdapter* adapter)
{
    // The order of the calls is the stream format: a field added or moved here needs the same
    // change in read and in getDataSize.
    kyObject::write(adapter);
    adapter->write(m_hasOwnSettings);
    kyGraphWriteU32(adapter, m_overrideMask);
    kyGraphWriteU32(adapter, m_own.m_enabled);
    kyGraphWriteU32(adapter, m_own.m_disabled);
    adapter->write(m_own.m_accumulateTransparency);
    kyStateWriteList(adapter, m_own.m_textures);
    kyStateWriteList(adapter, m_own.m_texEnvs);
    kyStateWriteList(adapter, m_own.m_texGens);
    kyObject::writeObject(m_own.m_frontMaterial.get(), adapter, 0, kyString(), true);
    kyObject::writeObject(m_own.m_backMaterial.get(), adapter, 0, kyString(), true);
    kyGraphWriteU32(adapter, m_own.m_alphaFunction);
    kyGraphWriteFloat(adapter, m_own.m_alphaReference);
    kyGraphWriteU32(adapter, m_own.m_blendDestination);
    kyGraphWriteU32(adapter, m_own.m_blendSource);
    kyGraphWriteU32(adapter, m_own.m_backPolygonMode);
    kyGraphWriteU32(adapter, m_own.m_frontPolygonMode);
    kyGraphWriteFloat(adapter, m_own.m_polygonOffsetFactor);
    kyGraphWriteU32(adapter, m_own.m_polygonOffsetMode);
    kyGraphWriteU32(adapter, static_cast<unsigned int>(m_own.m_actionStage));
    kyStateWriteList(adapter, m_own.m_programs);
    kyGraphWriteU32(adapter, m_stateID);
    if (adapter->getAdapterVersion() >= 3)
        adapter->write(m_own.m_separateFrontAndBack);
}

void kyState::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    // Fields in turn; from the first one the stream cannot hold, none is
    // read (no later field is taken from an earlier one's bytes).
    kyGraphFieldReader in(adapter);
    // Taken from the stream and not worked out again by updateOwnSettings, so the stored byte
    // decides how setCurrentState treats this state.
    in.byte(m_hasOwnSettings);
    in.u32(m_overrideMask);
    in.u32(m_own.m_enabled);
    in.u32(m_own.m_disabled);
    in.byte(m_own.m_accumulateTransparency);
    kyStateReadList(adapter, in, m_own.m_textures);
    kyStateReadList(adapter, in, m_own.m_texEnvs);
    kyStateReadList(adapter, in, m_own.m_texGens);
    m_own.m_frontMaterial = kyStateReadObject<kyMaterial>(adapter, in);
    m_own.m_backMaterial = kyStateReadObject<kyMaterial>(adapter, in);
    in.u32(m_own.m_alphaFunction);
    in.f32(m_own.m_alphaReference);
    in.u32(m_own.m_blendDestination);
    in.u32(m_own.m_blendSource);
    in.u32(m_own.m_backPolygonMode);
    in.u32(m_own.m_frontPolygonMode);
    in.f32(m_own.m_polygonOffsetFactor);
    in.u32(m_own.m_polygonOffsetMode);
    in.enumeration(m_own.m_actionStage);
    // The list may come back with fewer than six programs; getGFXProgram, setGFXProgram and
    // mergeParent each cope with that.
    kyStateReadList(adapter, in, m_own.m_programs);
    // Starts as no ID, so a stream that ends early leaves the present registration alone.
    unsigned int id = KY_NO_ID;
    in.u32(id);
    // A stored ID another state holds is not taken; the clash is not reported.
    if (id != KY_NO_ID && id != m_stateID)
        registerStateID(id, 0);
    if (adapter->getAdapterVersion() >= 3)
        in.byte(m_own.m_separateFrontAndBack);
}

unsigned int kyState::getDataSize(kySerializeAdapter* adapter) const
{
    // The 18 bytes are two flag bytes, three masks of 4 and one list count of 4. The other two
    // counts are added with the first two lists, which is why the third has none.
    unsigned int size = kyObject::getDataSize(adapter) + 18u;
    size += kyStateListSize(adapter, m_own.m_textures) + 4u;
    size += kyStateListSize(adapter, m_own.m_texEnvs) + 4u;
    size += kyStateListSize(adapter, m_own.m_texGens);
    size += kyObject::getChunkSize(m_own.m_frontMaterial.get(), adapter);
    size += kyObject::getChunkSize(m_own.m_backMaterial.get(), adapter);
    // The 40 bytes are ten fields of 4: alpha function and reference, two blend factors, two
    // polygon modes, offset factor and mode, action stage and state ID. The last 4 are the count
    // of the program list.
    size += 40u + kyStateListSize(adapter, m_own.m_programs) + 4u;
    // Without an adapter the size is that of the layout with the separate flag.
    if (!adapter || adapter->getAdapterVersion() >= 3)
        size += 1u;
    return size;
}

// --- State IDs ------------------------------------------------------------------

bool kyState::registerStateID(unsigned int id, unsigned char force)
{
    if (id == KY_NO_ID)
        return false;
    // The ID is read under the mutex: another state may be taking it.
    kyBodyGuard guard(s_stateIDRegistry.mutex());
    if (id == m_stateID)
        return true;
    // The guard spans the search and the taking, so that two threads cannot both find the same ID
    // free and then both take it.
    if (!force && s_stateIDRegistry.find(id))
        return false;
    // The registry gets a pointer to the member so that it can write m_stateID itself, in this
    // state and in one that loses the ID.
    s_stateIDRegistry.take(this, &kyState::m_stateID, id);
    m_idUsed = 1;
    return true;
}

bool kyState::unregisterStateID()
{
    // m_idUsed stays set afterwards, so the destructor still goes through the registry and gets a
    // false there when nothing is registered.
    return s_stateIDRegistry.release(this, &kyState::m_stateID);
}

bool kyState::hasStateID() const
{
    // Locked even for this one read, because a forced registration by another state can change
    // m_stateID from another thread.
    kyBodyGuard guard(s_stateIDRegistry.mutex());
    return m_stateID != KY_NO_ID;
}

bool kyState::getStateID(unsigned int& out) const
{
    kyBodyGuard guard(s_stateIDRegistry.mutex());
    // The test and the read share one lock, so use this result directly instead of asking
    // hasStateID first, as the ID may be lost between two calls. On false, out is left as it was.
    if (m_stateID == KY_NO_ID)
        return false;
    out = m_stateID;
    return true;
}

kyState* kyState::findState(unsigned int id)
{
    // No reference is taken for the caller, who has to make sure the state lives as long as the
    // pointer is used.
    return s_stateIDRegistry.find(id);
}

bool kyState::isRegisteredState(kyState* state)
{
    return s_stateIDRegistry.contains(state);
}

void kyState::clearAllStateID(unsigned char doClear)
{
    if (doClear)
        s_stateIDRegistry.clear(&kyState::m_stateID);
}

void kyState::preAllocateStateID(unsigned int id)
{
    s_stateIDRegistry.reserve(id);
}

unsigned int kyState::getMaxUsedStateID()
{
    return s_stateIDRegistry.getMaxUsed();
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyStateFactoryRegistered = (kyObject::registerFactoryObject(new kyState), true);
} // namespace
