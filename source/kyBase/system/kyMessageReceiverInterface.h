#ifndef KYMESSAGERECEIVERINTERFACE_H
#define KYMESSAGERECEIVERINTERFACE_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

/// A receiver of the messages that pass the message hub (kyMessage). Register
/// it with kyMessage::addMessageReceiver. onMessage runs on the emitting
/// thread while the hub's message lock is held for reading, so it must be
/// thread-safe, and it must not add or remove receivers, set the threshold or
/// the translator, or take the message lock for writing (that would wait for
/// its own read hold). It may emit messages itself.
class KYBASE_EXPORT kyMessageReceiverInterface
{
public:
    kyMessageReceiverInterface() = default;
    /// A copy is not registered; assignment copies nothing.
    kyMessageReceiverInterface(const kyMessageReceiverInterface&) {}
    kyMessageReceiverInterface& operator=(const kyMessageReceiverInterface&) { return *this; }
    /// Unregisters the receiver if it is still registered. A derived receiver
    /// that may be called while it is destroyed unregisters in its own
    /// destructor, before its members go.
    virtual ~kyMessageReceiverInterface();

    /// One message: the sender, the level as emitted (option bits included)
    /// and the final text, which lives only for the duration of the call.
    virtual void onMessage(const kyString& sender, kyMessageLevel level, const char* text) = 0;
};

#endif
