/*
 * Turns a module event into one host callback call. The family mutex is held from the callback
 * lookup until the host returns, so replacing the callback waits for a running delivery.
 */
#include "implementation/ManagedDynamicEventReceiver.h"

#include "implementation/kyBridgeHolders.h"

ManagedDynamicEventReceiver::~ManagedDynamicEventReceiver()
{
    // Must run in this body: once it ends, the object no longer dispatches to this class's
    // onDynamicEvent.
    leaveAllMasters();
}

kyBridgeCallbackFamily<ManagedDynamicEventCallback>& ManagedDynamicEventReceiver::callbackFamily()
{
    // Never destroyed: a module thread may deliver while the library unloads.
    static auto* family = new kyBridgeCallbackFamily<ManagedDynamicEventCallback>();
    return *family;
}

void ManagedDynamicEventReceiver::onDynamicEvent(kyDynamicEventInterface* sender, unsigned long long id,
                                                 const kyDynamicType& a0, const kyDynamicType& a1,
                                                 const kyDynamicType& a2, const kyDynamicType& a3,
                                                 const kyDynamicType& a4, const kyDynamicType& a5,
                                                 const kyDynamicType& a6, const kyDynamicType& a7,
                                                 const kyDynamicType& a8, const kyDynamicType& a9)
{
    kyBridgeCallbackFamily<ManagedDynamicEventCallback>& family = callbackFamily();
    kyBodyGuard guard(family.mutex());
    const ManagedDynamicEventCallback callback = family.get();
    // These exits come before any value handle is created, so a dropped event leaves none
    // unreleased.
    if (!callback || !sender)
        return;
    kyReference* owner = sender->getBaseClassReference();
    if (!owner)
        return;
    // The host owns the ten handles from here (use count 0 each).
    const kyDynamicType* values[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    kyBridgeHandle handles[10];
    // Each value is copied into its own holder, so a handle the host keeps outlasts the sender's
    // arguments.
    for (int i = 0; i < 10; ++i)
        handles[i] = kyBridgeNewValue(*values[i]);
    // The owner goes out without an added reference, unlike the value handles it isn't the host's
    // to release.
    callback(kyBridgeHandleOf(static_cast<kyThreadSafeReference*>(this)), owner, id, handles[0], handles[1],
             handles[2], handles[3], handles[4], handles[5], handles[6], handles[7], handles[8], handles[9]);
}
