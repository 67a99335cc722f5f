/*
 * Writes dynamic values as text or XML, reads the result back and compares it with the original. A
 * table of values drives the bare content form, and separate tests take whole elements, nested
 * values, pointers, failed reads, markup inside strings, 16-bit input and oversized text. The
 * reading calls report through an unsigned char that becomes 1 when a value was found and 0 when
 * the document held none. It keeps its old content on an error, so tests seed it with another
 * number where that matters.
 */
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyGUID.h"
#include "kyTestSupport.h"
#include "kyXmlAttributeReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives a fixed marker for a value that is no error, so it can be streamed after a comparison
// whether or not the read failed.
std::string attributeReaderError(const kyDynamicType& v)
{
    return v.is(kyDynTagError) ? kyTestSupport::text(kyDynamicTypeError(v).getError()) : "<not an error>";
}

// The base class is initialized before the members, which is why each table row starts with its
// name.
struct StrippedTextCase : kyTestSupport::NamedRow
{
    kyDynamicType value;
    const char* text;
};

class kyDynamicTypeStrippedText : public ::testing::TestWithParam<StrippedTextCase>
{
};

TEST_P(kyDynamicTypeStrippedText, ContentAndBackAgain)
{
    const StrippedTextCase& row = GetParam();
    // The first argument 1 leaves out the surrounding element: the number 3 gives "3" and not
    // "<kyDyn type=\"num\">3</kyDyn>".
    EXPECT_EQ(kyTestSupport::text(row.value.asString(1, 0, kyString())), row.text);
    // Neither outcome writes 7, so finding 1 afterwards proves that fromString set the flag.
    unsigned char found = 7;
    // The content does not tell its type, since "3" could be a number or a string, so the
    // original's tag is passed along.
    const kyDynamicType back = kyDynamicType::fromString(row.value.getDynamicType(), row.text, &found);
    EXPECT_EQ(back, row.value) << attributeReaderError(back);
    EXPECT_EQ(found, 1);
}

const StrippedTextCase kStrippedTextCases[] = {
    {"Number", kyDynamicType(3.0), "3"},
    {"Fraction", kyDynamicType(0.25), "0.25"},
    {"Vec2", kyDynamicType(kyVec2_<float>(1, 2)), "{1,2}"},
    {"Vec3", kyDynamicType(kyVec3_<float>(1, 2, 3)), "{1,2,3}"},
    {"Text", kyDynamicType("plain words"), "plain words"},
    {"Int64", kyDynamicTypeInt64(-1234567890123ll), "-1234567890123"},
    {"Error", kyDynamicTypeError("broken"), "broken"},
};

INSTANTIATE_TEST_SUITE_P(kyDynamicType, kyDynamicTypeStrippedText, ::testing::ValuesIn(kStrippedTextCases),
                         kyTestSupport::RowName());

TEST(kyXmlAttributeReader, WholeElementAndDynOnlyName)
{
    const kyDynamicType three(3.0);
    EXPECT_EQ(kyTestSupport::text(three.asString(0, 0, kyString())), "<kyDyn type=\"num\">3</kyDyn>");
    // With dyn-only on, the given name replaces kyDyn as the element name, and the type attribute
    // stays.
    EXPECT_EQ(kyTestSupport::text(three.asString(0, 1, "data")), "<data type=\"num\">3</data>");
    // The whole element reads back; with dyn-only any element name does.
    unsigned char found = 0;
    EXPECT_EQ(kyDynamicType::fromXML(three.asString(0, 0, kyString()), &found), three);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(kyDynamicType::fromXML("<data type=\"num\">3</data>", &found, 1), three);
    // A "void" value.
    EXPECT_EQ(kyTestSupport::text(kyDynamicType().asString(1, 0, kyString())), "void");
}

TEST(kyXmlAttributeReader, ArraysAndContainersRoundTrip)
{
    kyDynamicTypeContainer inner;
    inner.setAttribute("n", kyDynamicType(1.5));
    // The markup characters sit two levels down, in a member of a container inside an array, so
    // escaping is tested there too.
    inner.setAttribute("s", kyDynamicType("x<y & z"));
    kyDynamicType items[3] = {kyDynamicType(1.0), kyDynamicType("two"), kyDynamicTypeCustom<kyDynamicTypeContainer>(inner)};
    kyArray<kyDynamicType> list(3);
    for (unsigned int i = 0; i < 3; ++i)
        list[i] = items[i];
    const kyDynamicTypeArray array(list);
    unsigned char found = 0;
    const kyDynamicType back = kyDynamicType::fromXML(array.asString(0, 0, kyString()), &found);
    EXPECT_EQ(back, array) << attributeReaderError(back);
    // The container's own text form is that of its "cont" value.
    EXPECT_EQ(kyTestSupport::text(inner.asString(0, 0, kyString())),
              kyTestSupport::text(kyDynamicTypeCustom<kyDynamicTypeContainer>(inner).asString(0, 0, kyString())));
    // Reading gives the wrapped form of a container, so the comparison is with the
    // kyDynamicTypeCustom and not with inner itself.
    EXPECT_EQ(kyDynamicType::fromXML(inner.asString(0, 0, kyString())), kyDynamicTypeCustom<kyDynamicTypeContainer>(inner));
    // A container that never held an attribute has no contents.
    EXPECT_EQ(kyTestSupport::text(kyDynamicTypeContainer().asString(1, 0, kyString())), "");
}

