/*
 * Checks the reader from the outside: bytes go in through a memory adapter, and the callbacks, the
 * error text and the state left behind are compared with fixed expectations. Three parameterised
 * suites run tables of whole documents, of text sizes and of single productions, and the separate
 * tests cover what a table row cannot express, such as state seen during a callback, repeated
 * reads with one reader, decodings and nesting bounds. Tests that need the callback order use the
 * recorder; the others use the reader directly or a small subclass. A callback answering false
 * ends a read without an error, so the error text alone does not show that a document was read to
 * its end.
 */
#include "kyXmlSax.h"

#include "kyXmlSaxRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- Documents and the callbacks they give -------------------------------------------

/// Error column: "" no error, "@" a location error, anything else the exact text.
struct DocumentCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    // Taken as a C string, so it ends at the first NUL byte. Documents in UTF-16 therefore cannot
    // be rows here; they have tests of their own that pass a length.
    const char* document;
    // Added to the reader's initial mask, not put in its place. A bit named both here and in the
    // next column ends up on.
    unsigned int enable;  // mask bits switched on before the read
    unsigned int disable; // mask bits switched off before the read
    // The recorder's joined texts, including the callbacks made before a failure.
    const char* events;
    const char* error;
};

// The four element callbacks that the initial mask leaves off, as the first two rows of the table
// show for the same document.
constexpr unsigned int ALL_ELEMENT_CALLBACKS =
    KY_XML_ELEMENT_ATTRIBUTE_END | KY_XML_ELEMENT_CONTENTS_START | KY_XML_ELEMENT_CONTENTS | KY_XML_ELEMENT_CONTENTS_END;
// Stands for a message whose position part is not spelled out in the table; the test then checks
// only its fixed parts.
constexpr const char* LOCATION = "@";
// Expected where the input ends too early, as in "<a><b>text". A cut straight after '<' in content
// is a location error instead, see TruncatedAfterLessThan.
constexpr const char* OUT_OF_DATA = "Adapter out of Data";

// The supplementary character U+1F600 as UTF-8, and as the surrogate pair
// D83D DE00 with each unit encoded on its own (the reader's texts).
#define GRIN_UTF8 "\xF0\x9F\x98\x80"
// 1F600 - 10000 is F600 (hex); its upper ten bits, 3D, added to D800 give D83D, and its lower ten,
// 200, added to DC00 give DE00. Each unit then takes three bytes: D83D is ED A0 BD and DE00 is ED
// B8 80. Being a literal of its own, the macro also keeps a following letter or digit from being
// read as part of the last hex escape.
#define GRIN_PAIR "\xED\xA0\xBD\xED\xB8\x80"

