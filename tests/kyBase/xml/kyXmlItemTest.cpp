// The document tree's items: paths with their index language, insertion,
// iteration, attributes, the text merge, copies, writing and the text forms.

#include "kyXmlItem.h"

#include "kyMessageCapture.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"
#include "kyXmlDom.h"
#include "kyXmlSax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Reads a document from text with the default options.
kyRefPointer<kyXmlDom> itemTestRead(const std::string& xml)
{
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    // The adapter is handed the address of this string, so it is a named local that stays alive
    // until the read has finished.
    const kyString text(xml.c_str());
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString(&text);
    dom->read(adapter.get());
    // A failed parse is reported here with the parser's own text, but the document is still
    // returned because gtest's ASSERT macros cannot be used in a function that returns a value.
    // Callers therefore check what findItem gives them before using it.
    EXPECT_FALSE(dom->hasError()) << kyTestSupport::text(dom->getError());
    return dom;
}

/// What the item writes through a writer, as text (no declaration).
std::string itemTestWrite(kyXmlItem& item, std::string* error = nullptr)
{
    kyXmlSax writer;
    writer.setPlainOutput(true);
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    writer.setAdapter(adapter.get());
    // A refused write throws. The exception ends here so that the caller can look at the writer's
    // error text and at whatever had been written by then.
    try {
        item.write(&writer);
    } catch (kyBasicParseException) {
    }
    // Reached after success and failure alike, so the writer has let go of the adapter before the
    // text is taken from it.
    writer.setAdapter(nullptr);
    if (error)
        *error = kyTestSupport::text(writer.getError());
    const kyString text = *adapter;
    return kyTestSupport::text(text);
}

/// An element's "k" attribute, another item's name, or "null".
std::string itemTestLabel(kyXmlItem* item)
{
    // A missing item becomes the word "null", so a table row can expect "nothing found" in the
    // same way as it expects a label.
    if (!item)
        return "null";
    // An element without "k" gives "?", which keeps it apart from an item that was not found.
    if (item->isOfType(kyXmlElement::getClassType()))
        return kyTestSupport::text(static_cast<kyXmlElement*>(item)->getAttribute("k", "?"));
    return kyTestSupport::text(item->kyNameInterface::getName());
}

// Every element has its own "k" value, so a label identifies exactly one of them. The order
// matters to the path rows: a1 has no b while a2 has one, i1 lacks an id while i3 has an empty
// one, and b1 comes before the deeper b2.
const char* const kItemTestTree = "<r k='r'>"
                                  "<a k='a1'><c k='c1'/></a>"
                                  "<a k='a2'><b k='b1'>hi</b></a>"
                                  "<a k='a3'/>"
                                  "<item k='i1'/><item k='i2' id='3'/><item k='i3' id=''/><item k='i4' id='4'/>"
                                  "<x k='x1'><y k='y1'><b k='b2'/></y></x>"
                                  "<t k='t1'>text<![CDATA[cd]]><!--co--><?pi data?>&custom;</t>"
                                  "</r>";

// The first string of each row fills the NamedRow base and the other two fill the members below.
struct ItemPathCase : kyTestSupport::NamedRow
{
    // Evaluated from the r element, not from the document, which is why ".." gives the label
    // "root".
    const char* path;
    const char* expected;
};

