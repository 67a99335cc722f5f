// The default translator: dictionaries per language, the UTF-16 language
// file, and the hub's entry points that reach the static instance.
#include "kyDefaultMessageTranslator.h"

#include "implementation/kyMessageDelivery.h"
#include "kyBodyGuard.h"
#include "kyError.h"
#include "kyFile.h"
#include "kyKeyDatabase.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyStringTokenizer.h"
#include "platform/kyPlatformFileReplace.h"

#include <functional>
#include <string>
#include <vector>

namespace {

/// How a language file read went.
enum LanguageFileState {
    /// Nothing there (or nothing that could be told apart from that).
    LANGUAGE_FILE_MISSING,
    /// Read: empty, or a byte-order mark and lines.
    LANGUAGE_FILE_READ,
    /// There, but not readable as a language file: a save leaves it alone.
    LANGUAGE_FILE_UNREADABLE,
};

typedef std::function<void(const kyString& language, const kyString& key, const kyString& translation)>
    LanguageEntrySink;

kyString languageFileURL()
{
    kyString url = kyKeyDatabase::getUserKey(kyString("TOLVANE_LANGUAGE_FILE"), kyString(), 0, 1);
    if (url.isEmpty())
        url = "file:tolvanesdk.lng";
    return url;
}

/// The file a URL names when it is a plain file ("file:" or no scheme), else
/// empty: those are written through the URL factory.
kyString languageFilePath(const kyString& url)
{
    kyString base, path, name;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, nullptr);
    if (!base.isEmpty() && base != "file:")
        return kyString();
    return path + name;
}

/// One line: "language" (or a plain word), then the quoted key and the
/// quoted translation; blanks anywhere, anything after the translation
/// ignored. False for a line that does not fit.
bool parseLanguageLine(const kyString& line, kyString& language, kyString& key, kyString& translation)
{
    kyStringTokenizer tokens(line);
    tokens.useStrings(1);
    tokens.useUtf8(1);
    kyString* fields[3] = {&language, &key, &translation};
    for (unsigned int field = 0; field < 3;) {
        const kyLexDataType type = tokens.getDataType(1);
        if (type == KY_LEX_WHITE_SPACE)
            continue;
        const bool fits = type == KY_LEX_STRING || (field == 0 && type == KY_LEX_IDENTIFIER);
        if (!fits)
            return false;
        *fields[field++] = tokens.getText();
    }
    return true;
}

/// Reads the language file at url and hands every well-formed line to sink,
/// in file order.
LanguageFileState readLanguageFile(const kyString& url, const LanguageEntrySink& sink)
{
    // Quiet, and without the search paths: a missing file is a new one, and
    // the file read must be the file a save writes.
    kyRefPointer<kySerializeAdapter> input(kySerializeAdapter::getURLAdapter(
        url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PATH_SEARCH));
    if (!input.valid() || input->hasError()) {
        const kyString path = languageFilePath(url);
        return !path.isEmpty() && kyFileExist(path) ? LANGUAGE_FILE_UNREADABLE : LANGUAGE_FILE_MISSING;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    while (input->hasData(1)) {
        const unsigned int got = input->read(chunk, sizeof(chunk));
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    input = nullptr;
    if (bytes.empty())
        return LANGUAGE_FILE_READ;
    if (bytes.size() < 2)
        return LANGUAGE_FILE_UNREADABLE;
    const unsigned int mark = bytes[0] | (bytes[1] << 8);
    if (mark != 0xFEFF && mark != 0xFFFE)
        return LANGUAGE_FILE_UNREADABLE;
    const bool bigEndian = mark == 0xFFFE;

    std::u16string line;
    auto finishLine = [&]() {
        if (line.size() > kyString::MAX_LENGTH)
            line.resize(kyString::MAX_LENGTH);
        const kyString text(line.data(), static_cast<unsigned short>(line.size()), 0);
        line.clear();
        kyString language, key, translation;
        if (parseLanguageLine(text, language, key, translation))
            sink(language, key, translation);
    };
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                        : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0x000A)
            finishLine();
        else
            line.push_back(unit);
    }
    if (!line.empty())
        finishLine();
    return LANGUAGE_FILE_READ;
}

