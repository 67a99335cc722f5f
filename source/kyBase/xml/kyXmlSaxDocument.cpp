// The document grammar of the XML reader: one member per production of XML
// 1.0 (second edition), named after its number, and the callbacks they make.
// Each production answers OK (consumed), No Match (nothing consumed) or Error
// (error text recorded, position not restored). This file holds characters
// and names, the prolog, comments, processing instructions, CDATA sections,
// references and language identification; elements, attributes and content
// are in kyXmlSaxContent.cpp, their direct paths in kyXmlSaxDirect.cpp.
#include "kyXmlSax.h"

#include "implementation/kyXmlCharacters.h"

using namespace kyXmlCharacters;

// --- Helpers -------------------------------------------------------------------------

bool kyXmlSax::keyword(const char16_t* text, unsigned int length)
{
    // The i units matched so far and the one that differs are given back, so a failed keyword
    // leaves the position unchanged and the caller can try another one. "<!--" against "<!D"
    // differs at i = 2 and gives back three units; data that ends early gives back just the i
    // matched ones.
    for (unsigned int i = 0; i < length; ++i) {
        if (!hasData()) {
            if (i)
                back(i);
            return false;
        }
        if (next() != text[i]) {
            back(i + 1);
            return false;
        }
    }
    return true;
}

// True means that at least one white-space character was read. The whole run is taken, so a caller
// that needs a space left over for the next production has to give one back.
bool kyXmlSax::skipSpace()
{
    return XML_read_03() == KY_PARSE_OK;
}

// The piece runs from token position from up to, but not including, to. Both are unsigned, so to
// must not lie before from. The callers below set up a Hold before they read the piece, because
// its text is taken only after the reader has moved past it. A piece longer than a kyString can
// hold is an error and is not cut short.
bool kyXmlSax::takeNotifiedText(unsigned int from, unsigned int to, kyString& text, const char* what)
{
    if (to - from > kyString::MAX_LENGTH || !takeText(from, to, text)) {
        setError("Too large '%s' is notified", kyString(what));
        return false;
    }
    return true;
}

// Expects the high surrogate to be consumed already. A unit that is no low surrogate is given
// back, but the high surrogate before it stays consumed, so the caller must treat false as a
// failure or step back itself.
bool kyXmlSax::lowSurrogateFollows()
{
    if (isLowSurrogate(nextChecked()))
        return true;
    back(1);
    return false;
}

kyParseResult kyXmlSax::readName(kyString& text)
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    const kyParseResult result = XML_read_05();
    if (result != KY_PARSE_OK)
        return result;
    // The name is compared with what text already holds first, so a repeated name costs no new
    // copy. When the comparison succeeds, takeNotifiedText is not called and text stays as it is.
    if (!sameText(start, getTokenPos() - start, text) && !takeNotifiedText(start, getTokenPos(), text, "Name"))
        return KY_PARSE_ERROR;
    return KY_PARSE_OK;
}

// May read nothing at all, which is no failure: the caller has already taken the first character,
// and the rest of the name may be empty.
void kyXmlSax::readNameRest()
{
    readTokensWhile([](unsigned short c) { return isNameChar(c); });
}

// Reads character data up to the next markup and tells what stopped it. The result "]" means that
// "]]>" comes next, still unread; a result of 0 means that the data ended, possibly just after one
// or two "]" that count as text.
unsigned short kyXmlSax::scanCharData()
{
    for (;;) {
        // The character that stops the run stays unread; the lambda sees it last.
        unsigned short stop = 0;
        readTokensWhile([&stop](unsigned short c) {
            if (!hasBits(c, TEXT_STOP))
                return true;
            stop = c;
            return false;
        });
        if (stop != ']')
            return stop; // "<", "&", or 0 at the end of the data
        // "]" is character data unless "]>" follows it.
        next();
        if (!hasData())
            return 0;
        if (next() != ']') {
            back(1);
            continue;
        }
        if (!hasData())
            return 0;
        if (next() == '>') {
            // All three characters go back so that the caller finds "]]>" whole. For "a]]]>" the
            // first pass sees "]]]" and gives back two, the second pass finds "]]>" here, and the
            // text read is "a]".
            back(3);
            return ']';
        }
        back(2); // the second "]" may begin "]]>" itself
    }
}

