#ifndef KYBRIDGEMESSAGE_H
#define KYBRIDGEMESSAGE_H

#include "kyBaseBridgeTypes.h"

// The message system from the host: a callback that hears every message
// passing the threshold (on the thread that emits it, one call at a time),
// messages of the host's own, and the threshold.

/// The host's message callback: (sender in UTF-8, level, text in UTF-8);
/// the texts are valid during the call only.
typedef void (*kyBridgeMessageCallback)(const char* sender, int level, const char* text);

extern "C" {

/// Sets the message callback; null removes it and with it the bridge's
/// receiver. Once it returns the old callback is not called any more.
KYBASEBRIDGE_EXPORT void Message_SetCallback(kyBridgeMessageCallback callback);
/// Emits the host's text at level from sender. The text is delivered as it
/// is: a "%" in it is text, not a directive.
KYBASEBRIDGE_EXPORT void Message_message(kyBridgeText sender, int level, kyBridgeText text);
/// Sets the message threshold.
KYBASEBRIDGE_EXPORT void Message_setMessageLevel(int level);

}

#endif
