// Elements, attributes and content of the XML reader: the productions [39]
// to [43] and the callbacks they make, taken token by token; markup and text
// that lie plainly in the adapter's direct window go the direct paths of
// kyXmlSaxDirect.cpp first.
#include "kyXmlSax.h"

#include "implementation/kyXmlCharacters.h"
#include "implementation/kyXmlSaxScope.h"

#include <cstring>

using namespace kyXmlCharacters;

namespace {

// The length is tested first so that memcmp stays inside the text. The comparison is
// case-sensitive, and a text that is just the prefix matches too, leaving an empty rest.
bool beginsWithFunction(const kyString& text)
{
    return text.length() >= 9 && std::memcmp(text.getString(), "function:", 9) == 0;
}

/// UTF-8 bytes of one 16-bit unit.
unsigned int unitBytes(unsigned int unit)
{
    // Each half of a surrogate pair counts as 3, so a pair counts as 6 although UTF-8 needs 4
    // bytes for it. The sum may come out too high for the length limit in readTextRun, but not too
    // low.
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

} // namespace

// Text without the prefix comes back unchanged. Otherwise the 9 prefix bytes are cut off and
// onFunction supplies the replacement: for "function:now", 12 bytes long, it gets the 3 bytes
// "now".
kyString kyXmlSax::applyFunction(const kyString& text)
{
    if (!beginsWithFunction(text))
        return text;
    return onFunction(text(9, static_cast<unsigned short>(text.length() - 9)), m_elementLevel);
}

// --- Elements ------------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_39()
{
    reportProgress(0);
    m_base64Forced = false;
    m_hexForced = false;
    const kyParseResult start = XML_read_40();
    if (start != KY_PARSE_OK)
        return start;
    return readElementRest();
}

// On no match the characters read are given back so that another production can start at the same
// place: one when just the "<" was read, two when the character after it cannot begin a name.
kyParseResult kyXmlSax::XML_read_40()
{
    if (nextChecked() != '<') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!isNameStart(next())) {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    return readStartTagRest();
}

// The first name character must already be read, hence the start one token back. The name is held
// until it has been compared or copied, and the hold ends with the inner block, before the
// attributes are read.
kyParseResult kyXmlSax::readStartTagRest()
{
    const unsigned int nameStart = getTokenPos() - 1;
    unsigned int level;
    {
        Hold hold(*this, nameStart);
        readNameRest();
        // Levels count from 1 and the deepest allowed one equals the limit. With a limit of 3, an
        // element inside level 2 becomes level 3, and one inside level 3 is refused.
        if (m_elementLevel >= m_maxElementDepth) {
            setError("Element nesting deeper than %d levels", m_maxElementDepth);
            return KY_PARSE_ERROR;
        }
        level = m_elementLevel + 1;
        kyString& name = m_elementNames[level];
        const unsigned int length = getTokenPos() - nameStart;
        // A name read at this level before is kept as it is.
        if (!sameText(nameStart, length, name) && !takeNotifiedText(nameStart, getTokenPos(), name, "Name"))
            return KY_PARSE_ERROR;
        // The level rises only after the name is in place, so a failure above leaves the enclosing
        // element current.
        m_elementLevel = level;
    }
    return readAttributes(level);
}

// Reads up to the "/" or ">" of the start tag and leaves that character for readElementRest. The
// slots and the ordinal are reset before onElementStart, so that callback does not meet the
// attributes of the element before.
kyParseResult kyXmlSax::readAttributes(unsigned int level)
{
    const kyString& name = m_elementNames[level];
    // The set still holds the attributes of the element before, when they
    // were looked at: it starts empty all the same.
    AttributeSlots& slots = m_attributeSlots[level];
    if (slots.entered)
        m_attributeSets[level].clear();
    slots.stored = 0;
    slots.entered = 0;
    m_attributeOrdinal = 0;
    if (notifies(KY_XML_ELEMENT))
        stopUnless(onElementStart(name, level));
    for (;;) {
        // White space and an attribute as one piece when the window holds
        // them plainly; otherwise one step of the production.
        const kyParseResult direct = readAttributeDirect();
        if (direct == KY_PARSE_OK)
            continue;
        if (direct == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        // An attribute needs white space before it. In a="1"b="2" the loop ends here, and
        // readElementRest then fails on the "b".
        if (!skipSpace())
            break;
        const kyParseResult attribute = XML_read_41();
        if (attribute == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        // White space before the closing bracket, as in "<a >", ends here with the space already
        // consumed.
        if (attribute == KY_PARSE_NO_MATCH)
            break;
    }
    if (notifies(KY_XML_ELEMENT_ATTRIBUTE_END))
        stopUnless(onElementAttributeEnd(name, level));
    return KY_PARSE_OK;
}

// Finishes an element whose start tag has been read up to its close. Level and name are fetched
// first, since nested elements move m_elementLevel up and down again; on success the level ends
// one lower than at entry.
kyParseResult kyXmlSax::readElementRest()
{
    const unsigned int level = m_elementLevel;
    const kyString& name = m_elementNames[level];
    const unsigned short c = nextChecked();
    if (c == '/') {
        if (nextChecked() != '>')
            KY_XML_FAIL();
        // No match is fine here: the element has no contents, so there is nothing else to read
        // when no binding takes it.
        if (readBoundElement(true) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (notifies(KY_XML_ELEMENT))
            stopUnless(onElementEnd(name, level));
        m_elementLevel = level - 1;
        return KY_PARSE_OK;
    }
    if (c != '>')
        KY_XML_FAIL();
    if (notifies(KY_XML_ELEMENT_CONTENTS_START))
        stopUnless(onElementContentsStart(name, level));
    const unsigned int contentStart = getTokenPos();
    kyParseResult content = readBoundElement(false);
    if (content == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    // Content reading stops after the "</" of the end tag when it finds one.
    bool endTag = false;
    // Ordinary content is read only when no binding took the element. After a binding endTag stays
    // false, and the end tag is read from its "</" on.
    if (content == KY_PARSE_NO_MATCH && readContent(endTag) == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    // The "</" already consumed does not belong to the contents. With contents "abc" starting at
    // 10, the position after "</" is 15, the end is 13 and the length 3.
    const unsigned int contentEnd = getTokenPos() - (endTag ? 2 : 0);
    if (notifies(KY_XML_ELEMENT_CONTENTS)) {
        // Contents are handed over only while the history still holds them.
        const unsigned int length = contentEnd - contentStart;
        kyString contents;
        // The range is checked before takeText is tried. If a check or the taking fails,
        // onElementContents is left out and reading goes on; this is no parse error.
        if (length < getMaxBufferSize() && contentStart >= getDroppedCount() && length <= kyString::MAX_LENGTH &&
            takeText(contentStart, contentEnd, contents))
            stopUnless(onElementContents(name, contents, level));
    }
    if (notifies(KY_XML_ELEMENT_CONTENTS_END))
        stopUnless(onElementContentsEnd(name, level));
    const kyParseResult end = endTag ? readEndTagRest() : XML_read_42();
    if (end == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (end == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// The name is read straight into the place chosen by beginAttribute, so that call has to come
// first. The value is held from its opening quote on, because its text is cut out only after the
// closing quote has been read.
kyParseResult kyXmlSax::XML_read_41()
{
    kyXmlInAttribute inAttribute(m_inAttributeValue);
    NextAttribute next;
    beginAttribute(next);
    kyString& name = *next.name;
    const kyParseResult nameResult = readName(name);
    if (nameResult != KY_PARSE_OK)
        return nameResult;
    if (XML_read_25() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    const unsigned int quote = getTokenPos();
    Hold hold(*this, quote);
    const kyParseResult valueResult = XML_read_10();
    if (valueResult == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (valueResult == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    AttributeValue* value = takeAttributeValue(*next.value);
    kyString& text = *value;
    // Both quotes are left out of the range. For "abc" with its opening quote at 20, the position
    // afterwards is 25, so the value runs from 21 up to 24 and has length 3.
    const unsigned int valueStart = quote + 1;
    const unsigned int valueEnd = getTokenPos() - 1;
    if (!sameText(valueStart, valueEnd - valueStart, text) && !takeNotifiedText(valueStart, valueEnd, text, "AttValue"))
        return KY_PARSE_ERROR;
    return storeAttribute(next.level, next.ordinal, name, value);
}

void kyXmlSax::beginAttribute(NextAttribute& next)
{
    next.level = m_elementLevel;
    next.ordinal = m_attributeOrdinal++;
    AttributeSlots& slots = m_attributeSlots[next.level];
    if (next.ordinal < slots.stored)
        enterAttributes(next.level); // a slot about to be reused must not be waiting
    // Ordinals below COUNT use the level's reusable slots. Later attributes use the spare name and
    // value in the caller's NextAttribute, which last only as long as that object.
    const bool slotted = next.ordinal < AttributeSlots::COUNT;
    next.name = slotted ? &slots.names[next.ordinal] : &next.spareName;
    next.value = slotted ? &slots.values[next.ordinal] : &next.spareValue;
}

kyXmlSax::AttributeValue* kyXmlSax::takeAttributeValue(kyRefPointer<AttributeValue>& slot)
{
    // The value of the last element's attribute in this place is used again
    // when nothing else holds it any more (a copied set keeps its values).
    if (!slot.get() || slot->getRef() != 1)
        slot = new AttributeValue();
    // The caller gets a plain pointer; the reference in the slot keeps the value alive.
    return slot.get();
}

// A "function:" value is replaced first, so the encoding test, the attribute set and onAttribute
// all see the result.
kyParseResult kyXmlSax::storeAttribute(unsigned int level, unsigned int ordinal, const kyString& name,
                                       AttributeValue* value)
{
    kyString& text = *value;
    if (beginsWithFunction(text))
        text = applyFunction(text);
    // The lengths are compared first to spare most attributes the lower-case copies. Case does not
    // matter: ENCODING="Hex" sets m_hexForced.
    if (name.length() == 8 && text.length() == 3 && name.toLower() == "encoding") {
        const kyString lower = text.toLower();
        if (lower == "b64")
            m_base64Forced = true;
        else if (lower == "hex")
            m_hexForced = true;
    }
    AttributeSlots& slots = m_attributeSlots[level];
    // An attribute next in order within the slots just waits there. Otherwise the waiting ones are
    // entered first, which keeps document order, and this one follows at once; both counters then
    // stand just past it.
    if (ordinal < AttributeSlots::COUNT && ordinal == slots.stored) {
        slots.stored = ordinal + 1; // entered when the set is looked at
    } else {
        enterAttributes(level);
        AttributeSet& attributes = m_attributeSets[level];
        attributes.setRecycleEntries(true);
        attributes.enter(name, value);
        slots.stored = ordinal + 1;
        slots.entered = ordinal + 1;
    }
    if (notifies(KY_XML_ATTRIBUTE))
        stopUnless(onAttribute(name, text, level));
    return KY_PARSE_OK;
}

// Consumes the value with both quotes. The other kind of quote may stand inside, as in "it's",
// since the run stops only for the quote that opened the value.
kyParseResult kyXmlSax::XML_read_10()
{
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        return KY_PARSE_NO_MATCH; // the character stays consumed
    for (;;) {
        readTokensWhile([quote](unsigned short c) { return c != quote && c != '<' && c != '&'; });
        const unsigned short c = nextChecked();
        if (c == quote)
            return KY_PARSE_OK;
        if (c == '<')
            KY_XML_FAIL();
        if (c != '&')
            continue;
        // Both reference productions begin with "&", so it is given back first. For "&#65;" the
        // entity reference does not match and the character reference is tried next.
        back(1);
        kyParseResult reference = XML_read_68();
        if (reference == KY_PARSE_NO_MATCH)
            reference = XML_read_66();
        if (reference == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (reference == KY_PARSE_NO_MATCH)
            KY_XML_FAIL(); // "&" that begins no reference
    }
}

kyParseResult kyXmlSax::XML_read_42()
{
    if (!keyword(u"</", 2))
        return KY_PARSE_NO_MATCH;
    return readEndTagRest();
}

// Expects "</" to be consumed. The name is compared with the one stored for the current level, and
// the level drops only after onElementEnd, so the callback still sees the ending element as
// current.
kyParseResult kyXmlSax::readEndTagRest()
{
    const unsigned int level = m_elementLevel;
    const kyString& expected = m_elementNames[level];
    if (!takeEndNameDirect(expected)) {
        const unsigned int start = getTokenPos();
        Hold hold(*this, start);
        if (XML_read_05() != KY_PARSE_OK)
            KY_XML_FAIL();
        const unsigned int read = getTokenPos() - start;
        if (!sameText(start, read, expected)) {
            kyString found;
            // The comparison above used the full length; only the name quoted in the message is
            // cut to 16000 units.
            getTokenText(start, read < 16000 ? read : 16000, found);
            setError("Expected end tag '%s' but got '%s'", expected, found);
            return KY_PARSE_ERROR;
        }
    }
    if (notifies(KY_XML_ELEMENT))
        stopUnless(onElementEnd(expected, level));
    m_elementLevel = level - 1;
    if (takeTagCloseDirect())
        return KY_PARSE_OK;
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Checks an end tag against the current element as readEndTagRest does, but makes no onElementEnd
// call and leaves m_elementLevel as it is.
kyParseResult kyXmlSax::XML_read_Test_ETag()
{
    if (!keyword(u"</", 2))
        return KY_PARSE_NO_MATCH;
    const kyString& expected = m_elementNames[m_elementLevel];
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int length = getTokenPos() - start;
    if (!sameText(start, length, expected)) {
        kyString found;
        getTokenText(start, length < 16000 ? length : 16000, found);
        setError("Expected end tag '%s' but got '%s'", expected, found);
        return KY_PARSE_ERROR;
    }
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// --- Content -------------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_43()
{
    bool endTag = false;
    const kyParseResult result = readContent(endTag);
    if (endTag)
        back(2); // "</" belongs to the end tag
    return result;
}

// The predicate notes the character and refuses it, so it stays unread. If the predicate is not
// called at all, NO_CHARACTER is returned.
unsigned int kyXmlSax::peek()
{
    unsigned int seen = NO_CHARACTER;
    readTokensWhile([&seen](unsigned short c) {
        seen = c;
        return false;
    });
    return seen;
}

// Reads items until an end tag begins or nothing matches. KY_PARSE_OK with endTag false means that
// content stopped at something it cannot read, and the caller decides whether that is an error.
kyParseResult kyXmlSax::readContent(bool& endTag)
{
    // The first characters tell which production can match: they are looked
    // at without being read, so that no production reads and gives back the
    // same characters in turn.
    for (;;) {
        const kyParseResult direct = readTagDirect(endTag);
        if (direct == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (endTag)
            return KY_PARSE_OK;
        if (direct == KY_PARSE_OK)
            continue;
        const unsigned int c = peek();
        if (c == NO_CHARACTER)
            nextChecked(); // "Adapter out of Data"
        if (c == '<') {
            next();
            const unsigned int second = peek();
            if (second != NO_CHARACTER && isNameStart(static_cast<unsigned short>(second))) {
                // readStartTagRest expects the first name character to be consumed. The steps of
                // XML_read_39 are repeated here because this path does not go through it.
                next();
                reportProgress(0);
                m_base64Forced = false;
                m_hexForced = false;
                // Elements nest by recursion through readElementRest and back into this method, so
                // on this path the depth limit in readStartTagRest also bounds the use of the
                // stack.
                if (readStartTagRest() == KY_PARSE_ERROR || readElementRest() == KY_PARSE_ERROR)
                    return KY_PARSE_ERROR;
                continue;
            }
            if (second == '/') {
                next();
                endTag = true;
                return KY_PARSE_OK;
            }
            // The markup productions match from the "<" on, so it must be unread again.
            back();
            if (second == NO_CHARACTER)
                return KY_PARSE_OK;
            const kyParseResult markup = readMarkupInContent(static_cast<unsigned short>(second));
            if (markup == KY_PARSE_OK)
                continue;
            // No match ends the content without an error here; readElementRest then looks for "</"
            // and fails if it is missing.
            return markup == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
        }
        if (c == '&') {
            // "&#" begins character data; any other "&" an entity reference.
            next();
            const bool characterReference = peek() == '#';
            back();
            if (!characterReference) {
                const kyParseResult reference = XML_read_68();
                if (reference == KY_PARSE_OK)
                    continue;
                return reference == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
            }
        }
        const kyParseResult text = readTextRun();
        if (text == KY_PARSE_OK)
            continue;
        return text == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
    }
}

// CDATA and comments both begin with "<!", so one is tried after the other. Any other "<!" markup
// is no match and ends the content.
kyParseResult kyXmlSax::readMarkupInContent(unsigned short second)
{
    if (second == '!') {
        const kyParseResult cdata = readNotifiedCData();
        if (cdata != KY_PARSE_NO_MATCH)
            return cdata;
        return readNotifiedComment();
    }
    if (second == '?')
        return XML_read_16();
    return KY_PARSE_NO_MATCH;
}

// Reads one run of text and reports it in one callback. Without a listener for character data it
// still checks the references but builds no text and holds nothing.
kyParseResult kyXmlSax::readTextRun()
{
    const bool notify = notifies(KY_XML_CHAR_DATA);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    const kyParseResult direct = readTextDirect(notify);
    if (direct != KY_PARSE_NO_MATCH)
        return direct;
    // Character references join the character data around them; the text is
    // then put together piece by piece (else it is cut out of the history).
    kyString composed;
    bool isComposed = false;
    unsigned int units = 0;
    unsigned int pieceStart = start;
    unsigned int end;
    // Empty pieces, as between two adjacent references, add nothing. Both limits are tested before
    // appending: units counts 16-bit units, while composed.length() counts bytes.
    const auto appendPiece = [&](unsigned int from, unsigned int to) -> bool {
        if (to == from)
            return true;
        kyString piece;
        if (!takeNotifiedText(from, to, piece, "CharData"))
            return false;
        units += to - from;
        if (units > kyString::MAX_LENGTH || composed.length() + piece.length() > kyString::MAX_LENGTH) {
            setError("Too large '%s' is notified", kyString("CharData"));
            return false;
        }
        composed += piece;
        return true;
    };
    const auto appendUnit = [&](unsigned int unit) -> bool {
        ++units;
        if (units > kyString::MAX_LENGTH || composed.length() + unitBytes(unit) > kyString::MAX_LENGTH) {
            setError("Too large '%s' is notified", kyString("CharData"));
            return false;
        }
        composed += static_cast<char16_t>(unit);
        return true;
    };
    for (;;) {
        const unsigned short stop = scanCharData();
        // The end is taken before the reference is read, so the piece stops in front of the "&".
        // If that "&" begins no character reference, the run ends there.
        end = getTokenPos();
        if (stop != '&')
            break;
        const kyParseResult reference = readCharRef();
        if (reference == KY_PARSE_NO_MATCH)
            break;
        if (reference == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!isCharValue(m_charValue))
            KY_XML_FAIL(); // a reference to something that is no character
        if (notify) {
            if (!appendPiece(pieceStart, end))
                return KY_PARSE_ERROR;
            // A value above 0xFFFF is split into a surrogate pair. 0x1F600 gives v = 0xF600, so
            // the units are 0xD83D and 0xDE00.
            if (m_charValue > 0xFFFF) {
                const unsigned int v = m_charValue - 0x10000;
                if (!appendUnit(0xD800 + (v >> 10)) || !appendUnit(0xDC00 + (v & 0x3FF)))
                    return KY_PARSE_ERROR;
            } else if (!appendUnit(m_charValue)) {
                return KY_PARSE_ERROR;
            }
            isComposed = true;
        }
        // The next piece starts behind the reference. For "a&#66;c" at 100, "a" is the piece 100
        // to 101, "B" is appended, and "c" follows from 106 to 107, giving "aBc".
        pieceStart = getTokenPos();
        end = pieceStart;
    }
    if (end == start)
        return KY_PARSE_NO_MATCH;
    if (!notify)
        return KY_PARSE_OK;
    // The last text handed over is kept and used again when the next one is
    // the same (unless a callback is still holding it).
    kyString local;
    kyString* cached = &local;
    // The flag is set while a callback runs. A read started from inside that callback then uses
    // the local string and does not overwrite the text just handed out.
    if (!m_textBusy) {
        unsigned int i = 0;
        // Composed text differs from its tokens, so it cannot be looked up by them and goes
        // straight to a replaced entry.
        while (i < TEXT_CACHE && (isComposed || !sameText(start, end - start, m_texts[i])))
            ++i;
        if (i == TEXT_CACHE) {
            // Entries are replaced in turn. Clearing the entry makes the isEmpty test below take
            // the new text; an entry that was found is not empty and is used as it stands.
            i = m_nextText;
            m_nextText = (m_nextText + 1) % TEXT_CACHE;
            m_texts[i].clear();
        }
        cached = &m_texts[i];
    }
    kyString& text = *cached;
    if (isComposed) {
        if (!appendPiece(pieceStart, end))
            return KY_PARSE_ERROR;
        text = composed;
    } else if (text.isEmpty() && !takeNotifiedText(start, end, text, "CharData")) {
        return KY_PARSE_ERROR;
    }
    return reportCharData(text);
}

// The replacement goes into its own string and the text passed in stays unchanged, so a cached
// entry still matches the same tokens next time and the function is applied anew.
kyParseResult kyXmlSax::reportCharData(kyString& text)
{
    if (beginsWithFunction(text)) {
        const kyString replaced = applyFunction(text);
        stopUnless(onCharData(replaced, m_elementLevel));
        return KY_PARSE_OK;
    }
    kyXmlFlagScope busy(m_textBusy); // a member text handed to the callback
    stopUnless(onCharData(text, m_elementLevel));
    return KY_PARSE_OK;
}

// Reads character data without reporting it. Reading nothing counts as a match only at the end of
// the data.
kyParseResult kyXmlSax::XML_read_14()
{
    const unsigned int start = getTokenPos();
    scanCharData();
    return getTokenPos() != start || !hasData() ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

// Lets a binding take the contents of the current element. No match means that none applies and
// the caller reads the contents itself.
kyParseResult kyXmlSax::readBoundElement(bool empty)
{
    const kyString& name = m_elementNames[m_elementLevel];
    kyParseResult result;
    bool dynamicType = false;
    // The bindings read no contents of an empty-element tag.
    const bool wasEmpty = m_emptyElement;
    m_emptyElement = empty;
    // The destructor puts the old flag back on every return, including the one without a match, so
    // an outer element's setting survives.
    struct Restore
    {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{m_emptyElement, wasEmpty};
    // m_dynOnly sends every element to the dynamic reading, whatever its name; otherwise the two
    // fixed names come before the custom interfaces.
    if (m_dynOnly || (name.length() == 5 && name == "kyDyn")) {
        result = XML_read_91();
        dynamicType = true;
    } else if (name.length() == 5 && name == "kyObj") {
        result = XML_read_92();
    } else if (hasCustomDataInterfaces() && getCustomDataInterface(name)) {
        result = XML_read_93();
    } else {
        return KY_PARSE_NO_MATCH;
    }
    // White space left before the end tag is skipped so that "</" can match next. After an
    // empty-element tag it belongs to the parent's content and must stay unread.
    if (result == KY_PARSE_OK && !empty) {
        if (dynamicType)
            skipWS();
        else
            skipAllWS();
    }
    return result;
}
