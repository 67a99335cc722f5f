#ifndef KYSWITCHINVOKEINTERFACE_H
#define KYSWITCHINVOKEINTERFACE_H

#include "kyDynamicMethodChain.h"
#include "kyGraphExport.h"

/// Scripted methods of switches: "setSwitchVal" (ID 1, a1 a "num" truncated
/// to an integer whose low 32 bits become the value, so -1 selects all and
/// -2 none) and "setActive" (ID 2, a1 a "str" child name, a2 a "num" whose
/// low 8 bits are the flag). Both check their argument types.
class KYGRAPH_EXPORT kySwitchInvokeInterface : public kyDynamicMethodChain<kySwitchInvokeInterface>
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned long long SET_SWITCH_VAL = 1;
    static constexpr unsigned long long SET_ACTIVE = 2;

    /// Fills the table.
    kySwitchInvokeInterface();
    kyDynamicType setSwitchValMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                                     const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                                     const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                                     const kyDynamicType& a9);
    kyDynamicType setActiveMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                                  const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                                  const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                                  const kyDynamicType& a9);
};

#endif
