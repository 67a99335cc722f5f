/*
 * Holds one set of drawing state and sends it to the graphics library, skipping much of what the
 * context's caches say is already in force. Sets are recorded by pushing copies into the context's
 * array, then replayed by index; a replay compares the wanted set with the one last sent and
 * activates it if they differ. A bit in the enabled mask decides whether a group of values counts,
 * so copying by assignment, comparing and sending all test the same mask. The caches live in the
 * context, not in the set, and must match what the library really holds. After drawing that
 * bypasses this code, they have to be invalidated or reset before the next replay.
 */
#include "kyStateAttribute.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMaterial.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"

#include "implementation/kyStateConstants.h"
#include "implementation/kyStateLights.h"

#include <cstdint>

namespace {

/// The low 32 bits of an address: where a version counter starts.
unsigned int kyStateAttributeAddressWord(const void* address)
{
    // Going through uintptr_t makes the narrowing explicit. With 64-bit addresses the upper half
    // is dropped, so two objects can start from the same number.
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(address));
}

// A cache entry has three meanings: null is known to be off, an object is known to be active, and
// this marker is unknown. It is for comparing and must not be dereferenced. Because it matches no
// real object, the next activation is sent.
template <class T>
T* kyStateAttributeStale()
{
    return reinterpret_cast<T*>(kyContext::STALE_MARKER);
}

/// The per-unit caches sized to the texture units, every entry stale.
template <class T>
void kyStateAttributeStaleUnits(kyArray<T*>& cache, unsigned int units)
{
    // The resize is skipped when the size already fits, but the loop below still overwrites all
    // entries, so nothing known survives the call.
    if (cache.getSize() != units)
        cache.setSize(units);
    for (unsigned int i = 0; i < units; ++i)
        cache[i] = kyStateAttributeStale<T>();
}

// Floats that compare unordered (NaN) count as different.
bool kyStateAttributeFloatDiffers(float a, float b)
{
    // A set holding NaN in a compared float therefore differs even from itself, and is sent again
    // rather than taken as already in force.
    return !(a == b);
}

// Compares object identity slot by slot, not contents, so an object edited in place still counts
// as the same. Length matters too: a list holding A differs from one holding A and a null entry.
template <class T>
bool kyStateAttributeListsDiffer(const std::vector<kyStateHold<T>>& a, const std::vector<kyStateHold<T>>& b)
{
    if (a.size() != b.size())
        return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].get() != b[i].get())
            return true;
    return false;
}

/// Clears every entry whose object others reference too.
template <class T>
void kyStateAttributeReleaseShared(std::vector<kyStateHold<T>>& list)
{
    // Entries are nulled, not erased, because the position in the list is the texture unit or
    // program type. Erasing entry 0 would move the object of unit 1 to unit 0.
    for (kyStateHold<T>& entry : list)
        if (entry.get() && entry->getRef() > 1)
            entry = nullptr;
}

template <class T>
void kyStateAttributeReleaseShared(kyStateHold<T>& entry)
{
    if (entry.get() && entry->getRef() > 1)
        entry = nullptr;
}

template <class T>
void kyStateAttributeCopyMode(std::vector<kyStateHold<T>>& list, const kyCopyMode& mode)
{
    for (kyStateHold<T>& entry : list)
        if (entry.get())
            entry->setCopyMode(mode);
}

/// The stages that set blending (11 to 13) and the alpha test (10 to 13)
/// themselves.
bool kyStateAttributeStageBlends(int stage)
{
    return stage >= 11 && stage <= 13;
}
bool kyStateAttributeStageTestsAlpha(int stage)
{
    return stage >= 10 && stage <= 13;
}

// The cache is the caller's local byte, read from the context beforehand. The caller has to store
// it back afterwards, or the context goes on believing the old value.
void kyStateAttributeEnable(unsigned char& cache, kyEnum cap)
{
    if (!cache) {
        kyGraphicsAbstractionLayer::imp_kyEnable(cap);
        cache = 1;
    }
}

void kyStateAttributeDisable(unsigned char& cache, kyEnum cap)
{
    if (cache) {
        kyGraphicsAbstractionLayer::imp_kyDisable(cap);
        cache = 0;
    }
}

