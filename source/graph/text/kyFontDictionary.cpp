// The process-wide font dictionary and its installation from the built-in
// set and the font file.

#include "kyFont.h"

#include "kyBodyGuard.h"
#include "kyImage.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kySerializeAdapterCompress.h"
#include "platform/kyPlatformFont.h"

#include <list>

namespace {

/// One reference to its font, taken in place: a copy of a smart pointer
/// would clone a font that asks for deep copies.
struct FontDictionaryEntry
{
    FontDictionaryEntry(const kyFontInfo& k, unsigned int h, kyFont* f) : key(k), hash(h), font(f)
    {
        if (font)
            font->ref();
    }
    ~FontDictionaryEntry()
    {
        if (font)
            font->unref();
    }
    FontDictionaryEntry(const FontDictionaryEntry&) = delete;
    FontDictionaryEntry& operator=(const FontDictionaryEntry&) = delete;

    kyFontInfo key;
    unsigned int hash;
    kyFont* font;
};

/// Ten buckets by the face's hash, entries in insertion order, a last-found
/// cache; one recursive lock held for every operation, rasterising and
/// installation included (installation enters fonts on the same thread).
struct FontDictionary
{
    static constexpr unsigned int BUCKETS = 10;
    kyMutex lock{true};
    std::list<FontDictionaryEntry> buckets[BUCKETS];
    FontDictionaryEntry* lastFound = nullptr;
    unsigned int count = 0;
};

/// Made once and never destroyed: fonts stay valid for code that runs while
/// the process exits.
FontDictionary& fontDictionary()
{
    static FontDictionary* dictionary = new FontDictionary;
    return *dictionary;
}

void enterFont(FontDictionary& d, const kyFontInfo& info, kyFont* font)
{
    const unsigned int hash = info.hash();
    d.buckets[hash % FontDictionary::BUCKETS].emplace_back(info, hash, font);
    ++d.count;
}

/// The descriptions of the built-in set, in their order: face, size, width,
/// bold, italic, underline (all 256 characters, smooth but the first).
struct BuiltInFont
{
    const char* face;
    int size;
    int width;
    unsigned char bold;
    unsigned char italic;
    unsigned char underline;
    unsigned char smooth;
};
const BuiltInFont kBuiltInFonts[] = {
    {"courier", 11, 8, 0, 0, 0, 0},          {"arial", 24, 11, 0, 0, 0, 1},
    {"arial", 24, 11, 0, 0, 1, 1},           {"arial", 24, 11, 1, 0, 0, 1},
    {"arial", 24, 11, 0, 1, 0, 1},           {"dom casual", 24, 12, 0, 0, 0, 1},
    {"symbol", 24, 14, 0, 0, 0, 1},          {"palace script mt", 24, 5, 0, 0, 0, 1},
};

} // namespace

unsigned int kyFont::getFontDictionarySize()
{
    FontDictionary& d = fontDictionary();
    kyBodyGuard guard(d.lock);
    return d.count;
}

void kyFont::setFont(const kyFontInfo& info, kyFont* font)
{
    FontDictionary& d = fontDictionary();
    kyBodyGuard guard(d.lock);
    kyRefPointer<kyFont> hold(font); // the entry replaced may hold the only other reference
    const unsigned int hash = info.hash();
    std::list<FontDictionaryEntry>& bucket = d.buckets[hash % FontDictionary::BUCKETS];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->hash == hash && it->key == info) {
            if (d.lastFound == &*it)
                d.lastFound = nullptr;
            bucket.erase(it);
            --d.count;
            break;
        }
    }
    enterFont(d, info, font);
}

void kyFont::clearFontDictionary()
{
    FontDictionary& d = fontDictionary();
    kyBodyGuard guard(d.lock);
    for (std::list<FontDictionaryEntry>& bucket : d.buckets)
        bucket.clear();
    d.count = 0;
    d.lastFound = nullptr;
}

namespace {

/// Reads font records from stream into the dictionary while it has data.
/// Stops at a record that consumes no byte or leaves the stream in error: a
/// corrupt block could otherwise keep the stream claiming data for ever.
void installFontStream(kySerializeAdapter* stream, bool announce)
{
    while (stream->length() >= 1) {
        const unsigned int before = stream->length();
        kyRefPointer<kyFont> font(new kyFont(kyFontInfo(), false));
        font->read(stream);
        if (stream->hasError())
            break;
        kyFont::setFont(font->getFontInfo(), font.get());
        if (announce)
            kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                               "Installed built in font:(%s)", font->getName());
        if (stream->length() >= before)
            break;
    }
}

} // namespace

