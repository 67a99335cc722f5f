/*
 * Lets scripts change the value and the per-name states of a kySwitch. The constructor enters two
 * methods by ID with their argument types; each method then takes the switch from a0, truncates
 * its number to an integer and hands the result to the node. A number that does not truncate is
 * answered with an error naming its argument index and changes nothing, while an a0 that yields no
 * switch still answers "OK".
 */
#include "kySwitchInvokeInterface.h"

#include "kySwitch.h"

#include "implementation/kyInvokeArguments.h"

KY_DEFINE_TYPE(kySwitchInvokeInterface, kyObjectInvokeInterface);

kySwitchInvokeInterface::kySwitchInvokeInterface()
{
    addMethod(SET_SWITCH_VAL, "setSwitchVal", &kySwitchInvokeInterface::setSwitchValMethod);
    setMethodArgTypes(SET_SWITCH_VAL, "ref", "num");
    addMethod(SET_ACTIVE, "setActive", &kySwitchInvokeInterface::setActiveMethod);
    setMethodArgTypes(SET_ACTIVE, "ref", "str", "num");
}

kyDynamicType kySwitchInvokeInterface::setSwitchValMethod(const kyDynamicType& a0, const kyDynamicType& a1,
                                                          const kyDynamicType& /*a2*/, const kyDynamicType& /*a3*/,
                                                          const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/,
                                                          const kyDynamicType& /*a6*/, const kyDynamicType& /*a7*/,
                                                          const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    kySwitch* node = kyInvokeArguments::object<kySwitch>(a0);
    if (!node)
        return kyDynamicTypeError("OK");
    long long value = 0;
    if (!kyInvokeArguments::truncate(a1.getNumber(), value))
        return kyInvokeArguments::notAnInteger(1);
    // The cast keeps the low 32 bits, so -1 and 4294967295 both store 0xFFFFFFFF.
    node->setSwitchVal(static_cast<unsigned int>(value));
    return kyDynamicTypeError("OK");
}

kyDynamicType kySwitchInvokeInterface::setActiveMethod(const kyDynamicType& a0, const kyDynamicType& a1,
                                                       const kyDynamicType& a2, const kyDynamicType& /*a3*/,
                                                       const kyDynamicType& /*a4*/, const kyDynamicType& /*a5*/,
                                                       const kyDynamicType& /*a6*/, const kyDynamicType& /*a7*/,
                                                       const kyDynamicType& /*a8*/, const kyDynamicType& /*a9*/)
{
    kySwitch* node = kyInvokeArguments::object<kySwitch>(a0);
    if (!node)
        return kyDynamicTypeError("OK");
    long long value = 0;
    // Converted before the node is touched, so a bad flag makes no state for the name.
    if (!kyInvokeArguments::truncate(a2.getNumber(), value))
        return kyInvokeArguments::notAnInteger(2);
    // Only the low 8 bits count: 257 stores 1, while 256 stores 0, the same as off.
    node->setActive(a1.getString(), static_cast<unsigned char>(value & 0xFF));
    return kyDynamicTypeError("OK");
}
