#include "kyTransformInvokeInterface.h"

#include "kyTransform.h"

#include "implementation/kyInvokeArguments.h"

KY_DEFINE_TYPE(kyTransformInvokeInterface, kyObjectInvokeInterface);

namespace {

/// The three components after the component rule: "num" arguments replace
/// theirs, a "vec3" in a1 gives all three.
kyVec3 kyTransformInvokeComponents(kyVec3 current, const kyDynamicType& a1, const kyDynamicType& a2,
                                   const kyDynamicType& a3)
{
    if (a1.is("num"))
        current.x = static_cast<float>(a1.getNumber());
    if (a2.is("num"))
        current.y = static_cast<float>(a2.getNumber());
    if (a3.is("num"))
        current.z = static_cast<float>(a3.getNumber());
    if (a1.is("vec3"))
        current = a1.getVec3();
    return current;
}

/// Reads the current components with Get, applies the rule and hands the
/// result to Set, when a0 holds a transform.
template <bool (kyTransform::*Get)(kyVec3&) const, void (kyTransform::*Set)(const kyVec3&)>
kyDynamicType kyTransformInvokeApply(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                                     const kyDynamicType& a3)
{
    if (kyTransform* transform = kyInvokeArguments::object<kyTransform>(a0)) {
        kyVec3 value(0.0f, 0.0f, 0.0f);
        (transform->*Get)(value);
        (transform->*Set)(kyTransformInvokeComponents(value, a1, a2, a3));
    }
    return kyDynamicTypeError("OK");
}

} // namespace

kyDynamicType kyTransformInvokeInterface::setHPRMethod(const kyDynamicType& a0, const kyDynamicType& a1,
                                                       const kyDynamicType& a2, const kyDynamicType& a3,
                                                       const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/,
                                                       const kyDynamicType& /*a6*/, const kyDynamicType& /*a7*/,
                                                       const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    return kyTransformInvokeApply<&kyTransform::getHPR, &kyTransform::setHPR>(a0, a1, a2, a3);
}

kyDynamicType kyTransformInvokeInterface::setScaleMethod(const kyDynamicType& a0, const kyDynamicType& a1,
                                                         const kyDynamicType& a2, const kyDynamicType& a3,
                                                         const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/,
                                                         const kyDynamicType& /*a6*/, const kyDynamicType& /*a7*/,
                                                         const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    return kyTransformInvokeApply<&kyTransform::getScale, &kyTransform::setScale>(a0, a1, a2, a3);
}

kyDynamicType kyTransformInvokeInterface::setTranslationMethod(
    const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2, const kyDynamicType& a3,
    const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/, const kyDynamicType& /*a6*/,
    const kyDynamicType& /*a7*/, const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    return kyTransformInvokeApply<&kyTransform::getTranslation, &kyTransform::setTranslation>(a0, a1, a2, a3);
}
