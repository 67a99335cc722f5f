// The document: reading with its options, value items, includes under their
// limits, writing back (judged by xmllint) and the iterator.

#include "kyXmlDom.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs setup before the read, so the options it sets apply to the parse. A parse error is a
// non-fatal failure and the document is still returned, so a test that expects an error reads by
// hand instead.
kyRefPointer<kyXmlDom> domTestRead(const std::string& xml, const std::function<void(kyXmlDom&)>& setup = nullptr)
{
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    if (setup)
        setup(*dom);
    // Stays in scope until the read is over, since the adapter is built on its address. The whole
    // document must fit one kyString; a longer one needs the memory adapter.
    const kyString text(xml.c_str());
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
    dom->read(adapter.get());
    EXPECT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    return dom;
}

/// Reads a file through the URL factory, as the key database does.
kyRefPointer<kyXmlDom> domTestReadFile(const std::string& path, const std::function<void(kyXmlDom&)>& setup = nullptr)
{
    // Unlike domTestRead, this leaves hasError() to the caller.
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    if (setup)
        setup(*dom);
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(path.c_str(), KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET));
    EXPECT_TRUE(adapter.valid()) << path;
    // With no adapter the read is skipped and the empty document returned, so a caller can still
    // dereference the result after the reported failure.
    if (adapter.valid())
        dom->read(adapter.get());
    return dom;
}

// Collects the output in a string adapter that starts without text. A write error is reported but
// does not stop the test, so the caller's own comparison then also shows what was written.
std::string domTestWrite(kyXmlDom& dom)
{
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    dom.write(adapter.get());
    EXPECT_FALSE(dom.hasError()) << kyTestSupport::text(dom.getError());
    const kyString text = *adapter;
    return kyTestSupport::text(text);
}

// Takes step paths such as "a/b/<char_data>" and searches at any depth such as "//x"; the result
// is null when nothing matches. The cast makes the lookup start in kyXmlItem.
kyXmlItem* domTestFind(kyXmlDom& dom, const char* path)
{
    return static_cast<kyXmlItem*>(&dom)->findItem(path);
}

/// The children of an item, braced, with labels for text and references.
std::string domTestChildren(kyXmlItem* item)
{
    // A missing element gives "null" and one without listed children gives "", so a failed
    // comparison tells the two apart.
    if (!item)
        return "null";
    // Comments and processing instructions have no flag here and so do not show, though they do
    // end a text run. A child element shows as its own children in a further pair of braces: "<b>
    // w </b>" becomes "{{CharData:w}}".
    return kyTestSupport::text(item->asString(KY_XML_STRING_CHILDREN | KY_XML_STRING_BRACES | KY_XML_STRING_LABELS |
                                              KY_XML_STRING_CHAR_DATA | KY_XML_STRING_ENTITY_REFERENCE |
                                              KY_XML_STRING_CDATA));
}