/// Selects a texture unit once, before its first change.
class kyStateAttributeUnitSelect
{
public:
    // Made afresh for each unit and shared by its three kinds of object. If both the environment
    // and the texture of unit 2 change, the unit is selected once; if nothing changes, no call is
    // made.
    explicit kyStateAttributeUnitSelect(unsigned int unit) : m_unit(unit), m_selected(false) {}
    void operator()()
    {
        if (m_selected)
            return;
        m_selected = true;
        // Without multitexture support the selection call is left out, and the calls that follow
        // act on the single unit there is.
        if (kyGraphicsEngine::s_multitexture)
            kyGraphicsAbstractionLayer::imp_kyActiveTexture(KY_GL_TEXTURE0 + m_unit);
    }

private:
    unsigned int m_unit;
    bool m_selected;
};

/// One kind of per-unit object: activated when the unit's cache holds
/// another, deactivated when the attribute has none and the cache is not null.
template <class T, class Activate, class Deactivate>
void kyStateAttributeUnit(const std::vector<kyStateHold<T>>& list, bool enabled, unsigned int unit, T*& cache,
                          kyStateAttributeUnitSelect& select, Activate activate, Deactivate deactivate)
{
    // A disabled group and a list shorter than the unit number both give null, so they are handled
    // like an empty slot.
    T* entry = enabled && unit < list.size() ? list[unit].get() : nullptr;
    if (entry) {
        if (cache != entry) {
            // The unit has to be selected first, because texture calls act on whichever unit is
            // active.
            select();
            activate(entry);
            cache = entry;
        }
    } else if (cache) {
        // A stale entry also arrives here when the set has nothing for the unit: what the library
        // holds is unknown, so it is turned off explicitly and the cache becomes a known null.
        select();
        deactivate();
        cache = nullptr;
    }
}

/// Every program unbound, the context's program table emptied.
void kyStateAttributeUnbindPrograms(kyContext* context)
{
    // Two arrays are cleared. The table lists the programs wanted by the latest set and is just
    // emptied, while the active array lists the bound ones, which must be deactivated as well.
    kyArray<kyGFXProgram*>& table = context->getCurrentPrograms();
    kyArray<kyGFXProgram*>& active = context->getActivePrograms();
    for (unsigned int i = 0; i < table.getSize(); ++i)
        table[i] = nullptr;
    for (unsigned int i = 0; i < active.getSize(); ++i) {
        if (kyGFXProgram* program = active[i]) {
            // The index in the array is the program type, so the order of entries carries meaning.
            program->deactivate(context, static_cast<kyGFXProgramType>(i));
            active[i] = nullptr;
        }
    }
    context->setProgramsActive(0);
}

const float s_kyStateAttributeWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

} // namespace

// All groups start disabled, so the values given here are not sent until their bit is set. The
// exceptions are the transparency fields and the separation flag, which have no bit and are used
// by every activation.
kyStateAttribute::kyStateAttribute()
    : m_enabled(0), m_disabled(0), m_lineStipplePattern(0xFFFF), m_lineStippleFactor(1), m_blendSource(1),
      m_blendDestination(0), m_frontPolygonMode(0), m_backPolygonMode(0), m_polygonOffsetMode(0x8037),
      m_polygonOffsetFactor(0.0f), m_polygonOffsetUnits(0.0f), m_actionStage(3), m_debugMode(0),
      m_transparency(1.0f), m_alphaFunction(0x207), m_alphaReference(1.0f),
      m_version(kyStateAttributeAddressWord(this)), m_accumulateTransparency(1), m_separateFrontAndBack(0),
      m_transparent(0)
{
}

// Copies member by member, including the values of disabled groups, which assignment leaves
// behind.
kyStateAttribute::kyStateAttribute(const kyStateAttribute& other) = default;

kyStateAttribute::~kyStateAttribute() = default;

// Copies everything whatever the masks say. Use this instead of assignment when the values of
// disabled groups must survive, for instance because they may be enabled later.
void kyStateAttribute::copyAll(const kyStateAttribute& other)
{
    if (&other == this)
        return;
    m_enabled = other.m_enabled;
    m_disabled = other.m_disabled;
    copyValues(other, 0xFFFFFFFFu);
    m_transparency = other.m_transparency;
    m_accumulateTransparency = other.m_accumulateTransparency;
    m_transparent = other.m_transparent;
    m_separateFrontAndBack = other.m_separateFrontAndBack;
    // The copy takes over the source's version, replacing the number derived from its own address.
    m_version = other.m_version;
}

