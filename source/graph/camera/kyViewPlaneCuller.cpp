#include "kyViewPlaneCuller.h"

#include "kyContext.h"
#include "kyMath.h"
#include "kyTransform.h"

KY_DEFINE_TYPE(kyViewPlaneCuller, kyGroup);

kyViewPlaneCuller::kyViewPlaneCuller(const kyString& name) : kyGroup(name), m_point(), m_normal() {}

kyReference* kyViewPlaneCuller::clone() const
{
    return new kyViewPlaneCuller(*this);
}

void kyViewPlaneCuller::setViewPlane(const kyVec3_<float>& point, const kyVec3_<float>& normal)
{
    m_point = point;
    const float length = kySqrt(normal.length2());
    m_normal = length != 0.0f ? normal / length : kyVec3_<float>();
}

bool kyViewPlaneCuller::isTraversable(kyTraverseAction*, kyNode* child, unsigned int, kyContext* context)
{
    const kyMatrix4& inverted = kyTransform::getCurrentInvertedTransform(context);
    const kyVec3_<float> eye = kyVec3_<float>(inverted[12], inverted[13], inverted[14]) / inverted[15];
    const float distance = (eye - m_point).dot(m_normal);
    // Written so that a distance that is not a number enters the child.
    return !(distance > child->getBoundaryRadius());
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above).
const bool s_kyViewPlaneCullerFactoryRegistered =
    (kyObject::registerFactoryObject(new kyViewPlaneCuller), true);
} // namespace
