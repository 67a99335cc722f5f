/*
 * Splits a URL text into base, path, name and attributes, and reads single attributes back out of
 * the last part. getURLBaseEncoding leads: a braced GUID is first replaced by its looked-up text,
 * a cached window is then moved to the front, and the text before the first colon picks the zip,
 * purl or general split. The purl split calls getURLBaseEncoding again for its inner URL. The
 * helpers pass positions as unsigned short, with NONE for absent.
 */
#include "kyURL.h"

#include "kyGUID.h"
#include "kySerializeAdapter.h"

namespace {

const unsigned short NONE = 0xffff;

/// Position of the first occurrence of text at or after start; NONE when absent.
unsigned short firstOf(const kyString& s, const kyString& text, unsigned short start = 0,
                       unsigned char caseSensitive = 1)
{
    // Read only when contains reports a match, so it needs no starting value.
    unsigned short at;
    return s.contains(text, start, caseSensitive, &at) ? at : NONE;
}

/// Position of the last occurrence of c; NONE when absent.
unsigned short lastOf(const kyString& s, char c)
{
    const char* text = s.getString();
    // i stays one above the index it tests, so the unsigned counter can stop at 0 and an empty
    // text skips the loop.
    for (unsigned int i = s.length(); i > 0; --i) {
        if (text[i - 1] == c)
            return static_cast<unsigned short>(i - 1);
    }
    return NONE;
}

kyString before(const kyString& s, unsigned short at)
{
    return s(0, at);
}

// The rest of s behind a separator of skip characters at position at: after("a:b", 1) gives "b". A
// skip of 0 keeps the character at that position.
kyString after(const kyString& s, unsigned short at, unsigned short skip = 1)
{
    const unsigned int from = static_cast<unsigned int>(at) + skip;
    // A separator that ends the text has nothing behind it, as in "file:".
    if (from >= s.length())
        return kyString();
    return s(static_cast<unsigned short>(from), static_cast<unsigned short>(s.length() - from));
}

/// The "zip:" form: "zip:{" archive "}," item ["?" attributes].
bool splitZip(const kyString& text, kyString& path, kyString& name, kyString& attributes)
{
    const char* s = text.getString();
    const unsigned int length = text.length();
    unsigned int i = 4; // past "zip:"
    if (i >= length || s[i] != '{')
        return false;
    // The first "}" closes the archive, so the archive text cannot hold one itself.
    unsigned int close = i + 1;
    while (close < length && s[close] != '}')
        ++close;
    if (close + 1 >= length || s[close + 1] != ',')
        return false;
    const unsigned int itemStart = close + 2;
    unsigned int itemEnd = itemStart;
    while (itemEnd < length && s[itemEnd] != '?')
        ++itemEnd;
    if (itemEnd == itemStart)
        return false;
    // The path keeps the braces and the comma, so base + path + name gives the URL without its
    // attributes: "zip:{a.zip},b.txt?x=1" has itemStart 12 and itemEnd 17, hence "{a.zip},",
    // "b.txt" and "x=1".
    path = text(static_cast<unsigned short>(i), static_cast<unsigned short>(itemStart - i));
    name = text(static_cast<unsigned short>(itemStart), static_cast<unsigned short>(itemEnd - itemStart));
    attributes = itemEnd < length ? after(text, static_cast<unsigned short>(itemEnd)) : kyString();
    return true;
}

/// The "purl:" form: "purl:" pipe "," URL ["?" attributes].
bool splitPurl(const kyString& text, kyString& path, kyString& name, kyString& attributes)
{
    const char* s = text.getString();
    const unsigned int length = text.length();
    const unsigned int start = 5; // past "purl:"
    unsigned int comma = start;
    while (comma < length && s[comma] != ',')
        ++comma;
    if (comma >= length)
        return false;
    const unsigned int innerStart = comma + 1;
    unsigned int innerEnd = innerStart;
    while (innerEnd < length && s[innerEnd] != '?')
        ++innerEnd;
    if (innerEnd == innerStart)
        return false;
    // The pipe keeps its comma, since it becomes the front of the path.
    const kyString first = text(static_cast<unsigned short>(start), static_cast<unsigned short>(innerStart - start));
    const kyString inner =
        text(static_cast<unsigned short>(innerStart), static_cast<unsigned short>(innerEnd - innerStart));
    kyString innerBase, innerPath, innerName;
    kySerializeAdapter::getURLBaseEncoding(inner, &innerBase, &innerPath, &innerName, nullptr, nullptr);
    path = first + innerBase + innerPath;
    name = innerName;
    attributes = innerEnd < length ? after(text, static_cast<unsigned short>(innerEnd)) : kyString();
    return true;
}

} // namespace

bool kyIsBracedText(const kyString& text)
{
    return text.length() >= 2 && text.isFirst('{') && text.isLast('}');
}

// "cache:10,20,file:a,b" gives 10, 20 and "file:a,b": only the first two commas separate. The
// outputs are written after the last check, so a false result leaves them untouched.
bool kyParseCacheURL(const kyString& text, int* offset, int* length, kyString* url)
{
    const unsigned short comma = text.find(',');
    if (comma >= text.length() || comma == 0)
        return false;
    kyString first = before(text, comma);
    if (first.isFirst(kyString("cache:")))
        first = after(first, 5);
    const kyString rest = after(text, comma);
    const unsigned short comma2 = rest.find(',');
    if (comma2 >= rest.length() || comma2 == 0)
        return false;
    const kyString second = before(rest, comma2);
    const kyString inner = after(rest, comma2);
    if (inner.isEmpty())
        return false;
    if (offset)
        *offset = static_cast<int>(first.num());
    if (length)
        *length = static_cast<int>(second.num());
    if (url)
        *url = inner;
    return true;
}

