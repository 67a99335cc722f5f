#ifndef KYTRANSFORMINVOKEINTERFACE_H
#define KYTRANSFORMINVOKEINTERFACE_H

#include "kyDynamicMethodChain.h"
#include "kyGraphExport.h"

/// Scripted methods of transforms: "setHPR" (ID 1), "setScale" (ID 2) and
/// "setTranslation" (ID 3). Each takes three "num" components in a1 to a3
/// (each replacing its component; others keep theirs) or a "vec3" in a1
/// (all three, winning over the rest).
class KYGRAPH_EXPORT kyTransformInvokeInterface : public kyDynamicMethodChain<kyTransformInvokeInterface>
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned long long SET_HPR = 1;
    static constexpr unsigned long long SET_SCALE = 2;
    static constexpr unsigned long long SET_TRANSLATION = 3;

    kyTransformInvokeInterface() = default;
    kyDynamicType setHPRMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                               const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                               const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                               const kyDynamicType& a9);
    kyDynamicType setScaleMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                                 const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                                 const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                                 const kyDynamicType& a9);
    kyDynamicType setTranslationMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                                       const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                                       const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                                       const kyDynamicType& a9);
};

#endif