TEST(kyXmlAttributeReader, PointerIsWrittenAsItsSerializedBytes)
{
    // Eight different bytes make the byte order visible: the lowest byte, 88, has to come first in
    // the text.
    const kyDynamicType pointer(reinterpret_cast<const void*>(0x1122334455667788ull));
    const std::string text = kyTestSupport::text(pointer.asString(1, 0, kyString()));
    EXPECT_EQ(text.substr(0, 8), "FC030008") << text;
    EXPECT_NE(text.find("8877665544332211"), std::string::npos) << text;
    // An address is never taken from a text.
    EXPECT_TRUE(kyDynamicType::fromXML(pointer.asString(0, 0, kyString())).is(kyDynTagError));
}

TEST(kyXmlAttributeReader, ErrorsAndEmptyDocuments)
{
    unsigned char found = 9;
    // Nested inside another element: level 2.
    const kyDynamicType nested =
        kyDynamicType::fromXML("<outer><kyDyn name=\"inner\" type=\"num\">1</kyDyn></outer>", &found);
    EXPECT_EQ(attributeReaderError(nested), "Nested Dynamic Attributes (inner)");
    EXPECT_EQ(found, 9); // left alone on an error
    // Well-formed XML without a value.
    const kyDynamicType none = kyDynamicType::fromXML("<outer><x/></outer>", &found);
    // A document without a value is no error. The flag tells this void from one that the document
    // really contained.
    EXPECT_TRUE(none.is(kyDynTagVoid));
    EXPECT_EQ(found, 0);
    found = 9;
    EXPECT_TRUE(kyDynamicType::fromXML("<kyDyn type=\"num\">1</kyD", &found).is(kyDynTagError));
    EXPECT_EQ(found, 9);
    EXPECT_TRUE(kyDynamicType::fromString("vec3", "{1,2").is(kyDynTagError));
}

TEST(kyXmlAttributeReader, FromStringKeepsMarkupOutOfTheDocument)
{
    unsigned char found = 0;
    const kyDynamicType text = kyDynamicType::fromString("str", "a<b", &found);
    EXPECT_EQ(text, kyDynamicType("a<b")) << attributeReaderError(text);
    // The text holds an end tag and a second element. Getting one string back, and not the number
    // 5, shows that they stayed characters.
    EXPECT_EQ(kyDynamicType::fromString("str", "x</kyDyn><kyDyn type=\"num\">5"), kyDynamicType("x</kyDyn><kyDyn type=\"num\">5"));
    EXPECT_EQ(kyDynamicType::fromString("str", "&amp; & &lt;"), kyDynamicType("&amp; & &lt;"));
    // A tag that is no name is refused before any XML is made.
    found = 5;
    const kyDynamicType badTag = kyDynamicType::fromString("num\" x=\"1", "1", &found);
    EXPECT_EQ(attributeReaderError(badTag), "Malformed kyDynamicType type 'num\" x=\"1'");
    EXPECT_EQ(found, 5);
}

TEST(kyXmlAttributeReader, SixteenBitForms)
{
    const kyDynamicType value("wide \xC3\xA9 \xF0\x9F\x98\x80");
    kyDynamicArray<unsigned char> bytes(100);
    kyDynamicType2Xml(value, bytes, 1, 0, kyString());
    // Both checks stop the test, because the code below reads the first two bytes and then whole
    // pairs; an odd size would read past the end.
    ASSERT_GT(bytes.getSize(), 4u);
    ASSERT_EQ(bytes.getSize() % 2, 0u);
    EXPECT_EQ(bytes[0], '<');
    EXPECT_EQ(bytes[1], 0);
    std::u16string units;
    for (unsigned int i = 0; i < bytes.getSize(); i += 2)
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    // The emoji is a surrogate pair in UTF-16, so this finds it only if both units were written
    // next to each other.
    EXPECT_NE(units.find(u"\U0001F600"), std::u16string::npos);
    unsigned char found = 0;
    // The length counts 16-bit units, not bytes.
    EXPECT_EQ(kyXml2DynamicType(units.data(), static_cast<unsigned int>(units.size()), &found, 0), value);
    EXPECT_EQ(found, 1);
    const std::wstring wide = L"<kyDyn type=\"str\">wide \u00e9 \U0001F600</kyDyn>";
    EXPECT_EQ(kyXml2DynamicType(wide.data(), static_cast<unsigned int>(wide.size()), &found, 0), value);
    // The 8-bit array form.
    kyDynamicArray<unsigned char> narrow(100);
    kyDynamicType2Xml(value, narrow, 0, 0, kyString());
    kyArray<unsigned char> copy(narrow.getSize());
    for (unsigned int i = 0; i < narrow.getSize(); ++i)
        copy[i] = narrow[i];
    EXPECT_EQ(kyXml2DynamicType(copy, &found, 0), value);
}

TEST(kyXmlAttributeReader, OversizedTextIsAFatalError)
{
    // Two such strings in one array make a text of more than 80000 characters.
    std::string big(40000, 'a');
    kyDynamicType items[2] = {kyDynamicType(kyString(big.c_str())), kyDynamicType(kyString(big.c_str()))};
    kyArray<kyDynamicType> list(2);
    list[0] = items[0];
    list[1] = items[1];
    const kyDynamicTypeArray array(list);
    EXPECT_EQ(kyTestSupport::fatalText([&] { (void)array.asString(1, 0, kyString()); }),
              "kyDynamicType::asString out of index size");
}

} // namespace
