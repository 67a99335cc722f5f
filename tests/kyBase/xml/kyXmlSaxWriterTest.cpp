/*
 * Drives the writing half of kyXmlSax with small scripts of calls and compares the exact bytes
 * left in a string adapter. Most tests go through xmlWriterDocument: it sets a writer up, lets
 * write call onWrite and so the script, then reads the error text and drains the adapter. The
 * others attach an adapter with setAdapter and call the writer directly, which shows what write
 * itself adds, such as the declaration, and that it catches refusals. Two tables of rows cover
 * escaping and refused input; the remaining tests cover layout, encodings, headers and reuse of
 * one writer.
 */
#include "kyXmlSax.h"

#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>

namespace {

/// A writer whose onWrite runs a function of the test.
class kyXmlWriterScript : public kyXmlSax
{
public:
    std::function<void(kyXmlSax&)> script;

protected:
    void onWrite() override
    {
        // Calling an empty std::function would throw std::bad_function_call, so a writer without a
        // script writes no content of its own.
        if (script)
            script(*this);
    }
};

/// Every byte queued in the adapter.
std::string xmlWriterDrain(kySerializeAdapter& adapter)
{
    std::string bytes;
    // Reading takes the bytes out, which ends the loop and leaves the adapter empty. The header
    // test relies on this to reuse one adapter for several texts.
    while (adapter.length() > 0)
        bytes += static_cast<char>(adapter.read());
    return bytes;
}

/// The document a write of script gives, with the writer set up first.
std::string xmlWriterDocument(const std::function<void(kyXmlSax&)>& script,
                              const std::function<void(kyXmlSax&)>& setup = nullptr, std::string* error = nullptr)
{
    kyXmlWriterScript writer;
    writer.script = script;
    // Setup has to run before write, because encoding, version and standalone decide the
    // declaration that comes ahead of the script's output.
    if (setup)
        setup(writer);
    kySerializeAdapterString adapter;
    writer.write(&adapter);
    // The string is overwritten on success too, so a caller may pass the same one to several calls
    // without seeing an old message.
    if (error)
        *error = writer.hasError() ? kyTestSupport::text(writer.getError()) : std::string();
    return xmlWriterDrain(adapter);
}

/// The calls of the worked example of the writer.
void xmlWriterExample(kyXmlSax& w)
{
    w.writeElementStart("scene");
    w.writeAttribute("version", "2");
    w.writeElementStart("node");
    w.writeAttribute("name", "a<b");
    w.writeElementEnd();
    w.writeComment("note");
    w.writeElementStart("text");
    w.writeCharData("x & y");
    w.writeElementEnd();
    w.writeElementEnd();
}

// The leading newline belongs to the body: in indented output even the root start tag begins a
// line. It therefore separates the declaration from the root, and remains when there is no
// declaration.
const char* const kXmlWriterExampleBody = "\n<scene version=\"2\">\n\t<node name=\"a&lt;b\"/>\n\t<!--note-->\n\t"
                                          "<text>x &amp; y</text>\n</scene>";

TEST(kyXmlSaxWriter, WorkedExampleIndentedPlainUtf16AndNone)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
    std::string error;
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample, nullptr, &error), declaration + kXmlWriterExampleBody);
    EXPECT_EQ(error, "");

    // Plain output drops each newline and tab, including the one after the declaration.
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample, [](kyXmlSax& w) { w.setPlainOutput(true); }),
              declaration + "<scene version=\"2\"><node name=\"a&lt;b\"/><!--note--><text>x &amp; y</text></scene>");

    const std::string wide = xmlWriterDocument(xmlWriterExample, [](kyXmlSax& w) { w.setEncoding("utf-16"); });
    // UTF-16 output opens with the byte order mark FF FE, low byte first. The loop then widens
    // each char by appending a zero byte, which is right only because the expected text is pure
    // ASCII.
    std::string expected = "\xFF\xFE";
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\" ?>") +
                      kXmlWriterExampleBody) {
        expected += c;
        expected += '\0';
    }
    EXPECT_EQ(wide, expected);

    // The mixed case shows that the name is matched without regard to case. No declaration is
    // written, but the indentation is unaffected.
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample, [](kyXmlSax& w) { w.setEncoding("NoNe"); }),
              kXmlWriterExampleBody);
    // Any other encoding is written as UTF-8, and the declaration says so.
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample,
                                [](kyXmlSax& w) {
                                    w.setEncoding("ISO-8859-1");
                                    w.setStandalone(false);
                                }),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>") +
                  kXmlWriterExampleBody);
}