const DocumentCase documentCases[] = {
    // Callbacks and their order.
    {"InitialMask", "<a x='1'>t</a>", 0, 0, "start(a,1) attr(x,1,1) chars(t,1) end(a,1)", ""},
    {"EveryElementCallback", "<a x='1'>t</a>", ALL_ELEMENT_CALLBACKS, 0,
     "start(a,1) attr(x,1,1) attrEnd(a,1) cstart(a,1) chars(t,1) contents(a,t,1) cend(a,1) end(a,1)", ""},
    {"EmptyElementHasNoContentCallbacks", "<a/>", ALL_ELEMENT_CALLBACKS, 0, "start(a,1) attrEnd(a,1) end(a,1)", ""},
    {"ElementsOnly", "<?xml version='1.0'?><!--c--><a x='1'>t<?p?><![CDATA[c]]>&amp;<b/></a>", KY_XML_ELEMENT,
     0x3F5, "start(a,1) start(b,2) end(b,2) end(a,1)", ""},
    {"NothingNotified", "<a x='1'>t<!--c--></a>", 0, 0xFFF, "", ""},
    {"Levels", "<!--p--><a><b><c/>x</b><?q?></a><!--e-->", 0, 0,
     "comment(p,0) start(a,1) start(b,2) start(c,3) end(c,3) chars(x,2) end(b,2) pi(q,,1) end(a,1) comment(e,0)", ""},
    {"RepeatedAttribute", "<a b='1' b='2'/>", 0, 0, "start(a,1) attr(b,1,1) attr(b,2,1) end(a,1)", ""},
    {"AttributeValuesRaw", "<a b=\"x &lt; y\" c='&#65;\t\n' d='function:f'/>", 0, 0,
     "start(a,1) eref(lt,1,a) attr(b,x &lt; y,1) attr(c,&#65;\\t\\n,1) attr(d,function:f,1) end(a,1)", ""},
    {"SpacesAroundEq", "<a  b = '1' />", 0, 0, "start(a,1) attr(b,1,1) end(a,1)", ""},
    {"AttributeWithoutSpace", "<a b='1'c='2'/>", 0, 0, "start(a,1) attr(b,1,1)", LOCATION},
    {"LessThanInAttribute", "<a b='<'/>", 0, 0, "start(a,1)", LOCATION},
    {"BareAmpersandInAttribute", "<a b='x&y'/>", 0, 0, "start(a,1)", LOCATION},
    {"UnquotedAttribute", "<a b=1/>", 0, 0, "start(a,1)", LOCATION},
    // The declaration.
    {"NoDeclaration", "<a/>", 0, 0, "start(a,1) end(a,1)", ""},
    {"Declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><a/>", 0, 0,
     "version(1.0) encoding(UTF-8) standalone(0) start(a,1) end(a,1)", ""},
    {"StandaloneWithoutEncoding", "<?xml version='1.0' standalone='yes'?><a/>", 0, 0,
     "version(1.0) standalone(1) start(a,1) end(a,1)", ""},
    {"StandaloneUpperCase", "<?xml version='1.0' standalone='YES'?><a/>", 0, 0, "version(1.0)", LOCATION},
    {"DeclarationWithoutVersion", "<?xml encoding='UTF-8'?><a/>", 0, 0, "", LOCATION},
    {"BadEncodingName", "<?xml version='1.0' encoding='8bit'?><a/>", 0, 0, "version(1.0)", LOCATION},
    {"SpaceBeforeDeclaration", " <?xml version='1.0'?><a/>", 0, 0, "", LOCATION},
    {"StylesheetFirst", "<?xml-stylesheet href='s'?><a/>", 0, 0, "", LOCATION},
    {"DeclarationOnly", "<?xml version='1.0'?>", 0, 0, "version(1.0)", OUT_OF_DATA},
    {"Latin1Declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a t='\xE9'>\xE9</a>", 0, 0,
     "version(1.0) encoding(ISO-8859-1) start(a,1) attr(t,\xC3\xA9,1) chars(\xC3\xA9,1) end(a,1)", ""},
    {"ByteOrderMarkUtf8", "\xEF\xBB\xBF<a>\xC3\xA9</a>", 0, 0, "start(a,1) chars(\xC3\xA9,1) end(a,1)", ""},
    // Content.
    {"WhiteSpaceKept", "<a>\n  <b/>\n</a>\n", 0, 0, "start(a,1) chars(\\n  ,1) start(b,2) end(b,2) chars(\\n,1) end(a,1)",
     ""},
    {"LineEndsKept", "<a>x\r\ny\rz</a>", 0, 0, "start(a,1) chars(x\\r\\ny\\rz,1) end(a,1)", ""},
    {"EntityReferenceSplitsText", "<a>x &amp; y</a>", 0, 0, "start(a,1) chars(x ,1) eref(amp,1,c) chars( y,1) end(a,1)", ""},
    {"UndeclaredEntityReported", "<a>&who;</a>", 0, 0, "start(a,1) eref(who,1,c) end(a,1)", ""},
    {"CharacterReferenceIsText", "<a>&#65;</a>", 0, 0, "start(a,1) chars(A,1) end(a,1)", ""},
    {"CharacterReferencesJoinText", "<a>x&#65;&#x42;y&#xe9;</a>", KY_XML_ELEMENT_CONTENTS, 0,
     "start(a,1) chars(xABy\xC3\xA9,1) contents(a,x&#65;&#x42;y&#xe9;,1) end(a,1)", ""},
    {"CharacterReferenceBeyondFFFF", "<a>&#x1F600;</a>", 0, 0, "start(a,1) chars(" GRIN_PAIR ",1) end(a,1)", ""},
    {"CharacterReferenceToNul", "<a>&#0;</a>", 0, 0, "start(a,1)", LOCATION},
    {"CharacterReferenceToSurrogate", "<a>&#xD800;</a>", 0, 0, "start(a,1)", LOCATION},
    {"CharacterReferenceBeyondUnicode", "<a>&#x110000;</a>", 0, 0, "start(a,1)", LOCATION},
    {"CharacterReferenceHuge", "<a>&#99999999999999999999;</a>", 0, 0, "start(a,1)", LOCATION},
    {"CharacterReferenceWithoutDigits", "<a>&#;</a>", 0, 0, "start(a,1)", LOCATION},
    {"CharacterReferenceUpperX", "<a>&#X41;</a>", 0, 0, "start(a,1)", LOCATION},
    {"EntityReferenceWithoutSemicolon", "<a>&amp</a>", 0, 0, "start(a,1)", LOCATION},
    {"LoneAmpersand", "<a>& b</a>", 0, 0, "start(a,1)", LOCATION},
    {"SingleBracket", "<a>]</a>", 0, 0, "start(a,1) chars(],1) end(a,1)", ""},
    {"BracketsNotClosingCData", "<a>]]]x]></a>", 0, 0, "start(a,1) chars(]]]x]>,1) end(a,1)", ""},
    {"CDataEndInText", "<a>x]]>y</a>", 0, 0, "start(a,1) chars(x,1)", LOCATION},
    {"FunctionText", "<a>function:xyz</a>", 0, 0, "start(a,1) chars(function:xyz,1) end(a,1)", ""},
    {"CData", "<a><![CDATA[x]]y<&]]></a>", 0, 0, "start(a,1) cdata(x]]y<&,1) end(a,1)", ""},
    {"CDataEmpty", "<a><![CDATA[]]></a>", 0, 0, "start(a,1) cdata(,1) end(a,1)", ""},
    {"CDataUnclosed", "<a><![CDATA[x", 0, 0, "start(a,1)", OUT_OF_DATA},
    {"CDataWithControl", "<a><![CDATA[\x01]]></a>", 0, 0, "start(a,1)", LOCATION},
    {"CommentInContent", "<a><!-- x - y --></a>", 0, 0, "start(a,1) comment( x - y ,1) end(a,1)", ""},
    {"EmptyComment", "<a><!----></a>", 0, 0, "start(a,1) comment(,1) end(a,1)", ""},
    {"DoubleHyphenInComment", "<a><!-- x -- y --></a>", 0, 0, "start(a,1)", LOCATION},
    {"CommentEndingInHyphen", "<a><!-- x ---></a>", 0, 0, "start(a,1)", LOCATION},
    {"CommentWithControl", "<a><!-- \x02 --></a>", 0, 0, "start(a,1)", LOCATION},
    {"CommentOpenAtEnd", "<a><!--", 0, 0, "start(a,1)", OUT_OF_DATA},
    {"CommentTruncated", "<a><!-- x", 0, 0, "start(a,1)", OUT_OF_DATA},
    {"ProcessingInstruction", "<a><?pi   data ?></a>", 0, 0, "start(a,1) pi(pi,data ,1) end(a,1)", ""},
    {"ProcessingInstructionWithoutData", "<a><?pi?></a>", 0, 0, "start(a,1) pi(pi,,1) end(a,1)", ""},
    {"ProcessingInstructionQuestionMarks", "<a><?pi a?b?\?></a>", 0, 0, "start(a,1) pi(pi,a?b?,1) end(a,1)", ""},
    {"ProcessingInstructionNoSpace", "<a><?pi-x?></a>", 0, 0, "start(a,1) pi(pi-x,,1) end(a,1)", ""},
    {"ProcessingInstructionBadEnd", "<a><?pi?x></a>", 0, 0, "start(a,1)", LOCATION},
    {"ReservedTargetInContent", "<a><?xml-stylesheet type='t'?></a>", 0, 0, "start(a,1)", LOCATION},
    {"ReservedTargetAnyCase", "<a><?XmLfoo?></a>", 0, 0, "start(a,1)", LOCATION},
    // "<?" without a readable target fails where it stands, whatever follows it.
    {"TargetMissingBeforeEndTag", "<a><?</a>", 0, 0, "start(a,1)", LOCATION},
    {"TargetMissingBeforeRoot", "<?<a/>", 0, 0, "", LOCATION},
    {"TargetMissingAtTheEnd", "<a/><?", 0, 0, "start(a,1) end(a,1)", OUT_OF_DATA},
    {"ShortTargetIsAllowed", "<a><?xm?></a>", 0, 0, "start(a,1) pi(xm,,1) end(a,1)", ""},
    {"MiscAfterRoot", "<a/> <!--c--><?p d?>\n", 0, 0, "start(a,1) end(a,1) comment(c,0) pi(p,d,0)", ""},
    {"SecondRoot", "<a/><b/>", 0, 0, "start(a,1) end(a,1)", LOCATION},
    {"TextAfterRoot", "<a/>x", 0, 0, "start(a,1) end(a,1)", LOCATION},
    {"NoRoot", "<!--c-->", 0, 0, "comment(c,0)", OUT_OF_DATA},
    {"EmptyDocument", "", 0, 0, "", OUT_OF_DATA},
    {"OnlySpace", "  \n", 0, 0, "", OUT_OF_DATA},
    {"EndTagMismatch", "<a></b>", 0, 0, "start(a,1)", "Expected end tag 'a' but got 'b'"},
    {"EndTagPrefix", "<ab></a>", 0, 0, "start(ab,1)", "Expected end tag 'ab' but got 'a'"},
    {"EndTagWithSpace", "<a></a  >", 0, 0, "start(a,1) end(a,1)", ""},
    {"EndTagNotClosed", "<a></a x>", 0, 0, "start(a,1) end(a,1)", LOCATION},
    {"EndTagWithoutName", "<a></ a>", 0, 0, "start(a,1)", LOCATION},
    {"LessThanSpace", "<a>< b/></a>", 0, 0, "start(a,1)", LOCATION},
    {"Truncated", "<a><b>text", 0, 0, "start(a,1) start(b,2) chars(text,2)", OUT_OF_DATA},
    {"TruncatedInTag", "<a><b x='1", 0, 0, "start(a,1) start(b,2)", OUT_OF_DATA},
    {"TruncatedAfterLessThan", "<a><", 0, 0, "start(a,1)", LOCATION},
    {"TruncatedInEndTag", "<a></", 0, 0, "start(a,1)", OUT_OF_DATA},
    {"TruncatedAfterEndTagName", "<a></a", 0, 0, "start(a,1) end(a,1)", OUT_OF_DATA},
    {"TruncatedPI", "<?p", 0, 0, "", OUT_OF_DATA},
    {"TruncatedPIAfterRoot", "<a/><?p", 0, 0, "start(a,1) end(a,1)", OUT_OF_DATA},
    {"TruncatedDoctypeKeyword", "<!DOCTYPE", 0, 0, "", OUT_OF_DATA},
    {"TruncatedDoctypeName", "<!DOCTYPE note", 0, 0, "", OUT_OF_DATA},
    {"TruncatedElementDeclaration", "<!DOCTYPE note [ <!ELEMENT", 0, 0, "", OUT_OF_DATA},
    {"TruncatedAttlistDeclaration", "<!DOCTYPE note [ <!ATTLIST", 0, 0, "", OUT_OF_DATA},
    {"TruncatedEntityDeclaration", "<!DOCTYPE note [ <!ENTITY", 0, 0, "", OUT_OF_DATA},
    {"TruncatedInReference", "<a>&am", 0, 0, "start(a,1)", OUT_OF_DATA},
    // Names.
    {"LatinLetterName", "<\xC3\xA9t\xC3\xA9 x\xC2\xB7y='1'/>", 0, 0,
     "start(\xC3\xA9t\xC3\xA9,1) attr(x\xC2\xB7y,1,1) end(\xC3\xA9t\xC3\xA9,1)", ""},
    {"GreekLetterName", "<\xCE\xA9/>", 0, 0, "", LOCATION},
    {"IdeographicName", "<\xE4\xB8\x80/>", 0, 0, "start(\xE4\xB8\x80,1) end(\xE4\xB8\x80,1)", ""},
    {"NameWithColonAndDigits", "<_:a.b-9/>", 0, 0, "start(_:a.b-9,1) end(_:a.b-9,1)", ""},
    {"DigitFirst", "<9a/>", 0, 0, "", LOCATION},
    // Characters beyond U+FFFF pass as surrogate pairs.
    {"SupplementaryCharacters",
     "<a t='" GRIN_UTF8 "'>" GRIN_UTF8 "<!--" GRIN_UTF8 "--><![CDATA[" GRIN_UTF8 "]]><?p " GRIN_UTF8 "?></a>", 0, 0,
     "start(a,1) attr(t," GRIN_PAIR ",1) chars(" GRIN_PAIR ",1) comment(" GRIN_PAIR ",1) cdata(" GRIN_PAIR
     ",1) pi(p," GRIN_PAIR ",1) end(a,1)",
     ""},
    // Document type declarations: read and dropped.
    {"DoctypeName", "<!DOCTYPE note><note/>", 0, 0, "start(note,1) end(note,1)", ""},
    {"DoctypeSystem", "<!DOCTYPE note SYSTEM 'note.dtd'><note/>", 0, 0, "start(note,1) end(note,1)", ""},
    {"DoctypePublic", "<!DOCTYPE note PUBLIC \"-//A//B C//EN\" \"n.dtd\" ><note/>", 0, 0, "start(note,1) end(note,1)", ""},
    {"DoctypeSubset", "<!DOCTYPE note SYSTEM \"note.dtd\" [ <!ELEMENT note (#PCDATA)> ]><note/>", 0, 0,
     "start(note,1) end(note,1)", ""},
    {"DoctypeThenMisc", "<?xml version='1.0'?>\n<!--a--><!DOCTYPE n>\n<!--b--><n/>", 0, 0,
     "version(1.0) comment(a,0) comment(b,0) start(n,1) end(n,1)", ""},
    {"ElementDeclarations",
     "<!DOCTYPE d [<!ELEMENT p (#PCDATA)*><!ELEMENT q (#PCDATA|b|i)*><!ELEMENT q2 ( #PCDATA | b )*>"
     "<!ELEMENT list (item+)><!ELEMENT x (a,(b|c)*,d?)><!ELEMENT y ( a | b )+><!ELEMENT e EMPTY>"
     "<!ELEMENT n ANY><!ELEMENT s (a)>]><d/>",
     0, 0, "start(d,1) end(d,1)", ""},
    {"AttributeListDeclarations",
     "<!DOCTYPE note [<!ATTLIST note lang CDATA \"en\" id ID #REQUIRED>"
     "<!ATTLIST x a IDREFS #IMPLIED b NMTOKEN #FIXED 'v' c (one|two) 'one' d NOTATION (gif) #IMPLIED e ENTITY #IMPLIED>]>"
     "<note/>",
     0, 0, "start(note,1) end(note,1)", ""},
    {"DefaultValueReference", "<!DOCTYPE d [<!ATTLIST d a CDATA 'x&lt;y'>]><d/>", 0, 0, "eref(lt,0,a) start(d,1) end(d,1)",
     ""},
    {"MixedWithNamesNeedsStar", "<!DOCTYPE d [<!ELEMENT p (#PCDATA|b)>]><d/>", 0, 0, "", LOCATION},
    {"MixedSeparatorComma", "<!DOCTYPE d [<!ELEMENT p (a|b,c)>]><d/>", 0, 0, "", LOCATION},
    {"EntityWithValue", "<!DOCTYPE greeting [ <!ENTITY who \"World\"> ]><greeting/>", 0, 0, "", LOCATION},
    {"EntityWithoutValue", "<!DOCTYPE greeting [ <!ENTITY who > ]><greeting>&who;</greeting>", 0, 0,
     "start(greeting,1) eref(who,1,c) end(greeting,1)", ""},
    {"ParameterEntityWithoutValue", "<!DOCTYPE g [ <!ENTITY % p > ]><g/>", 0, 0, "start(g,1) end(g,1)", ""},
    {"ExternalEntity", "<!DOCTYPE g [ <!ENTITY e SYSTEM 'e.xml'> ]><g/>", 0, 0, "", LOCATION},
    {"ParameterReference", "<!DOCTYPE g [ %decls; ]><g/>", 0, 0, "start(g,1) end(g,1)", ""},
    {"ParameterReferenceWithoutSemicolon", "<!DOCTYPE g [ %decls ]><g/>", 0, 0, "", LOCATION},
    {"NotationSystem", "<!DOCTYPE g [ <!NOTATION gif SYSTEM 'viewer.exe'> ]><g/>", 0, 0, "start(g,1) end(g,1)", ""},
    {"NotationPublicOnly", "<!DOCTYPE g [ <!NOTATION gif PUBLIC 'image/gif'> ]><g/>", 0, 0, "", LOCATION},
    {"SubsetCommentAndPI", "<!DOCTYPE g [ <!-- c --> <?target data?> ]><g/>", 0, 0, "pi(target,data,0) start(g,1) end(g,1)",
     ""},
    {"ConditionalSectionInSubset", "<!DOCTYPE note [ <![IGNORE[ <!ELEMENT x ANY> ]]> ]><note/>", 0, 0, "", LOCATION},
    {"UnknownAttributeType", "<!DOCTYPE g [ <!ATTLIST g a FOO #IMPLIED> ]><g/>", 0, 0, "", LOCATION},
    {"BadPublicIdCharacter", "<!DOCTYPE g PUBLIC 'a{b' 'x'><g/>", 0, 0, "", LOCATION},
    {"DoctypeUnclosed", "<!DOCTYPE g [ <!ELEMENT g ANY>", 0, 0, "", OUT_OF_DATA},
    {"DoctypeLowerCase", "<!doctype g><g/>", 0, 0, "", LOCATION},
    {"DoctypeAfterRoot", "<g/><!DOCTYPE g>", 0, 0, "start(g,1) end(g,1)", LOCATION},
};