// True when the text has a scheme or its path starts with a slash; a plain "a.txt" gives false,
// yet its name is still delivered. Each output may be null, and all are written at the end from
// locals, also for an empty url or a failed split.
bool kySerializeAdapter::getURLBaseEncoding(const kyString& url, kyString* urlBase, kyString* defaultPath,
                                            kyString* name, kyString* attributes, unsigned char* syntaxOk)
{
    kyString text = url;
    if (kyIsBracedText(url)) {
        const kyString resolved = kyLookupGuidURL(url);
        if (!resolved.isEmpty())
            text = resolved;
    }

    kyString base, path, file, options;
    bool result = false;
    bool syntax = true;

    if (!text.isEmpty()) {
        // A cached window anywhere in the text wraps the whole URL: what stands
        // in front of "cache:" goes in front of the inner URL.
        const unsigned short p = firstOf(text, kyString("cache:"), 0, 0);
        if (p != NONE) {
            int offset = 0;
            int length = 0;
            kyString inner;
            // "file:cache:10,20,a/b.txt" becomes "cache:10,20,file:a/b.txt", so the base below is
            // "cache:". A window that does not parse leaves the text as it was.
            if (kyParseCacheURL(after(text, p, 0), &offset, &length, &inner))
                text = kyString::formatString("cache:%d,%d,%s%s", offset, length, before(text, p), inner);
        }

        const unsigned short colon = text.find(':');
        if (colon < text.length() && colon != 0) {
            // Lower case makes the comparisons below work for "ZIP:" too. A colon at position 0
            // names no scheme and leaves the base empty.
            base = before(text, colon).toLower() + ":";
            result = true;
        }

        if (base == "zip:") {
            syntax = splitZip(text, path, file, options);
            if (!syntax)
                path = file = options = kyString();
        } else if (base == "purl:") {
            syntax = splitPurl(text, path, file, options);
            if (!syntax)
                path = file = options = kyString();
        } else {
            kyString rest = colon < text.length() ? after(text, colon) : kyString();
            // Without a colon the whole text is path and name. A bare scheme such as "http:" keeps
            // both empty instead.
            if (rest.isEmpty() && base.isEmpty())
                rest = text;
            // Backslashes must go before the slash search: "C:\a\b.txt" gives "c:", "/a/" and
            // "b.txt".
            rest.substitute('\\', '/');
            base.substitute('\\', '/');
            // The attributes come off before the slash search, so that slashes in their values do
            // not count: "d/a.txt?p=x/y" gives "d/", "a.txt" and "p=x/y". With several question
            // marks the last one separates here, unlike in the zip and purl forms.
            const unsigned short question = lastOf(rest, '?');
            if (question != NONE) {
                options = after(rest, question);
                rest = before(rest, question);
            }
            const unsigned short slash = lastOf(rest, '/');
            if (slash != NONE) {
                // The path keeps its closing slash, and a text that ends in a slash has an empty
                // name.
                path = before(rest, static_cast<unsigned short>(slash + 1));
                file = after(rest, slash);
            } else {
                file = rest;
            }
            if (path.isFirst('/'))
                result = true;
        }
    }

    if (urlBase)
        *urlBase = base;
    if (defaultPath)
        *defaultPath = path;
    if (name)
        *name = file;
    if (attributes)
        *attributes = options;
    if (syntaxOk)
        *syntaxOk = syntax ? 1 : 0;
    return result;
}

// The first pair with the key wins. "k=" gives an empty text rather than the default, and a bare
// "k" gives "true".
kyString kySerializeAdapter::getURLAttributeValue(const kyString& key, const kyString& attributes,
                                                  const kyString& defaultValue)
{
    static const kyString escapedAmpersand("&amp;");
    static const kyString ampersand("&");
    kyString rest = attributes;
    while (!rest.isEmpty()) {
        kyString pair;
        // The escaped form is looked for first: cutting "a=1&amp;b=2" at the plain "&" would leave
        // "amp;b" as the second key. The 5 below is the length of "&amp;".
        unsigned short at = firstOf(rest, escapedAmpersand);
        if (at != NONE) {
            pair = before(rest, at);
            rest = after(rest, at, 5);
        } else if ((at = firstOf(rest, ampersand)) != NONE) {
            pair = before(rest, at);
            rest = after(rest, at);
        } else {
            pair = rest;
            rest = kyString();
        }
        // Only the first "=" separates, so "q=x=y" has the value "x=y".
        const unsigned short equals = pair.find('=');
        if (equals < pair.length()) {
            if (before(pair, equals) == key)
                return after(pair, equals);
        } else if (pair == key) {
            return kyString("true");
        }
    }
    return defaultValue;
}

// An attribute with an empty value, "k=", counts as absent; a bare "k" counts as present through
// its "true".
bool kySerializeAdapter::hasURLAttributeValue(const kyString& key, const kyString& attributes)
{
    return !getURLAttributeValue(key, attributes, kyString()).isEmpty();
}

kyString kyLookupGuidURL(const kyString& text)
{
    // Only the braced 38-character GUID form is looked up, so that other
    // braced texts are plain text without a parse warning.
    if (text.length() != 38 || !kyIsBracedText(text))
        return kyString();
    const char* s = text.getString();
    // Index 0 and 37 are the braces; the dashes at 9, 14, 19 and 24 part the 36 characters between
    // them into groups of 8, 4, 4, 4 and 12.
    for (unsigned int i = 1; i < 37; ++i) {
        const char c = s[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return kyString();
    }
    return kyGuidStringDict::lookup(kyGUID(text));
}
