/*
 * Forwards the host's callback, messages and threshold to the message system, running each call
 * through kyBridgeCallVoid under the export's own name; the callback is kept by
 * ManagedMessageReceiver, not here.
 */
#include "kyBridgeMessage.h"

#include "implementation/ManagedMessageReceiver.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "kyMessage.h"

static_assert(std::is_same_v<kyBridgeMessageCallback, ManagedMessageCallback>,
              "the exported callback type is the receiver's");

void Message_SetCallback(kyBridgeMessageCallback callback)
{
    kyBridgeCallVoid("Message_SetCallback", [&] { ManagedMessageReceiver::setCallback(callback); });
}

void Message_message(kyBridgeText sender, int level, kyBridgeText text)
{
    kyBridgeCallVoid("Message_message", [&] {
        // The text is the argument of "%s", never the format.
        kyMessage::message(kyBridgeFromHost(sender), static_cast<kyMessageLevel>(level), "%s", kyBridgeFromHost(text));
    });
}

void Message_setMessageLevel(int level)
{
    // The host's int must already be a kyMessageLevel number, since the cast only changes its
    // type.
    kyBridgeCallVoid("Message_setMessageLevel", [&] { kyMessage::setMessageLevel(static_cast<kyMessageLevel>(level)); });
}