class kyXmlSaxDocuments : public ::testing::TestWithParam<DocumentCase>
{
};

// Runs one row with a fresh reader, so neither the mask nor the decoding of one row can reach the
// next.
TEST_P(kyXmlSaxDocuments, CallbacksAndError)
{
    const DocumentCase& c = GetParam();
    kyXmlSaxRecorder reader;
    reader.enableNotifyItemType(c.enable);
    reader.disableNotifyItemType(c.disable);
    // Switches back on what the disable step took away from the enable column. ElementsOnly needs
    // this: it clears the whole initial mask 0x3F5 and keeps just KY_XML_ELEMENT, so the order of
    // these three calls matters.
    reader.enableNotifyItemType(c.enable & c.disable);
    reader.readBytes(c.document);
    EXPECT_EQ(reader.joined(), c.events);
    const std::string error = reader.getError().getString();
    // Wrapped in std::string so that the characters are compared; two plain pointers would compare
    // addresses.
    if (std::string(c.error) == LOCATION)
        EXPECT_TRUE(isLocationError(error)) << error;
    else
        EXPECT_EQ(error, c.error);
    // Checked only without an error, where each start tag has met its end tag and the level must
    // be back at 0.
    if (error.empty()) {
        EXPECT_EQ(reader.getCurrentElementLevel(), 0u);
    }
}