void domTestWriteFile(const std::string& path, const std::string& text)
{
    // An output stream creates no directories, so the parents have to exist before it is opened.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps the bytes as given, which the encoding cases rely on. Opening replaces an
    // existing file, so a test may write the same path again.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Only the exit status counts. A missing xmllint also gives a non-zero status, so callers ask
// domTestHasXmllint first. The path goes to the shell in single quotes and must not contain one.
bool domTestXmllintAccepts(const std::string& path)
{
    return std::system(("xmllint --noout '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

bool domTestHasXmllint()
{
    return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

// --- Options ---------------------------------------------------------------------------

struct DomOptionCase : kyTestSupport::NamedRow
{
    const char* xml;
    // With 1, white space at both ends of a text run is trimmed and a run of nothing else leaves
    // no item; with 0 it is kept.
    unsigned char skip;
    // With 1, the standard references are decoded and joined to the text around them; with 0, each
    // stays an item of its own, shown as "{Name:amp}".
    unsigned char merge;
    const char* children; // of the element "a"
};

// A run is text with its references, ended by an element, comment, instruction or CDATA section.
// Trimming works on the run, not on its pieces: in "<a> x &copy;  </a>" the first space goes, the
// one before the reference stays because it is inside the run, and the two after it go, leaving
// "{CharData:x } {Name:copy}". The first value of a row fills the NamedRow base.
const DomOptionCase kDomOptionCases[] = {
    {"DefaultsJoinAndKeepInnerSpaces", "<a>x &amp; y</a>", 1, 1, "{CharData:x & y}"},
    {"KeepWhiteSpace", "<a>x &amp; y</a>", 0, 1, "{CharData:x & y}"},
    {"NoMergeTrimsOnlyTheRunEnds", "<a> x &amp; y </a>", 1, 0, "{CharData:x } {Name:amp} {CharData: y}"},
    {"NoMergeNoSkip", "<a>x &amp; y</a>", 0, 0, "{CharData:x } {Name:amp} {CharData: y}"},
    {"RunEndsTrimmed", "<a>\n  x  \n</a>", 1, 1, "{CharData:x}"},
    {"RunEndsKept", "<a> x </a>", 0, 1, "{CharData: x }"},
    {"CharacterReferenceJoinsText", "<a>x&#65;y</a>", 1, 1, "{CharData:xAy}"},
    {"WhiteSpaceBetweenElementsDropped", "<a>\n <b/>\n <c/>\n</a>", 1, 1, ""},
    {"ReferenceAtRunStart", "<a> &lt; b</a>", 1, 1, "{CharData:< b}"},
    {"OtherEntityStaysItem", "<a>x &copy; y</a>", 1, 1, "{CharData:x } {Name:copy} {CharData: y}"},
    {"CDATAKeptExactly", "<a> <![CDATA[ raw ]]> </a>", 1, 1, "{CDATA: raw }"},
    {"TextJoinsOnlyWithinARun", "<a>x<b/>&amp;y<![CDATA[c]]>z &lt; </a>", 1, 1,
     "{CharData:x} {CharData:&y} {CDATA:c} {CharData:z <}"},
    {"RunEndingInAnEntityLosesTrailingSpace", "<a> x &copy;  </a>", 1, 1, "{CharData:x } {Name:copy}"},
    {"ReferencesOnlyJoin", "<a>&lt;&gt;&quot;&apos;</a>", 0, 1, "{CharData:<>\"'}"},
    {"RunsEndedByOtherItemsTrimmed", "<a> x <!--c--> y <?p d?> z <b> w </b> v </a>", 1, 1,
     "{CharData:x} {CharData:y} {CharData:z} {{CharData:w}} {CharData:v}"},
    {"NoMergeSpaceAtTheRunEndLeavesNoItem", "<a>x &copy; \n </a>", 1, 0, "{CharData:x } {Name:copy}"},
};

class kyXmlDomOptions : public ::testing::TestWithParam<DomOptionCase>
{
};

// Both options are set explicitly in every row, so the results do not depend on the defaults of a
// new document.
TEST_P(kyXmlDomOptions, ReadsText)
{
    const DomOptionCase& row = GetParam();
    kyRefPointer<kyXmlDom> dom = domTestRead(row.xml, [&](kyXmlDom& d) {
        d.setSkipWhiteSpaceCharData(row.skip);
        d.setMergeStandardReferences(row.merge);
    });
    EXPECT_EQ(domTestChildren(domTestFind(*dom, "a")), row.children);
}

INSTANTIATE_TEST_SUITE_P(kyXmlDom, kyXmlDomOptions, ::testing::ValuesIn(kDomOptionCases), kyTestSupport::RowName());

TEST(kyXmlDom, TextOfElementsLeftOpenByAnErrorIsTrimmed)
{
    // The tree built up to the error is kept, its runs trimmed as a whole
    // document's are.
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    // The end tag "</d>" matches no open element, so a, b and c are all still open when the read
    // fails. Each has a run to trim, the one in c being cut off by the error itself.
    const kyString text("<a> x <b> y  <c>  z  </d>");
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
    dom->read(adapter.get());
    EXPECT_TRUE(dom->hasError());
    EXPECT_EQ(domTestChildren(domTestFind(*dom, "a")), "{CharData:x} {{CharData:y} {{CharData:z}}}");
}

TEST(kyXmlDom, LongTextRunsSplitAtTheTextLengthLimit)
{
    // Text past what one text item holds, with references inside: the run
    // is split only where joining the next piece would pass the limit.
    // The document is longer than one kyString, so it is read from memory.
    std::string xml = "<a>" + std::string(40000, 'x') + "&amp;" + std::string(40000, 'y') + "&lt;z</a>";
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    // The adapter gets the buffer's address and size, so xml must stay alive and unchanged until
    // the read is over.
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(&xml[0], static_cast<unsigned int>(xml.size())));
    dom->read(adapter.get());
    EXPECT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    kyXmlItem* a = domTestFind(*dom, "a");
    ASSERT_NE(a, nullptr);
    std::string joined;
    std::vector<std::size_t> lengths;
    // Every child has to be a text item: the references must be decoded into the text even near a
    // split. Joining the pieces in order then shows that no character is lost or doubled.
    for (kyXmlItem::ChildNode* node = a->getChildren().getFirstNode(); node; node = node->m_next) {
        ASSERT_TRUE(node->m_item->isOfType(kyXmlCharData::getClassType()));
        const kyString& text = static_cast<kyXmlCharData*>(node->m_item)->getCharData();
        joined += kyTestSupport::text(text);
        lengths.push_back(text.length());
    }
    EXPECT_EQ(joined, std::string(40000, 'x') + "&" + std::string(40000, 'y') + "<z");
    // With a single item the check of neighbours below would never run and the test would prove
    // nothing about splitting.
    ASSERT_GE(lengths.size(), 2u);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_LE(lengths[i], kyString::MAX_LENGTH);
        if (i > 0) {
            // Two neighbours that fit into one item together should have been joined. Were the
            // limit 100, lengths 60 and 50 would pass, but 60 and 40 would fail, as their sum of
            // 100 still fits.
            EXPECT_GT(lengths[i - 1] + lengths[i], kyString::MAX_LENGTH) << "items " << i - 1 << " and " << i;
        }
    }
}

TEST(kyXmlDom, WhiteSpaceTextDecidesIndentation)
{
    const std::string xml = "<a>\n <b>t</b>\n</a>";
    kyRefPointer<kyXmlDom> kept = domTestRead(xml, [](kyXmlDom& d) { d.setSkipWhiteSpaceCharData(0); });
    // The three children are the text "\n ", the element b and the text "\n". Written back, this
    // text is the layout, and the writer must add no indentation of its own.
    EXPECT_EQ(domTestFind(*kept, "a")->childEntries(), 3u);
    const std::string plain = domTestWrite(*kept);
    EXPECT_NE(plain.find("<a>\n <b>t</b>\n</a>"), std::string::npos) << plain;

    kyRefPointer<kyXmlDom> dropped = domTestRead(xml);
    // Only b is left, so the writer lays the element out itself with a line break and a tab. The
    // element b holds text and stays on one line, because added white space would become part of
    // its content.
    EXPECT_EQ(domTestFind(*dropped, "a")->childEntries(), 1u);
    const std::string indented = domTestWrite(*dropped);
    EXPECT_NE(indented.find("<a>\n\t<b>t</b>\n</a>"), std::string::npos) << indented;
}

TEST(kyXmlDom, AttributeValuesDecodeStandardReferencesOnce)
{
    // Decoding must happen exactly once: "&amp;amp;" becomes "&amp;", while a second pass would
    // turn it into a bare "&".
    kyRefPointer<kyXmlDom> dom = domTestRead("<a v='a &lt; b &amp;amp; c' p='%d %% %s' c='&#65;' q='&quot;&apos;&gt;'/>");
    kyXmlElement* a = static_cast<kyXmlElement*>(domTestFind(*dom, "a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kyTestSupport::text(a->getAttribute("v", "")), "a < b &amp; c");
    // The percent signs must come back as they were; a value passed through printf-style
    // formatting would have "%%" reduced to "%".
    EXPECT_EQ(kyTestSupport::text(a->getAttribute("p", "")), "%d %% %s");
    // A character reference in an attribute stays as written, unlike in element text, where
    // "x&#65;y" is read as "xAy".
    EXPECT_EQ(kyTestSupport::text(a->getAttribute("c", "")), "&#65;");
    EXPECT_EQ(kyTestSupport::text(a->getAttribute("q", "")), "\"'>");
    // No attribute reference becomes an item.
    EXPECT_EQ(a->childEntries(), 0u);
}

TEST(kyXmlDom, SecondReadReplacesTheTree)
{
    kyRefPointer<kyXmlDom> dom = domTestRead("<first><x/></first>");
    const kyString text("<second/>");
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
    dom->read(adapter.get());
    // This is the document itself seen as an item, so the pointer stays good across the reads
    // below, which replace only its children.
    kyXmlItem* root = dom.get();
    // A count of one shows that the second read replaced the first tree and did not add to it.
    EXPECT_EQ(root->childEntries(), 1u);
    EXPECT_EQ(domTestFind(*dom, "first"), nullptr);
    EXPECT_NE(domTestFind(*dom, "second"), nullptr);
    EXPECT_EQ(kyTestSupport::text(root->kyNameInterface::getName()), "root");

    // A null adapter clears the tree; malformed input keeps what was read.
    dom->read(nullptr);
    EXPECT_EQ(root->childEntries(), 0u);
    // Here b is complete while a and c are still open at the end of the input, so the read fails
    // after b and its text are in the tree.
    const kyString broken("<a><b>t</b><c>");
    kyRefPointer<kySerializeAdapterString> bad = new kySerializeAdapterString(&broken);
    dom->read(bad.get());
    EXPECT_TRUE(dom->hasError());
    EXPECT_NE(domTestFind(*dom, "a/b/<char_data>"), nullptr);
}

TEST(kyXmlDom, ContentWithoutElementsOfThisReadIsLeftOut)
{
    kyRefPointer<kyXmlDom> dom = domTestRead("<old><deep>t</deep></old>");
    // With element notification off, this read builds no element that the text and the comment
    // could belong to. They must be dropped, neither attached to the document nor put into the
    // tree of the earlier read, which is gone as well.
    dom->disableNotifyItemType(KY_XML_ELEMENT);
    const kyString text("<a><b>text<!--c--></b></a>");
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
    dom->read(adapter.get());
    EXPECT_FALSE(dom->hasError());
    EXPECT_EQ(static_cast<kyXmlItem*>(dom.get())->childEntries(), 0u);
}

TEST(kyXmlDom, ValueItemsTakeTheirElementsPlace)
{
    kyRefPointer<kyXmlDom> built(new kyXmlDom());
    kyXmlElement* r = new kyXmlElement("r");
    static_cast<kyXmlItem*>(built.get())->addChild(r);
    r->addChild(new kyXmlElement("p"));
    // The value item sits between two plain elements, so a reader that appended it at the end
    // would give the order "r p q speed" and fail below.
    kyXmlDynamicType* speed = new kyXmlDynamicType("speed");
    speed->setDynamicType(kyDynamicType(42));
    r->addChild(speed);
    r->addChild(new kyXmlElement("q"));
    const std::string xml = domTestWrite(*built);
    // A value item is written as a kyDyn element that carries the item's name as an attribute. On
    // reading, the item made from it takes the place of that element.
    EXPECT_NE(xml.find("<kyDyn name=\"speed\""), std::string::npos) << xml;

    kyRefPointer<kyXmlDom> dom = domTestRead(xml);
    kyXmlItem* readR = domTestFind(*dom, "r");
    ASSERT_NE(readR, nullptr);
    ASSERT_EQ(readR->childEntries(), 3u);
    EXPECT_EQ(kyTestSupport::text(readR->asString(KY_XML_STRING_CHILDREN | KY_XML_STRING_NAME)), "r p speed q");
    kyXmlItem* value = domTestFind(*dom, "r/speed");
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->isOfType(kyXmlDynamicType::getClassType()));
    EXPECT_EQ(static_cast<kyXmlDynamicType*>(value)->getDynamicType(), kyDynamicType(42));
    // The parent must be r, not the kyDyn element that stood here during the parse.
    EXPECT_EQ(value->getParent(), readR);
    // Written back the same way.
    EXPECT_EQ(domTestWrite(*dom), xml);
}

// --- Round trips judged by xmllint ----------------------------------------------------

struct DomRoundTripCase : kyTestSupport::NamedRow
{
    const char* xml;
};

// Each source must be well-formed by itself, as the test asserts before using it. Bytes outside
// ASCII are written as hex escapes, so the encoding of this source file does not matter. Such an
// escape takes in every hex digit that follows, so a letter from a to f or a digit must not come
// directly after one.
const DomRoundTripCase kDomRoundTripCases[] = {
    {"Nested", "<?xml version=\"1.0\"?><a x=\"1\" y=\"2\"><b>t</b><c/><b>u</b></a>"},
    {"Mixed", "<a>one <b>two</b> three &amp; &lt;four&gt;</a>"},
    {"Markup", "<!-- head --><?style sheet?><a><![CDATA[<raw> & ]]><!--in--></a><!--tail-->"},
    {"AttributeEscapes", "<a v=\"&quot;q&quot; &amp; &lt;\" w='it&apos;s'/>"},
    {"Doctype", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>x&#x263A;y</a>"},
    {"Utf8", "<a>gr\xC3\xBC\xC3\x9F \xE2\x82\xAC</a>"},
    // Read as ISO-8859-1, written back as UTF-8 under a declaration that says so.
    {"Latin1WithNames", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r\xE9sum\xE9 n\xE9=\"\xE0 la\">caf\xE9 \xFC</r\xE9sum\xE9>"},
};

class kyXmlDomRoundTrip : public ::testing::TestWithParam<DomRoundTripCase>
{
};

TEST_P(kyXmlDomRoundTrip, WrittenDocumentIsWellFormedAndReadsTheSame)
{
    if (!domTestHasXmllint())
        GTEST_SKIP() << "xmllint is not installed";
    kyTempDirectory dir;
    const std::string source = dir / "in.xml";
    domTestWriteFile(source, GetParam().xml);
    // A source that xmllint refuses is a mistake in the table, so the test stops before it judges
    // the reader or the writer.
    ASSERT_TRUE(domTestXmllintAccepts(source));
    kyRefPointer<kyXmlDom> dom = domTestReadFile(source);
    ASSERT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    const std::string written = domTestWrite(*dom);
    const std::string target = dir / "out.xml";
    domTestWriteFile(target, written);
    EXPECT_TRUE(domTestXmllintAccepts(target)) << written;
    kyRefPointer<kyXmlDom> again = domTestReadFile(target);
    ASSERT_FALSE(again->hasError());
    const unsigned int all = 0x3FFF;
    // The trees are compared, not the source text with the output, because writing may change
    // quotes, escapes and encoding without changing the content.
    EXPECT_EQ(kyTestSupport::text(static_cast<kyXmlItem*>(again.get())->asString(all)),
              kyTestSupport::text(static_cast<kyXmlItem*>(dom.get())->asString(all)));
    // Writing the reread document must give the same bytes, so the first output is already in the
    // writer's final form.
    EXPECT_EQ(domTestWrite(*again), written);
    // Searching backwards from position 0 matches only at the very start of the text. If a
    // declaration is there it must name UTF-8, even when the source declared ISO-8859-1.
    if (written.rfind("<?xml", 0) == 0) {
        EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(kyXmlDom, kyXmlDomRoundTrip, ::testing::ValuesIn(kDomRoundTripCases),
                         kyTestSupport::RowName());

// --- Includes ----------------------------------------------------------------------------

class kyXmlDomIncludes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        domTestWriteFile(m_dir / "sub/part.xml", "<x k='1'><y>deep</y></x>");
        // Lies one level above doc/, so "../outside.xml" names a file that exists and its refusal
        // comes from the path rule, not from a failed open.
        domTestWriteFile(m_dir / "outside.xml", "<o/>");
    }
    /// A main document in dir/doc/ whose element r holds the instruction.
    kyRefPointer<kyXmlDom> readMain(const std::string& data, const std::function<void(kyXmlDom&)>& setup = nullptr)
    {
        // Both files are written again on each call, so one test can read several main documents.
        // The data goes into the instruction unchanged.
        domTestWriteFile(m_dir / "doc/main.xml", "<r><?include " + data + "?></r>");
        // Relative includes are resolved from the directory of the including document, so the part
        // has to lie under doc/.
        domTestWriteFile(m_dir / "doc/sub/part.xml", "<x k='1'><y>deep</y></x>");
        return domTestReadFile(m_dir / "doc/main.xml", setup);
    }
    // Joins the captured warnings, one per line with a final newline, so "" means that there were
    // none. They add up over all reads of a test until the capture is cleared.
    std::string warnings() const
    {
        std::string all;
        for (const kyMessageCapture::Line& line : m_capture.lines())
            if (line.level == KY_MESSAGE_WARNING)
                all += line.text + "\n";
        return all;
    }

    kyTempDirectory m_dir;
    // Is a member, so it is in place before SetUp and before the first read of a test.
    kyMessageCapture m_capture{KY_MESSAGE_WARNING};
};

TEST_F(kyXmlDomIncludes, RelativeIncludeIsReadAndWrittenBack)
{
    kyRefPointer<kyXmlDom> dom = readMain("sub/part.xml");
    ASSERT_FALSE(dom->hasError());
    kyXmlItem* r = domTestFind(*dom, "r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->childEntries(), 1u);
    // The child that takes the instruction's place is a whole nested document, and the included
    // root element x lies below it.
    kyXmlItem* nested = r->getChildren().getFirst();
    ASSERT_TRUE(nested->isOfType(kyXmlDom::getClassType()));
    // The nested document is named by the include data as written, not by the resolved path.
    EXPECT_EQ(kyTestSupport::text(nested->kyNameInterface::getName()), "sub/part.xml");
    kyXmlItem* x = domTestFind(*dom, "//x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(kyTestSupport::text(static_cast<kyXmlElement*>(x)->getAttribute("k", "")), "1");
    EXPECT_NE(domTestFind(*dom, "//y/<char_data>"), nullptr);
    // A step-by-step path cannot name a document whose name holds "/".
    EXPECT_EQ(domTestFind(*dom, "r/sub/part.xml/x"), nullptr);
    EXPECT_EQ(warnings(), "");

    // By default only the instruction is written back, so saving the main document does not copy
    // the included content into it.
    const std::string back = domTestWrite(*dom);
    EXPECT_NE(back.find("<?include sub/part.xml?>"), std::string::npos) << back;
    EXPECT_EQ(back.find("<x"), std::string::npos) << back;

    // This option acts on writing, not on reading: the included elements are put out in place of
    // the instruction, and the result must still be one well-formed document.
    kyRefPointer<kyXmlDom> inlined = readMain("sub/part.xml", [](kyXmlDom& d) { d.setWriteIncludedXml(1); });
    const std::string inline_ = domTestWrite(*inlined);
    EXPECT_EQ(inline_.find("include"), std::string::npos) << inline_;
    EXPECT_NE(inline_.find("<x k=\"1\">"), std::string::npos) << inline_;
    if (domTestHasXmllint()) {
        domTestWriteFile(m_dir / "inlined.xml", inline_);
        EXPECT_TRUE(domTestXmllintAccepts(m_dir / "inlined.xml")) << inline_;
    }
}

TEST_F(kyXmlDomIncludes, StepsWithinTheDirectoryAreFollowed)
{
    // The path goes into sub, back to doc/ and into sub again. It never rises above the document's
    // directory, so ".." alone is no reason to refuse it.
    kyRefPointer<kyXmlDom> dom = readMain("./sub/../sub/part.xml");
    EXPECT_NE(domTestFind(*dom, "//x"), nullptr);
    EXPECT_EQ(warnings(), "");
}

struct DomRefusedInclude : kyTestSupport::NamedRow
{
    const char* data; // "@" stands for the temporary directory
    const char* warning;
};

// Each warning repeats the include data as written. The depth along the way decides:
// "sub/../../outside.xml" goes down one level, back up one and then one above the start, so it
// leads out. The missing file passes the path rules and fails only when it is opened.
const DomRefusedInclude kDomRefusedIncludes[] = {
    {"LeavesTheDirectory", "../outside.xml", "XML include '../outside.xml' refused: leads out of the document's directory"},
    {"LeavesThroughASubdirectory", "sub/../../outside.xml",
     "XML include 'sub/../../outside.xml' refused: leads out of the document's directory"},
    {"AbsolutePath", "@/outside.xml", "XML include '@/outside.xml' refused: not a relative path"},
    {"FileScheme", "file:@/outside.xml", "XML include 'file:@/outside.xml' refused: not a relative path"},
    {"Missing", "sub/none.xml", "XML include 'sub/none.xml' could not be opened"},
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class kyXmlDomRefusedIncludes : public kyXmlDomIncludes, public ::testing::WithParamInterface<DomRefusedInclude>
{
};

TEST_P(kyXmlDomRefusedIncludes, LeaveNoItemAndWarn)
{
    // Applied to the data and to the expected warning, so both name the same directory. Each
    // search starts again at the front, so the directory's path must not itself contain "@".
    auto expand = [&](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, m_dir.path());
        return text;
    };
    kyRefPointer<kyXmlDom> dom = readMain(expand(GetParam().data));
    // A refused include is only a warning: the main document still reads without error, and r ends
    // up with neither the instruction nor a nested document.
    EXPECT_FALSE(dom->hasError());
    kyXmlItem* r = domTestFind(*dom, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->childEntries(), 0u);
    EXPECT_EQ(warnings(), expand(GetParam().warning) + "\n");
}

INSTANTIATE_TEST_SUITE_P(kyXmlDom, kyXmlDomRefusedIncludes, ::testing::ValuesIn(kDomRefusedIncludes),
                         kyTestSupport::RowName());

TEST_F(kyXmlDomIncludes, AbsoluteIncludesOnlyWhenAllowedAndNeverRawMemory)
{
    const auto allow = [](kyXmlDom& d) { d.setAllowAbsoluteIncludes(true); };
    // The same absolute path is refused in the table above; the option alone makes the difference.
    kyRefPointer<kyXmlDom> dom = readMain(m_dir / "outside.xml", allow);
    EXPECT_NE(domTestFind(*dom, "//o"), nullptr);
    EXPECT_EQ(warnings(), "");

    // The option lifts the rule about relative paths but does not open "mem:" addresses. The
    // attempt ends as a failed open, with nothing added to r.
    kyRefPointer<kyXmlDom> raw = readMain("mem:0x1000,10", allow);
    EXPECT_EQ(domTestFind(*raw, "r")->childEntries(), 0u);
    EXPECT_EQ(warnings(), "XML include 'mem:0x1000,10' could not be opened\n");
}

TEST_F(kyXmlDomIncludes, CyclesAndDepthAreBounded)
{
    // The file names itself, so the first include already closes the cycle and is refused, leaving
    // s empty.
    domTestWriteFile(m_dir / "self.xml", "<s><?include self.xml?></s>");
    kyRefPointer<kyXmlDom> self = domTestReadFile(m_dir / "self.xml");
    EXPECT_FALSE(self->hasError());
    EXPECT_EQ(domTestFind(*self, "s")->childEntries(), 0u);
    EXPECT_EQ(warnings(), "XML include 'self.xml' refused: includes itself\n");
    // Drops the first warning, because the last check of this test compares everything captured
    // from here on.
    m_capture.clear();

    domTestWriteFile(m_dir / "c1.xml", "<c1><?include c2.xml?></c1>");
    domTestWriteFile(m_dir / "c2.xml", "<c2><?include c3.xml?></c2>");
    domTestWriteFile(m_dir / "c3.xml", "<c3/>");
    kyRefPointer<kyXmlDom> chain = domTestReadFile(m_dir / "c1.xml");
    EXPECT_NE(domTestFind(*chain, "//c3"), nullptr);
    // With a limit of 1, c1 may include c2, which is the first level. The include of c3 from
    // within c2 would be the second and is refused, while c2 itself stays in the tree.
    kyRefPointer<kyXmlDom> bounded = domTestReadFile(m_dir / "c1.xml", [](kyXmlDom& d) { d.setMaxIncludeDepth(1); });
    EXPECT_NE(domTestFind(*bounded, "//c2"), nullptr);
    EXPECT_EQ(domTestFind(*bounded, "//c3"), nullptr);
    EXPECT_EQ(warnings(), "XML include 'c3.xml' refused: nested too deep\n");
}

TEST_F(kyXmlDomIncludes, IncludesStayInstructionsWhenNotRead)
{
    // With reading of includes off, the instruction stays in the tree as an ordinary item whose
    // data is the path.
    kyRefPointer<kyXmlDom> dom = readMain("sub/part.xml", [](kyXmlDom& d) { d.setReadIncludedXml(0); });
    kyXmlItem* pi = domTestFind(*dom, "r/<pi>");
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(kyTestSupport::text(static_cast<kyXmlPI*>(pi)->getData()), "sub/part.xml");
    EXPECT_EQ(domTestFind(*dom, "//x"), nullptr);
}

// --- Iterator ----------------------------------------------------------------------------

struct DomWalkStep
{
    std::string name;
    // The path of the parents, such as "/A" for B below A; empty for a top-level item.
    std::string context;
    // The context with the item's own name added, such as "/A/B".
    std::string contextName;
};

std::vector<DomWalkStep> domTestWalk(kyXmlDom& dom, const char* removeName = nullptr)
{
    // Has to come before the walk, so that a document already walked is visited from its first
    // child again.
    dom.resetAllChildIterators();
    kyXMLDomIterator walk(dom);
    std::vector<DomWalkStep> steps;
    while (kyXmlItem* item = walk()) {
        const std::string name = kyTestSupport::text(item->kyNameInterface::getName());
        // The texts are copied before a removal, since an item that nothing else holds may not
        // outlive it.
        steps.push_back({name, kyTestSupport::text(walk.getContext()), kyTestSupport::text(walk.getContextName())});
        // Removes the item just returned, and does so for each item of that name met on the walk.
        if (removeName && name == removeName)
            walk.remove();
    }
    return steps;
}

// Gives "name@context " for each step, so a top-level A reads "A@ " and B below it "B@/A ". The
// last step also ends in a space, which the expected texts include.
std::string domTestWalkText(const std::vector<DomWalkStep>& steps)
{
    std::string text;
    for (const DomWalkStep& step : steps)
        text += step.name + "@" + step.context + " ";
    return text;
}

TEST(kyXMLDomIterator, WalksDepthFirstWithContexts)
{
    kyRefPointer<kyXmlDom> dom = domTestRead("<!--c--><A><B><D/></B><E/></A>");
    // A second top-level element is possible only when built.
    static_cast<kyXmlItem*>(dom.get())->addChild(new kyXmlElement("C"));
    const std::vector<DomWalkStep> steps = domTestWalk(*dom);
    // The order is each item, then its children, then its next sibling: D comes before E because B
    // is finished first. By index, step 2 is B and step 5 is the added C.
    EXPECT_EQ(domTestWalkText(steps), "<comment>@ A@ B@/A D@/A/B E@/A C@ ");
    EXPECT_EQ(steps[2].contextName, "/A/B");
    EXPECT_EQ(steps[2].context, "/A");
    EXPECT_EQ(steps[5].contextName, "/C");
    // The completed walk can run again after a reset.
    EXPECT_EQ(domTestWalkText(domTestWalk(*dom)), "<comment>@ A@ B@/A D@/A/B E@/A C@ ");
}

TEST(kyXMLDomIterator, RemoveGoesOnWithTheNextSibling)
{
    kyRefPointer<kyXmlDom> dom = domTestRead("<A><B><D/></B><E><F/></E><G/></A>");
    // Each walk works on what the one before left. Removing E skips its child F and goes on with
    // G; removing B skips D. G is then the last child, so the walk must end cleanly after it, and
    // removing A empties the document.
    EXPECT_EQ(domTestWalkText(domTestWalk(*dom, "E")), "A@ B@/A D@/A/B E@/A G@/A ");
    EXPECT_EQ(domTestFind(*dom, "A/E"), nullptr);
    EXPECT_EQ(domTestWalkText(domTestWalk(*dom, "B")), "A@ B@/A G@/A ");
    EXPECT_EQ(domTestWalkText(domTestWalk(*dom, "G")), "A@ G@/A ");
    EXPECT_EQ(domTestWalkText(domTestWalk(*dom, "A")), "A@ ");
    EXPECT_EQ(static_cast<kyXmlItem*>(dom.get())->childEntries(), 0u);

    // An item held elsewhere survives its removal.
    kyRefPointer<kyXmlDom> held = domTestRead("<A><B/></A>");
    // This reference is taken before the walk and keeps B alive after the tree lets go of it. Its
    // parent must then be null, not a pointer to A.
    kyRefPointer<kyXmlItem> b(domTestFind(*held, "A/B"));
    domTestWalk(*held, "B");
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(kyTestSupport::text(b->kyNameInterface::getName()), "B");
}

} // namespace