// Copies the groups named in the mask and leaves the others as they were. The masks, transparency
// fields, separation flag and version are left to the callers.
void kyStateAttribute::copyValues(const kyStateAttribute& other, unsigned int modes)
{
    if (modes & KY_STATE_POLYGON_OFFSET) {
        m_polygonOffsetMode = other.m_polygonOffsetMode;
        m_polygonOffsetFactor = other.m_polygonOffsetFactor;
        m_polygonOffsetUnits = other.m_polygonOffsetUnits;
    }
    if (modes & KY_STATE_LINE_STIPPLE) {
        m_lineStipplePattern = other.m_lineStipplePattern;
        m_lineStippleFactor = other.m_lineStippleFactor;
    }
    if (modes & KY_STATE_POLYGON_MODE) {
        m_frontPolygonMode = other.m_frontPolygonMode;
        m_backPolygonMode = other.m_backPolygonMode;
    }
    if (modes & KY_STATE_TEXENV)
        m_texEnvs = other.m_texEnvs;
    if (modes & KY_STATE_TEXTURE)
        m_textures = other.m_textures;
    if (modes & KY_STATE_BLENDING) {
        m_blendSource = other.m_blendSource;
        m_blendDestination = other.m_blendDestination;
    }
    if (modes & KY_STATE_MATERIAL) {
        m_frontMaterial = other.m_frontMaterial.get();
        m_backMaterial = other.m_backMaterial.get();
    }
    if (modes & KY_STATE_TEXGEN)
        m_texGens = other.m_texGens;
    if (modes & KY_STATE_ACTION_STAGE)
        m_actionStage = other.m_actionStage;
    if (modes & KY_STATE_DEBUG)
        m_debugMode = other.m_debugMode;
    if (modes & KY_STATE_ALPHA_FUNC) {
        m_alphaFunction = other.m_alphaFunction;
        m_alphaReference = other.m_alphaReference;
    }
    if (modes & KY_STATE_GFX_PROGRAM)
        m_programs = other.m_programs;
}

// Takes values just for the groups enabled in the source, which keeps recording cheap. Disabled
// groups keep what this object held before, including old texture lists; comparing and sending
// ignore them because they test the same mask. With only the texture bit set in the source, the
// texture list is replaced and the old materials remain.
kyStateAttribute& kyStateAttribute::operator=(const kyStateAttribute& other)
{
    if (&other == this)
        return *this;
    m_enabled = other.m_enabled;
    m_disabled = other.m_disabled;
    copyValues(other, other.m_enabled);
    m_transparency = other.m_transparency;
    m_accumulateTransparency = other.m_accumulateTransparency;
    m_transparent = other.m_transparent;
    m_separateFrontAndBack = other.m_separateFrontAndBack;
    m_version = other.m_version;
    return *this;
}

bool kyStateAttribute::operator!=(const kyStateAttribute& other) const
{
    // The masks are compared first, so from here on one mask speaks for both sets. Values of
    // disabled groups cannot make two sets differ, which matters because assignment leaves old
    // ones there.
    if (m_enabled != other.m_enabled || m_disabled != other.m_disabled)
        return true;
    const unsigned int on = m_enabled;
    if ((on & KY_STATE_TEXTURE) && kyStateAttributeListsDiffer(m_textures, other.m_textures))
        return true;
    if ((on & KY_STATE_TEXENV) && kyStateAttributeListsDiffer(m_texEnvs, other.m_texEnvs))
        return true;
    if ((on & KY_STATE_TEXGEN) && kyStateAttributeListsDiffer(m_texGens, other.m_texGens))
        return true;
    if ((on & KY_STATE_GFX_PROGRAM) && kyStateAttributeListsDiffer(m_programs, other.m_programs))
        return true;
    if ((on & KY_STATE_MATERIAL) &&
        (m_frontMaterial.get() != other.m_frontMaterial.get() || m_backMaterial.get() != other.m_backMaterial.get()))
        return true;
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
    // These have no enable bit and are compared for every set. The version is left out, so two
    // sets with different versions can still be equal.
    return kyStateAttributeFloatDiffers(m_transparency, other.m_transparency) ||
           m_accumulateTransparency != other.m_accumulateTransparency || m_transparent != other.m_transparent ||
           m_separateFrontAndBack != other.m_separateFrontAndBack;
}

void kyStateAttribute::clear()
{
    // The texture bit stays as it is. If it is set, activation finds an empty list and turns off
    // the units whose cache is not null.
    m_textures.clear();
}