// The row's name replaces the default numeric suffix, so a failing document can be found and run
// by name.
INSTANTIATE_TEST_SUITE_P(Table, kyXmlSaxDocuments, ::testing::ValuesIn(documentCases),
                         [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });

// --- State seen by the callbacks -----------------------------------------------------

TEST(kyXmlSax, AttributesAreStoredBeforeTheirCallback)
{
    kyXmlSaxRecorder reader;
    std::vector<std::string> seen;
    // Writes the callback, then which of x and y the current element holds at that moment, then
    // the value of x. Before x has been read the value is an empty string.
    reader.probe = [&](const char* callback) {
        seen.push_back(std::string(callback) + ":" + (reader.hasCurrentAttribute("x") ? "x" : "-") +
                       (reader.hasCurrentAttribute("y") ? "y" : "-") + "=" +
                       reader.getCurrentAttribute("x").getString());
    };
    reader.readBytes("<a x='1' y='2'><b x='3'/></a>");
    EXPECT_EQ(std::string(reader.getError()), "");
    // At the start of an element nothing is stored yet, and the x of the outer element is not seen
    // from the inner one. Each attribute is present by the time its own callback runs, so
    // "attr:x-=1" comes before "attr:xy=1".
    const std::vector<std::string> expected = {"start:--=", "attr:x-=1", "attr:xy=1", "start:--=", "attr:x-=3"};
    EXPECT_EQ(seen, expected);
    // The levels keep the last element read at them.
    EXPECT_EQ(std::string(reader.getAttribute(1, "y")), "2");
    EXPECT_EQ(std::string(reader.getAttribute(2, "x")), "3");
    // Size 2 at level 1 shows that reading the inner element, which has an x too, left the outer
    // set alone.
    EXPECT_EQ(reader.getAttributeSet(1).getSize(), 2u);
    // The read ended at level 0, which has no attributes, although levels 1 and 2 still answer.
    EXPECT_TRUE(reader.getCurrentAttributeSet().isEmpty());
}

// A repeat is no error for the reader: both values are stored, which makes the set's size 3 here,
// and a lookup by name finds the earlier one.
TEST(kyXmlSax, RepeatedAttributeAnswersTheFirstValue)
{
    kyXmlSaxRecorder reader;
    reader.readBytes("<a b='1' c='x' b='2'/>");
    EXPECT_EQ(std::string(reader.getAttribute(1, "b")), "1");
    EXPECT_EQ(reader.getAttributeSet(1).getSize(), 3u);
}

// After a read the current level is 0 and its name empty, but the names used at levels 1 and 2 can
// still be asked for. Code that looks at them must not take them for open elements.
TEST(kyXmlSax, StacksAfterARead)
{
    kyXmlSaxRecorder reader;
    reader.readBytes("<root><child/></root>");
    EXPECT_EQ(reader.getCurrentElementLevel(), 0u);
    EXPECT_EQ(std::string(reader.getCurrentElementName()), "");
    EXPECT_EQ(std::string(reader.getElementName(1)), "root");
    EXPECT_EQ(std::string(reader.getElementName(2)), "child");

    kyXmlSax fresh;
    // Levels that were never reached, even ones beyond the default depth of 1000, answer with an
    // empty string or false.
    EXPECT_EQ(std::string(fresh.getElementName(1000)), "");
    EXPECT_FALSE(fresh.hasAttribute(1000, "a"));
    EXPECT_EQ(std::string(fresh.getAttribute(5000, "a")), "");
}

TEST(kyXmlSax, FunctionValuesGoThroughOnFunction)
{
    kyXmlSaxRecorder reader;
    // The replacement gets the text after the "function:" prefix and shows what it received: "abc"
    // at level 1 comes back as "[abc@1]".
    reader.function = [](const kyString& text, unsigned int level) {
        return kyString("[") + text + kyString::formatString("@%d]", level);
    };
    reader.readBytes("<a v='function:abc' w='Function:abc'>function:t<b>function:</b></a>");
    // The prefix is matched by case, so w keeps its "Function:abc". A prefix with nothing after it
    // still calls the replacement, with an empty text, which gives "[@2]".
    EXPECT_EQ(reader.joined(), "start(a,1) attr(v,[abc@1],1) attr(w,Function:abc,1) chars([t@1],1) start(b,2) "
                               "chars([@2],2) end(b,2) end(a,1)");
    // The replaced value is also the one stored, not only the one passed to the callback.
    EXPECT_EQ(std::string(reader.getAttribute(1, "v")), "[abc@1]");
}

TEST(kyXmlSax, BinaryEncodingAttributeHoldsUntilTheNextElement)
{
    kyXmlSaxRecorder reader;
    std::vector<std::string> seen;
    // Records which binary form would apply if a callback decoded a value right now.
    reader.probe = [&](const char* callback) { seen.push_back(std::string(callback) + (reader.useBase64() ? ":b64" : ":hex")); };
    reader.readBytes("<x encoding='HEX' n='1'><y n='2'/><z Encoding='b64'/></x>");
    // The mark is set before the callback of the encoding attribute itself, so the first "attr" of
    // x already says hex, and it holds for n as well. The start of y goes back to the default, so
    // hex is not inherited by child elements.
    const std::vector<std::string> expected = {"start:b64", "attr:hex", "attr:hex", "start:b64", "attr:b64",
                                               "start:b64", "attr:b64"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::string(reader.getAttribute(1, "encoding")), "HEX"); // stored like any other

    kyXmlSaxRecorder off;
    // Makes hex the reader's default, which an attribute can override for its element.
    off.useBase64(false);
    off.readBytes("<x><z encoding='B64'/></x>");
    // Reading does not put the default back at the end, so this answers for the last element until
    // another read begins.
    EXPECT_TRUE(off.useBase64()); // the last element said b64
    off.readBytes("<x/>");
    EXPECT_FALSE(off.useBase64()); // a new read clears the marks
}

