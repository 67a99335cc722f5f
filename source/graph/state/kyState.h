#ifndef KYSTATE_H
#define KYSTATE_H

#include "kyDebugInterface.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"
#include "kyStateAttribute.h"

#include <vector>

class kyImage;

/// The render state a node carries: the modes it switches on or off with
/// their values (its own attribute set), the modes it forces on everything
/// below it (the override mask), per render context the resolved attribute
/// set and accumulated overrides, and an optional state ID.
///
/// Setters change the own attribute set and bump its version when they
/// change something. Making a state current in a render context resolves it
/// against the state that was current (its parent along the traversal); the
/// resolution is cached per context ID and redone only when the sum of the
/// own version and the parent's resolved version changes, so an unchanged
/// tree costs one addition and one comparison per state change. A state
/// without settings of its own takes over the parent's resolution for the
/// context being resolved only, so contexts on other threads keep theirs.
///
/// State IDs: one process-wide registry, under one mutex, maps IDs to states
/// and back (states are not counted by it); a state leaves it when it is
/// destroyed. The reference count is atomic: states are referenced from
/// loaders, render threads and deallocator threads without a common lock.
class KYGRAPH_EXPORT kyState : public kyObject
{
    KY_DECLARE_TYPE()
public:
    kyState();
    /// Own attributes, override mask, per-context arrays and has-own-settings;
    /// the copy has no state ID.
    kyState(const kyState& other);
    /// The same, the own attributes by kyStateAttribute::operator= (values
    /// only of the modes enabled in other); the state ID is not touched.
    kyState& operator=(const kyState& other);
    /// Leaves the ID registry (unless it is already gone at process end).
    ~kyState() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A new state made by the copy constructor.
    kyReference* clone() const override;
    /// Stores the mode and passes it to the own attributes' held objects.
    void setCopyMode(const kyCopyMode& mode) override;
    /// True when bit 0 of the copy mode is clear.
    bool useDeepCopy() const override { return (getCopyMode() & 1u) == 0; }
    /// The own attributes' releaseRefs, then every resolved one's; false as
    /// soon as one answers false.
    bool releaseRefs() override;
    /// "%s- State:0x%x -" (prefix + text, the address) at the debug level;
    /// with flag 2 also "%s[Attrib]:%ld" with 99.
    virtual void debugOutput(kyString prefix, kyString text, kyDebugFlags flags);

    /// Compare override masks and own attributes.
    bool operator==(const kyState& other) const;
    bool operator!=(const kyState& other) const { return !(*this == other); }

    // --- Modes ------------------------------------------------------------------
    /// Clears modes in both masks, then sets them in the enabled mask (ON) or
    /// the disabled mask (OFF); bumps when a mask changed.
    void setMode(unsigned int modes, kyStateModeActivation activation);
    /// ON when any bit is enabled, else OFF when any is disabled, else INHERIT.
    kyStateModeActivation getMode(unsigned int modes) const;
    /// Clears modes in the override mask and sets them for ON; bumps when it changed.
    void setOverride(unsigned int modes, kyStateModeActivation activation);
    kyStateModeActivation getOverrideMode(unsigned int modes) const;
    unsigned int getOverrideMask() const { return m_overrideMask; }
    /// Disabled mask := complement of the enabled mask; bumps when it changed.
    void disableAllNonEnabledModes();
    bool hasOwnSettings() const { return m_hasOwnSettings != 0; }

    // --- Values -----------------------------------------------------------------
    void setBlendFunction(kyStateBlendFactor source, kyStateBlendFactor destination);
    void getBlendFunction(kyStateBlendFactor& source, kyStateBlendFactor& destination) const;
    /// The reference is clamped to 0..1.
    void setAlphaFunc(kyAlphaFuncFactor function, float reference);
    void getAlphaFunc(kyAlphaFuncFactor& function, float& reference) const;
    void setFrontPolygonMode(kyPolygonModeType mode);
    kyPolygonModeType getFrontPolygonMode() const { return m_own.m_frontPolygonMode; }
    void setBackPolygonMode(kyPolygonModeType mode);
    kyPolygonModeType getBackPolygonMode() const { return m_own.m_backPolygonMode; }
    void setPolygonOffset(kyPolyOffsetMode mode, float factor, float units);
    void setLineStipple(unsigned short pattern);
    void setStippleFactor(int factor);
    /// t is clamped to 0..1; the transparent flag is t != 1.
    void setTransparency(float transparency, unsigned char accumulate);
    /// The transparency; the accumulate flag through accumulate when given.
    float getTransparency(unsigned char* accumulate = nullptr) const;
    void setSeparateFrontAndBackRender(unsigned char on);
    unsigned char getSeparateFrontAndBackRender() const { return m_own.m_separateFrontAndBack; }
    /// Stored without a bump.
    void setActionStage(kyActionStage stage) { m_own.m_actionStage = stage; }
    kyActionStage getActionStage() const { return m_own.m_actionStage; }
    /// Stored without a bump.
    void setDebugMode(kyStateDebugMode mode) { m_own.m_debugMode = mode; }