// --- Characters and names ------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_02()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = next();
    if (isCharUnit(c))
        return KY_PARSE_OK;
    // A character beyond U+FFFF is a surrogate pair.
    if (isHighSurrogate(c) && hasData()) {
        // Both units of a broken pair go back, so No Match leaves nothing consumed. A high
        // surrogate that ends the data has no second unit and falls through to the single step
        // back below.
        if (isLowSurrogate(next()))
            return KY_PARSE_OK;
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    back(1);
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_03()
{
    return readTokensWhile([](unsigned short c) { return isSpace(c); }) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_04()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (isNameChar(next()))
        return KY_PARSE_OK;
    back(1);
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_05()
{
    bool first = true;
    // One run serves for both rules of a Name: the flag lets the first character be tested as a
    // name start and the later ones as name characters. It is captured by reference because it has
    // to change between calls. A refused first character gives length 0 and so No Match.
    const unsigned int length = readTokensWhile([&first](unsigned short c) {
        const bool accepted = first ? isNameStart(c) : isNameChar(c);
        first = false;
        return accepted;
    });
    return length ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_06()
{
    const kyParseResult result = XML_read_05();
    if (result != KY_PARSE_OK)
        return result;
    // White space belongs to the list only when another name follows. After "a b " the last blank
    // has been read before the missing name is noticed; of a longer run, the characters before the
    // last stay consumed.
    while (skipSpace()) {
        if (XML_read_05() != KY_PARSE_OK) {
            back(1); // the last white-space character
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_07()
{
    // Unlike a Name, an Nmtoken may begin with any name character, so a digit is accepted first;
    // XML_read_05 would refuse it.
    if (XML_read_04() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    readNameRest();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_08()
{
    const kyParseResult result = XML_read_07();
    if (result != KY_PARSE_OK)
        return result;
    while (skipSpace()) {
        if (XML_read_07() != KY_PARSE_OK) {
            back(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_84()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = next();
    if (isBaseChar(c) || isIdeographic(c))
        return KY_PARSE_OK;
    back(1);
    return KY_PARSE_NO_MATCH;
}

namespace {

// Shared body of the single-class productions below. The test is a template argument, and since
// this is a free function it works through the reader's getNextToken and pushBackTokens. A
// character outside the class is given back.
template <bool (*Test)(unsigned short)>
kyParseResult readClass(kyXmlSax& reader)
{
    if (!reader.hasData())
        return KY_PARSE_NO_MATCH;
    if (Test(reader.getNextToken(0)))
        return KY_PARSE_OK;
    reader.pushBackTokens(1);
    return KY_PARSE_NO_MATCH;
}

} // namespace

kyParseResult kyXmlSax::XML_read_85()
{
    return readClass<isBaseChar>(*this);
}

kyParseResult kyXmlSax::XML_read_86()
{
    return readClass<isIdeographic>(*this);
}

kyParseResult kyXmlSax::XML_read_87()
{
    return readClass<isCombiningChar>(*this);
}

kyParseResult kyXmlSax::XML_read_88()
{
    return readClass<isDigit>(*this);
}

kyParseResult kyXmlSax::XML_read_89()
{
    return readClass<isExtender>(*this);
}

// --- Document, prolog and declaration ------------------------------------------------

kyParseResult kyXmlSax::XML_read_01()
{
    // A document is a prolog, one root element and trailing comments, processing instructions and
    // white space. The prolog may be empty, so just its Error counts here, whereas a missing root
    // is a failure.
    reportProgress(0);
    if (XML_read_22() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    const kyParseResult root = XML_read_39();
    if (root == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (root == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    // The loop ends either at the end of the data or at something that is not Misc; the test after
    // it tells the two apart. Progress 1 is reported on success alone.
    while (hasData()) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    if (hasData())
        KY_XML_FAIL(); // a second root element, text or other markup after the root
    reportProgress(1);
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_22()
{
    // No Match is let through because the XML declaration is optional. It has to be tried before
    // the Misc loop, which would otherwise meet "<?xml" as a processing instruction and fail on
    // its reserved target.
    if (XML_read_23() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    for (;;) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    const kyParseResult doctype = XML_read_28();
    if (doctype == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    // Without a document type declaration the first loop has already taken all the Misc there is,
    // so the second loop is needed only after a declaration.
    if (doctype == KY_PARSE_NO_MATCH)
        return KY_PARSE_OK;
    for (;;) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_23()
{
    if (!keyword(u"<?xml", 5))
        return KY_PARSE_NO_MATCH;
    const kyParseResult version = XML_read_24();
    if (version == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (version == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    // Encoding and standalone may each be absent, but their order is fixed. Each one that is
    // absent gives back a white-space character, so the next can ask for its own: in "1.0"
    // followed by " ?>" the one blank is read and returned by both before skipSpace takes it. An
    // encoding after standalone meets the "?>" test and fails.
    if (XML_read_80() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (XML_read_32() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    skipSpace();
    if (!keyword(u"?>", 2))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_24()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    // Nothing needs to be put back here, since XML_read_23 turns this No Match into a failure.
    if (!keyword(u"version", 7))
        return KY_PARSE_NO_MATCH; // the white space stays consumed
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    // The opening quote is kept because the closing one must be the same character. The start
    // position is taken after it and the end position before the closing one, so the notified text
    // has no quotes.
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_26() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int end = getTokenPos();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    // m_version is filled whether or not the callback is wanted, so an oversized version number is
    // an error in either case.
    if (!takeNotifiedText(start, end, m_version, "VersionNum"))
        return KY_PARSE_ERROR;
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onVersion(m_version));
    return KY_PARSE_OK;
}

// Answers OK or fails, never No Match: once an attribute name has been read, the "=" is required.
// White space on either side of it is optional.
kyParseResult kyXmlSax::XML_read_25()
{
    skipSpace();
    if (nextChecked() != '=')
        KY_XML_FAIL();
    skipSpace();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_26()
{
    // The first character is tested outside the loop so that an empty version number fails. The
    // loop then gives back the character that ends the number, which the caller compares with its
    // opening quote.
    if (!hasBits(nextChecked(), VERSION))
        KY_XML_FAIL();
    for (;;) {
        if (!hasBits(nextChecked(), VERSION)) {
            back(1);
            return KY_PARSE_OK;
        }
    }
}

kyParseResult kyXmlSax::XML_read_32()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (!keyword(u"standalone", 10)) {
        back(1); // the last white-space character, for the S before "?>"
        return KY_PARSE_NO_MATCH;
    }
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    bool standalone;
    // A keyword that fails consumes nothing, so "no" can be tried from the same position. The
    // values are compared exactly, so "YES" fails, and the quote test that follows rejects longer
    // words such as "yesterday".
    if (keyword(u"yes", 3))
        standalone = true;
    else if (keyword(u"no", 2))
        standalone = false;
    else
        KY_XML_FAIL();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    // The value is stored only after the closing quote has been seen, and is stored even when the
    // callback is not wanted.
    m_standalone = standalone;
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onStandalone(standalone));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_80()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (!keyword(u"encoding", 8)) {
        // Gives back one white-space character, because XML_read_32, which is tried next, must
        // begin with white space of its own.
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_81() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int end = getTokenPos();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    if (!takeNotifiedText(start, end, m_encoding, "EncName"))
        return KY_PARSE_ERROR;
    // From the next character on, a document that is not UTF-8 is read byte
    // by byte (16-bit input is not affected).
    if (!(m_encoding.toUpper() == "UTF-8"))
        useUtf8(0);
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onEncoding(m_encoding));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_81()
{
    const unsigned short first = nextChecked();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        KY_XML_FAIL();
    for (;;) {
        const unsigned short c = nextChecked();
        // The test against 0x80 comes first because c is used as an index into the ASCII table.
        // The colon is taken out since it may stand in an XML name but not in an encoding name.
        if (!((c < 0x80 && (ascii.bits[c] & (NAME_START | NAME_CHAR)) && c != ':') )) {
            back(1);
            return KY_PARSE_OK;
        }
    }
}

kyParseResult kyXmlSax::XML_read_27()
{
    // A whole run of white space counts as one Misc, and callers loop to get the next. The order
    // of the attempts is free of rewinding here because a comment that does not match leaves its
    // "<" unread for XML_read_16.
    if (skipSpace())
        return KY_PARSE_OK;
    const kyParseResult comment = readNotifiedComment();
    if (comment != KY_PARSE_NO_MATCH)
        return comment;
    return XML_read_16();
}

// --- Comments, processing instructions, CDATA ---------------------------------------

kyParseResult kyXmlSax::readNotifiedComment()
{
    const bool notify = notifies(KY_XML_COMMENT);
    const unsigned int start = getTokenPos();
    // The text is held from the start because it can be taken only when the whole comment has been
    // read. Without a notification nothing is held, and the length limit of a kyString does not
    // apply either.
    Hold hold(*this, notify ? start : KEEP_NONE);
    const kyParseResult result = XML_read_15();
    if (result != KY_PARSE_OK || !notify)
        return result;
    kyString text;
    // Cuts off the four characters of "<!--" and the three of "-->". For "<!--ab-->" starting at
    // position 10 the reader ends at 19, and the text runs from 14 to 16, which is "ab".
    if (!takeNotifiedText(start + 4, getTokenPos() - 3, text, "Comment"))
        return KY_PARSE_ERROR;
    stopUnless(onComment(text, m_elementLevel));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_15()
{
    if (!keyword(u"<!--", 4))
        return KY_PARSE_NO_MATCH;
    if (!hasData())
        KY_XML_FAIL();
    for (;;) {
        readTokensWhile([](unsigned short c) { return c != '-' && isCharUnit(c); });
        unsigned short c = nextChecked();
        if (c == '-') {
            // After a single "-" the next character takes the place of c, so it still goes through
            // the character tests below. In "a-b" the "b" is checked there; "--" must be followed
            // by ">" at once, so "--->" fails as well.
            c = nextChecked();
            if (c == '-') {
                if (nextChecked() == '>')
                    return KY_PARSE_OK;
                KY_XML_FAIL(); // "--" inside a comment
            }
        }
        if (isCharUnit(c))
            continue;
        if (isHighSurrogate(c) && lowSurrogateFollows())
            continue;
        KY_XML_FAIL();
    }
}

kyParseResult kyXmlSax::XML_read_16()
{
    if (!keyword(u"<?", 2))
        return KY_PARSE_NO_MATCH;
    const bool notify = notifies(KY_XML_PI);
    const unsigned int targetStart = getTokenPos();
    Hold hold(*this, notify ? targetStart : KEEP_NONE);
    // "<?" without a target that may be read (none, or one beginning with
    // "xml") fails here: passed on as No Match with "<?" consumed, markup
    // that follows could make the text around it look well formed.
    if (XML_read_17() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int targetEnd = getTokenPos();
    // Start and end begin as the same position, which makes the data empty when "?>" follows the
    // target directly. White space between target and data belongs to neither.
    unsigned int dataStart = targetEnd;
    unsigned int dataEnd = targetEnd;
    if (skipSpace()) {
        dataStart = getTokenPos();
        for (;;) {
            readTokensWhile([](unsigned short c) { return c != '?'; });
            if (nextChecked() != '?')
                continue;
            if (nextChecked() == '>')
                break;
            back(1);
        }
        dataEnd = getTokenPos() - 2;
    } else if (!keyword(u"?>", 2)) {
        KY_XML_FAIL();
    }
    if (notify) {
        kyString targetText;
        kyString data;
        // Both texts are taken after the whole instruction has been read; the hold set at the
        // target's start covers them both.
        if (!takeNotifiedText(targetStart, targetEnd, targetText, "Name") ||
            !takeNotifiedText(dataStart, dataEnd, data, "PI"))
            return KY_PARSE_ERROR;
        stopUnless(onProcessingInstruction(targetText, data, m_elementLevel));
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_17()
{
    // Every target that begins with x, m, l in any case is refused.
    unsigned int read = 0;
    // Two spellings for each position: the character numbered read is compared with entries 2 *
    // (read - 1) and the one after it, so the second character is compared with entries 2 and 3,
    // "m" and "M".
    static const char16_t reserved[] = u"xXmMlL";
    while (read < 3 && hasData()) {
        const unsigned short c = next();
        ++read;
        if (c != reserved[2 * (read - 1)] && c != reserved[2 * (read - 1) + 1])
            break;
        if (read == 3) {
            back(3);
            return KY_PARSE_NO_MATCH;
        }
    }
    // The look-ahead is undone before the name is read. For "xsl" the "x" fits and the "s" does
    // not, so two characters go back and XML_read_05 reads the target from its beginning.
    back(read);
    return XML_read_05();
}

kyParseResult kyXmlSax::readNotifiedCData()
{
    const bool notify = notifies(KY_XML_CDATA);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    const kyParseResult result = XML_read_18();
    if (result != KY_PARSE_OK || !notify)
        return result;
    kyString text;
    // Cuts off the nine characters of "<![CDATA[" and the three of "]]>". An empty section gives
    // an empty text, as both positions are then equal.
    if (!takeNotifiedText(start + 9, getTokenPos() - 3, text, "CData"))
        return KY_PARSE_ERROR;
    stopUnless(onCDATA(text, m_elementLevel));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_18()
{
    if (!keyword(u"<![CDATA[", 9))
        return KY_PARSE_NO_MATCH;
    const kyParseResult data = XML_read_20();
    if (data == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (data == KY_PARSE_NO_MATCH)
        KY_XML_FAIL(); // a character that is no Char
    // XML_read_20 also answers OK at the end of the data, so this test is what catches a section
    // that is never closed.
    if (!keyword(u"]]>", 3))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_19()
{
    return keyword(u"<![CDATA[", 9) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_20()
{
    // Reads up to "]]>", which stays unread, or to the end of the data. On No Match the offending
    // character is given back, but the data before it stays consumed; XML_read_18 makes that a
    // failure.
    for (;;) {
        readTokensWhile([](unsigned short c) { return c != ']' && isCharUnit(c); });
        if (!hasData())
            return KY_PARSE_OK;
        const unsigned short c = next();
        if (c == ']') {
            if (!hasData())
                continue;
            if (next() != ']') {
                // The character after a lone "]" goes back so that the next pass checks it like
                // the others.
                back(1);
                continue;
            }
            if (!hasData())
                continue;
            if (next() == '>') {
                back(3);
                return KY_PARSE_OK;
            }
            // Only the first "]" is settled as data. In "x]]]>" the second may begin the end mark,
            // so two characters go back and the section's data becomes "x]".
            back(2);
            continue;
        }
        if (isCharUnit(c))
            continue;
        if (isHighSurrogate(c) && hasData()) {
            if (isLowSurrogate(next()))
                continue;
            // This returns the unit after the high surrogate; the step below returns the surrogate
            // itself. When the data ended after it, only the step below applies.
            back(1);
        }
        back(1);
        return KY_PARSE_NO_MATCH;
    }
}

kyParseResult kyXmlSax::XML_read_21()
{
    return keyword(u"]]>", 3) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

// --- References ----------------------------------------------------------------------

kyParseResult kyXmlSax::readCharRef()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '&') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (next() != '#') {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    // The value saturates beyond Unicode, so that no digit run overflows.
    unsigned int value = 0;
    unsigned short c = nextChecked();
    // Only a small "x" begins a hexadecimal number; "&#X41;" goes to the decimal branch and fails
    // there. Either branch needs at least one digit.
    if (c == 'x') {
        c = nextChecked();
        if (!hasBits(c, HEX))
            KY_XML_FAIL();
        do {
            // For "&#x41;" the value goes from 4 to 4 * 16 + 1 = 65. The largest value still
            // multiplied is 0x10FFFF, which gives at most 0x10FFFFF and fits in 32 bits.
            value = value >= 0x110000 ? 0x110000 : value * 16 + hexValue(c);
            c = nextChecked();
        } while (hasBits(c, HEX));
    } else {
        if (!(c >= '0' && c <= '9'))
            KY_XML_FAIL();
        do {
            value = value >= 0x110000 ? 0x110000 : value * 10 + (c - '0');
            c = nextChecked();
        } while (c >= '0' && c <= '9');
    }
    if (c != ';')
        KY_XML_FAIL();
    m_charValue = value > 0x110000 ? 0x110000 : value;
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_66()
{
    return readCharRef();
}

kyParseResult kyXmlSax::XML_read_67()
{
    // Both kinds of reference begin with "&". For "&#65;" the entity production finds no name
    // after the "&", gives the "&" back and answers No Match, so the character reference can start
    // from it.
    const kyParseResult entity = XML_read_68();
    if (entity != KY_PARSE_NO_MATCH)
        return entity;
    return XML_read_66();
}

kyParseResult kyXmlSax::XML_read_68()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '&') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    const bool notify = notifies(KY_XML_ENTITY_REFERENCE);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    // Reading no name consumes nothing beyond the "&", so one step back restores the position.
    // Once a name has been read, a missing ";" is an error and not a No Match.
    if (XML_read_05() != KY_PARSE_OK) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    const unsigned int end = getTokenPos();
    if (nextChecked() != ';')
        KY_XML_FAIL();
    if (notify) {
        kyString name;
        if (!takeNotifiedText(start, end, name, "Name"))
            return KY_PARSE_ERROR;
        stopUnless(onEntityReference(name, m_elementLevel, m_inAttributeValue));
    }
    return KY_PARSE_OK;
}

// --- Language identification ---------------------------------------------------------

namespace {

bool isAsciiLetter(unsigned short c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

kyParseResult kyXmlSax::XML_read_35()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (!isAsciiLetter(next())) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    // Takes exactly two letters and does not look at what follows them. For "i-" the second
    // character is no letter, so both go back and the prefixed forms can be tried.
    if (!isAsciiLetter(next())) {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    return KY_PARSE_OK;
}

namespace {

/// [36] and [37]: prefix letter (either case), "-", one or more letters.
kyParseResult readPrefixedCode(kyXmlSax& reader, unsigned short lower, bool& failed)
{
    // The flag lets the calling member record the failure, since this free function answers Error
    // without setting an error text.
    failed = false;
    if (!reader.hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = reader.getNextToken(0);
    // Subtracting 32 from a small ASCII letter gives its capital: "i" is 105 and "I" is 73.
    if (c != lower && c != lower - 32) {
        reader.pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!reader.hasData()) {
        reader.pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (reader.getNextToken(0) != '-') {
        reader.pushBackTokens(2);
        return KY_PARSE_NO_MATCH;
    }
    // After the prefix and "-" the form is settled, so a missing letter is an error instead of a
    // No Match.
    if (!isAsciiLetter(reader.getNextToken(1))) {
        failed = true;
        return KY_PARSE_ERROR;
    }
    while (reader.hasData()) {
        if (!isAsciiLetter(reader.getNextToken(0))) {
            reader.pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

} // namespace

kyParseResult kyXmlSax::XML_read_36()
{
    bool failed;
    const kyParseResult result = readPrefixedCode(*this, 'i', failed);
    if (failed)
        KY_XML_FAIL();
    return result;
}

kyParseResult kyXmlSax::XML_read_37()
{
    bool failed;
    const kyParseResult result = readPrefixedCode(*this, 'x', failed);
    if (failed)
        KY_XML_FAIL();
    return result;
}

kyParseResult kyXmlSax::XML_read_38()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (!isAsciiLetter(next())) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    while (hasData()) {
        if (!isAsciiLetter(next())) {
            back(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_34()
{
    // The two-letter code is tried first and the plain letters last. "i-navajo" fails the first
    // attempt at "-" and is taken by XML_read_36; XML_read_38 is left with a single letter that no
    // earlier form accepted.
    kyParseResult result = XML_read_35();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_36();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_37();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_38();
    return result;
}

kyParseResult kyXmlSax::XML_read_33()
{
    const kyParseResult code = XML_read_34();
    if (code != KY_PARSE_OK)
        return code;
    // Each pass takes one "-" and its subcode: for "en-US" the code is "en" and the single pass
    // reads "-US". Any other character is given back and ends the identifier.
    while (hasData()) {
        if (next() != '-') {
            back(1);
            break;
        }
        const kyParseResult subcode = XML_read_38();
        if (subcode == KY_PARSE_NO_MATCH)
            KY_XML_FAIL(); // "-" not followed by a letter
    }
    return KY_PARSE_OK;
}
