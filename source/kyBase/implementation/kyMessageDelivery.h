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
/// installed one; the default translator's dictionaries are then emptied.
void uninstallTranslator(kyMessageTranslatorInterface* translator);

/// The current language of the translators (see
/// kyMessageTranslatorInterface::getCurrentLanguage).
kyString currentLanguage();
void setCurrentLanguage(const kyString& language);

/// Reads the configured language (empty when none is configured). It may
/// send messages, which may be translated and ask for the language again.
typedef kyString (*LanguageSource)();
/// Installs the reader that currentLanguage asks while no language is set:
/// the key database hands over its reader of "TOLVANE_LANGUAGE" when the
/// library loads, so the message code needs no configuration layer below
/// it. Until then the language is "eng", and that answer is not kept.
void setLanguageSource(LanguageSource source);

/// Empties the default translator's dictionaries, so that its next use reads
/// the language file again (kyDefaultMessageTranslator.cpp). Called under the
/// message lock for writing; nothing once the translator is gone.
void clearDefaultTranslator();

} // namespace kyMessageImplementation

#endif
