#include "implementation/ManagedMessageReceiver.h"

#include "kyBodyGuard.h"
#include "kyMessage.h"

ManagedMessageReceiver* ManagedMessageReceiver::s_receiver = nullptr;

ManagedMessageReceiver::~ManagedMessageReceiver()
{
    kyMessage::removeMessageReceiver(this);
}

kyBridgeCallbackFamily<ManagedMessageCallback>& ManagedMessageReceiver::callbackFamily()
{
    static auto* family = new kyBridgeCallbackFamily<ManagedMessageCallback>();
    return *family;
}

kyMutex& ManagedMessageReceiver::receiverLock()
{
    static auto* lock = new kyMutex();
    return *lock;
}

void ManagedMessageReceiver::setCallback(ManagedMessageCallback callback)
{
    kyBodyGuard serialise(receiverLock());
    // Swapped under the family's mutex: once this returns no delivery calls
    // the old callback any more.
    callbackFamily().set(callback);
    if (callback && !s_receiver) {
        s_receiver = new ManagedMessageReceiver();
        kyMessage::addMessageReceiver(s_receiver);
    } else if (!callback && s_receiver) {
        // Outside the family's mutex: unregistering waits for deliveries,
        // which take that mutex while they hold the message lock.
        ManagedMessageReceiver* receiver = s_receiver;
        s_receiver = nullptr;
        delete receiver;
    }
}

void ManagedMessageReceiver::onMessage(const kyString& sender, kyMessageLevel level, const char* text)
{
    callbackFamily().call(sender.getString(), static_cast<int>(level), text ? text : "");
}
