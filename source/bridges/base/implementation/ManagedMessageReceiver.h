#ifndef MANAGEDMESSAGERECEIVER_H
#define MANAGEDMESSAGERECEIVER_H

// The message receiver that hands every message passing the threshold to
// the host's message callback, on the emitting thread. The bridge keeps at
// most one, registered exactly while a message callback is set.
//
// Lock order: a delivery holds the message lock (read) and then takes the
// callback family's mutex. Removing the callback therefore swaps the pointer
// out under the family's mutex and unregisters the receiver only after
// releasing it: a delivery running meanwhile finds no callback and returns,
// and the removal waits for it on the message lock alone. Setting and
// removing are serialised by a lock of their own that deliveries never take.

#include "implementation/kyBridgeCallbackFamily.h"
#include "kyMessageReceiverInterface.h"
#include "kyMutex.h"

/// The host's message callback: (sender in UTF-8, level, text in UTF-8),
/// both texts valid during the call only.
typedef void (*ManagedMessageCallback)(const char* sender, int level, const char* text);

class ManagedMessageReceiver : public kyMessageReceiverInterface
{
public:
    ManagedMessageReceiver() = default;
    /// Unregisters itself before it goes (waits for deliveries in progress).
    ~ManagedMessageReceiver() override;

    /// Sets the host's callback, registering the receiver on the first
    /// non-null one and unregistering and deleting it on null.
    static void setCallback(ManagedMessageCallback callback);

    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override;

private:
    static kyBridgeCallbackFamily<ManagedMessageCallback>& callbackFamily();
    /// Serialises setCallback and guards the one receiver.
    static kyMutex& receiverLock();
    static ManagedMessageReceiver* s_receiver;
};

#endif
