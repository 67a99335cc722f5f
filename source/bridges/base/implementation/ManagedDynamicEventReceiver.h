#ifndef MANAGEDDYNAMICEVENTRECEIVER_H
#define MANAGEDDYNAMICEVENTRECEIVER_H

// The listener behind an event-receiver handle: a thread-safe reference that
// subscribes to module events through its kyDynamicEventNotifyInterface part
// and hands every event to the host's one event callback (the family below),
// with fresh value handles for the ten values. Events arrive on the thread
// that delivers them (the sender's, for immediate delivery).

#include "implementation/kyBridgeCallbackFamily.h"
#include "kyBaseBridgeTypes.h"
#include "kyDynamicEvent.h"
#include "kyThreadSafeReference.h"

/// The host's event callback: receiver, sender's reference, event id, ten value handles.
typedef void (*ManagedDynamicEventCallback)(kyBridgeHandle receiver, kyBridgeHandle sender, unsigned long long id,
                                            kyBridgeHandle a0, kyBridgeHandle a1, kyBridgeHandle a2,
                                            kyBridgeHandle a3, kyBridgeHandle a4, kyBridgeHandle a5,
                                            kyBridgeHandle a6, kyBridgeHandle a7, kyBridgeHandle a8,
                                            kyBridgeHandle a9);

class ManagedDynamicEventReceiver : public kyThreadSafeReference, public kyDynamicEventNotifyInterface
{
public:
    ManagedDynamicEventReceiver() = default;
    /// Leaves every module first, waiting for a delivery in progress, so no
    /// event reaches a receiver that is going.
    ~ManagedDynamicEventReceiver() override;

    /// The callback family shared by every receiver.
    static kyBridgeCallbackFamily<ManagedDynamicEventCallback>& callbackFamily();

    /// Calls the host under the family's mutex; nothing without a callback,
    /// a sender, or a sender with an owner reference.
    void onDynamicEvent(kyDynamicEventInterface* sender, unsigned long long id, const kyDynamicType& a0,
                        const kyDynamicType& a1, const kyDynamicType& a2, const kyDynamicType& a3,
                        const kyDynamicType& a4, const kyDynamicType& a5, const kyDynamicType& a6,
                        const kyDynamicType& a7, const kyDynamicType& a8, const kyDynamicType& a9) override;
};

#endif