namespace {

kyFontInfo builtInFontInfo(const BuiltInFont& row)
{
    return kyFontInfo(kyString(row.face), 256, row.size, row.width, row.italic, row.bold, row.underline, 0, row.smooth);
}

/// A built-in font rasterised from the face the system offers for its
/// description, keyed by the description's own face name and width so that
/// records and text nodes that name it find it. A new font (no reference
/// taken yet); key receives its dictionary key.
kyFont* rasteriseBuiltInFont(const BuiltInFont& row, kyFontInfo& key)
{
    key = builtInFontInfo(row);
    kyFont* font = new kyFont(key, true);
    key = font->getFontInfo();
    key.face = kyString(row.face);
    key.width = row.width;
    return font;
}

/// Whether the dictionary holds a font under info.
bool holdsFont(FontDictionary& d, const kyFontInfo& info)
{
    const unsigned int hash = info.hash();
    for (const FontDictionaryEntry& entry : d.buckets[hash % FontDictionary::BUCKETS])
        if (entry.hash == hash && entry.key == info && entry.font)
            return true;
    return false;
}

/// Installs the compressed records of the file at url; nothing when it
/// cannot be opened.
void installFontFile(const kyString& url, unsigned long long flags, bool announce)
{
    kyRefPointer<kySerializeAdapter> file(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET | flags, kyString()));
    if (!file || file->hasError())
        return;
    kyRefPointer<kySerializeAdapterCompress> stream(new kySerializeAdapterCompress(file.get()));
    installFontStream(stream.get(), announce);
}

} // namespace

unsigned int kyFont::writeBuiltInFonts(kySerializeAdapter* adapter)
{
    unsigned int written = 0;
    for (const BuiltInFont& row : kBuiltInFonts) {
        kyFontInfo key;
        kyRefPointer<kyFont> font(rasteriseBuiltInFont(row, key));
        font->m_info = key;
        font->write(adapter);
        if (adapter->hasError())
            break;
        ++written;
    }
    return written;
}

// The built-in set comes from its file beside the library, written at build
// time; a font the file lacks (or every font, without the file) is
// rasterised here. Then the font file named by the key, whose records
// replace built-in ones of the same description.
void kyFont::installDefaults()
{
    kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                       "-- Installing Default Fonts --");
    if (kyObject::getFactoryCount(kyObject::getFactoryKey(kyImage::getClassType())) == 0)
        kyObject::registerFactoryObject(new kyImage(kyString()));

    FontDictionary& d = fontDictionary();
    char folder[4096];
    if (kyPlatformFontLibraryFolder(folder, sizeof(folder)))
        installFontFile(kyString(folder) + kyString(BUILT_IN_FONT_FILE), 0, true);
    for (const BuiltInFont& row : kBuiltInFonts) {
        if (holdsFont(d, builtInFontInfo(row)))
            continue;
        kyFontInfo key;
        kyRefPointer<kyFont> font(rasteriseBuiltInFont(row, key));
        font->m_info = key;
        setFont(key, font.get());
        kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                           "Installed built in font:(%s)", font->getName());
    }

    const kyString url = kyKeyDatabase::getDefaultUserKey(kyString("TOLVANE_FONTS"), kyString("fonts.kyf"));
    // The name comes from the environment or a key: schemes that reach raw
    // addresses of this process are refused.
    installFontFile(url, KY_ADAPTER_FLAG_NO_RAW_ADDRESS, false);
}

kyFont* kyFont::getFont(const kyFontInfo& info, bool lookUp)
{
    FontDictionary& d = fontDictionary();
    kyBodyGuard guard(d.lock);
    if (lookUp && d.count == 0)
        installDefaults();
    if (lookUp && d.count != 0) {
        const unsigned int hash = info.hash();
        if (d.lastFound && d.lastFound->hash == hash && d.lastFound->key == info && d.lastFound->font)
            return d.lastFound->font;
        for (FontDictionaryEntry& entry : d.buckets[hash % FontDictionary::BUCKETS]) {
            if (entry.hash == hash && entry.key == info && entry.font) {
                d.lastFound = &entry;
                return entry.font;
            }
        }
    }
    kyRefPointer<kyFont> font(new kyFont(info, true));
    enterFont(d, font->getFontInfo(), font.get());
    if (!(font->getFontInfo() == info))
        enterFont(d, info, font.get());
    return font.get(); // the dictionary holds it
}