// The mode is passed on to the objects held, not stored here. Programs do not receive it.
void kyStateAttribute::setCopyMode(const kyCopyMode& mode)
{
    kyStateAttributeCopyMode(m_textures, mode);
    if (m_frontMaterial.get())
        m_frontMaterial->setCopyMode(mode);
    if (m_backMaterial.get())
        m_backMaterial->setCopyMode(mode);
    kyStateAttributeCopyMode(m_texEnvs, mode);
    kyStateAttributeCopyMode(m_texGens, mode);
}

// Lets go of objects that something else references too and keeps those with a count of one. The
// enabled mask is unchanged, so a group may stay on with null entries. The result is true whatever
// was released.
bool kyStateAttribute::releaseRefs()
{
    kyStateAttributeReleaseShared(m_textures);
    kyStateAttributeReleaseShared(m_texGens);
    kyStateAttributeReleaseShared(m_texEnvs);
    kyStateAttributeReleaseShared(m_programs);
    kyStateAttributeReleaseShared(m_frontMaterial);
    kyStateAttributeReleaseShared(m_backMaterial);
    return true;
}

// --- Recording and replay ---------------------------------------------------------

void kyStateAttribute::pushCurrentStateAttribute(kyContext* context)
{
    // The index moves before the slot is written, so the first push after a reset fills slot 1,
    // not slot 0. Nothing is sent here. Since a replay also moves this index, a push after
    // replaying slot 4 overwrites slot 5.
    const int index = context->getStateIndex() + 1;
    context->setStateIndex(index);
    context->getStateAttributes()[static_cast<unsigned int>(index)] = *this;
}

// Returns true when the set was really sent and false when it was already in force. The slot must
// have been recorded before.
bool kyStateAttribute::activateIndex(kyContext* context, unsigned int n)
{
    if (static_cast<int>(n) == context->getActiveStateIndex())
        return false;
    kyStateAttribute& recorded = context->getStateAttributes()[n];
    // Compared with the set last sent: the one recorded last was never sent.
    kyStateAttribute* sent = context->getSentStateAttribute();
    // An equal set just becomes the active index, and the sent pointer stays on the older slot.
    // Say slots 1 and 2 are equal and 3 differs: replaying 1 sends it, 2 returns false, and 3 is
    // then compared with slot 1, which is still what the library holds.
    if (sent && !(recorded != *sent)) {
        context->setActiveStateIndex(static_cast<int>(n));
        return false;
    }
    // This must come before the activation, whose last step copies the state index into the active
    // index. Set later, the wrong slot would be marked active.
    context->setStateIndex(static_cast<int>(n));
    context->setCurrentStateAttribute(&recorded);
    context->setSentStateAttribute(&recorded);
    // Zero leaves programs out of a replay; they are bound by a separate call to activatePrograms.
    recorded.activate(context, 0);
    return true;
}

// --- Sending ----------------------------------------------------------------------

