#ifndef KYSEEDCONTROL_H
#define KYSEEDCONTROL_H

#include "kyGroup.h"

/// Which inputs make up a seed control's seed (bits, combined by or).
typedef unsigned int kySeedControlType;
enum : kySeedControlType {
    KY_SEED_CONTROL_WORLD_X = 1,
    KY_SEED_CONTROL_WORLD_Y = 2,
    KY_SEED_CONTROL_WORLD_Z = 4,
    KY_SEED_CONTROL_SEED_VALUE = 8,
    KY_SEED_CONTROL_TIME = 16,
};

/// A group that sets the context's seed S for its subtree during transform
/// traversals, from the world position of its origin (each coordinate
/// scaled, then rounded: v + 0.5 truncated), its seed value and the frame
/// time, as its control type selects; seed switches and seed transforms
/// below draw from it. The world position is the camera's inverse view (the
/// context's inverse scene transform) times the model-view matrix applied
/// to the origin. S of the enclosing subtree is restored on the way out.
/// Only the group's part is written to an object stream.
class KYGRAPH_EXPORT kySeedControl : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    /// Control type world x | world z, a random seed value, scale 1.
    explicit kySeedControl(const kyString& name = kyString());
    kySeedControl(const kySeedControl& other) = default;

    kyReference* clone() const override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;

    void setSeedControlType(kySeedControlType type) { m_controlType = type; }
    kySeedControlType getSeedControlType() const { return m_controlType; }
    void setSeedValue(unsigned int value) { m_seedValue = value; }
    unsigned int getSeedValue() const { return m_seedValue; }
    void setSeedScaleFactor(const float& factor) { m_seedScaleFactor = factor; }
    float getSeedScaleFactor() const { return m_seedScaleFactor; }

    /// The seed of this control with its origin at world position world and
    /// the frame time time (the arithmetic of the traversal).
    unsigned int computeSeed(const kyVec3& world, double time) const;

private:
    kySeedControl& operator=(const kySeedControl&) = delete;

    kySeedControlType m_controlType;
    unsigned int m_seedValue;
    float m_seedScaleFactor;
};

#endif