// Indexes count from one: a[1] is a1, which holds only c, so a[1]/b finds nothing, while a[2]/b
// reaches b1. Without an index, or with index 0, a1 fails and the search goes on to a2. With three
// a children, last()-1 is a2. The filter [@id=''] also accepts a missing attribute, so i1 is found
// before i3. A leading "//" searches the whole subtree depth first, but the same slashes inside a
// path do not.
const ItemPathCase kPathCases[] = {
    {"Dot", ".", "r"},
    {"DotDot", "..", "root"},
    {"FirstNamedFailsSecondTried", "a/b", "b1"},
    {"IndexTriesOnlyThatChild", "a[2]/b", "b1"},
    {"IndexWithoutMatch", "a[1]/b", "null"},
    {"IndexZeroIsAny", "a[0]/b", "b1"},
    {"Last", "a[last()]", "a3"},
    {"LastMinusOne", "a[last()-1]", "a2"},
    {"LastWithoutChild", "zz[last()]", "null"},
    {"AttributeBare", "item[@id=3]", "i2"},
    {"AttributeSingleQuoted", "item[@id='3']", "i2"},
    {"AttributeDoubleQuoted", "item[@id=\"3\"]", "i2"},
    {"AttributePresent", "item[@id]", "i2"},
    {"AttributeEmptyMeansMissingOrEmpty", "item[@id='']", "i1"},
    {"AttributeNoMatch", "item[@id=9]", "null"},
    {"DescendantDepthFirst", "//b", "b1"},
    {"DescendantWithChildStep", "//y/b", "b2"},
    {"DescendantParentMatched", "//a/b", "b1"},
    {"DoubleSlashInsideIsNoSearch", "a//b", "null"},
    {"WhiteSpaceAroundSteps", " a / b ", "b1"},
    {"ChildThenParent", "x/..", "r"},
    {"ParentOnlyAsWholePath", "x/../y", "null"},
    {"CharData", "t/<char_data>", "<char_data>"},
    {"CDATA", "t/<cdata>", "<cdata>"},
    {"Comment", "t/<comment>", "<comment>"},
    {"PI", "t/<pi>", "<pi>"},
    {"EntityReference", "t/<entity_ref>", "<entity_ref>"},
    {"DescendantText", "//b/<char_data>", "<char_data>"},
};

class kyXmlItemPaths : public ::testing::TestWithParam<ItemPathCase>
{
};

TEST_P(kyXmlItemPaths, FindsTheItem)
{
    const ItemPathCase& row = GetParam();
    // This pointer keeps the tree alive; r and the item found from it are plain pointers into it.
    kyRefPointer<kyXmlDom> dom = itemTestRead(kItemTestTree);
    kyXmlItem* r = static_cast<kyXmlItem*>(dom.get())->findItem("r");
    ASSERT_NE(r, nullptr);
    // The label is a std::string, so the comparison is by content and not by pointer.
    EXPECT_EQ(itemTestLabel(r->findItem(row.path)), row.expected) << row.path;
}

INSTANTIATE_TEST_SUITE_P(kyXmlItem, kyXmlItemPaths, ::testing::ValuesIn(kPathCases), kyTestSupport::RowName());

TEST(kyXmlItem, ParentOfLooseItemIsNothing)
{
    kyRefPointer<kyXmlItem> loose(new kyXmlItem("solo"));
    // With no parent above it the step up gives null, whereas "." still gives the item itself.
    EXPECT_EQ(loose->findItem(".."), nullptr);
    EXPECT_EQ(loose->findItem("."), loose.get());
}

