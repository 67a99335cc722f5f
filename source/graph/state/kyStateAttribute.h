#ifndef KYSTATEATTRIBUTE_H
#define KYSTATEATTRIBUTE_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyGFXProgramParameter.h"
#include "kyReference.h"
#include "kyStateHold.h"

#include <vector>

class kyGFXProgram;
class kyMaterial;
class kyTexEnv;
class kyTexGen;
class kyTexture;

/// One bit per render mode.
enum kyStateMode : unsigned int {
    KY_STATE_LINE_STIPPLE = 0x001,
    KY_STATE_POLYGON_MODE = 0x002,
    KY_STATE_BLENDING = 0x004,
    KY_STATE_TEXTURE = 0x008,
    KY_STATE_MATERIAL = 0x010,
    KY_STATE_TEXENV = 0x020,
    KY_STATE_TEXGEN = 0x040,
    KY_STATE_POLYGON_OFFSET = 0x080,
    KY_STATE_ACTION_STAGE = 0x100,
    KY_STATE_DEBUG = 0x200,
    KY_STATE_ALPHA_FUNC = 0x400,
    KY_STATE_GFX_PROGRAM = 0x800,
};

/// What a state says about a mode: switched on, switched off, or nothing
/// (inherited). As an override only ON means anything.
enum kyStateModeActivation : unsigned int {
    KY_STATE_ON = 0,
    KY_STATE_OFF = 1,
    KY_STATE_INHERIT = 2,
};

/// Graphics-library blend factors (1 GL_ONE, 0 GL_ZERO, 0x302 GL_SRC_ALPHA,
/// 0x303 GL_ONE_MINUS_SRC_ALPHA, ...).
typedef unsigned int kyStateBlendFactor;
/// Graphics-library comparison functions (0x204 GL_GREATER, 0x207 GL_ALWAYS, ...).
typedef unsigned int kyAlphaFuncFactor;
/// 0 fill, 1 line, 2 point, 3 culled (faces not drawn).
typedef unsigned int kyPolygonModeType;
/// The graphics-library enable value of the polygon offset kind.
typedef unsigned int kyPolyOffsetMode;
/// Debug drawing bits: 2 bounding spheres, 8 node information.
typedef unsigned int kyStateDebugMode;

/// The attribute set of a render state: the enabled and disabled mode masks
/// and the values that go with the modes, a transparency, and a version
/// counter that every change of the owning state increments (starting from
/// the low 32 bits of the record's address).
///
/// The lists hold their objects by reference (entry n = texture unit n, or
/// program type n); copies share the objects, never copy them.
///
/// Activation (sending a set through the graphics abstraction layer against
/// the render context's caches, recording sets for the render stages and
/// replaying them by index) is here too; the context's caches say what the
/// graphics library holds, so only what differs is sent.
class KYGRAPH_EXPORT kyStateAttribute
{
public:
    /// The number of program types, the length a program list is kept at.
    static constexpr unsigned int PROGRAM_TYPES = 6;

    kyStateAttribute();
    /// Every field, the version included.
    kyStateAttribute(const kyStateAttribute& other);
    /// The masks; the values only of the modes enabled in other (values of
    /// other modes keep what this record held); then always transparency,
    /// accumulate flag, transparent flag, separate flag and version.
    kyStateAttribute& operator=(const kyStateAttribute& other);
    virtual ~kyStateAttribute();

    /// Every field of other, the values of disabled modes too.
    void copyAll(const kyStateAttribute& other);
    /// The values that go with the modes in modes, taken from other (the
    /// lists share other's objects); masks, transparency and version stay.
    void copyValues(const kyStateAttribute& other, unsigned int modes);

    /// True when the masks differ, when the values of an enabled mode differ,
    /// or when transparency or one of the three flags differ. The version is
    /// never compared; floats that compare unordered count as different.
    bool operator!=(const kyStateAttribute& other) const;
    bool operator==(const kyStateAttribute& other) const { return !(*this != other); }