    // --- Held objects --------------------------------------------------------------
    /// Grows the list to unit+1 (a bump when it grew); stores the texture
    /// with a reference and bumps unless the entry holds it already.
    void setTexture(kyTexture* texture, unsigned int unit = 0);
    void setTexEnv(kyTexEnv* env, unsigned int unit = 0);
    void setTexGen(kyTexGen* gen, unsigned int unit = 0);
    /// Grow the list to unit+1 (with a bump) when needed, then the entry.
    kyTexture* getTexture(unsigned int unit = 0);
    kyTexEnv* getTexEnv(unsigned int unit = 0);
    kyTexGen* getTexGen(unsigned int unit = 0);
    /// Resize keeping the first entries; a bump when the count changed.
    void setNumberOfTextures(unsigned int count);
    void setNumberOfTexEnv(unsigned int count);
    void setNumberOfTexGen(unsigned int count);
    unsigned int getNumberOfTextures() const { return static_cast<unsigned int>(m_own.m_textures.size()); }
    unsigned int getNumberOfTexEnv() const { return static_cast<unsigned int>(m_own.m_texEnvs.size()); }
    unsigned int getNumberOfTexGen() const { return static_cast<unsigned int>(m_own.m_texGens.size()); }
    /// Nothing when unchanged; else stored with a reference and a bump.
    void setMaterial(kyMaterial* material);
    void setBackMaterial(kyMaterial* material);
    kyMaterial* getMaterial() const { return m_own.m_frontMaterial.get(); }
    kyMaterial* getBackMaterial() const { return m_own.m_backMaterial.get(); }
    /// Stores the program of a type (with a reference) and always bumps. A
    /// list shorter than the six types (empty, or read short from a stream)
    /// grows to six first; a type of 6 or more is the fatal container error
    /// "kyArray [] index out of bounds".
    void setGFXProgram(kyGFXProgramType type, kyGFXProgram* program);
    /// Null when the list is empty or shorter than type.
    kyGFXProgram* getGFXProgram(kyGFXProgramType type) const;

    /// Blending, alpha test and render stage for a texture image with alpha
    /// (nothing for an image without): by the first rule that matches,
    /// flags bit 29 stage 11, bit 28 stage 12, bit 37 stage 13; bit 16 or
    /// continuous alpha (bit 25 asks for an uncompressed copy, tolerance
    /// 0.05) unless bit 26 blends with the alpha test at 0.01; bit 17 or a
    /// DXT1 image tests alpha at 0.99; otherwise test at 0.6, blend, stage 4.
    void setBestAlphaTextureSettings(kyImage* image, unsigned long long imageFlags);

    const kyStateAttribute& getOwnAttribute() const { return m_own; }
    /// The resolved attribute set of a context ID; both per-context arrays
    /// grow to reach it (a context's first use, to be made before another
    /// thread renders the same state through another context).
    kyStateAttribute& getResolvedAttribute(unsigned int contextID);
    unsigned int& getAccumulatedOverrides(unsigned int contextID);
    unsigned int getNumberOfResolvedAttributes() const { return static_cast<unsigned int>(m_resolved.size()); }

    /// This state's resolved attribute set for the context's owner ID.
    kyStateAttribute& getCurrentStateAttribute(kyContext* context);