TEST(kyXmlItem, AddItemCreatesAndReusesElements)
{
    kyRefPointer<kyXmlItem> top(new kyXmlItem("top"));
    kyXmlCharData* first = new kyXmlCharData();
    // The path names the element that receives the item, not the item itself: a and b are created
    // and the text becomes a child of b.
    top->addItem("a/b", first);
    ASSERT_EQ(top->childEntries(), 1u);
    kyXmlItem* b = top->findItem("a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isOfType(kyXmlElement::getClassType()));
    EXPECT_EQ(first->getParent(), b);

    // Both steps now exist, so nothing new is made along the way. The counts of top and a stay at
    // one, and only b grows to two.
    top->addItem("a/b", new kyXmlComment());
    EXPECT_EQ(top->childEntries(), 1u);
    EXPECT_EQ(top->findItem("a")->childEntries(), 1u);
    EXPECT_EQ(b->childEntries(), 2u);

    // An index past the existing children makes one new element; an "@"
    // filter does not set its attribute on it.
    top->addItem("a[2]/c", new kyXmlCharData());
    // Only one a existed, so index 2 led to a second one, which then received c.
    EXPECT_EQ(top->childEntries(), 2u);
    EXPECT_NE(top->findItem("a[2]/c"), nullptr);
    top->addItem("a[@k=v]", new kyXmlCharData());
    // Neither existing a has k=v, so a third was made. It is looked up by position below because
    // the filter itself left no attribute to find it by.
    ASSERT_EQ(top->childEntries(), 3u);
    EXPECT_FALSE(static_cast<kyXmlElement*>(top->findItem("a[3]"))->hasAttribute("k"));

    // The empty path: a new element with an empty name.
    top->addItem("", new kyXmlCharData());
    EXPECT_EQ(top->childEntries(), 4u);
    EXPECT_EQ(kyTestSupport::text(top->getChildren().getLast()->kyNameInterface::getName()), "");

    // An item that already has a parent stays where it is.
    top->addItem("z", first);
    // The text still belongs to b from the first call, so adding it under another path does not
    // move it.
    EXPECT_EQ(first->getParent(), b);
}

TEST(kyXmlItem, ChildIteratorRunsRoundAndRemovalKeepsLinksRight)
{
    kyRefPointer<kyXmlItem> top(new kyXmlItem("top"));
    kyXmlItem* a = new kyXmlElement("a");
    kyXmlItem* b = new kyXmlElement("b");
    kyXmlItem* c = new kyXmlElement("c");
    top->addChild(a);
    top->addChild(b);
    top->addChild(c);
    // The position of the iteration is kept in the item itself. Null marks the end once, and the
    // call after it starts again at the first child, so a loop that stops early leaves the next
    // one starting midway.
    EXPECT_EQ(top->getNextChild(), a);
    EXPECT_EQ(top->getNextChild(), b);
    EXPECT_EQ(top->getNextChild(), c);
    EXPECT_EQ(top->getNextChild(), nullptr);
    EXPECT_EQ(top->getNextChild(), a);

    // An item in a list is refused by a second list; removal clears the link.
    kyRefPointer<kyXmlItem> other(new kyXmlItem("other"));
    other->addChild(b);
    EXPECT_EQ(other->childEntries(), 0u);
    // Holds a reference of its own, so that b outlives its removal from top and can be added
    // elsewhere.
    kyRefPointer<kyXmlItem> keep(b);
    top->removeChild(b);
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(top->childEntries(), 2u);
    // The last call before the removal had returned a, yet a comes again here: removing a child
    // restarts the iteration.
    EXPECT_EQ(top->getNextChild(), a);
    EXPECT_EQ(top->getNextChild(), c);
    // The same call that was refused above succeeds now that b has no parent.
    other->addChild(b);
    EXPECT_EQ(b->getParent(), other.get());
}

TEST(kyXmlItem, RepeatedAttributesAndTheirIterator)
{
    kyRefPointer<kyXmlElement> element(new kyXmlElement("e"));
    // The value is a printf-style format. Setting a name that already exists appends a second
    // entry and does not replace the first.
    element->setAttribute("k", "%d", 1);
    element->setAttribute("k", "%s", kyString("two"));
    // A literal percent sign has to be doubled, since the text goes through the formatter; the
    // stored value is "100%".
    element->setAttribute("p", "100%%");
    EXPECT_EQ(element->getAttributeList().getSize(), 3u);
    // With two entries named k, the lookup returns the one set first.
    EXPECT_EQ(kyTestSupport::text(element->getAttribute("k", "none")), "1");
    EXPECT_EQ(kyTestSupport::text(element->getAttribute("p", "none")), "100%");
    const kyString fallback("none");
    // Comparing addresses shows that the caller's own fallback comes back by reference, not a
    // copy, so the result is valid only as long as the fallback is.
    EXPECT_EQ(&element->getAttribute("missing", fallback), &fallback);

    kyString name("untouched"), value("untouched");
    std::vector<std::string> seen;
    while (element->getNextAttribute(name, value))
        seen.push_back(kyTestSupport::text(name) + "=" + kyTestSupport::text(value));
    EXPECT_EQ(seen, (std::vector<std::string>{"k=1", "k=two", "p=100%"}));
    // The call that reported the end left both outputs alone, so they still hold the last pair.
    EXPECT_EQ(kyTestSupport::text(name), "p");
    // As with children, the call after the end starts over, here at k=1.
    ASSERT_TRUE(element->getNextAttribute(name, value));
    EXPECT_EQ(kyTestSupport::text(value), "1");

    // The writer refuses a name twice in one start tag rather than write
    // malformed XML.
    std::string error;
    // Only the error matters here; the partial output is ignored.
    itemTestWrite(*element, &error);
    EXPECT_EQ(error, "Attribute name is repeated");

    // Removes just the first k. The second one then answers lookups, and with the name no longer
    // repeated the element can be written.
    element->removeAttribute("k");
    EXPECT_EQ(kyTestSupport::text(element->getAttribute("k", "none")), "two");
    EXPECT_EQ(itemTestWrite(*element), "<e k=\"two\" p=\"100%\"/>");
}

/// A loose item with children built from a compact script: t:text, e:entity,
/// c:comment, x:CDATA.
kyRefPointer<kyXmlItem> itemTestPieces(const std::vector<std::string>& pieces)
{
    kyRefPointer<kyXmlItem> top(new kyXmlElement("m"));
    for (const std::string& piece : pieces) {
        // A piece is a kind letter, a colon and the body from position 2 on. "t:" is valid and
        // gives an empty body; anything shorter than two characters would make substr throw.
        const kyString body(piece.substr(2).c_str());
        if (piece[0] == 't') {
            kyXmlCharData* item = new kyXmlCharData();
            item->setCharData(body);
            // Added as a separate child even when the one before is text too, so the merge has
            // something to join.
            top->addChild(item);
        } else if (piece[0] == 'e') {
            kyXmlEntityReference* item = new kyXmlEntityReference();
            // The body is the bare entity name, such as amp, without the ampersand and semicolon.
            item->setName(body);
            top->addChild(item);
        } else if (piece[0] == 'c') {
            kyXmlComment* item = new kyXmlComment();
            item->setComment(body);
            top->addChild(item);
        }
    }
    return top;
}

std::string itemTestPiecesText(kyXmlItem& top)
{
    // The braces make item boundaries visible: two neighbouring texts would show as {CharData:a}
    // {CharData:b}, a joined one as {CharData:ab}. An entity reference that was left in place
    // shows as {Name:...}.
    return kyTestSupport::text(top.asString(KY_XML_STRING_CHILDREN | KY_XML_STRING_BRACES | KY_XML_STRING_LABELS |
                                            KY_XML_STRING_CHAR_DATA | KY_XML_STRING_ENTITY_REFERENCE |
                                            KY_XML_STRING_COMMENT));
}

struct ItemMergeCase : kyTestSupport::NamedRow
{
    std::vector<std::string> pieces;
    const char* merged;
};

// In the first row a takes in amp and then b, giving a&b; the comment ends that text, so c starts
// a new one. A standard reference is only absorbed by text already open before it, so a leading lt
// stays a reference. The last row therefore begins with an empty text that can collect all five
// characters. Entities such as copy are never folded in and also end the open text.
const ItemMergeCase kMergeCases[] = {
    {"TextAroundStandardReference", {"t:a", "e:amp", "t:b", "c:n", "t:c"}, "{CharData:a&b} {Comment:n} {CharData:c}"},
    {"ReferenceWithoutOpenText", {"e:lt", "t:x"}, "{Name:lt} {CharData:x}"},
    {"OtherEntityEndsText", {"t:a", "e:copy", "t:b"}, "{CharData:a} {Name:copy} {CharData:b}"},
    {"AllFiveReferences", {"t:", "e:quot", "e:apos", "e:lt", "e:gt", "e:amp"}, "{CharData:\"'<>&}"},
};

class kyXmlItemMerge : public ::testing::TestWithParam<ItemMergeCase>
{
};

TEST_P(kyXmlItemMerge, JoinsText)
{
    kyRefPointer<kyXmlItem> top = itemTestPieces(GetParam().pieces);
    // The same pieces one level down are merged too.
    kyRefPointer<kyXmlItem> outer(new kyXmlItem("outer"));
    // The merge is called on the outer item and checked on the inner one, which shows that it
    // descends.
    outer->addChild(top.get());
    outer->mergeStandardReferencesAndText();
    EXPECT_EQ(itemTestPiecesText(*top), GetParam().merged);
    // Joining changes the child list, so each child that remains must still point back to top.
    for (kyXmlItem::ChildNode* node = top->getChildren().getFirstNode(); node; node = node->m_next)
        EXPECT_EQ(node->m_item->getParent(), top.get());
}

INSTANTIATE_TEST_SUITE_P(kyXmlItem, kyXmlItemMerge, ::testing::ValuesIn(kMergeCases), kyTestSupport::RowName());

TEST(kyXmlItem, MergeStartsNewTextAtTheLengthLimit)
{
    const std::string big(65000, 'a');
    const std::string more(1000, 'b');
    // 65000 and 1000 characters do not go into one item. The first text is not topped up with part
    // of the second; the second is kept whole and becomes the open text, so the ampersand and c
    // land there.
    kyRefPointer<kyXmlItem> top = itemTestPieces({"t:" + big, "t:" + more, "e:amp", "t:c"});
    top->mergeStandardReferencesAndText();
    // The casts below rely on there being a first and a last text, so the test stops here if the
    // count is wrong.
    ASSERT_EQ(top->childEntries(), 2u);
    const kyXmlCharData* first = static_cast<kyXmlCharData*>(top->getChildren().getFirst());
    const kyXmlCharData* second = static_cast<kyXmlCharData*>(top->getChildren().getLast());
    EXPECT_EQ(kyTestSupport::text(first->getCharData()), big);
    EXPECT_EQ(kyTestSupport::text(second->getCharData()), more + "&c");
}

TEST(kyXmlItem, CopiesAreDeep)
{
    kyRefPointer<kyXmlDom> dom = itemTestRead("<e a='1' b='2'><c>t</c><!--n--></e>");
    kyXmlElement* source = static_cast<kyXmlElement*>(static_cast<kyXmlItem*>(dom.get())->findItem("e"));
    ASSERT_NE(source, nullptr);
    // The clone comes back as the base type and belongs to no tree, although its source sits in a
    // document.
    kyRefPointer<kyXmlElement> copy(static_cast<kyXmlElement*>(source->clone()));
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(itemTestWrite(*copy), itemTestWrite(*source));
    kyXmlItem* copiedChild = copy->findItem("c");
    ASSERT_NE(copiedChild, nullptr);
    // Equal output alone could come from shared nodes, so the child and attribute pointers are
    // compared as well.
    EXPECT_NE(copiedChild, source->findItem("c"));
    EXPECT_EQ(copiedChild->getParent(), copy.get());
    EXPECT_NE(copy->getAttributeList().getFirst(), source->getAttributeList().getFirst());

    // Changing the copy leaves the source alone.
    static_cast<kyXmlCharData*>(copy->findItem("c/<char_data>"))->setCharData("changed");
    copy->setAttribute("x", "y");
    EXPECT_EQ(itemTestWrite(*source), "<e a=\"1\" b=\"2\"><c>t</c><!--n--></e>");

    // A custom-data item copied from an element keeps name, attributes and
    // children, but writes only its element.
    kyRefPointer<kyXmlCustomData> custom(new kyXmlCustomData(*source));
    // The two children are the element c and the comment.
    EXPECT_EQ(custom->childEntries(), 2u);
    EXPECT_EQ(kyTestSupport::text(custom->getAttribute("b", "")), "2");
    EXPECT_EQ(custom->findItem("c")->getParent(), custom.get());
    EXPECT_EQ(itemTestWrite(*custom), "<e/>");
}

TEST(kyXmlItem, WritesEveryKind)
{
    // A plain item has no tag of its own, so the expected output starts directly with its first
    // child.
    kyRefPointer<kyXmlItem> top(new kyXmlItem("top"));
    kyXmlElement* e = new kyXmlElement("e");
    e->setAttribute("q", "a\"b");
    top->addChild(e);
    kyXmlCharData* text = new kyXmlCharData();
    // Escaping depends on the place: the less-than sign becomes &lt; here and the quote in the
    // attribute becomes &quot;, while the CDATA content below goes out as it is.
    text->setCharData("x<y");
    e->addChild(text);
    kyXmlCDATA* cdata = new kyXmlCDATA();
    cdata->setCDATA("<raw>");
    e->addChild(cdata);
    kyXmlEntityReference* ref = new kyXmlEntityReference();
    ref->setName("copy");
    e->addChild(ref);
    kyXmlPI* pi = new kyXmlPI();
    pi->setTarget("go");
    pi->setData("now");
    top->addChild(pi);
    // Children of text kinds are never written.
    text->addChild(new kyXmlComment());
    top->addChild(new kyXmlObject("nothing"));
    EXPECT_EQ(itemTestWrite(*top), "<e q=\"a&quot;b\">x&lt;y<![CDATA[<raw>]]>&copy;</e><?go now?>");
}

// --- Text forms ------------------------------------------------------------------------

TEST(kyXmlItem, AsStringPieces)
{
    kyRefPointer<kyXmlDom> dom = itemTestRead("<a x='1'>hi</a>");
    kyXmlItem* root = dom.get();
    kyXmlItem* a = root->findItem("a");
    ASSERT_NE(a, nullptr);
    kyXmlItem* text = a->findItem("<char_data>");
    // Each part of the text has to be asked for by a flag, so zero gives an empty string even for
    // an element with content.
    EXPECT_EQ(kyTestSupport::text(text->asString(0)), "");
    EXPECT_EQ(kyTestSupport::text(a->asString(0)), "");
    EXPECT_EQ(kyTestSupport::text(text->asString(0x0002)), "<char_data>");
    // Bit 0x0002 alone gave just the name above; adding 0x0001 puts the class name and a colon
    // before it.
    EXPECT_EQ(kyTestSupport::text(root->asString(0x0003)), "kyXmlDom:root");
    // The order is fixed: class and name, then the children, then the attributes, so x=1 follows
    // the text inside the element.
    EXPECT_EQ(kyTestSupport::text(a->asString(0x004F)), "kyXmlElement:a kyXmlCharData:<char_data> hi x=1");
    // The one added bit, 0x0010, puts braces around each child. The next step to 0x007F adds
    // 0x0020, which labels the character data but leaves x=1 as it was.
    EXPECT_EQ(kyTestSupport::text(a->asString(0x005F)), "kyXmlElement:a {kyXmlCharData:<char_data> hi} x=1");
    EXPECT_EQ(kyTestSupport::text(a->asString(0x007F)),
              "kyXmlElement:a {kyXmlCharData:<char_data> CharData:hi} x=1");
    EXPECT_EQ(kyTestSupport::text(root->asString(0x007F)),
              "kyXmlDom:root {kyXmlElement:a {kyXmlCharData:<char_data> CharData:hi} x=1}");

    // A child that renders empty adds nothing, not even braces.
    kyRefPointer<kyXmlItem> mixed = itemTestPieces({"c:note", "t:hi"});
    // The comment's own bit, 0x0080 or otherwise, is not among those set, so only the text is left
    // to show.
    EXPECT_EQ(kyTestSupport::text(mixed->asString(0x0058)), "{hi}");

    kyRefPointer<kyXmlObject> object(new kyXmlObject("o"));
    EXPECT_EQ(kyTestSupport::text(object->asString(0x1000)), "");
    kyRefPointer<kyXmlCustomData> custom(new kyXmlCustomData("c"));
    EXPECT_EQ(kyTestSupport::text(custom->asString(0x2000)), "");

    kyRefPointer<kyXmlPI> pi(new kyXmlPI());
    pi->setTarget("t");
    pi->setData("d");
    // Bit 0x0200 gives target and data, 0x0020 adds their labels, and 0x0002 puts the item's name
    // in front.
    EXPECT_EQ(kyTestSupport::text(pi->asString(0x0200)), "t d");
    EXPECT_EQ(kyTestSupport::text(pi->asString(0x0202)), "<pi> t d");
    EXPECT_EQ(kyTestSupport::text(pi->asString(0x0220)), "Target:t Data:d");
    EXPECT_EQ(kyTestSupport::text(pi->asString(0x0222)), "<pi> Target:t Data:d");

    kyRefPointer<kyXmlDynamicType> value(new kyXmlDynamicType("speed"));
    value->setDynamicType(kyDynamicType(5));
    const std::string dyn = kyTestSupport::text(value->asString(0x0822));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the value's text is checked loosely: it contains the 5 and no "<kyDyn" tag.
    EXPECT_EQ(dyn.rfind("speed Dyn:", 0), 0u) << dyn;
    EXPECT_NE(dyn.find('5'), std::string::npos) << dyn;
    EXPECT_EQ(dyn.find("<kyDyn"), std::string::npos) << dyn;
}

std::vector<std::string> itemTestDump(kyXmlItem& item, kyDebugFlags flags)
{
    // Has to exist before the dump starts, because the dump is sent out as debug messages and not
    // returned.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    item.debug(flags);
    std::vector<std::string> lines;
    for (const kyMessageCapture::Line& line : capture.lines())
        lines.push_back(line.text);
    return lines;
}

TEST(kyXmlItem, DebugDumpDrawsTheTree)
{
    kyRefPointer<kyXmlDom> dom = itemTestRead("<a>hi</a>");
    // Each level is indented by two more columns, and a line with a bar and a trailing space comes
    // before every child.
    const std::vector<std::string> eight = {
        "+-(kyXmlDom):root",
        "  Children count:1",
        "  | ",
        "  +-(kyXmlElement):a",
        "    Children count:1",
        "    | ",
        "    +-(kyXmlCharData):<char_data>",
        "      CharData size:2",
    };
    EXPECT_EQ(itemTestDump(*dom, 0x01), eight);
    // Bit 0x04 adds the content in brackets after its size.
    std::vector<std::string> nine = eight;
    nine.push_back("      [hi]");
    EXPECT_EQ(itemTestDump(*dom, 0x05), nine);
    // Without bit 0x01 the dump stops at the item itself: the children are counted but not drawn.
    EXPECT_EQ(itemTestDump(*dom, 0), (std::vector<std::string>{"+-(kyXmlDom):root", "  Children count:1"}));

    // A second top-level item puts a bar beside the first one's subtree.
    kyRefPointer<kyXmlDom> two = itemTestRead("<r><a x='1'>hi</a><?p d?></r>");
    // The cast and lookup make r the top of the drawing. Bit 0x04 is not in 0x13, so the text
    // shows only its size. The bar in column three runs through a's subtree because the PI
    // follows; the PI is last, so blanks take its place.
    const std::vector<std::string> lines = itemTestDump(*static_cast<kyXmlItem*>(two.get())->findItem("r"), 0x13);
    const std::vector<std::string> expected = {
        "+-(kyXmlElement):r",
        "  Children count:2",
        "  | ",
        "  +-(kyXmlElement):a",
        "  | Attribute count:1",
        "  | ['x'='1']",
        "  | Children count:1",
        "  | | ",
        "  | +-(kyXmlCharData):<char_data>",
        "  |   CharData size:2",
        "  | ",
        "  +-(kyXmlPI):<pi>",
        "    Target   :p",
        "    Data size:1",
        "    [d]",
    };
    EXPECT_EQ(lines, expected);
}

TEST(kyXmlItem, DebugDumpOfValueItems)
{
    kyRefPointer<kyXmlItem> top(new kyXmlItem("top"));
    kyXmlDynamicType* value = new kyXmlDynamicType("v");
    value->setDynamicType(kyDynamicType(5));
    top->addChild(value);
    top->addChild(new kyXmlObject("o"));
    top->addChild(new kyXmlCustomData("c"));
    const std::vector<std::string> lines = itemTestDump(*top, 0x01);
    // Two lines for top, then a spacer, a heading and a value line for each of the three children:
    // 2 + 3 * 3 = 11. The value lines therefore sit at 4, 7 and 10, and the last has blanks for
    // the bar.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[4], "  | kyDynamicType:num");
    EXPECT_EQ(lines[7], "  | kyObject:NULL");
    EXPECT_EQ(lines[10], "    Custom Data: NULL");
}

} // namespace