// The mask is a plain set of bits: enabling adds, disabling removes, and neither touches the other
// bits.
TEST(kyXmlSax, NotifyMaskCombinations)
{
    kyXmlSax reader;
    EXPECT_EQ(reader.getNotifyMask(), 0x3F5u);
    EXPECT_TRUE(reader.isNotifyingItemType(KY_XML_ELEMENT));
    // Asking for several bits answers true only if all of them are on; the element bit alone is
    // not enough here.
    EXPECT_FALSE(reader.isNotifyingItemType(KY_XML_ELEMENT | KY_XML_ELEMENT_CONTENTS));
    reader.disableNotifyItemType(0x3F5u);
    reader.enableNotifyItemType(KY_XML_ELEMENT | KY_XML_PI);
    EXPECT_EQ(reader.getNotifyMask(), 0x101u);
}

// --- Stopping, failing and reading again ---------------------------------------------

TEST(kyXmlSax, ACallbackAnsweringFalseStopsTheRead)
{
    // Small, but with the full mask it makes 16 callbacks: version, comment, then for a its start,
    // attribute, attribute end and contents start, then chars, reference, CDATA and instruction,
    // three for b, and contents, contents end and end for a.
    const char* document = "<?xml version='1.0'?><!--c--><a x='1'>t&amp;<![CDATA[d]]><?p?><b/></a>";
    kyXmlSaxRecorder all;
    all.enableNotifyItemType(0xFFF);
    all.readBytes(document);
    ASSERT_EQ(std::string(all.getError()), "");
    const std::size_t total = all.events.size();
    // The loop below takes its bound from this number, so the exact count guards against callbacks
    // silently dropping out of the test.
    ASSERT_EQ(total, 16u);
    // Stops once at each callback, the last one included, with a new reader each time.
    for (std::size_t stop = 1; stop <= total; ++stop) {
        kyXmlSaxRecorder reader;
        reader.enableNotifyItemType(0xFFF);
        reader.stopAt = static_cast<int>(stop);
        reader.readBytes(document);
        // Equal to stop means that no further callback was made after the false answer, not even
        // the end callbacks of elements still open.
        EXPECT_EQ(reader.events.size(), stop);
        // Stopping is the caller's decision, not a failure: there is no error text, and the
        // progress still goes to 100.
        EXPECT_EQ(std::string(reader.getError()), "") << stop;
        EXPECT_EQ(reader.getLastProgress(), 100) << stop;
    }
}

// A null adapter is turned away before the read changes state: the earlier error is still there
// and no progress message was set.
TEST(kyXmlSax, NullAdapterDoesNothing)
{
    kyXmlSax reader;
    reader.setError("earlier");
    reader.read(nullptr);
    EXPECT_EQ(std::string(reader.getError()), "earlier");
    EXPECT_FALSE(reader.hasProgressMessage());
}

TEST(kyXmlSax, TheCallerKeepsTheAdapter)
{
    std::string bytes = "<a/>";
    // Held by a plain pointer on purpose. A reference pointer in the test would keep the count
    // above 0 and hide whether the reader gives back what it takes.
    kySerializeAdapterMemory* adapter = new kySerializeAdapterMemory(&bytes[0], 4);
    adapter->setName("mem:doc");
    kyXmlSax reader;
    reader.read(adapter);
    // The count is back at 0 and the object still exists, so the read let go of it without
    // deleting it. The delete at the end is therefore the test's duty.
    EXPECT_EQ(adapter->getRef(), 0);
    EXPECT_EQ(reader.getAdapter(), nullptr);
    EXPECT_EQ(std::string(reader.getProgressMessage()), "Reading XML data from mem:doc");
    EXPECT_EQ(reader.getLastProgress(), 100);
    delete adapter;
}

TEST(kyXmlSax, ReadsAgainAfterAFailure)
{
    kyXmlSaxRecorder reader;
    // The end tag is compared with the innermost open element, b, and the read fails with two
    // elements open.
    reader.readBytes("<a><b></a>");
    EXPECT_EQ(std::string(reader.getError()), "Expected end tag 'b' but got 'a'");
    // Clears the error and the levels left by the failed read; c then starts at level 1. The
    // events belong to the recorder and are cleared by hand.
    reader.reset();
    reader.events.clear();
    reader.readBytes("<c>x</c>");
    EXPECT_EQ(std::string(reader.getError()), "");
    EXPECT_EQ(reader.joined(), "start(c,1) chars(x,1) end(c,1)");
}

// --- Decoding of each read -------------------------------------------------------------

TEST(kyXmlSax, EachReadStartsWithTheFirstDecoding)
{
    // One reader takes four documents in turn. A declared encoding or a byte-order mark counts for
    // its own document only; if it stayed, the next text would be decoded wrongly.
    kyXmlSaxRecorder reader;
    reader.readBytes("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>");
    EXPECT_EQ(reader.joined(), "version(1.0) encoding(ISO-8859-1) start(a,1) chars(\xC3\xA9,1) end(a,1)");
    // The next document has no declaration: UTF-8 again, not bytes.
    reader.events.clear();
    // As ISO-8859-1 these two bytes would be two characters and come out as four bytes, so the
    // comparison fails if the earlier declaration were still in force.
    reader.readBytes("<a>\xC3\xA9</a>");
    EXPECT_EQ(reader.joined(), "start(a,1) chars(\xC3\xA9,1) end(a,1)");
    // A byte-order mark is looked for at the start of every document.
    reader.events.clear();
    // The length is needed because the text holds NUL bytes: 2 for the mark and 2 for each of the
    // 4 characters make 10.
    reader.readBytes(std::string("\xFF\xFE<\0a\0/\0>\0", 10));
    EXPECT_EQ(reader.joined(), "start(a,1) end(a,1)");
    reader.events.clear();
    reader.readBytes("<b>\xC3\xA9</b>");
    EXPECT_EQ(reader.joined(), "start(b,1) chars(\xC3\xA9,1) end(b,1)");
    EXPECT_EQ(std::string(reader.getError()), "");
}

// Unlike an encoding named in a document, one set by the caller stays for later reads, which is
// why the first part reads the same bytes twice.
TEST(kyXmlSax, SetEncodingChoosesTheDecodingOfLaterReads)
{
    kyXmlSaxRecorder bytes;
    bytes.setEncoding("iso-8859-1");
    for (int i = 0; i < 2; ++i) {
        bytes.events.clear();
        bytes.readBytes("<a>\xE9</a>");
        EXPECT_EQ(bytes.joined(), "start(a,1) chars(\xC3\xA9,1) end(a,1)");
    }
    kyXmlSaxRecorder wide;
    wide.setEncoding("UTF-16");
    wide.readBytes(std::string("<\0a\0>\0\xE9\0<\0/\0a\0>\0", 16));
    // Eight characters of two bytes, low byte first and with no mark in front, so the decoding
    // comes from setEncoding alone.
    EXPECT_EQ(wide.joined(), "start(a,1) chars(\xC3\xA9,1) end(a,1)");
    EXPECT_EQ(std::string(wide.getEncoding()), "UTF-16");
}

