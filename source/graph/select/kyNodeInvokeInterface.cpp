/*
 * Runs a node's debug dump on behalf of a script, turning the loosely typed arguments into a node
 * and a set of flags.
 */
#include "kyNodeInvokeInterface.h"

#include "kyNode.h"

#include "implementation/kyInvokeArguments.h"

KY_DEFINE_TYPE(kyNodeInvokeInterface, kyObjectInvokeInterface);

kyDynamicType kyNodeInvokeInterface::debugMethod(const kyDynamicType& a0, const kyDynamicType& a1,
                                                 const kyDynamicType& /*a2*/, const kyDynamicType& /*a3*/,
                                                 const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/,
                                                 const kyDynamicType& /*a6*/, const kyDynamicType& /*a7*/,
                                                 const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    kyNode* node = kyInvokeArguments::object<kyNode>(a0);
    if (!node)
        return kyDynamicTypeError("OK");
    // All flags stay set unless a1 is a number; an argument of another type is ignored, not
    // refused.
    kyDebugFlags flags = 0xFFFFFFFFu;
    if (a1.is("num")) {
        long long value = 0;
        if (!kyInvokeArguments::truncate(a1.getNumber(), value))
            return kyInvokeArguments::notAnInteger(1);
        // The cast keeps the low 32 bits: 3.7 was truncated to 3 and gives flags 3, while -1
        // selects all 32.
        flags = static_cast<kyDebugFlags>(value);
    }
    node->debug(flags);
    return kyDynamicTypeError("OK");
}
