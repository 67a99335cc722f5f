/*
 * Flat exports for what handles of all kinds share: use counting, cloning and run-time type
 * queries, plus the calling thread's id and the creation of events. A new object starts with use
 * count 0, so the host calls Reference_ref first and balances it with Reference_unref. Null
 * handles and null type records are accepted quietly and give null or 0. Simple lookups call the
 * object directly, while calls that can create, destroy or produce text go through kyBridgeCall or
 * kyBridgeCallVoid.
 */
#include "kyBridgeReference.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"
#include "kyEvent.h"
#include "kyThread.h"

void Reference_ref(kyBridgeHandle handle)
{
    kyBridgeCallVoid("Reference_ref", [&] {
        if (handle)
            handle->ref();
    });
}

void Reference_unref(kyBridgeHandle handle)
{
    kyBridgeCallVoid("Reference_unref", [&] {
        if (handle)
            handle->unref();
    });
}

void Reference_unrefNoDelete(kyBridgeHandle handle)
{
    kyBridgeCallVoid("Reference_unrefNoDelete", [&] {
        if (handle)
            handle->unrefNoDelete();
    });
}

unsigned int Reference_getRef(kyBridgeHandle handle)
{
    // Zero can mean a null handle or a new object that nobody has referenced yet.
    return handle ? handle->getRef() : 0u;
}

kyBridgeHandle Reference_clone(kyBridgeHandle handle)
{
    return kyBridgeCall("Reference_clone", static_cast<kyBridgeHandle>(nullptr),
                        [&]() -> kyBridgeHandle { return handle ? handle->clone() : nullptr; });
}

kyBridgeTypeRecord Reference_getType(kyBridgeHandle handle)
{
    return handle ? handle->getType() : nullptr;
}

kyBridgeText Reference_getTypeName(kyBridgeTypeRecord type)
{
    return kyBridgeCall("Reference_getTypeName", static_cast<kyBridgeText>(nullptr),
                        [&]() -> kyBridgeText { return type ? kyBridgeToHost(kyString(type->getName())) : nullptr; });
}

kyBridgeText Reference_getReferenceTypeName(kyBridgeHandle handle)
{
    return kyBridgeCall("Reference_getReferenceTypeName", static_cast<kyBridgeText>(nullptr),
                        [&]() -> kyBridgeText {
                            if (!handle)
                                return nullptr;
                            // The name is tested before a kyString is built from it, so a type
                            // without a name gives null text.
                            const char* name = handle->getTypeName();
                            return name ? kyBridgeToHost(kyString(name)) : nullptr;
                        });
}

kyBridgeTypeRecord Reference_getParentType(kyBridgeTypeRecord type)
{
    return type ? type->getParent() : nullptr;
}

int Reference_isOfType(kyBridgeHandle handle, kyBridgeTypeRecord type)
{
    // The conditional applies to the whole && expression, so a null handle gives 0 whatever the
    // type is.
    return handle && handle->isOfType(type) ? 1 : 0;
}

unsigned int Thread_getThreadID()
{
    return kyThread::getThreadID();
}

kyBridgeHandle Event_create()
{
    // The event leaves with use count 0; the host's first Reference_ref makes it the owner.
    return kyBridgeCall("Event_create", static_cast<kyBridgeHandle>(nullptr),
                        [] { return kyBridgeHandleOf(new kyEvent()); });
}
