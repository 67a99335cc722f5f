#ifndef KYMESSAGEDELIVERY_H
#define KYMESSAGEDELIVERY_H

// Entry points of the message hub for the library's own reporting services.

#include "kyBaseFwd.h"

class kyMessageTranslatorInterface;

namespace kyMessageImplementation {

/// Delivers an already composed text exactly as kyMessage::message would
/// deliver it (unload check, default receiver, filter, translation by level),
/// but without a second formatting step.
void deliverText(const kyString& sender, kyMessageLevel level, const kyString& text);

/// Uninstalls translator, under the message lock for writing, when it is the
/// installed one.
void uninstallTranslator(kyMessageTranslatorInterface* translator);

} // namespace kyMessageImplementation

#endif