/// Appends text as little-endian 16-bit units.
void appendLanguageUnits(std::vector<unsigned char>& out, const kyString& text)
{
    if (text.isEmpty())
        return;
    std::vector<char16_t> units(static_cast<std::size_t>(text.getWideStringLength()) + 1);
    const unsigned short count = text.getWideString(units.data(), 0);
    for (unsigned short i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned char>(units[i] & 0xff));
        out.push_back(static_cast<unsigned char>(units[i] >> 8));
    }
}

void appendLanguageLine(std::vector<unsigned char>& out, const kyString& language, const kyString& key,
                        const kyString& translation)
{
    // The escaped forms first: a text too long to escape is left out whole
    // rather than written half.
    kyString escapedKey, escapedTranslation;
    try {
        escapedKey = key.convertCtrlToText();
        escapedTranslation = translation.convertCtrlToText();
    } catch (const kyBaseError&) {
        return;
    }
    appendLanguageUnits(out, kyString("\""));
    appendLanguageUnits(out, language);
    appendLanguageUnits(out, kyString("\"\t\""));
    appendLanguageUnits(out, escapedKey);
    appendLanguageUnits(out, kyString("\"\t\""));
    appendLanguageUnits(out, escapedTranslation);
    appendLanguageUnits(out, kyString("\"\r\n"));
}

/// Marks a translator busy for a scope (its mutex held): a translation asked
/// for on the same thread meanwhile is empty and learns nothing.
struct TranslatorBusyScope
{
    bool& busy;
    const bool previous;
    explicit TranslatorBusyScope(bool& flag) : busy(flag), previous(flag) { busy = true; }
    ~TranslatorBusyScope() { busy = previous; }
    TranslatorBusyScope(const TranslatorBusyScope&) = delete;
    TranslatorBusyScope& operator=(const TranslatorBusyScope&) = delete;
};

/// The static instance and its lifetime marker: cleared first at unload,
/// before the translator itself goes.
kyMemCheck<kyDefaultMessageTranslator> s_defaultTranslator;

} // namespace

kyDefaultMessageTranslator::kyDefaultMessageTranslator() : m_languages(10), m_loaded(false), m_busy(false), m_mutex()
{
}

kyDefaultMessageTranslator::~kyDefaultMessageTranslator()
{
    kyMessageImplementation::uninstallTranslator(this);
    kyBodyGuard guard(m_mutex);
    m_languages.clear();
}

kyDefaultMessageTranslator::Language* kyDefaultMessageTranslator::findLanguage(const kyString& language, bool create)
{
    Language* found = m_languages.find(language);
    if (!found && create) {
        found = new Language();
        m_languages.enter(language, found);
    }
    return found;
}

kyString kyDefaultMessageTranslator::translate(const kyString& sender, kyMessageLevel /*level*/, const kyString& text)
{
    kyBodyGuard guard(m_mutex);
    if (m_busy)
        return kyString();
    TranslatorBusyScope busy(m_busy);
    if (!m_loaded)
        load();
    Language* language = findLanguage(getCurrentLanguage(), true);
    const kyString key = sender + "::" + text;
    if (Text* known = language->m_entries.find(key))
        return *known;
    language->m_entries.enter(key, new Text(text));
    save();
    return text;
}

void kyDefaultMessageTranslator::setTranslation(const kyString& sender, const kyString& language,
                                                const kyString& text, const kyString& translation)
{
    kyBodyGuard guard(m_mutex);
    // Texts translated while the file is read or written (by the stream
    // layer's own reports) are not learned.
    TranslatorBusyScope busy(m_busy);
    if (!m_loaded)
        load();
    Language* dictionary = findLanguage(language, true);
    const kyString key = sender + "::" + text;
    dictionary->m_entries.remove(key);
    dictionary->m_entries.enter(key, new Text(translation));
    save();
}

