#ifndef KYNODEINVOKEINTERFACE_H
#define KYNODEINVOKEINTERFACE_H

#include "kyDynamicMethodChain.h"
#include "kyGraphExport.h"

/// Scripted methods of every node: "debug" (ID 1), the node's debug dump
/// with the flags in a1 (a "num", truncated) or all 32 flag bits.
class KYGRAPH_EXPORT kyNodeInvokeInterface : public kyDynamicMethodChain<kyNodeInvokeInterface>
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned long long DEBUG_METHOD = 1;

    kyNodeInvokeInterface() = default;
    kyDynamicType debugMethod(const kyDynamicType& a0, const kyDynamicType& a1, const kyDynamicType& a2,
                              const kyDynamicType& a3, const kyDynamicType& a4, const kyDynamicType& a5,
                              const kyDynamicType& a6, const kyDynamicType& a7, const kyDynamicType& a8,
                              const kyDynamicType& a9);
};

#endif