// --- Limits ----------------------------------------------------------------------------

std::string nested(unsigned int depth)
{
    // All start tags, then as many end tags: depth 2 gives "<e><e></e></e>", whose deepest element
    // is at level 2.
    std::string document;
    for (unsigned int i = 0; i < depth; ++i)
        document += "<e>";
    for (unsigned int i = 0; i < depth; ++i)
        document += "</e>";
    return document;
}

// Pins the bound from both sides: 1000 levels are read, 1001 are refused. The same setting also
// limits the groups of a content model, with a message of its own.
TEST(kyXmlSax, ElementNestingIsBounded)
{
    kyXmlSax reader;
    EXPECT_EQ(reader.getMaxElementDepth(), 1000u);
    std::string document = nested(1000);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(&document[0], document.size()));
    reader.read(adapter.get());
    EXPECT_EQ(std::string(reader.getError()), "");

    document = nested(1001);
    // The text was replaced, so a new adapter is made from its present address and size before the
    // next read.
    adapter = new kySerializeAdapterMemory(&document[0], document.size());
    reader.read(adapter.get());
    EXPECT_EQ(std::string(reader.getError()), "Element nesting deeper than 1000 levels");

    kyXmlSaxRecorder shallow;
    shallow.setMaxElementDepth(2);
    // The element that goes too deep is refused before its start callback, so c never appears in
    // the events.
    shallow.readBytes("<a><b><c/></b></a>");
    EXPECT_EQ(shallow.joined(), "start(a,1) start(b,2)");
    EXPECT_EQ(std::string(shallow.getError()), "Element nesting deeper than 2 levels");

    kyXmlSaxRecorder groups;
    groups.setMaxElementDepth(3);
    // Four opening brackets against a limit of 3; no element is open at this point, so it is the
    // group nesting that fails.
    groups.readBytes("<!DOCTYPE d [<!ELEMENT d ((((a))))>]><d/>");
    EXPECT_EQ(std::string(groups.getError()), "Declaration nesting deeper than 3 levels");
}

TEST(kyXmlSax, HostileNestingEndsWithAnErrorText)
{
    // Far deeper than any stack would take without the bound.
    kyXmlSax reader;
    // Filled below with "<e>" repeated: 3,000,000 bytes make 1,000,000 start tags without an end
    // tag. The size has to stay a multiple of 3, or the index i + 2 would run past the end.
    std::string document(3000000, '<');
    for (std::size_t i = 0; i < document.size(); i += 3) {
        document[i + 1] = 'e';
        document[i + 2] = '>';
    }
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(&document[0], document.size()));
    reader.read(adapter.get());
    // The bound has to be met first: had the reader gone on to the end of the input, the text
    // would be the one for missing data.
    EXPECT_EQ(std::string(reader.getError()), "Element nesting deeper than 1000 levels");

    // The same for declarations, where a million opening brackets follow the element name.
    std::string groups = "<!DOCTYPE d [<!ELEMENT d " + std::string(1000000, '(');
    adapter = new kySerializeAdapterMemory(&groups[0], groups.size());
    reader.reset();
    reader.read(adapter.get());
    EXPECT_EQ(std::string(reader.getError()), "Declaration nesting deeper than 1000 levels");
}

struct SizeCase
{
    const char* name;
    // The text under test goes between open and close, which together must form a complete
    // document.
    const char* open;
    const char* close;
    unsigned int mask; // the callback that receives the text
    // The name the reader puts into its "Too large" message for this kind of text.
    const char* what;
};

// The attribute row has mask 0 because its value is stored whether or not it is notified, so it
// has no run with the callback switched off.
const SizeCase sizeCases[] = {
    {"CharData", "<a>", "</a>", KY_XML_CHAR_DATA, "CharData"},
    {"CData", "<a><![CDATA[", "]]></a>", KY_XML_CDATA, "CData"},
    {"Comment", "<a><!--", "--></a>", KY_XML_COMMENT, "Comment"},
    {"CommentBeforeRoot", "<!--", "--><a/>", KY_XML_COMMENT, "Comment"},
    {"ProcessingInstruction", "<a><?p ", "?></a>", KY_XML_PI, "PI"},
    {"AttributeValue", "<a v='", "'/>", 0, "AttValue"},
};

class kyXmlSaxSizes : public ::testing::TestWithParam<SizeCase>
{
};

// Reads the text once inside the row's frame, with the given history size, and returns the error.
// The length seen by the last text callback goes to received; it is 0 if none was made.
std::string readSized(const SizeCase& c, const std::string& text, bool notify, unsigned int history, std::size_t* received)
{
    class Sizer : public kyXmlSax
    {
    public:
        std::size_t size = 0;
        bool onCharData(const kyString& t, unsigned int) override { return keep(t); }
        bool onCDATA(const kyString& t, unsigned int) override { return keep(t); }
        bool onComment(const kyString& t, unsigned int) override { return keep(t); }
        bool onProcessingInstruction(const kyString&, const kyString& t, unsigned int) override { return keep(t); }
        bool onAttribute(const kyString&, const kyString& t, unsigned int) override { return keep(t); }
        bool keep(const kyString& t)
        {
            // Keeps the length only, in bytes, and answers true so that the read goes on.
            size = t.length();
            return true;
        }
    } reader;
    // Used for the runs that show a long text can be skipped when nobody asked for it.
    if (!notify)
        reader.disableNotifyItemType(c.mask);
    reader.setMaxBufferSize(history);
    std::string document = c.open + text + c.close;
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(&document[0], document.size()));
    reader.read(adapter.get());
    *received = reader.size;
    return reader.getError().getString();
}

