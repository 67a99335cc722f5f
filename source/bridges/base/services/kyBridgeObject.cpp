/*
 * Gives the host handles to plain objects and access to their named attributes. The attribute
 * exports resolve the handle through objectOf and end with 0, null or no effect when that fails.
 * Reading wraps the result in a new value handle, and writing copies the value out of the host's
 * handle, which stays the host's.
 */
#include "kyBridgeObject.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyDynamicType.h"
#include "kyObject.h"

namespace {

kyObject* objectOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyObject>(handle, exportName, "object");
}

} // namespace

kyBridgeHandle Object_create()
{
    return kyBridgeCall("Object_create", kyBridgeHandle(nullptr), [] { return kyBridgeHandleOf(new kyObject()); });
}

int Object_hasAttribute(kyBridgeHandle object, kyBridgeText userDataName, kyBridgeText attributeName)
{
    return kyBridgeCall("Object_hasAttribute", 0, [&] {
        const kyObject* target = objectOf(object, "Object_hasAttribute");
        // The conditional covers the whole && expression, so an unresolved handle gives 0 just as
        // a missing attribute does.
        return target && target->hasAttribute(kyBridgeFromHost(userDataName), kyBridgeFromHost(attributeName)) ? 1
                                                                                                                 : 0;
    });
}

kyBridgeHandle Object_getAttribute(kyBridgeHandle object, kyBridgeText userDataName, kyBridgeText attributeName)
{
    return kyBridgeCall("Object_getAttribute", kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        const kyObject* target = objectOf(object, "Object_getAttribute");
        if (!target)
            return nullptr;
        const kyString userData = kyBridgeFromHost(userDataName);
        const kyString attribute = kyBridgeFromHost(attributeName);
        // Comparing with the error is not enough, because an attribute may have that very error
        // stored as its value; hasAttribute is then true and the error is returned unchanged.
        // Other errors, such as the one for a missing container, fail the comparison and reach the
        // host.
        kyDynamicType value = target->getAttribute(userData, attribute);
        // A container without the attribute answers its "Value not set"
        // error; hosts get a void value for it, as for other absent values.
        if (value == kyDynamicTypeError(kyDynTextValueNotSet) && !target->hasAttribute(userData, attribute))
            value = kyDynamicType();
        return kyBridgeNewValue(value);
    });
}

void Object_setAttribute(kyBridgeHandle object, kyBridgeText userDataName, kyBridgeText attributeName,
                         kyBridgeHandle value)
{
    kyBridgeCallVoid("Object_setAttribute", [&] {
        kyObject* target = objectOf(object, "Object_setAttribute");
        if (!target)
            return;
        // Stays void when the value handle is null, so null stores a void value. A non-null handle
        // that yields no value returns early instead and leaves the attribute as it was.
        kyDynamicType copy;
        if (value) {
            const kyBridgeValueHolder* holder = kyBridgeValue(value, "Object_setAttribute");
            if (!holder)
                return;
            copy = *holder;
        }
        target->setAttribute(kyBridgeFromHost(userDataName), kyBridgeFromHost(attributeName), copy);
    });
}