    /// True when any bit of modes is enabled.
    bool isEnabled(unsigned int modes) const { return (m_enabled & modes) != 0; }
    /// Empties the texture list.
    void clear();
    kyStateDebugMode getDebugMode() const { return m_debugMode; }

    /// Passed on to every held texture, material, texture environment and
    /// texture-coordinate generation (not the programs).
    virtual void setCopyMode(const kyCopyMode& mode);
    /// Drops the references to held objects that others hold too; true.
    virtual bool releaseRefs();

    // --- Activation -------------------------------------------------------------

    /// Records this set for replay: the context's current attribute index
    /// grows by one and the recorded entry there becomes this set.
    void pushCurrentStateAttribute(kyContext* context);
    /// Applies recorded entry n unless it is the active index (false) or
    /// equals the set in force (false, and n becomes the active index).
    /// Programs are not touched. n must be below the recorded count.
    static bool activateIndex(kyContext* context, unsigned int n);
    /// Sends this set, comparing every setting with the context's caches:
    /// polygon offset, line stipple, transparency and blending, polygon
    /// modes and culling, the texture units, materials, alpha test, with
    /// withPrograms the programs; then the active index becomes the current
    /// attribute index.
    void activate(kyContext* context, unsigned char withPrograms);
    /// Binds this set's programs (GFX_PROGRAM enabled) or unbinds all.
    void activatePrograms(kyContext* context);
    /// Unbinds every active program when some are active.
    static void deactivatePrograms(kyContext* context);
    /// The active program of a type; a type of 6 or more is the fatal
    /// container error "kyArray [] index out of bounds".
    static kyGFXProgram* getCurrentGFXProgram(kyContext* context, kyGFXProgramType type);
    /// Forgets every cache so that the next set is sent in full: the active
    /// index -1, programs unbound, the per-unit and material caches stale,
    /// lighting off by state, and a known baseline sent (line stipple,
    /// blending, alpha test, culling and polygon offset off, fill polygon
    /// mode, the depth mask and function of the context).
    static void invalidateActiveState(kyContext* context);
    /// Invalidation without unbinding programs through their managers, and
    /// a fresh recorded list (current attribute index 0).
    static void resetIndex(kyContext* context);

    static unsigned int getCurrentStateAttributeIndex(kyContext* context);
    static float getCurrentStateTransparency(kyContext* context);
    static kyTexture* getCurrentStateTexture(kyContext* context);
    static kyMaterial* getCurrentStateMaterial(kyContext* context);
    static unsigned char getActiveSeparation(kyContext* context);

    unsigned int m_enabled;
    unsigned int m_disabled;
    unsigned short m_lineStipplePattern;
    int m_lineStippleFactor;
    kyStateBlendFactor m_blendSource;
    kyStateBlendFactor m_blendDestination;
    kyPolygonModeType m_frontPolygonMode;
    kyPolygonModeType m_backPolygonMode;
    std::vector<kyStateHold<kyTexture>> m_textures;
    kyStateHold<kyMaterial> m_frontMaterial;
    kyStateHold<kyMaterial> m_backMaterial;
    std::vector<kyStateHold<kyTexEnv>> m_texEnvs;
    std::vector<kyStateHold<kyTexGen>> m_texGens;
    std::vector<kyStateHold<kyGFXProgram>> m_programs;
    kyPolyOffsetMode m_polygonOffsetMode;
    float m_polygonOffsetFactor;
    float m_polygonOffsetUnits;
    kyActionStage m_actionStage;
    kyStateDebugMode m_debugMode;
    float m_transparency;
    kyAlphaFuncFactor m_alphaFunction;
    float m_alphaReference;
    unsigned int m_version;
    unsigned char m_accumulateTransparency;
    unsigned char m_separateFrontAndBack;
    unsigned char m_transparent;
};

#endif