kyArray<kyTranslation> kyDefaultMessageTranslator::getTranslations()
{
    kyBodyGuard guard(m_mutex);
    TranslatorBusyScope busy(m_busy);
    if (!m_loaded)
        load();
    std::vector<kyTranslation> all;
    kyDictIterator<kyString, Language> languages(m_languages);
    while (kyDictEntry<kyString, Language>* language = languages.next()) {
        kyDictIterator<kyString, Text> entries(language->getItem()->m_entries);
        while (kyDictEntry<kyString, Text>* entry = entries.next()) {
            const kyString& key = entry->getKey();
            kyTranslation record;
            record.language = language->getKey();
            record.sender = key.leftOf(kyString("::"), 1);
            const unsigned int senderLength = record.sender.length();
            record.text = key.length() >= senderLength + 2
                              ? key.right(static_cast<unsigned short>(key.length() - senderLength - 2))
                              : kyString();
            record.translation = *entry->getItem();
            all.push_back(record);
        }
    }
    kyArray<kyTranslation> result(static_cast<unsigned int>(all.size()));
    for (unsigned int i = 0; i < all.size(); ++i)
        result[i] = all[i];
    return result;
}

void kyDefaultMessageTranslator::clearTranslations()
{
    kyBodyGuard guard(m_mutex);
    m_languages.clear();
    // Read the file again at the next use, so that the entries stored there
    // come back instead of being learned anew.
    m_loaded = false;
}

void kyDefaultMessageTranslator::load()
{
    m_languages.clear();
    readLanguageFile(languageFileURL(), [this](const kyString& language, const kyString& key,
                                               const kyString& translation) {
        Language* dictionary = findLanguage(language, true);
        if (!dictionary->m_entries.find(key))
            dictionary->m_entries.enter(key, new Text(translation));
    });
    m_loaded = true;
}

void kyDefaultMessageTranslator::save()
{
    const kyString url = languageFileURL();
    // Entries on disk that memory lacks (never loaded, or added by another
    // process since) are taken over, so that the rewrite keeps them.
    const LanguageFileState state = readLanguageFile(
        url, [this](const kyString& language, const kyString& key, const kyString& translation) {
            Language* dictionary = findLanguage(language, true);
            if (!dictionary->m_entries.find(key))
                dictionary->m_entries.enter(key, new Text(translation));
        });
    if (state == LANGUAGE_FILE_UNREADABLE)
        return;

    std::vector<unsigned char> bytes = {0xFF, 0xFE};
    kyDictIterator<kyString, Language> languages(m_languages);
    while (kyDictEntry<kyString, Language>* language = languages.next()) {
        kyDictIterator<kyString, Text> entries(language->getItem()->m_entries);
        while (kyDictEntry<kyString, Text>* entry = entries.next())
            appendLanguageLine(bytes, language->getKey(), entry->getKey(), *entry->getItem());
    }

    const kyString path = languageFilePath(url);
    if (!path.isEmpty()) {
        kyPlatformFileReplace(path.getString(), bytes.data(), bytes.size());
        return;
    }
    kyRefPointer<kySerializeAdapter> output(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET));
    if (!output.valid() || output->hasError())
        return;
    const unsigned int chunk = 0x10000;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t left = bytes.size() - at;
        output->write(bytes.data() + at, static_cast<unsigned int>(left < chunk ? left : chunk));
    }
    output->flush();
}

// ---------------------------------------------------------------------------
// The hub's view of the static instance

kyMessageTranslatorInterface* kyMessage::getDefaultMessageTranslator()
{
    return &s_defaultTranslator;
}

void kyMessageImplementation::clearDefaultTranslator()
{
    if (s_defaultTranslator.isValidMemory())
        s_defaultTranslator.clearTranslations();
}

kyArray<kyTranslation> getDefaultTranslations()
{
    if (!s_defaultTranslator.isValidMemory())
        return kyArray<kyTranslation>();
    return s_defaultTranslator.getTranslations();
}
