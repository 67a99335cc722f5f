#ifndef KYMESSAGETRANSLATORINTERFACE_H
#define KYMESSAGETRANSLATORINTERFACE_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"
#include "kyString.h"

/// A translator of message formats and other user-visible texts, keyed by the
/// sender (used as a domain) and the untranslated text. Installed with
/// kyMessage::setMessageTranslator; the hub asks it for every message from
/// level 0x3000 up that does not carry 0x200. Called with the message lock
/// held (for reading when translating).
class KYBASE_EXPORT kyMessageTranslatorInterface
{
public:
    /// Uninstalls the translator when it is the installed one.
    virtual ~kyMessageTranslatorInterface();

    /// The translation of text; an empty result suppresses the message.
    virtual kyString translate(const kyString& sender, kyMessageLevel level, const kyString& text) = 0;
    /// Stores a translation for a language.
    virtual void setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                                const kyString& translation) = 0;

    /// The language translations are looked up in: the one set last, else
    /// the key TOLVANE_LANGUAGE (environment first), else "eng". Kept until
    /// set again.
    static kyString getCurrentLanguage();
    /// Sets the current language (under the message lock for writing); an
    /// empty text makes the next query read the configuration again.
    static void setCurrentLanguage(const kyString& language);
    /// true installs the default translator; false uninstalls it when it is
    /// the installed one.
    static void useDefaultTranslator(bool use);
};

#endif