// The limit belongs to the string handed to the callback, not to the document or to the history.
// The runs change one of these at a time, so that a failure shows which of them is responsible.
TEST_P(kyXmlSaxSizes, TextsUpToAKyString)
{
    const SizeCase& c = GetParam();
    const std::string tooLarge = std::string("Too large '") + c.what + "' is notified";
    std::size_t received = 0;
    // 65,535 characters fit; with the default history of 50,000 the text is
    // still whole (the history keeps what is being captured).
    EXPECT_EQ(readSized(c, std::string(65535, 'x'), true, 50000, &received), "");
    EXPECT_EQ(received, 65535u);
    // A history of 10 is far below the text's length and still must not shorten it.
    EXPECT_EQ(readSized(c, std::string(65535, 'x'), true, 10, &received), "");
    EXPECT_EQ(received, 65535u);
    // One more character, with a history larger than the text.
    EXPECT_EQ(readSized(c, std::string(65536, 'x'), true, 100000, &received), tooLarge);
    // Characters that fit, bytes that do not: 21,846 three-byte characters.
    std::string wide;
    // 21,846 times 3 is 65,538 bytes, just over 65,535, while 21,845 would fit exactly. The reader
    // must count encoded bytes, not characters, to notice this.
    for (int i = 0; i < 21846; ++i)
        wide += "\xE4\xB8\x80";
    EXPECT_EQ(readSized(c, wide, true, 50000, &received), tooLarge);
    // Without its callback the long text is read (an attribute value is always stored).
    if (c.mask) {
        // 200,000 characters are well over the limit, yet there is no error, because no string is
        // built for a callback that is off.
        EXPECT_EQ(readSized(c, std::string(200000, 'x'), false, 50000, &received), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, kyXmlSaxSizes, ::testing::ValuesIn(sizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// An element's contents are taken from the history as one piece. If that no longer holds the whole
// piece, the callback is left out without an error, so a caller that relies on it must set a large
// enough history.
TEST(kyXmlSax, ContentsLongerThanTheHistoryAreNotNotified)
{
    kyXmlSaxRecorder reader;
    reader.enableNotifyItemType(KY_XML_ELEMENT_CONTENTS);
    // Without the text callbacks, the contents events are the only ones that carry the long runs.
    reader.disableNotifyItemType(KY_XML_CHAR_DATA);
    reader.setMaxBufferSize(100);
    const std::string shorter(90, 's'); // the end tag read ahead takes a few places
    const std::string longer(100, 'l');
    reader.readBytes("<r><a>" + shorter + "</a><b>" + longer + "</b></r>");
    EXPECT_EQ(std::string(reader.getError()), "");
    // Only a gets its contents event. The 100 characters of b leave no room for the end tag read
    // ahead, and r spans 204 characters: 3 + 90 + 4 for a and 3 + 100 + 4 for b.
    EXPECT_EQ(reader.joined(), "start(r,1) start(a,2) contents(a," + shorter + ",2) end(a,2) start(b,2) end(b,2) end(r,1)");
}

/// A document with texts longer than the smallest history the reader keeps.
std::string richDocument()
{
    // Put into names, values, comments, text, CDATA, an instruction, a reference and the
    // declarations, so that a small history has to move on in the middle of each. The root's name,
    // for example, is r and 80 letters, 81 characters in all.
    const std::string long80(80, 'w');
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
           "<!DOCTYPE r [<!ELEMENT r (a|b|" + long80 + ")*><!ATTLIST a x CDATA 'd&amp;" + long80 +
           "'><!-- c --><?in subset?>]>\n<!-- before " + long80 + " -->\n<r" + long80 + " k=\"v&lt;" + long80 +
           "\" e='\xC3\xA9'>\n  text &amp; more " + long80 + "&#65;&#x1F600;" + long80 +
           "\r\n  <a x='1'><![CDATA[<raw>" + long80 + "]]><?pi data " + long80 + "?><!-- inner " + long80 +
           " --></a>\n  <b/>function:call\xE4\xB8\x80\xF0\x9F\x98\x80" + long80 + "&" + long80 + ";\n</r" + long80 +
           ">";
}

// The history is a matter of memory only: apart from the contents callback, its size must not
// change what is reported. The first read, with the default size, gives the yardstick.
TEST(kyXmlSax, EveryHistorySizeGivesTheSameCallbacks)
{
    kyXmlSaxRecorder expected;
    expected.enableNotifyItemType(0xFFF);
    expected.readBytes(richDocument());
    ASSERT_EQ(std::string(expected.getError()), "");
    // Includes none at all, the values on both sides of 64, and 81, which is the exact length of
    // the root's name.
    for (const unsigned int history : {0u, 1u, 3u, 8u, 63u, 64u, 65u, 81u, 100u, 200u, 1000u}) {
        kyXmlSaxRecorder reader;
        reader.enableNotifyItemType(0xFFF & ~KY_XML_ELEMENT_CONTENTS); // contents need the history
        reader.setMaxBufferSize(history);
        reader.readBytes(richDocument());
        // The getter answers with the size as it was set, even for the very small ones.
        EXPECT_EQ(reader.getMaxBufferSize(), history);
        EXPECT_EQ(std::string(reader.getError()), "") << history;
        std::vector<std::string> events;
        // Drops the contents events from the yardstick, since the readers under test have that
        // callback switched off. The prefix does not match "cstart(" or "cend(".
        for (const std::string& e : expected.events)
            if (e.rfind("contents(", 0) != 0)
                events.push_back(e);
        EXPECT_EQ(reader.events, events) << history;
    }
}

// Cuts the document after each byte, also inside tags, references and multi-byte characters. It
// relies on the document ending with the '>' of the root's end tag: with white space after it, the
// longest cuts would be complete documents and no error would be due.
TEST(kyXmlSax, ATruncatedDocumentNeverLooksRead)
{
    const std::string document = richDocument();
    // Stops one short of the full size, as the whole document is the one length that reads without
    // an error.
    for (std::size_t length = 0; length < document.size(); ++length) {
        // One history that holds the whole document and one of 0, because running out of data
        // while the history is being moved is a case of its own.
        for (const unsigned int history : {50000u, 0u}) {
            kyXmlSaxRecorder reader;
            reader.setMaxBufferSize(history);
            reader.readBytes(document.substr(0, length));
            EXPECT_TRUE(reader.hasError()) << length << " " << history;
        }
    }
}

// --- Productions called on their own ------------------------------------------------

struct ProductionCase
{
    const char* name;
    // A pointer to a member function, so a production can be run without the rules that normally
    // call it.
    kyParseResult (kyXmlSax::*production)();
    const char* input;
    kyParseResult result;
    // Counted in decoded 16-bit units, not bytes: a three-byte letter counts 1, and U+1F600 with
    // its four bytes counts 2.
    unsigned int consumed;
};

// The rows show what callers of a production rely on. With KY_PARSE_NO_MATCH the position is back
// at 0, so another alternative can be tried: "( a , b )" is given back by the choice rule. With
// KY_PARSE_ERROR it stays where the reading failed, as in "(a| )", where 4 characters are gone.
// With KY_PARSE_OK the rest is left for the next rule: IgnoreNested takes 28 characters, the inner
// section included, and leaves the x.
const ProductionCase productionCases[] = {
    {"CharTab", &kyXmlSax::XML_read_02, "\t", KY_PARSE_OK, 1},
    {"CharControl", &kyXmlSax::XML_read_02, "\x01", KY_PARSE_NO_MATCH, 0},
    {"CharNonCharacter", &kyXmlSax::XML_read_02, "\xEF\xBF\xBE", KY_PARSE_NO_MATCH, 0},
    {"CharPair", &kyXmlSax::XML_read_02, GRIN_UTF8, KY_PARSE_OK, 2},
    {"CharLoneSurrogate", &kyXmlSax::XML_read_02, "\xED\xA0\xBDx", KY_PARSE_NO_MATCH, 0},
    {"SpaceRun", &kyXmlSax::XML_read_03, " \t\r\nx", KY_PARSE_OK, 4},
    {"NameStopsAtSpace", &kyXmlSax::XML_read_05, "ab:c d", KY_PARSE_OK, 4},
    {"NameToTheEnd", &kyXmlSax::XML_read_05, "abc", KY_PARSE_OK, 3},
    {"NameOutsideTheClasses", &kyXmlSax::XML_read_05, "\xC4\xB4", KY_PARSE_NO_MATCH, 0},
    {"NamesLeaveOneSpace", &kyXmlSax::XML_read_06, "a b  ;", KY_PARSE_OK, 4},
    {"Nmtoken", &kyXmlSax::XML_read_07, "9-a ", KY_PARSE_OK, 3},
    {"Nmtokens", &kyXmlSax::XML_read_08, "1 2 3", KY_PARSE_OK, 5},
    {"CharDataAtEnd", &kyXmlSax::XML_read_14, "", KY_PARSE_OK, 0},
    {"CharDataBeforeTag", &kyXmlSax::XML_read_14, "<", KY_PARSE_NO_MATCH, 0},
    {"CDStart", &kyXmlSax::XML_read_19, "<![CDATA[", KY_PARSE_OK, 9},
    {"CDEnd", &kyXmlSax::XML_read_21, "]]", KY_PARSE_NO_MATCH, 0},
    {"CDataStopsBeforeEnd", &kyXmlSax::XML_read_20, "ab]]>", KY_PARSE_OK, 2},
    {"TargetXmlRefused", &kyXmlSax::XML_read_17, "XML", KY_PARSE_NO_MATCH, 0},
    {"TargetXm", &kyXmlSax::XML_read_17, "xm?", KY_PARSE_OK, 2},
    {"LanguageIso", &kyXmlSax::XML_read_33, "en-GB;", KY_PARSE_OK, 5},
    {"LanguageIana", &kyXmlSax::XML_read_33, "i-navajo", KY_PARSE_OK, 8},
    {"LanguageUser", &kyXmlSax::XML_read_33, "x-klingon-a", KY_PARSE_OK, 11},
    {"LanguageDashWithoutLetter", &kyXmlSax::XML_read_33, "en-1", KY_PARSE_ERROR, 3},
    {"IanaWithoutLetter", &kyXmlSax::XML_read_36, "i-1", KY_PARSE_ERROR, 3},
    {"IanaOtherLetter", &kyXmlSax::XML_read_36, "ix", KY_PARSE_NO_MATCH, 0},
    {"Subcode", &kyXmlSax::XML_read_38, "abc1", KY_PARSE_OK, 3},
    {"Letter", &kyXmlSax::XML_read_84, "\xE4\xB8\x80", KY_PARSE_OK, 1},
    {"CombiningChar", &kyXmlSax::XML_read_87, "\xCC\x80", KY_PARSE_OK, 1},
    {"Digit", &kyXmlSax::XML_read_88, "\xD9\xA5", KY_PARSE_OK, 1},
    {"Extender", &kyXmlSax::XML_read_89, "\xC2\xB7", KY_PARSE_OK, 1},
    {"CharRefHex", &kyXmlSax::XML_read_66, "&#x1f;x", KY_PARSE_OK, 6},
    {"CharRefNoDigits", &kyXmlSax::XML_read_66, "&#x;", KY_PARSE_ERROR, 4},
    {"ReferenceNone", &kyXmlSax::XML_read_67, "&;", KY_PARSE_NO_MATCH, 0},
    {"EndTagLookAhead", &kyXmlSax::XML_read_Test_ETag, "</>", KY_PARSE_ERROR, 2},
    {"IgnoreNested", &kyXmlSax::XML_read_63, "<![IGNORE[ a <![ b ]]> c ]]>x", KY_PARSE_OK, 28},
    {"IgnoreIsNotInclude", &kyXmlSax::XML_read_63, "<![ INCLUDE[]]>", KY_PARSE_NO_MATCH, 0},
    {"IncludeSection", &kyXmlSax::XML_read_62, "<![INCLUDE[<!ELEMENT a ANY>]]>", KY_PARSE_OK, 30},
    {"ConditionalIgnore", &kyXmlSax::XML_read_61, "<![ IGNORE [x]]>", KY_PARSE_OK, 16},
    {"IgnoreText", &kyXmlSax::XML_read_65, "abc<![", KY_PARSE_OK, 3},
    {"ExternalSubset", &kyXmlSax::XML_read_30,
     "<?xml encoding='UTF-8'?>\n<!ELEMENT a ANY>\n<![IGNORE[<x>]]>\n%p;\n", KY_PARSE_OK, 63},
    {"TextDeclNeedsEncoding", &kyXmlSax::XML_read_77, "<?xml version='1.0'?>", KY_PARSE_ERROR, 19},
    {"EntityValue", &kyXmlSax::XML_read_09, "'a&#65;&b;c'", KY_PARSE_OK, 12},
    {"EntityValuePercent", &kyXmlSax::XML_read_09, "'a%b;'", KY_PARSE_ERROR, 3},
    {"ChoiceSingle", &kyXmlSax::XML_read_49, "(a)", KY_PARSE_OK, 3},
    {"ChoiceGivesBackASequence", &kyXmlSax::XML_read_49, "( a , b )", KY_PARSE_NO_MATCH, 0},
    {"SequenceGivesBackAChoice", &kyXmlSax::XML_read_50, "(a|b)", KY_PARSE_NO_MATCH, 0},
    {"ChoiceMissingParticle", &kyXmlSax::XML_read_49, "(a| )", KY_PARSE_ERROR, 4},
    {"MixedGivesBackChildren", &kyXmlSax::XML_read_51, "(a)", KY_PARSE_NO_MATCH, 0},
    {"ChildrenGivesBackMixed", &kyXmlSax::XML_read_47, "( #PCDATA)", KY_PARSE_NO_MATCH, 0},
    {"EntityDeclGivesBackParameterEntity", &kyXmlSax::XML_read_71, "<!ENTITY % p >", KY_PARSE_NO_MATCH, 0},
    {"ParameterEntityDecl", &kyXmlSax::XML_read_72, "<!ENTITY % p >", KY_PARSE_OK, 14},
    {"NotationPublicSystem", &kyXmlSax::XML_read_82, "<!NOTATION n PUBLIC 'p' 's'>", KY_PARSE_OK, 28},
    {"PublicID", &kyXmlSax::XML_read_83, "PUBLIC \"-//a b\"", KY_PARSE_OK, 15},
    {"PubidChar", &kyXmlSax::XML_read_13, "{", KY_PARSE_NO_MATCH, 0},
    {"EnumeratedType", &kyXmlSax::XML_read_57, "(a|b)", KY_PARSE_OK, 5},
    {"StringType", &kyXmlSax::XML_read_55, "CDATA", KY_PARSE_OK, 5},
};

class kyXmlSaxProductions : public ::testing::TestWithParam<ProductionCase>
{
};

// Does by hand what a read would do around a production: attach an adapter, call the rule once and
// look at the position.
TEST_P(kyXmlSaxProductions, ResultAndConsumedCharacters)
{
    const ProductionCase& c = GetParam();
    std::string bytes = c.input;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.empty() ? nullptr : &bytes[0], static_cast<unsigned int>(bytes.size())));
    kyXmlSax reader;
    reader.setAdapter(adapter.get());
    // The inner brackets are required, because the call binds more tightly than the .* operator.
    EXPECT_EQ((reader.*c.production)(), c.result) << reader.getError();
    EXPECT_EQ(reader.getTokenPos(), c.consumed);
    // An error result must come with a message, whereas for the other results the message is not
    // checked.
    if (c.result == KY_PARSE_ERROR) {
        EXPECT_TRUE(isLocationError(reader.getError().getString()) ||
                    std::string(reader.getError().getString()).rfind("Expected end tag", 0) == 0)
            << reader.getError();
    }
    // The adapter was attached by hand, so it is detached by hand before both objects go out of
    // scope.
    reader.setAdapter(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, kyXmlSaxProductions, ::testing::ValuesIn(productionCases),
                         [](const ::testing::TestParamInfo<ProductionCase>& info) { return std::string(info.param.name); });

} // namespace