void kyStateAttribute::activate(kyContext* context, unsigned char withPrograms)
{
    // The stage decides whether blending and the alpha test are touched below. In stages that set
    // these themselves, changing them here would undo their setup.
    const int stage = context->getCurrentRenderStage();

    // 1. Polygon offset.
    if (m_enabled & KY_STATE_POLYGON_OFFSET) {
        const unsigned int cached = context->getPolygonOffsetEnable();
        // The cache holds the offset kind that is on, with 0 for none. Each kind has its own
        // switch in the library, so moving from one to another has to turn the old one off or both
        // would apply.
        if (cached != m_polygonOffsetMode) {
            if (cached)
                kyGraphicsAbstractionLayer::imp_kyDisable(cached);
            kyGraphicsAbstractionLayer::imp_kyEnable(m_polygonOffsetMode);
            context->setPolygonOffsetEnable(m_polygonOffsetMode);
        }
        // Factor and units are not cached, so they are sent on every activation that has an
        // offset.
        kyGraphicsAbstractionLayer::imp_kyPolygonOffset(m_polygonOffsetFactor, m_polygonOffsetUnits);
    } else if (const unsigned int cached = context->getPolygonOffsetEnable()) {
        kyGraphicsAbstractionLayer::imp_kyDisable(cached);
        context->setPolygonOffsetEnable(0);
    }

    // 2. Line stipple.
    unsigned char stipple = context->getLineStippleEnabled();
    if (m_enabled & KY_STATE_LINE_STIPPLE) {
        kyStateAttributeEnable(stipple, KY_GL_LINE_STIPPLE);
        kyGraphicsAbstractionLayer::imp_kyLineStipple(m_lineStippleFactor, m_lineStipplePattern);
    } else {
        kyStateAttributeDisable(stipple, KY_GL_LINE_STIPPLE);
    }
    context->setLineStippleEnabled(stipple);

    // 3. Transparency and blending.
    unsigned char blend = context->getBlendEnabled();
    // Transparency wins over the set's own blend factors and applies even in stages 11 to 13. At
    // 0.25, for example, the colour becomes white with alpha 0.25, blended by source alpha.
    if (m_transparent) {
        kyStateAttributeEnable(blend, KY_GL_BLEND);
        kyGraphicsAbstractionLayer::imp_kyBlendFunc(KY_GL_SRC_ALPHA, KY_GL_ONE_MINUS_SRC_ALPHA);
        context->setStateTransparent(1);
        // Stored before the materials are handled, because step 6 compares this value with the
        // transparency they were last sent with.
        context->setStateTransparency(m_transparency);
        kyGraphicsAbstractionLayer::imp_kyColor4f(1.0f, 1.0f, 1.0f, m_transparency);
    } else {
        context->setStateTransparent(0);
        context->setStateTransparency(1.0f);
        kyGraphicsAbstractionLayer::imp_kyColor4fv(s_kyStateAttributeWhite);
        // In stages 11 to 13 an opaque set neither enables nor disables blending, and the cached
        // flag is written back unchanged.
        if (!kyStateAttributeStageBlends(stage)) {
            if (m_enabled & KY_STATE_BLENDING) {
                kyStateAttributeEnable(blend, KY_GL_BLEND);
                kyGraphicsAbstractionLayer::imp_kyBlendFunc(m_blendSource, m_blendDestination);
            } else {
                kyStateAttributeDisable(blend, KY_GL_BLEND);
            }
        }
    }
    context->setBlendEnabled(blend);

    // 4. Polygon modes and culling.
    if (m_enabled & KY_STATE_POLYGON_MODE) {
        context->setPolygonModeTouched(1);
        // The position is the mode number stored in the set: 0 fill, 1 line, 2 point. Number 3
        // matches no entry and means the face is culled, which is handled after the loop.
        static const unsigned int kKinds[3] = {KY_GL_FILL, KY_GL_LINE, KY_GL_POINT};
        for (unsigned int kind = 0; kind < 3; ++kind) {
            const unsigned int mode = kKinds[kind];
            const bool front = m_frontPolygonMode == kind;
            const bool back = m_backPolygonMode == kind;
            // Faces with the same mode share one call. Front 1 and back 1 give a single line call
            // for both; front 0 and back 1 give a fill call for the front in the first pass and a
            // line call for the back in the second.
            if (front && back) {
                if (context->getFrontPolygonModeCache() != mode || context->getBackPolygonModeCache() != mode) {
                    kyGraphicsAbstractionLayer::imp_kyPolygonMode(KY_GL_FRONT_AND_BACK, mode);
                    context->setFrontPolygonModeCache(mode);
                    context->setBackPolygonModeCache(mode);
                }
            } else if (front) {
                if (context->getFrontPolygonModeCache() != mode) {
                    kyGraphicsAbstractionLayer::imp_kyPolygonMode(KY_GL_FRONT, mode);
                    context->setFrontPolygonModeCache(mode);
                }
            } else if (back) {
                if (context->getBackPolygonModeCache() != mode) {
                    kyGraphicsAbstractionLayer::imp_kyPolygonMode(KY_GL_BACK, mode);
                    context->setBackPolygonModeCache(mode);
                }
            }
        }
        const bool frontCulled = m_frontPolygonMode == 3;
        const bool backCulled = m_backPolygonMode == 3;
        // Front 3 and back 0, for example, fill the back faces and cull the front ones. A result
        // of 0 means that no face is culled.
        const unsigned int face = frontCulled && backCulled ? KY_GL_FRONT_AND_BACK
                                  : frontCulled             ? KY_GL_FRONT
                                  : backCulled              ? KY_GL_BACK
                                                            : 0u;
        const unsigned int cachedFace = context->getCullFaceMode();
        if (face) {
            if (face != cachedFace) {
                // Culling is switched on just when it was off. Going from front to back culling
                // changes the face alone.
                if (!cachedFace)
                    kyGraphicsAbstractionLayer::imp_kyEnable(KY_GL_CULL_FACE);
                kyGraphicsAbstractionLayer::imp_kyCullFace(face);
                context->setCullFaceMode(face);
            }
        } else if (cachedFace) {
            kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_CULL_FACE);
            context->setCullFaceMode(0);
        }
    } else if (context->getPolygonModeTouched()) {
        // Returns to filled, unculled polygons once, after a set that used polygon modes. The
        // touched flag is then cleared, so following sets without them send nothing here.
        kyGraphicsAbstractionLayer::imp_kyPolygonMode(KY_GL_FRONT_AND_BACK, KY_GL_FILL);
        context->setFrontPolygonModeCache(KY_GL_FILL);
        context->setBackPolygonModeCache(KY_GL_FILL);
        if (context->getCullFaceMode()) {
            kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_CULL_FACE);
            context->setCullFaceMode(0);
        }
        context->setPolygonModeTouched(0);
    }

    // 5. Texture units: environment, coordinate generation, texture.
    const unsigned int units = kyGraphicsEngine::s_numberOfTextureUnits;
    kyArray<kyTexEnv*>& envCache = context->getActiveTexEnvs();
    kyArray<kyTexGen*>& genCache = context->getActiveTexGens();
    kyArray<kyTexture*>& textureCache = context->getActiveTextures();
    // A unit count changed since the caches were sized: nothing is known.
    if (envCache.getSize() != units)
        kyStateAttributeStaleUnits(envCache, units);
    if (genCache.getSize() != units)
        kyStateAttributeStaleUnits(genCache, units);
    if (textureCache.getSize() != units)
        kyStateAttributeStaleUnits(textureCache, units);
    const bool envOn = (m_enabled & KY_STATE_TEXENV) != 0;
    const bool genOn = (m_enabled & KY_STATE_TEXGEN) != 0;
    const bool textureOn = (m_enabled & KY_STATE_TEXTURE) != 0;
    // Runs over all units rather than the length of the lists, so that leftovers are turned off.
    // With 4 units, going from 3 textures to 1 checks unit 0, deactivates the texture on units 1
    // and 2 and leaves unit 3 alone.
    for (unsigned int unit = 0; unit < units; ++unit) {
        kyStateAttributeUnitSelect select(unit);
        kyStateAttributeUnit(
            m_texEnvs, envOn, unit, envCache[unit], select, [context](kyTexEnv* env) { env->activate(context); },
            [context]() { kyTexEnv::deactivate(context); });
        kyStateAttributeUnit(
            m_texGens, genOn, unit, genCache[unit], select, [context](kyTexGen* gen) { gen->activate(context); },
            [context]() { kyTexGen::deactivate(context); });
        kyStateAttributeUnit(
            m_textures, textureOn, unit, textureCache[unit], select,
            [context](kyTexture* texture) { texture->activate(context); },
            [context]() { kyTexture::deactivate(context); });
    }

    // 6. Materials.
    if (m_enabled & KY_STATE_MATERIAL) {
        // The flag limits the light invalidation to the moment when sets switch between having
        // materials and having none. Repeated sets of the same sort leave the light state alone.
        if (context->getLightingDisabledByState()) {
            context->setLightingDisabledByState(0);
            kyStateInvalidateActiveLightState(context);
        }
        kyMaterial* front = m_frontMaterial.get();
        kyMaterial* back = m_backMaterial.get();
        // A material already active is sent again when the transparency changes, say from 1.0 to
        // 0.5, although the pointer is the same.
        const bool transparencyChanged =
            kyStateAttributeFloatDiffers(context->getMaterialTransparency(), context->getStateTransparency());
        const bool frontChanged = front != context->getActiveFrontMaterial() || transparencyChanged;
        const bool backChanged = back != context->getActiveBackMaterial() || transparencyChanged;
        if (front && !back) {
            // Sent for both faces: it is the back material in force too.
            if (frontChanged || front != context->getActiveBackMaterial()) {
                // The back cache has to be checked as well. After front A with back B, a set with
                // A alone has an unchanged front, yet B is still in force on the back faces until
                // A is sent for both.
                front->activate(context, KY_GL_FRONT_AND_BACK);
                context->setActiveFrontMaterial(front);
                context->setActiveBackMaterial(front);
            }
        } else if (front) {
            if (frontChanged) {
                front->activate(context, KY_GL_FRONT);
                context->setActiveFrontMaterial(front);
            }
            if (backChanged) {
                back->activate(context, KY_GL_BACK);
                context->setActiveBackMaterial(back);
            }
        } else if (back && backChanged) {
            // With a back material alone, the front one stays as it was, both in the library and
            // in the cache.
            back->activate(context, KY_GL_BACK);
            context->setActiveBackMaterial(back);
        }
        // Updated after both faces have been decided. Done earlier, it would hide the change from
        // the comparison above.
        context->setMaterialTransparency(context->getStateTransparency());
    } else {
        // Deactivation sends nothing: the graphics library keeps the
        // materials, so the active ones stay known and are not sent again
        // when a later set brings them back.
        if (context->getActiveFrontMaterial() || context->getActiveBackMaterial())
            kyMaterial::deactivate(context);
        // A set without materials is drawn with lighting marked as disabled, and the light state
        // is invalidated on that switch.
        if (!context->getLightingDisabledByState()) {
            context->setLightingDisabledByState(1);
            kyStateInvalidateActiveLightState(context);
        }
    }

    // 7. Alpha test.
    if (!kyStateAttributeStageTestsAlpha(stage)) {
        unsigned char alpha = context->getAlphaTestEnabled();
        if (m_enabled & KY_STATE_ALPHA_FUNC) {
            kyStateAttributeEnable(alpha, KY_GL_ALPHA_TEST);
            kyGraphicsAbstractionLayer::imp_kyAlphaFunc(m_alphaFunction, m_alphaReference);
        } else {
            kyStateAttributeDisable(alpha, KY_GL_ALPHA_TEST);
        }
        context->setAlphaTestEnabled(alpha);
    }

    // 8. Programs.
    if (withPrograms)
        activatePrograms(context);

    // 9.
    context->setActiveSeparation(m_separateFrontAndBack);
    // Makes the fast check in activateIndex work: replaying this same index next returns at once.
    context->setActiveStateIndex(context->getStateIndex());
}

