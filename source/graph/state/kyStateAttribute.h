#ifndef KYSTATEATTRIBUTE_H
#define KYSTATEATTRIBUTE_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyReference.h"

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
/// The per-unit texture, texture-environment, texture-generation, material
/// and program holders join this record with the classes they hold.
class KYGRAPH_EXPORT kyStateAttribute
{
public:
    kyStateAttribute();
    /// Every field, the version included.
    kyStateAttribute(const kyStateAttribute& other) = default;
    /// The masks; the values only of the modes enabled in other (values of
    /// other modes keep what this record held); then always transparency,
    /// accumulate flag, transparent flag, separate flag and version.
    kyStateAttribute& operator=(const kyStateAttribute& other);
    virtual ~kyStateAttribute() = default;

    /// True when the masks differ, when the values of an enabled mode differ,
    /// or when transparency or one of the three flags differ. The version is
    /// never compared; floats that compare unordered count as different.
    bool operator!=(const kyStateAttribute& other) const;
    bool operator==(const kyStateAttribute& other) const { return !(*this != other); }

    /// True when any bit of modes is enabled.
    bool isEnabled(unsigned int modes) const { return (m_enabled & modes) != 0; }
    /// Empties the texture list (none is held yet).
    void clear() {}
    kyStateDebugMode getDebugMode() const { return m_debugMode; }

    /// Passed on to the held objects that follow a copy mode.
    virtual void setCopyMode(const kyCopyMode& mode);
    /// Drops the references to held objects that others hold too; true.
    virtual bool releaseRefs();

    unsigned int m_enabled;
    unsigned int m_disabled;
    unsigned short m_lineStipplePattern;
    int m_lineStippleFactor;
    kyStateBlendFactor m_blendSource;
    kyStateBlendFactor m_blendDestination;
    kyPolygonModeType m_frontPolygonMode;
    kyPolygonModeType m_backPolygonMode;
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