    // --- Current state of a context ------------------------------------------------
    /// Makes state current (null allowed), resolving it against the state
    /// current before; sets the context's state-changed flag unless state is
    /// current already.
    static void setCurrentState(kyContext* context, kyState* state);
    static kyState* getCurrentState(kyContext* context);
    /// Saves the current state (null included) on the context's stack.
    static void push(kyContext* context);
    /// The last pushed state becomes current again (state-changed set). An
    /// empty stack is the fatal container error "kyQueue:pop out of data".
    static void pop(kyContext* context);
    /// Completes the state (every mode it does not enable is switched off)
    /// and keeps it, with a reference, as the root of every pass.
    static void setGlobalState(kyContext* context, kyState* state);
    /// The render stage the current state asks for: 3 without one; 5 for
    /// more than one texture without multitexturing; the explicit stage; 18
    /// when transparent or blending other than GL_ONE/GL_ZERO; else 3.
    static kyActionStage useActionStage(kyContext* context);

    // --- Activation ------------------------------------------------------------------
    /// Immediate: makes this state current and, when that changed the
    /// context's state, sends its resolved set with its programs (the active
    /// index is then -1). Lights switched off while no material was in force
    /// are sent again when a material comes.
    void activate(kyContext* context);
    /// invalidateActiveState.
    void deactivate(kyContext* context);
    /// Deferred: when the state changed, records the current state's
    /// resolved set for replay by index and makes it the active set.
    static void activateCurrentState(kyContext* context);
    /// Makes this state current and applies only its programs.
    void activatePrograms(kyContext* context);
    /// Unbinds every program; the active set becomes the current state's.
    static void deactivatePrograms(kyContext* context);
    /// Activates every active program again.
    static void refreshActiveGFXProgram(kyContext* context);
    /// kyStateAttribute::invalidateActiveState.
    static void invalidateActiveState(kyContext* context);
    /// Start of a pass: caches reset, the recorded list restarted, the
    /// global state recorded as entry 1 and applied in full.
    static void resetIndex(kyContext* context);
    static void setCurrentDepthFunc(kyContext* context, kyEnum function);
    static kyEnum getCurrentDepthFunc(kyContext* context);
    static void setUseDepthBuffer(kyContext* context, unsigned char on);
    static unsigned char getUseDepthBuffer(kyContext* context);

    // --- Object stream ---------------------------------------------------------------
    /// After the object part (little-endian): has-own-settings (byte),
    /// override, enabled and disabled masks, accumulate flag (byte), the
    /// texture, environment and generation lists (count, then one object
    /// chunk per entry), front and back material chunks, alpha function and
    /// reference, destination and source blend factors, back and front
    /// polygon modes, offset factor and mode, action stage, the program list,
    /// the state ID, and from adapter version 3 the separate flag (byte).
    void write(kySerializeAdapter* adapter) override;
    /// Reads what the stream holds (short fields keep their values, counts
    /// are bounded by the bytes left); a stored ID is taken unless another
    /// state holds it. No bump follows.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    // --- State IDs --------------------------------------------------------------
    /// False for 0xFFFFFFFF, and when another state holds id and force is 0;
    /// true for the state's own ID. Otherwise the state takes id (a forced
    /// holder loses it) and the result is true.
    bool registerStateID(unsigned int id, unsigned char force = 0);
    /// False when the state has no ID or is not registered.
    bool unregisterStateID();
    bool getStateID(unsigned int& out) const;
    bool hasStateID() const;
    static kyState* findState(unsigned int id);
    static bool isRegisteredState(kyState* state);
    /// With doClear: every registered state loses its ID, the registry is
    /// emptied and the highest used ID becomes 0.
    static void clearAllStateID(unsigned char doClear);
    static void preAllocateStateID(unsigned int id);
    static unsigned int getMaxUsedStateID();

private:
    void bump() { ++m_own.m_version; }
    /// Merges the parent's resolution for context ID id into this one's.
    void mergeParent(kyState* parent, unsigned int id);
    void updateOwnSettings();

    kyStateAttribute m_own;
    unsigned int m_overrideMask;
    std::vector<kyStateAttribute> m_resolved;
    std::vector<unsigned int> m_accumulatedOverrides;
    unsigned int m_stateID;
    unsigned char m_hasOwnSettings;
    /// Set once the state took an ID: its destructor then meets the registry
    /// under its mutex even when another state has taken the ID meanwhile.
    unsigned char m_idUsed;
};

#endif