// Can be called by itself after a replay. An enabled but empty program list is treated like a
// disabled one and unbinds whatever is bound.
void kyStateAttribute::activatePrograms(kyContext* context)
{
    if ((m_enabled & KY_STATE_GFX_PROGRAM) && !m_programs.empty()) {
        kyArray<kyGFXProgram*>& table = context->getCurrentPrograms();
        kyArray<kyGFXProgram*>& active = context->getActivePrograms();
        const unsigned int count = static_cast<unsigned int>(m_programs.size());
        // The table mirrors this set, with null for types it lacks. With 2 programs, slots from 2
        // upwards are cleared, so nothing of an earlier set remains in the table.
        for (unsigned int i = 0; i < table.getSize() && i < PROGRAM_TYPES; ++i)
            table[i] = i < count ? m_programs[i].get() : nullptr;
        for (unsigned int i = 0; i < PROGRAM_TYPES && i < count && i < active.getSize(); ++i) {
            kyGFXProgram* program = m_programs[i].get();
            // A null entry changes nothing in the active array: a program bound earlier for that
            // type stays bound, even though its table slot is now null.
            if (!program || program == active[i])
                continue;
            const kyGFXProgramType type = static_cast<kyGFXProgramType>(i);
            kyGFXProgram* previous = active[i];
            // Programs with the same manager replace each other directly. Under a different
            // manager the old one is deactivated first, before its successor is activated.
            if (previous && previous->getCurrentManager() != program->getCurrentManager())
                previous->deactivate(context, type);
            program->activate(context, type);
            active[i] = program;
            // This flag is what later lets sets without programs skip the unbinding when nothing
            // was bound.
            context->setProgramsActive(1);
        }
    } else if (context->getProgramsActive()) {
        kyStateAttributeUnbindPrograms(context);
    }
}

