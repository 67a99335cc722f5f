/*
 * Lets the host find, create, call and subscribe to modules through opaque handles. The exports
 * that take a module handle resolve it with moduleOf and go no further when that gives null.
 * Arguments of a call or an event are copied into ten local values first, and a call's result goes
 * back in a new value handle. To hear events, the host creates a receiver, asks for its notify
 * interface and passes that pointer, not the handle, to the subscription exports.
 */
#include "kyBridgeModule.h"

#include "implementation/ManagedDynamicEventReceiver.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyModule.h"

namespace {

/// Copies of the values behind the ten argument handles (void for null),
/// taken before the call: the module may change or release what the host passed.
struct ModuleArguments
{
    // The array reference fixes the size at ten: a braced list with more handles does not compile,
    // and with fewer the remaining entries would be null and stay void.
    ModuleArguments(const kyBridgeHandle (&handles)[10], const char* exportName)
    {
        for (int i = 0; i < 10; ++i) {
            if (!handles[i])
                continue;
            // A handle that yields no value leaves its slot void, and the remaining slots are
            // still filled. If the handle at index 3 is unusable, values[3] is void while
            // values[4] keeps its own argument, so positions never shift.
            if (const kyBridgeValueHolder* value = kyBridgeValue(handles[i], exportName))
                values[i] = *value;
        }
    }
    // Default construction makes these void, which is why the loop can simply skip a null handle.
    kyDynamicType values[10];
};

kyModule* moduleOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyModule>(handle, exportName, "module");
}

} // namespace

static_assert(std::is_same_v<kyBridgeEventCallback, ManagedDynamicEventCallback>,
              "the exported callback type is the receiver's");

kyBridgeHandle Module_getModule(kyBridgeText name)
{
    return kyBridgeCall("Module_getModule", kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        kyModule* module = kyModule::getModule(kyBridgeFromHost(name), false);
        // The pointer is converted to the reference base before it becomes a handle. A class with
        // several bases can have them at different addresses, so a handle made from another base
        // would not match what the module exports expect.
        return module ? kyBridgeHandleOf(static_cast<kyThreadSafeReference*>(module)) : nullptr;
    });
}

kyBridgeHandle Module_create()
{
    return kyBridgeCall("Module_create", kyBridgeHandle(nullptr),
                        [] { return kyBridgeHandleOf(static_cast<kyThreadSafeReference*>(new kyModule())); });
}

kyBridgeHandle Module_invokeMethod(kyBridgeHandle module, kyBridgeText method, kyBridgeHandle a0, kyBridgeHandle a1,
                                   kyBridgeHandle a2, kyBridgeHandle a3, kyBridgeHandle a4, kyBridgeHandle a5,
                                   kyBridgeHandle a6, kyBridgeHandle a7, kyBridgeHandle a8, kyBridgeHandle a9)
{
    return kyBridgeCall("Module_invokeMethod", kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        kyModule* target = moduleOf(module, "Module_invokeMethod");
        if (!target)
            return nullptr;
        // Built only once the module is known, and alive until the lambda ends, so v stays valid
        // throughout the call.
        const ModuleArguments copies({a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}, "Module_invokeMethod");
        const kyDynamicType* v = copies.values;
        // Going through the interface type makes the compiler look up invokeMethod there, whatever
        // kyModule itself declares under that name.
        kyDynamicInvokeInterface* invoke = target;
        return kyBridgeNewValue(invoke->invokeMethod(kyBridgeFromHost(method), v[0], v[1], v[2], v[3], v[4], v[5],
                                                     v[6], v[7], v[8], v[9]));
    });
}

kyBridgeHandle Module_invokeModuleMethod(kyBridgeText moduleName, kyBridgeText method)
{
    return kyBridgeCall("Module_invokeModuleMethod", kyBridgeHandle(nullptr), [&] {
        // There is no handle to resolve or argument to copy: invokeModuleMethod takes the module's
        // name and its answer is wrapped as it comes, also when it reports that there is no such
        // module.
        return kyBridgeNewValue(kyModule::invokeModuleMethod(kyBridgeFromHost(moduleName), kyBridgeFromHost(method)));
    });
}

void Module_sendEvent(kyBridgeHandle module, unsigned long long id, kyBridgeHandle a0, kyBridgeHandle a1,
                      kyBridgeHandle a2, kyBridgeHandle a3, kyBridgeHandle a4, kyBridgeHandle a5, kyBridgeHandle a6,
                      kyBridgeHandle a7, kyBridgeHandle a8, kyBridgeHandle a9)
{
    kyBridgeCallVoid("Module_sendEvent", [&] {
        kyModule* target = moduleOf(module, "Module_sendEvent");
        if (!target)
            return;
        // These copies outlive sendEvent, so a subscriber that makes the host release its argument
        // handles does not disturb the values being delivered.
        const ModuleArguments copies({a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}, "Module_sendEvent");
        const kyDynamicType* v = copies.values;
        kyDynamicEventInterface* events = target;
        events->sendEvent(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    });
}

void Module_addSubscriber(kyBridgeHandle module, kyDynamicEventNotifyInterface* listener)
{
    kyBridgeCallVoid("Module_addSubscriber", [&] {
        // Tested before the module handle is resolved, so with a null listener moduleOf is not
        // called at all.
        if (!listener)
            return;
        if (kyModule* target = moduleOf(module, "Module_addSubscriber"))
            // A pending request with the next sequence number, and the module
            // listed at the listener; applied at the module's next delivery.
            target->addSubscriber(listener);
    });
}

void Module_removeSubscriber(kyBridgeHandle module, kyDynamicEventNotifyInterface* listener)
{
    kyBridgeCallVoid("Module_removeSubscriber", [&] {
        if (!listener)
            return;
        if (kyModule* target = moduleOf(module, "Module_removeSubscriber"))
            target->removeSubscriber(listener);
    });
}

kyBridgeHandle DynamicEventReceiver_create()
{
    return kyBridgeCall("DynamicEventReceiver_create", kyBridgeHandle(nullptr), [] {
        // Uses the same reference base as the module handles, so one kind of pointer stands behind
        // both.
        return kyBridgeHandleOf(static_cast<kyThreadSafeReference*>(new ManagedDynamicEventReceiver()));
    });
}

kyDynamicEventNotifyInterface* DynamicEventReceiver_getNativeInterface(kyBridgeHandle receiver)
{
    if (!receiver)
        return nullptr;
    auto* managed = kyBridgeObject<ManagedDynamicEventReceiver>(receiver, "DynamicEventReceiver_getNativeInterface", "event receiver");
    // The notify interface is a different base of the receiver and may have another address than
    // the handle, so the two cannot be exchanged. The raw pointer adds no use and is good only
    // while the receiver lives.
    return managed ? static_cast<kyDynamicEventNotifyInterface*>(managed) : nullptr;
}

void DynamicEventReceiver_SetCallback_OnEvent(kyBridgeEventCallback callback)
{
    ManagedDynamicEventReceiver::callbackFamily().set(callback);
}
