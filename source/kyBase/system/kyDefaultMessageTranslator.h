#ifndef KYDEFAULTMESSAGETRANSLATOR_H
#define KYDEFAULTMESSAGETRANSLATOR_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyMessageTranslatorInterface.h"
#include "kyMutex.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kyString.h"

/// One entry of a translator: the language, the sender (domain), the
/// untranslated text and its translation.
struct kyTranslation
{
    kyString language;
    kyString sender;
    kyString text;
    kyString translation;
};

/// The translator the system ships: one dictionary per language from
/// sender + "::" + text to the translation, kept in memory and in the
/// language file (the key TOLVANE_LANGUAGE_FILE, else "file:tolvanesdk.lng").
/// It learns as it runs: a text it is asked for and does not know is added
/// with itself as translation, and the file is saved.
///
/// Language file: the byte-order mark FF FE (or FE FF: big-endian units,
/// read only), then one line per entry in 16-bit units:
/// "language"<TAB>"key"<TAB>"translation" CR LF, key and translation escaped
/// with kyString::convertCtrlToText. When read, the language may be a plain
/// word; lines that do not fit are skipped, and the first line for a key wins.
///
/// A save never loses entries: it reads the file again and keeps the entries
/// it finds there that memory lacks (another process may have added them);
/// memory wins for a key held by both. A file that exists but cannot be read
/// as a language file (no byte-order mark, no permission) is left alone. A
/// file URL is replaced atomically (a temporary file in the same directory,
/// then a rename), so a failed save leaves the previous file whole; other
/// URLs are written through the URL factory. Saves report nothing.
///
/// Every operation holds the translator's recursive mutex. A translation
/// asked for on the same thread while one runs (a report made while the file
/// is read, say) is empty, which drops that message. Call it through
/// kyMessage (or the message hub), which holds the message lock around it.
class KYBASE_EXPORT kyDefaultMessageTranslator : public kyMessageTranslatorInterface
{
public:
    kyDefaultMessageTranslator();
    /// Uninstalls itself when installed.
    ~kyDefaultMessageTranslator() override;

    /// The translation of text for the current language (level unused);
    /// loads the file on first use.
    kyString translate(const kyString& sender, kyMessageLevel level, const kyString& text) override;
    /// Replaces (or adds) the entry of the language and saves the file.
    void setTranslation(const kyString& sender, const kyString& language, const kyString& text,
                        const kyString& translation) override;

    /// Every entry, language by language in dictionary order; loads the file
    /// first when it was not read yet. The sender is the key's text before
    /// its first "::".
    kyArray<kyTranslation> getTranslations();
    /// Empties the dictionaries; the next use reads the language file again.
    void clearTranslations();

private:
    typedef kyRefData<kyString> Text;
    /// The entries of one language, by sender + "::" + text.
    class Language : public kyReference
    {
    public:
        Language() : m_entries(10) {}
        kyRefDict<kyString, Text> m_entries;
    };

    Language* findLanguage(const kyString& language, bool create);
    void load();
    void save();

    kyRefDict<kyString, Language> m_languages;
    bool m_loaded;
    bool m_busy;
    kyMutex m_mutex;
};

/// Every entry of the default translator (see getTranslations).
KYBASE_EXPORT kyArray<kyTranslation> getDefaultTranslations();

#endif
