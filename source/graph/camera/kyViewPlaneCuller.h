#ifndef KYVIEWPLANECULLER_H
#define KYVIEWPLANECULLER_H

#include "kyGroup.h"
#include "kyVec.h"

/// A group that lets its children through only while the eye is close to,
/// or behind, a plane: a child is entered when the eye's signed distance
/// from the plane (along its normal) is at most the child's radius. The
/// plane starts as a zero point and a zero normal (every child entered). It
/// stores only the group's record.
class KYGRAPH_EXPORT kyViewPlaneCuller : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyViewPlaneCuller(const kyString& name = kyString());
    kyViewPlaneCuller(const kyViewPlaneCuller& other) = default;

    kyReference* clone() const override;
    /// Stores point and the normal made unit length (a zero normal stays
    /// zero).
    void setViewPlane(const kyVec3_<float>& point, const kyVec3_<float>& normal);
    const kyVec3_<float>& getViewPoint() const { return m_point; }
    const kyVec3_<float>& getViewNormal() const { return m_normal; }

    /// The eye in the node's coordinates from the context's inverted
    /// model-view matrix; the child is entered when its signed distance from
    /// the plane is at most the child's radius (also when it is not a
    /// number). The same for every kind of traversal.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return false; }

private:
    kyVec3_<float> m_point;
    kyVec3_<float> m_normal;
};

#endif