void kyStateAttribute::deactivatePrograms(kyContext* context)
{
    if (context->getProgramsActive())
        kyStateAttributeUnbindPrograms(context);
}

kyGFXProgram* kyStateAttribute::getCurrentGFXProgram(kyContext* context, kyGFXProgramType type)
{
    return context->getActivePrograms()[type];
}

// --- Invalidation -----------------------------------------------------------------

namespace {

/// The caches every reset forgets, and the known baseline sent.
void kyStateAttributeBaseline(kyContext* context)
{
    // Both callers need cache and library to agree again without trusting either. Objects are
    // marked stale so that they are sent next time, while simple switches are sent now and cached
    // as off.
    const unsigned int units = kyGraphicsEngine::s_numberOfTextureUnits;
    context->setActiveFrontMaterial(kyStateAttributeStale<kyMaterial>());
    context->setActiveBackMaterial(kyStateAttributeStale<kyMaterial>());
    // Null would claim that the units are known to be empty, and a texture left on by other code
    // would then never be turned off.
    kyStateAttributeStaleUnits(context->getActiveTextures(), units);
    kyStateAttributeStaleUnits(context->getActiveTexEnvs(), units);
    kyStateAttributeStaleUnits(context->getActiveTexGens(), units);
    context->setCurrentStateTexture(kyStateAttributeStale<kyTexture>());
    context->setCurrentStateMaterial(kyStateAttributeStale<kyMaterial>());
    context->setActiveSeparation(0);
    // Starts from lighting marked as disabled, so the first set with materials clears the flag and
    // invalidates the light state.
    context->setLightingDisabledByState(1);

    // The cached flag and the library call belong together. The call is made unconditionally
    // because the old cached value may no longer be true.
    context->setLineStippleEnabled(0);
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_LINE_STIPPLE);
    context->setBlendEnabled(0);
    // Depth settings are not part of a set. They are restored from the values kept by the state's
    // owner and the context.
    kyGraphicsAbstractionLayer::imp_kyDepthMask(context->getStateOwner()->getDepthMaskEnabled());
    kyGraphicsAbstractionLayer::imp_kyDepthFunc(context->getDepthFunction());
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_BLEND);
    context->setAlphaTestEnabled(0);
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_ALPHA_TEST);
    context->setPolygonModeTouched(0);
    context->setCullFaceMode(0);
    // Zero is none of the library's polygon modes, so the next set with polygon modes sends them
    // even if it asks for fill.
    context->setFrontPolygonModeCache(0);
    context->setBackPolygonModeCache(0);
    kyGraphicsAbstractionLayer::imp_kyPolygonMode(KY_GL_FRONT_AND_BACK, KY_GL_FILL);
    kyGraphicsAbstractionLayer::imp_kyDisable(KY_GL_CULL_FACE);
    // Drawing outside the activation may have left an offset on: the kind in
    // force (the fill kind when none is known) goes off and the cache with it.
    const unsigned int offset = context->getPolygonOffsetEnable();
    // The cached kind must be read before it is zeroed below, otherwise a line or point offset
    // would be left on.
    kyGraphicsAbstractionLayer::imp_kyDisable(offset ? offset : KY_GL_POLYGON_OFFSET_FILL);
    context->setPolygonOffsetEnable(0);
}

} // namespace