TEST(kyXmlSaxWriter, Utf16CarriesCharactersBeyondTheBasicPlaneAsPairs)
{
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    adapter->setAdapterFlags(KY_ADAPTER_FLAG_WIDE_TEXT);
    writer.setAdapter(adapter.get());
    writer.writeCharData("\xC3\xA9\xF0\x9F\x98\x80");
    writer.setAdapter(nullptr);
    // C3 A9 is U+00E9, giving E9 00. F0 9F 98 80 is U+1F600, giving the pair D83D DE00, stored as
    // 3D D8 00 DE. The length 6 is needed because the literal holds zero bytes that would
    // otherwise end it. No byte order mark appears, as write was not used.
    EXPECT_EQ(xmlWriterDrain(*adapter), std::string("\xE9\x00\x3D\xD8\x00\xDE", 6));
}

TEST(kyXmlSaxWriter, TagStatesAndLineStarts)
{
    const auto plainDocument = [](const std::function<void(kyXmlSax&)>& script) {
        // Leaving out the declaration keeps the expected strings down to the body, with
        // indentation still on.
        return xmlWriterDocument(script, [](kyXmlSax& w) { w.setEncoding("none"); });
    };
    EXPECT_EQ(plainDocument([](kyXmlSax& w) {
                  w.writeElementStart("a");
                  w.writeElementEnd();
              }),
              "\n<a/>");
    // Empty text still gives a separate end tag here, whereas a bare start and end pair collapses
    // to the short form above.
    EXPECT_EQ(plainDocument([](kyXmlSax& w) { w.writeCharDataElement("e", ""); }), "\n<e></e>");
    // End tags after a comment, a PI or a CDATA section stay on their line;
    // after an end tag they start one, one TAB less than the children.
    EXPECT_EQ(plainDocument([](kyXmlSax& w) {
                  w.writeElementStart("r");
                  w.writeElementStart("c");
                  w.writeComment("k");
                  w.writeElementEnd();
                  w.writeElementStart("p");
                  // Empty data still leaves the space after the target, so the result is "<?t ?>".
                  w.writePI("t", "");
                  w.writeElementEnd();
                  w.writeElementStart("d");
                  w.writeCDATA("a]");
                  w.writeElementEnd();
                  w.writeElementStart("x");
                  // An empty name writes nothing and is not refused. The reference that follows
                  // stays on the line of its start tag, as character data does.
                  w.writeEntityReference("");
                  w.writeEntityReference("amp");
                  w.writeElementEnd();
                  w.writeElementEnd();
              }),
              "\n<r>\n\t<c>\n\t\t<!--k--></c>\n\t<p>\n\t\t<?t ?></p>\n\t<d>\n\t\t<![CDATA[a]]]></d>\n\t<x>&amp;</x>\n</r>");
    EXPECT_EQ(plainDocument([](kyXmlSax& w) {
                  w.writeElementStart("a");
                  w.writeCDATA("");
                  w.writeComment("");
                  // The generic string goes out unescaped and without a line start of its own,
                  // directly behind the empty comment.
                  w.writeGenericString("<raw/>");
                  w.writeElementEnd();
              }),
              "\n<a>\n\t<![CDATA[]]>\n\t<!----><raw/></a>");
}

// The inner braces that open each row fill the NamedRow base; the members below follow in order.
struct XmlWriterEscapeCase : kyTestSupport::NamedRow
{
    bool attribute; // an attribute value, else character data
    const char* text;
    const char* written;
};

