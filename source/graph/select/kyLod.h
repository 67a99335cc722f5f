#ifndef KYLOD_H
#define KYLOD_H

#include "kyDynamicArray.h"
#include "kyGroup.h"
#include "kyLodLevel.h"
#include "kyRefPointer.h"
#include "kyVec.h"

/// A group that enters each child only within a band of distances from the
/// eye to a centre point: child i by level i, or every child by level 0 for
/// a generic LOD (use levels off). Near the ends of a band a child may be
/// faded by drawing it under a transparency state in the transparency
/// stage. The distance is measured once per node and traversal in
/// preTraverseAction and kept in the render context with the context-wide
/// LOD factor, generic fade distance and force mask (the static setters).
///
/// Distances of a level are stored squared; the setters here take plain
/// distances. Setters and getters at an index past the level array grow it
/// with default levels; a traversal reads such an index as a default level
/// without growing the array, so render threads sharing the node never
/// resize it under each other.
class KYGRAPH_EXPORT kyLod : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    /// The render stage of faded children unless set otherwise.
    static constexpr kyActionStage DEFAULT_TRANSPARENCY_STAGE = 13;
    /// Bit of the intersect masks that lets ray queries ignore the levels
    /// when it is clear in both the node's and the intersector's mask.
    static constexpr unsigned int INTERSECT_FOLLOWS_LEVELS = 0x400;

    explicit kyLod(const kyString& name = kyString());
    /// The group's copy, centre, flags, stage, the levels, the transparency
    /// state (cloned when it asks for deep copies, else shared).
    kyLod(const kyLod& other);

    kyReference* clone() const override;
    /// The group's lines; with flag 2 the centre and every level's band.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// Transform traversers: one level deeper, the distance measured.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Transform traversers: the enclosing distance back, one level up.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The union of the boxes centre +- each level's outer fade radius.
    bool getVisibilityExtent(kyVec3& min, kyVec3& max) const override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return m_useLevels != 0; }

    /// After the group's part (little-endian): a var-uint level count, 45
    /// bytes per level, the centre, use levels, fading, use boundary centre,
    /// and with adapter version 7 or more the transparency stage.
    void write(kySerializeAdapter* adapter) override;
    /// A level count the data cannot hold reads no levels.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// A negative near fade reads 0, a negative far fade the near fade; a far
    /// distance at or beyond sqrt(FLT_MAX) means no far limit.
    void setLOD(unsigned int index, unsigned char enabled, float nearDistance, float farDistance, float nearFade,
                float farFade);
    /// Level 0 alone, use levels off.
    void setGenericLOD(unsigned char enabled, float nearDistance, float farDistance, float nearFade, float farFade);
    void setFadeDistance(unsigned int index, float nearFade, float farFade);
    /// Plain distances into every non-null pointer.
    void getLOD(unsigned int index, unsigned char* enabled, float* nearDistance, float* farDistance, float* nearFade,
                float* farFade);
    void setNearOverlapFactor(unsigned int index, float factor);
    void setFarOverlapFactor(unsigned int index, float factor);
    void setForceEnableType(unsigned int index, kyLodForceEnableType type);
    void useForceEnableMask(unsigned int index, unsigned int mask);
    void useForceDisableMask(unsigned int index, unsigned int mask);
    unsigned int useForceEnableMask(unsigned int index);
    unsigned int useForceDisableMask(unsigned int index);

    void useLevels(unsigned char on) { m_useLevels = on ? 1 : 0; }
    unsigned char useLevels() const { return m_useLevels; }
    unsigned char isFading() const { return m_fading; }
    void setCenter(const kyVec3_<float>& center) { m_center = center; }
    void setCenter(float x, float y, float z) { m_center = kyVec3_<float>(x, y, z); }
    const kyVec3_<float>& getCenter() const { return m_center; }
    void setUseBoundaryCenter(const unsigned char& on) { m_useBoundaryCenter = on; }
    const unsigned char& getUseBoundaryCenter() const { return m_useBoundaryCenter; }
    void setTranspLodStage(const kyActionStage& stage) { m_transparencyStage = stage; }
    const kyActionStage& getTranspLodStage() const { return m_transparencyStage; }
    kyDynamicArray<kyLodLevel>& getLevels() { return m_levels; }
    kyState* getTransparencyState() const { return m_transparencyState.get(); }
    /// Makes the transparency state when some level fades and there is none.
    void checkTransparencyState();

    // Context-wide values.
    /// x > 0 on a context: 1 / x^2 and 1 / x enter it.
    static void setLodFactor(kyContext* context, float x);
    /// G >= 0 on a context.
    static void setGenericFadeDistance(kyContext* context, float G);
    static void setForceLodMask(kyContext* context, unsigned int mask);
    /// Depth 0; the context calls it before every traversal.
    static void resetIndex(kyContext* context);

private:
    kyLod& operator=(const kyLod&) = delete;
    kyLodLevel& level(unsigned int index) { return m_levels.get(index); }
    /// The fading bit and the state after a change of fades.
    void updateFading(float nearFade, float farFade);
    /// The decision of one level; fades the child when drawn in a band end.
    unsigned char decide(const kyLodLevel& level, bool render, kyContext* context);
    /// The measured point in the node's coordinates.
    kyVec3_<float> measuredCenter() const;

    kyVec3_<float> m_center;
    unsigned char m_useBoundaryCenter;
    kyActionStage m_transparencyStage;
    kyDynamicArray<kyLodLevel> m_levels;
    kyRefPointer<kyState> m_transparencyState;
    unsigned char m_useLevels;
    unsigned char m_fading;
};

#endif
