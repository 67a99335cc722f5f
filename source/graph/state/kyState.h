#ifndef KYSTATE_H
#define KYSTATE_H

#include "kyDebugInterface.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyObject.h"
#include "kyStateAttribute.h"

#include <vector>

/// The render state a node carries: the modes it switches on or off with
/// their values (its own attribute set), the modes it forces on everything
/// below it (the override mask), per render context the resolved attribute
/// set and accumulated overrides, and an optional state ID.
///
/// Setters change the own attribute set and bump its version when they
/// change something. Resolution against a parent state, activation and the
/// serialized form join with the render context.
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

    const kyStateAttribute& getOwnAttribute() const { return m_own; }
    /// The resolved attribute set of a context ID; the arrays grow to reach it.
    kyStateAttribute& getResolvedAttribute(unsigned int contextID);
    unsigned int& getAccumulatedOverrides(unsigned int contextID);
    unsigned int getNumberOfResolvedAttributes() const { return static_cast<unsigned int>(m_resolved.size()); }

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