// Starts recording over: indices return to the beginning and the next push writes slot 1. Recorded
// slots are not erased, but with no sent set the next replay sends its set in full.
void kyStateAttribute::resetIndex(kyContext* context)
{
    context->setActiveStateIndex(-1);
    context->setStateIndex(0);
    context->setCurrentStateAttribute(nullptr);
    context->setSentStateAttribute(nullptr);
    kyArray<kyGFXProgram*>& active = context->getActivePrograms();
    // Bound programs are forgotten without being deactivated, unlike in invalidateActiveState,
    // which unbinds them.
    for (unsigned int i = 0; i < active.getSize(); ++i)
        active[i] = nullptr;
    context->setProgramsActive(0);
    context->setCurrentProgramObject(0);
    kyStateAttributeBaseline(context);
}

unsigned int kyStateAttribute::getCurrentStateAttributeIndex(kyContext* context)
{
    return static_cast<unsigned int>(context->getStateIndex());
}

float kyStateAttribute::getCurrentStateTransparency(kyContext* context)
{
    return context->getStateTransparency();
}

kyTexture* kyStateAttribute::getCurrentStateTexture(kyContext* context)
{
    return context->getCurrentStateTexture();
}

kyMaterial* kyStateAttribute::getCurrentStateMaterial(kyContext* context)
{
    return context->getCurrentStateMaterial();
}

unsigned char kyStateAttribute::getActiveSeparation(kyContext* context)
{
    return context->getActiveSeparation();
}

// Used to keep the recorded sets but distrust what the library holds. The state index is left
// alone, so recording can go on where it was, and the next replay skips both shortcuts and sends
// its set.
void kyStateAttribute::invalidateActiveState(kyContext* context)
{
    context->setActiveStateIndex(-1);
    // Must run before the current set is cleared below, since its presence is the condition for
    // unbinding the programs.
    if (context->getCurrentStateAttribute())
        kyStateAttribute::deactivatePrograms(context);
    context->setCurrentStateAttribute(nullptr);
    context->setSentStateAttribute(nullptr);
    kyStateAttributeBaseline(context);
}