// In attributes, known references survive only if the rest of the value is acceptable: "&#65;" is
// kept, but "&#65;<" has its ampersand escaped as well. Likewise ">" is escaped only beside
// something like "<". Character data keeps no references, and is judged in pieces around "&":
// "<a&b>" becomes "&lt;a&amp;b>", its last ">" untouched because "b>" alone needs no escaping,
// while quotes sharing a piece with "<" are escaped.
const XmlWriterEscapeCase kXmlWriterEscapeCases[] = {
    {{"AttributeAmpersand"}, true, "a&b", "a&amp;b"},
    {{"AttributeKeptReference"}, true, "a&amp;b", "a&amp;b"},
    {{"AttributeKeptCharacterReference"}, true, "&#65;", "&#65;"},
    {{"AttributeCharacterReferenceInRefusedValue"}, true, "&#65;<", "&amp;#65;&lt;"},
    {{"AttributeApostrophe"}, true, "it's", "it&apos;s"},
    {{"AttributeQuotes"}, true, "say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
    {{"AttributeGreaterAlone"}, true, "a>b", "a>b"},
    {{"AttributeGreaterWithLess"}, true, "a>b<", "a&gt;b&lt;"},
    {{"AttributeUnknownEntity"}, true, "&nbsp;", "&amp;nbsp;"},
    {{"CharDataAmpersand"}, false, "x & y", "x &amp; y"},
    {{"CharDataCdataEnd"}, false, "a]]>b", "a]]&gt;b"},
    {{"CharDataPriorityNotPosition"}, false, "<a&b>", "&lt;a&amp;b>"},
    {{"CharDataReferenceText"}, false, "&amp;", "&amp;amp;"},
    {{"CharDataQuotesKept"}, false, "say \"hi\" it's > x", "say \"hi\" it's > x"},
    {{"CharDataQuotesInRefusedPart"}, false, "\"<\"", "&quot;&lt;&quot;"},
};

class kyXmlSaxWriterEscape : public ::testing::TestWithParam<XmlWriterEscapeCase>
{
};

TEST_P(kyXmlSaxWriterEscape, WritesTheEscapedForm)
{
    const XmlWriterEscapeCase& row = GetParam();
    kyString stored;
    std::string error;
    const std::string document = xmlWriterDocument(
        [&](kyXmlSax& w) {
            w.writeElementStart("e");
            if (row.attribute) {
                w.writeAttribute("v", row.text);
                // Read while the element is still open. The writer hands back the escaped value,
                // not the text passed in, and the check after the write depends on that.
                stored = w.getCurrentAttribute("v");
            } else {
                w.writeCharData(row.text);
            }
            w.writeElementEnd();
        },
        [](kyXmlSax& w) {
            w.setEncoding("none");
            w.setPlainOutput(true);
        },
        &error);
    EXPECT_EQ(error, "");
    if (row.attribute) {
        // An element with only an attribute closes in the short form; one with character data gets
        // a full end tag.
        EXPECT_EQ(document, std::string("<e v=\"") + row.written + "\"/>");
        EXPECT_EQ(kyTestSupport::text(stored), row.written);
    } else {
        EXPECT_EQ(document, std::string("<e>") + row.written + "</e>");
    }
}

INSTANTIATE_TEST_SUITE_P(kyXmlSaxWriter, kyXmlSaxWriterEscape, ::testing::ValuesIn(kXmlWriterEscapeCases),
                         kyTestSupport::RowName());

struct XmlWriterRefusalCase : kyTestSupport::NamedRow
{
    // The refused call comes last in each script, so the written text shows how far the writer got
    // before it.
    std::function<void(kyXmlSax&)> script;
    const char* written; // what the adapter holds after the refusal
    const char* error;
};

// Output already queued is not taken back, so the written column shows when each check happens. A
// refused attribute or child element name leaves "<a" unclosed, since the name or value is checked
// first. Refused content such as character data, a comment, a PI or CDATA leaves "<a>", the start
// tag having been closed before the check.
const XmlWriterRefusalCase kXmlWriterRefusalCases[] = {
    {{"AttributeAfterContent"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeCharData("t");
         w.writeAttribute("b", "1");
     },
     "<a>t", "Can not write attribute here"},
    {{"AttributeAfterEndTag"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeElementEnd();
         w.writeAttribute("b", "1");
     },
     "<a/>", "Can not write attribute here"},
    {{"AttributeBeforeAnyElement"}, [](kyXmlSax& w) { w.writeAttribute("b", "1"); }, "",
     "Can not write attribute here"},
    {{"EndWithoutElement"}, [](kyXmlSax& w) { w.writeElementEnd(); }, "", "Unmatched element tags"},
    {{"CharDataControlCharacter"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         // The "x" ahead of the control character is not written either: a piece is checked whole
         // before it goes out.
         w.writeCharData("x\x01y");
     },
     "<a>", "CharData is malformed"},
    {{"CharDataSplitPartRefused"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         // The ampersand splits the text, so "ok" and "&amp;" are already queued when the last
         // piece is refused.
         w.writeCharData("ok&\x01");
     },
     "<a>ok&amp;", "CharData is malformed"},
    {{"CharDataBrokenUtf8"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         // C3 opens a two-byte sequence, but "(" is not a continuation byte.
         w.writeCharData("\xC3(");
     },
     "<a>", "CharData is malformed"},
    {{"CharDataLoneSurrogate"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         // These bytes would decode to D83D, half of a surrogate pair, which is not a character by
         // itself.
         w.writeCharData("\xED\xA0\xBD");
     },
     "<a>", "CharData is malformed"},
    {{"AttributeValueControlCharacter"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeAttribute("b", "\x1F");
     },
     "<a", "Attribute value is malformed"},
    {{"AttributeNameRepeated"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeAttribute("b", "1");
         w.writeAttribute("b", "2");
     },
     "<a b=\"1\"", "Attribute name is repeated"},
    {{"AttributeNameMalformed"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeAttribute("b c", "1");
     },
     "<a", "Attribute name is malformed"},
    {{"ElementNameMalformed"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeElementStart("1b");
     },
     "<a", "Element name is malformed"},
    {{"ElementNameEmpty"}, [](kyXmlSax& w) { w.writeElementStart(""); }, "", "Element name is malformed"},
    {{"CommentDoubleHyphen"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeComment("a--b");
     },
     "<a>", "Comment is malformed"},
    {{"CommentEndingInHyphen"}, [](kyXmlSax& w) { w.writeComment("a-"); }, "", "Comment is malformed"},
    {{"PIReservedTarget"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writePI("xml-stylesheet", "x");
     },
     "<a>", "PI is malformed"},
    {{"PIReservedTargetAnyCase"}, [](kyXmlSax& w) { w.writePI("XmL", ""); }, "", "PI is malformed"},
    {{"PIDataWithEnd"}, [](kyXmlSax& w) { w.writePI("t", "a?>b"); }, "", "PI is malformed"},
    {{"PITargetNotOneName"}, [](kyXmlSax& w) { w.writePI("t u", "x"); }, "", "PI is malformed"},
    {{"CDataEnd"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         // "]]>" would end the section early; the writer refuses it and does not split the text
         // over two sections.
         w.writeCDATA("a]]>b");
     },
     "<a>", "CDATA is malformed"},
    {{"EntityReferenceDigitFirst"},
     [](kyXmlSax& w) {
         w.writeElementStart("a");
         w.writeEntityReference("1a");
     },
     "<a>", "Entity Reference is malformed"},
};

class kyXmlSaxWriterRefusal : public ::testing::TestWithParam<XmlWriterRefusalCase>
{
};

TEST_P(kyXmlSaxWriterRefusal, EndsTheDocumentWithItsText)
{
    const XmlWriterRefusalCase& row = GetParam();
    std::string error;
    bool after = false;
    const std::string document = xmlWriterDocument(
        [&](kyXmlSax& w) {
            row.script(w);
            // Reached only if the script returns normally. It stays false because the refusal
            // leaves the script as an exception, which write then catches and turns into the error
            // text.
            after = true;
        },
        [](kyXmlSax& w) {
            w.setEncoding("none");
            w.setPlainOutput(true);
        },
        &error);
    EXPECT_FALSE(after);
    EXPECT_EQ(document, row.written);
    EXPECT_EQ(error, row.error);

    // Called without write, the refusal reaches the caller.
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    // The encoding is left at its default here: the declaration comes from write, so direct calls
    // give the same bytes as above without it.
    writer.setPlainOutput(true);
    writer.setAdapter(adapter.get());
    try {
        row.script(writer);
        ADD_FAILURE() << "no refusal";
    } catch (kyBasicParseException e) {
        EXPECT_EQ(e, KY_BASIC_PARSE_WRITE_ERROR);
    }
    writer.setAdapter(nullptr);
    // The message outlives both the exception and the detaching of the adapter.
    EXPECT_EQ(kyTestSupport::text(writer.getError()), row.error);
    EXPECT_EQ(xmlWriterDrain(*adapter), row.written);
}

INSTANTIATE_TEST_SUITE_P(kyXmlSaxWriter, kyXmlSaxWriterRefusal, ::testing::ValuesIn(kXmlWriterRefusalCases),
                         kyTestSupport::RowName());

TEST(kyXmlSaxWriter, WriteClearsAnOldErrorAndStartsAtLevelZero)
{
    kyXmlWriterScript writer;
    writer.setEncoding("none");
    writer.setPlainOutput(true);
    kySerializeAdapterString first;
    writer.script = [](kyXmlSax& w) {
        w.writeElementStart("a");
        w.writeElementStart("b");
        w.writeComment("--");
    };
    writer.write(&first);
    EXPECT_TRUE(writer.hasError());
    // The refusal stops the script with a and b still open, and the level keeps that count after
    // write returns.
    EXPECT_EQ(writer.getCurrentElementLevel(), 2u);

    kySerializeAdapterString second;
    writer.script = [](kyXmlSax& w) { w.writeCharDataElement("c", "ok"); };
    writer.write(&second);
    EXPECT_FALSE(writer.hasError());
    EXPECT_EQ(xmlWriterDrain(second), "<c>ok</c>");
    // write lets go of the adapter when it ends, so the writer holds no pointer to the caller's
    // local object.
    EXPECT_EQ(writer.getAdapter(), nullptr);
    // The adapter stays the caller's.
    EXPECT_EQ(second.getRef(), 0u);

    // A null adapter is accepted quietly and does not count as an error.
    writer.write(nullptr);
    EXPECT_FALSE(writer.hasError());
}

TEST(kyXmlSaxWriter, HeaderAndDeclarationTexts)
{
    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setVersion("1.1");
    writer.setAdapter(adapter.get());
    writer.writeXmlHeader();
    writer.setAdapter(nullptr);
    // Called directly, the header has no standalone part and no space before "?>", unlike the
    // declaration that write produces.
    EXPECT_EQ(xmlWriterDrain(*adapter), "<?xml version=\"1.1\" encoding=\"UTF-8\"?>");
    // The header names what is written: the chosen name only when it is that.
    const struct
    {
        // The chosen spelling is kept when it names the real output, so "utf-8" stays in lower
        // case. Otherwise the real form is named: "latin1" on a wide adapter is declared as
        // "UTF-16".
        const char* chosen;
        bool wide;
        const char* declared;
    } headers[] = {{"utf-8", false, "utf-8"}, {"ISO-8859-1", false, "UTF-8"}, {"UTF-16", true, "UTF-16"},
                   {"latin1", true, "UTF-16"}};
    for (const auto& header : headers) {
        writer.setEncoding(header.chosen);
        // Set anew in each round, before the header is written, because the adapter is shared and
        // would keep the width of the previous row.
        adapter->setAdapterFlags(header.wide ? static_cast<unsigned long long>(KY_ADAPTER_FLAG_WIDE_TEXT) : 0ull);
        writer.setAdapter(adapter.get());
        writer.writeXmlHeader();
        writer.setAdapter(nullptr);
        std::string text = xmlWriterDrain(*adapter);
        // The header is ASCII, so removing the zero bytes turns the wide text back into one that
        // compares with a narrow string.
        if (header.wide)
            text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        EXPECT_EQ(text, std::string("<?xml version=\"1.1\" encoding=\"") + header.declared + "\"?>") << header.chosen;
    }
    writer.setEncoding("UTF-8");

    std::string error;
    // The setter itself does not throw on the space; the error shows after write. The empty
    // document means the refusal comes before any byte is queued, declaration included.
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample, [](kyXmlSax& w) { w.setVersion("1 0"); }, &error), "");
    EXPECT_EQ(error, "Version is malformed");
    // An encoding name has to begin with a letter, so the leading digit is refused, again with
    // nothing written.
    EXPECT_EQ(xmlWriterDocument(xmlWriterExample, [](kyXmlSax& w) { w.setEncoding("8bit"); }, &error), "");
    EXPECT_EQ(error, "Encoding is malformed");
}

} // namespace
