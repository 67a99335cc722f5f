/*
 * Pins down the exact bytes, conversions and object lifetimes of kyDynamicType and its subclasses.
 * Most cases build a value, compare its payload or its full serialized form (type tag, length,
 * payload) with literal bytes, then read those bytes back and compare the values. Table-driven
 * suites cover number encoding, failing conversions and malformed input, and single tests cover
 * texts, references, arrays and lexer tokens. Two pieces of state are shared: the global
 * identifier table, which two tests tear down on purpose, and the tag of the custom type, which
 * each test that sets it clears again.
 */
#include "kyDynamicType.h"

#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyDynamicTypeStaticUse.h"
#include "kyError.h"
#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kySerializeLex.h"
#include "kyTestSupport.h"

#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies out the payload alone, without type tag or length, so the result stays valid after the
// value is gone.
kyTestSupport::Bytes dataOf(const kyDynamicType& v)
{
    return kyTestSupport::Bytes(v.getDynamicDataBytes(), v.getDynamicDataBytes() + v.getDynamicDataSize());
}

/// The bytes write produces; fails the test when they differ from getDataSize.
kyTestSupport::Bytes valueBytes(const kyDynamicType& v)
{
    const unsigned int n = v.getDataSize(nullptr);
    // The 16 spare bytes give a write that exceeds n room to finish, so the position check reports
    // the surplus instead of the buffer running out.
    kyTestSupport::Bytes bytes(n + 16, 0xee);
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // write is not const although the tests pass const values, hence the cast.
    const_cast<kyDynamicType&>(v).write(&adapter);
    EXPECT_EQ(adapter.getCurrentPos(), n) << "getDataSize differs from the bytes written";
    // Cuts off the 0xee filler so that callers compare exactly what was written.
    bytes.resize(adapter.getCurrentPos());
    return bytes;
}

// Takes the bytes by value because the adapter needs a writable buffer. The position check demands
// that the whole input is consumed, so an input with trailing bytes fails here. Malformed payloads
// still pass, since read does not interpret them; they fail later in a getter.
kyDynamicType readBack(kyTestSupport::Bytes bytes)
{
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyDynamicType v;
    v.read(&adapter);
    EXPECT_EQ(adapter.getCurrentPos(), bytes.size());
    return v;
}

/// A reference-counted object that records its destruction.
class Probe : public kyReference
{
public:
    // The flag is written from the destructor, so it must outlive the last reference to the
    // object. The tests declare it outside the scope that holds the values.
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

/// A serializable type whose tag is a plain text (set per test).
struct Custom : public kySerializeData
{
    // Shared by every instance and read through getDataTag, so a test sets it before building a
    // value and resets it afterwards; otherwise the tag would leak into the next test.
    static kyString s_tag;
    static const kyString getDataTag() { return s_tag; }
    unsigned int m_value = 0;
    // The serialized form is one byte, matching the size of 1 reported below. A value above 255
    // would lose its upper bits.
    void write(kySerializeAdapter* a) override { a->write(static_cast<unsigned char>(m_value)); }
    void read(kySerializeAdapter* a) override { m_value = a->read(); }
    void pushBack(kySerializeAdapter* a) override { a->pushBack(static_cast<unsigned char>(m_value)); }
    unsigned int getDataSize(kySerializeAdapter*) const override { return 1; }
};
kyString Custom::s_tag;

// --- Number rule ---------------------------------------------------------------------

struct NumberCase : kyTestSupport::NamedRow
{
    double value;
    kyTestSupport::Bytes data;
};

class kyDynamicTypeNumber : public ::testing::TestWithParam<NumberCase>
{
};

// An integral value takes the smallest of 1, 2 or 4 signed bytes, low byte first; anything else
// takes the 8 bytes of the double. 200 exceeds the one-byte maximum of 127, so it becomes 0x00c8,
// stored as c8 00. 0.5 has a fraction and takes 8 bytes.
TEST_P(kyDynamicTypeNumber, SmallestExactForm)
{
    const NumberCase& c = GetParam();
    const kyDynamicType v(c.value);
    EXPECT_TRUE(v.is(kyDynTagNum));
    EXPECT_EQ(dataOf(v), c.data);
    // NaN compares unequal to itself, so the numeric check needs its own branch.
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(v.getNumber()));
    else
        EXPECT_EQ(v.getNumber(), c.value);
    // Tag FC 02 00, one length byte, the data.
    kyTestSupport::Bytes expected = {0xfc, 0x02, 0x00, static_cast<unsigned char>(c.data.size())};
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(valueBytes(v), expected);
    // This also runs for the NaN row, so equality of two values cannot be a numeric comparison;
    // two NaN values with the same stored form are equal.
    EXPECT_EQ(readBack(expected), v);
}

// The rows sit on both sides of each width limit. 70000 is 0x00011170, stored as 70 11 01 00, and
// -129 is 0xff7f, stored as 7f ff. 2147483648 is integral but one above the signed 32-bit maximum,
// so it falls back to a double, as does 127.5, whose fraction rules out the one-byte form despite
// its size.
const NumberCase kNumberCases[] = {
    {"Three", 3.0, {0x03}},
    {"MinusOne", -1.0, {0xff}},
    {"Max8", 127.0, {0x7f}},
    {"Min8", -128.0, {0x80}},
    {"Two16", 128.0, {0x80, 0x00}},
    {"TwoHundred", 200.0, {0xc8, 0x00}},
    {"Min16", -32768.0, {0x00, 0x80}},
    {"Four32", 32768.0, {0x00, 0x80, 0x00, 0x00}},
    {"Seventy32", 70000.0, {0x70, 0x11, 0x01, 0x00}},
    {"Max32", 2147483647.0, {0xff, 0xff, 0xff, 0x7f}},
    {"Min32", -2147483648.0, {0x00, 0x00, 0x00, 0x80}},
    {"Half", 0.5, {0, 0, 0, 0, 0, 0, 0xe0, 0x3f}},
    {"Beyond32", 2147483648.0, {0, 0, 0, 0, 0, 0, 0xe0, 0x41}},
    {"NaN", std::nan(""), {0, 0, 0, 0, 0, 0, 0xf8, 0x7f}},
    // Just outside the 32-bit range, fractions of either sign, infinities.
    {"AboveMax32", 2147483647.5, {0x00, 0x00, 0xe0, 0xff, 0xff, 0xff, 0xdf, 0x41}},
    {"BelowMin32", -2147483648.5, {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0xe0, 0xc1}},
    {"MinusHalf", -0.5, {0, 0, 0, 0, 0, 0, 0xe0, 0xbf}},
    {"Infinity", HUGE_VAL, {0, 0, 0, 0, 0, 0, 0xf0, 0x7f}},
    {"MinusInfinity", -HUGE_VAL, {0, 0, 0, 0, 0, 0, 0xf0, 0xff}},
    // Around the one-byte range the constructor encodes in the header.
    {"Zero", 0.0, {0x00}},
    {"BelowMin8", -129.0, {0x7f, 0xff}},
    {"AboveMax8Fraction", 127.5, {0, 0, 0, 0, 0, 0xe0, 0x5f, 0x40}},
    {"BelowMin8Fraction", -128.5, {0, 0, 0, 0, 0, 0x10, 0x60, 0xc0}},
    {"InsideMax8Fraction", 126.75, {0, 0, 0, 0, 0, 0xb0, 0x5f, 0x40}},
};

INSTANTIATE_TEST_SUITE_P(kyDynamicType, kyDynamicTypeNumber, ::testing::ValuesIn(kNumberCases),
                         kyTestSupport::RowName());

// -0.0 compares equal to 0, so it takes the one-byte integer form, which has no room for a sign.
// signbit is needed to see this, because == treats both zeros alike.
TEST(kyDynamicType, NegativeZeroIsStoredAsPositiveZero)
{
    const kyDynamicType v(-0.0);
    EXPECT_EQ(dataOf(v), kyTestSupport::Bytes({0x00}));
    EXPECT_FALSE(std::signbit(v.getNumber()));
}

TEST(kyDynamicType, ValueStaysSmall)
{
    // Besides the vtable pointer of the serializable base: 16 bytes.
    EXPECT_LE(sizeof(kyDynamicType), 24u);
}

// --- Texts ---------------------------------------------------------------------------

TEST(kyDynamicType, TextEncodings)
{
    const kyDynamicType plain("abc");
    EXPECT_TRUE(plain.is(kyDynTagStr));
    EXPECT_EQ(dataOf(plain), kyTestSupport::Bytes({'a', 'b', 'c'}));
    // The serialized form is the tag fc 00 00, the length 3 and the characters; no terminator is
    // written.
    EXPECT_EQ(valueBytes(plain), kyTestSupport::Bytes({0xfc, 0x00, 0x00, 0x03, 'a', 'b', 'c'}));
    EXPECT_STREQ(plain.getString().getString(), "abc");

    // The cast selects the text overload. A null text becomes an empty string value, not a void
    // one.
    const kyDynamicType nullText(static_cast<const char*>(nullptr));
    EXPECT_TRUE(nullText.is(kyDynTagStr));
    EXPECT_EQ(nullText.getDynamicDataSize(), 0u);
    EXPECT_STREQ(nullText.getString().getString(), "");

    // A leading 0xFC is escaped so that it is not taken for an identifier.
    const char marked[] = "\xfcxy";
    const kyDynamicType escaped(marked);
    // Three characters grow to six bytes: the prefix fc ff ff, then the text unchanged, including
    // its own leading fc. getString strips the prefix again.
    EXPECT_EQ(dataOf(escaped), kyTestSupport::Bytes({0xfc, 0xff, 0xff, 0xfc, 'x', 'y'}));
    EXPECT_STREQ(escaped.getString().getString(), marked);

    // A long text leaves the inline store and still reads back.
    const std::string longText(300, 'q');
    const kyDynamicType heap(longText.c_str());
    EXPECT_EQ(heap.getDynamicDataSize(), 300u);
    // Lengths above 127 need more than one length byte, seven bits each with the low group first:
    // 300 is written as ac 02. The round trip therefore covers the longer length form too.
    EXPECT_EQ(std::string(readBack(valueBytes(heap)).getString().getString()), longText);
}

// A value made from a terminated text holds what one made from the same
// text as a kyString holds: the inline-store boundary, an escaped mark that
// crosses it, and a text clipped at the 65,535 bytes of a kyString.
TEST(kyDynamicType, TerminatedTextStoresAsItsString)
{
    // The 12 and 13 character texts lie on either side of the inline limit. The marked text has 10
    // characters, but its three-byte escape prefix brings it to 13 stored bytes. The last text has
    // 70000 characters and must be clipped in the same way on both paths.
    const std::string cases[] = {"",
                                 std::string(12, 'a'),
                                 std::string(13, 'a'),
                                 "\xfc" + std::string(9, 'm'),
                                 std::string(kyString::MAX_LENGTH, 'L'),
                                 std::string(70000, 'C')};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        const kyDynamicType fromText(text.c_str());
        const kyDynamicType fromString{kyString(text.c_str())};
        EXPECT_TRUE(fromText.is(kyDynTagStr));
        EXPECT_EQ(dataOf(fromText), dataOf(fromString));
        EXPECT_EQ(valueBytes(fromText), valueBytes(fromString));
    }
}

TEST(kyDynamicType, InternedTextIsStoredByIdentifier)
{
    const kyUniqueString interned("dyn interned text 300", 300);
    const kyDynamicType v(static_cast<const kyString&>(interned));
    // The stored code is one less than the identifier: 300 - 1 = 299 = 0x012b, written low byte
    // first as 2b 01 after the fc mark. The text itself is not in the payload, so reading it back
    // goes through the identifier table.
    EXPECT_EQ(dataOf(v), kyTestSupport::Bytes({0xfc, 0x2b, 0x01}));
    EXPECT_EQ(v.getString().getUniqueID(), 300);
    EXPECT_STREQ(v.getString().getString(), "dyn interned text 300");
    // The same text through const char* is stored as bytes.
    EXPECT_EQ(kyDynamicType("dyn interned text 300").getDynamicDataSize(), 21u);
}

TEST(kyDynamicType, ReservedTagsHaveFixedIdentifiers)
{
    // A default value is void: tag code 1 and length 0, with no payload.
    EXPECT_EQ(valueBytes(kyDynamicType()), kyTestSupport::Bytes({0xfc, 0x01, 0x00, 0x00}));
    const struct
    {
        kyString tag;
        unsigned char lo;
    } tags[] = {{kyDynTagStr, 0x00},   {kyDynTagVoid, 0x01}, {kyDynTagNum, 0x02},  {kyDynTagPtr, 0x03},
                {kyDynTagRef, 0x04},   {kyDynTagError, 0x05}, {kyDynTagLLNum, 0x06}, {kyDynTagArray, 0x07},
                {kyDynTagVec2, 0x08},  {kyDynTagVec3, 0x09}, {kyDynTagVec4, 0x0a}, {kyDynTagCont, 0x0b},
                {kyDynTagChain, 0x0c}, {kyDynTagGuid, 0x12}, {kyDynTagTtag, 0x13}};
    // The wire code is one below the identifier here as well, so the guid tag with code 0x12 has
    // identifier 19. These codes are part of the serialized form; renumbering a tag would make
    // data written earlier read back as another type.
    for (const auto& t : tags)
        EXPECT_EQ(t.tag.getUniqueID(), t.lo + 1) << t.tag.getString();
}

TEST(kyDynamicType, ReservedTextsSurviveATableTeardown)
{
    // Empties the global table that the reserved texts are bound in. Everything below must find
    // them again under the same identifiers and with the same texts.
    kyUniqueString::cleanAllUniqueId();
    const kyDynamicType v(1.0);
    EXPECT_STREQ(v.getDynamicType().getString(), "num");
    EXPECT_EQ(v.getDynamicType().getUniqueID(), KY_DYN_ID_NUM);
    EXPECT_STREQ(kyDynamicTypeContainer::getDataTag().getString(), "cont");
    EXPECT_STREQ(kyDynamicTypeError(kyDynTextValueNotSet).getError().getString(), "Value not set");
    // The message quotes the type name, so this also shows that error texts can be composed after
    // the teardown.
    EXPECT_EQ(kyTestSupport::fatalText([&] { v.getVec2(); }), "Can not convert dynamic argument type 'num' to Vec2 type !!");
    // The tag is given as ordinary text, yet it must match the reserved one. Otherwise equal tags
    // could count as different types depending on how they were made.
    Custom::s_tag = kyString("num");
    EXPECT_TRUE(kyDynamicTypeCustom<Custom>(Custom()).is(kyDynTagNum)) << "a text tag equal to a reserved text";
    // Clears the shared tag for the tests that follow.
    Custom::s_tag = kyString();
}

TEST(kyDynamicType, ConstantsServeStaticInitialisers)
{
    // The results were gathered while static initialisers ran, before any test body; this test
    // just inspects them. They show that the constants do not depend on the initialisation order
    // of other translation units.
    const kyDynamicTypeStaticUse& seen = kyDynamicTypeStaticUseAtLoad();
    EXPECT_TRUE(seen.reservedBound) << "the library binds the reserved texts when it is loaded";
    EXPECT_TRUE(seen.builtInBound) << "and the other built-in strings below 500";
    EXPECT_GT(seen.freshID, KY_DYN_ID_MISSING_IDENTIFIER);
    EXPECT_TRUE(seen.okIntact);
    EXPECT_TRUE(seen.testResults);
    EXPECT_TRUE(seen.numberIsNum);
    EXPECT_EQ(seen.guidID, KY_DYN_ID_GUID);
    EXPECT_STREQ(seen.guidText, "guid");
    EXPECT_STREQ(seen.notSetText, "Value not set");
}

TEST(kyDynamicType, ConstantsOutliveATableTeardown)
{
    // Used once before, so that anything they keep is built from the old table.
    EXPECT_STREQ(kyString(kyDynTagVec3).getString(), "vec3");
    EXPECT_TRUE(KY_SUCCESS(kyDynamicTypeOK()));
    // The constants used so far were bound to the table that is dropped here. Clearing it between
    // first use and the checks below exposes anything that still relies on the old entries.
    kyUniqueString::cleanAllUniqueId();

    const struct
    {
        const char* name;
        const kyDynamicTypeError& value;
        kyDynReservedText text;
        kyTestSupport::Bytes data;
    } errors[] = {{"OK", kyDynamicTypeOK(), kyDynTextOK, {0xfc, 0x0f, 0x00}},
                  {"Test OK", kyDynamicTypeTestOK(), kyDynTextTestOK, {0xfc, 0x10, 0x00}},
                  {"Test FAIL", kyDynamicTypeTestFAIL(), kyDynTextTestFAIL, {0xfc, 0x11, 0x00}}};
    for (const auto& e : errors) {
        SCOPED_TRACE(e.name);
        // The payload is the identifier code alone, so the correct text on the next line can come
        // only from a lookup that works on the new table.
        EXPECT_EQ(dataOf(e.value), e.data);
        EXPECT_STREQ(e.value.getError().getString(), e.name);
        // Built afresh from the reserved text on the new table: the same value.
        EXPECT_EQ(kyDynamicTypeError(e.text), e.value);
    }
    EXPECT_TRUE(KY_SUCCESS(kyDynamicTypeOK()));
    EXPECT_TRUE(KY_TEST_SUCCESS(kyDynamicTypeTestOK()));
    EXPECT_TRUE(KY_FAIL(kyDynamicTypeTestFAIL()));
    EXPECT_TRUE(KY_FAIL(kyDynamicTypeError("disk full")));
    EXPECT_EQ(kyDynamicTypeVoidValue(), kyDynamicType());

    // A string taken from the constant after the teardown must carry the reserved identifier and
    // not a fresh one. The checks below then use both the constant and this string as type tests.
    const kyString after = kyDynTagVec3;
    EXPECT_STREQ(after.getString(), "vec3");
    EXPECT_EQ(after.getUniqueID(), KY_DYN_ID_VEC3);
    EXPECT_TRUE(kyDynamicType(kyVec3_<float>(1, 2, 3)).is(kyDynTagVec3));
    EXPECT_TRUE(kyDynamicType(kyVec3_<float>(1, 2, 3)).is(after));
    EXPECT_FALSE(kyDynamicType(1.0).is(kyDynTagVec3));
}

// --- Conversions ---------------------------------------------------------------------

TEST(kyDynamicType, StringConversions)
{
    // Numbers print with six decimals, like printf with %f.
    EXPECT_STREQ(kyDynamicType(1.5).getString().getString(), "1.500000");
    EXPECT_STREQ(kyDynamicType(reinterpret_cast<const void*>(0x1234)).getString().getString(), "0x1234");
    // Null prints as 0x0, not as the (nil) that glibc gives for %p.
    EXPECT_STREQ(kyDynamicType(static_cast<const void*>(nullptr)).getString().getString(), "0x0");
    const kyGUID guid(0x01234567u, 0x89ab, 0xcdef, kyGUIDBytes(1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_STREQ(kyDynamicType(guid).getString().getString(), guid.asString().getString());
}

// Rows hold plain function pointers, so each value is built and converted inside the running test
// and not while the table is initialised.
struct ConversionCase : kyTestSupport::NamedRow
{
    kyDynamicType (*make)();
    void (*convert)(const kyDynamicType&);
    const char* message;
};

class kyDynamicTypeConversion : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P(kyDynamicTypeConversion, ThrowsTheFatalText)
{
    const ConversionCase& c = GetParam();
    const kyDynamicType v = c.make();
    // fatalText yields "<no error>" when nothing is thrown, so a conversion that unexpectedly
    // succeeds fails this comparison too.
    EXPECT_EQ(kyTestSupport::fatalText([&] { c.convert(v); }), c.message);
}

// Most rows ask a value for a type its tag does not match. The last three have the right tag but a
// bad payload, which is noticed only on conversion. The vec3 has 8 of its 12 bytes. A number of 3
// bytes matches none of the widths 1, 2 and 4, so 8 bytes are expected. The marked text starts
// with fc but has one of the two bytes that must follow.
const ConversionCase kConversionCases[] = {
    {"NumberOfText", [] { return kyDynamicType("a"); }, [](const kyDynamicType& v) { v.getNumber(); },
     "Can not convert dynamic argument type 'str' to number type !!"},
    {"StringOfInt64", [] { return kyDynamicType(kyDynamicTypeInt64(5)); }, [](const kyDynamicType& v) { v.getString(); },
     "Can not convert dynamic argument type 'llnum' to string type !!"},
    {"StringOfVec2", [] { return kyDynamicType(kyVec2(1, 2)); }, [](const kyDynamicType& v) { v.getString(); },
     "Can not convert dynamic argument type 'vec2' to string type !!"},
    {"Vec2OfNumber", [] { return kyDynamicType(1.0); }, [](const kyDynamicType& v) { v.getVec2(); },
     "Can not convert dynamic argument type 'num' to Vec2 type !!"},
    {"Vec3OfVec2", [] { return kyDynamicType(kyVec2(1, 2)); }, [](const kyDynamicType& v) { v.getVec3(); },
     "Can not convert dynamic argument type 'vec2' to Vec3 type !!"},
    {"Vec4OfVoid", [] { return kyDynamicType(); }, [](const kyDynamicType& v) { v.getVec4(); },
     "Can not convert dynamic argument type 'void' to Vec4 type !!"},
    {"GUIDOfText", [] { return kyDynamicType("x"); }, [](const kyDynamicType& v) { v.getGUID(); },
     "Can not convert dynamic argument type 'str' to GUID type !!"},
    {"Int64OfNumber", [] { return kyDynamicType(3.0); }, [](const kyDynamicType& v) { kyDynamicTypeInt64 x(v); },
     "Can not convert dynamic argument type 'num' to kyDynamicTypeInt64 !!"},
    {"ArrayOfText", [] { return kyDynamicType("x"); }, [](const kyDynamicType& v) { kyDynamicTypeArray x(v); },
     "Can not convert dynamic argument type 'str' to kyDynamicTypeArray !!"},
    {"ChainOfVoid", [] { return kyDynamicType(); }, [](const kyDynamicType& v) { kyDynamicTypeChain x(v); },
     "Can not convert dynamic argument type 'void' to kyDynamicTypeChain !!"},
    {"ErrorOfNumber", [] { return kyDynamicType(1.0); }, [](const kyDynamicType& v) { kyDynamicTypeError x(v); },
     "Can not convert dynamic argument type 'num' to kyDynamicTypeError !!"},
    {"TimeTaggedOfNumber", [] { return kyDynamicType(1.0); },
     [](const kyDynamicType& v) { kyDynamicTypeTimeTagged x(v); },
     "Can not convert dynamic argument type 'num' to kyDynamicTypeTimeTagged !!"},
    {"VoidOfNumber", [] { return kyDynamicType(1.0); }, [](const kyDynamicType& v) { kyDynamicTypeVoid x(v); },
     "Can not convert dynamic argument type 'num' to kyDynamicTypeVoid !!"},
    {"CustomOfNumber", [] { return kyDynamicType(1.0); },
     [](const kyDynamicType& v) { kyDynamicTypeCustom<kyDynamicTypeContainer> x(v); },
     "Can not convert dynamic argument type 'num' to kyDynamicTypeCustom type 'cont'!!"},
    {"ShortVec3Data", [] { return readBack({0xfc, 0x09, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}); },
     [](const kyDynamicType& v) { v.getVec3(); }, "Template-Failed to read kySerializeBinary (12) bytes"},
    {"ThreeByteNumber", [] { return readBack({0xfc, 0x02, 0x00, 0x03, 1, 2, 3}); },
     [](const kyDynamicType& v) { v.getNumber(); }, "Template-Failed to read kySerializeBinary (8) bytes"},
    {"ShortMarkedText", [] { return readBack({0xfc, 0x00, 0x00, 0x02, 0xfc, 0x01}); },
     [](const kyDynamicType& v) { v.getString(); }, "Template-kyArray [] index out of bounds"},
};

INSTANTIATE_TEST_SUITE_P(kyDynamicType, kyDynamicTypeConversion, ::testing::ValuesIn(kConversionCases),
                         kyTestSupport::RowName());

TEST(kyDynamicType, PointerGettersWarnAndReturnNull)
{
    // Must exist before the getters run, since they report through the message system and do not
    // throw.
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const kyDynamicType number(2.0);
    EXPECT_EQ(number.getPointer(), nullptr);
    EXPECT_EQ(number.getReference(), nullptr);
    // The two captured messages follow each other with no separator, which is why the literals are
    // joined directly.
    EXPECT_EQ(capture.text(), "Can not convert dynamic argument type 'num' to pointer type !!"
                              "Can not convert dynamic argument type 'num' to reference type !!");
    // The mask keeps the bits of the level that tell a warning from other kinds and ignores the
    // rest.
    EXPECT_EQ(capture.lines().at(0).level & 0xf000, KY_MESSAGE_WARNING);
    // The address is arbitrary. It is stored and compared but not dereferenced.
    EXPECT_EQ(kyDynamicType(reinterpret_cast<const void*>(0x55)).getPointer(), reinterpret_cast<void*>(0x55));
}

TEST(kyDynamicType, VectorsAndGUIDs)
{
    const kyDynamicType v2(kyVec2(1.0f, -2.0f));
    // Floats are stored back to back, low byte first, with no count: 1.0f is 0x3f800000, giving 00
    // 00 80 3f, and -2.0f is 0xc0000000.
    EXPECT_EQ(dataOf(v2), kyTestSupport::Bytes({0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0}));
    EXPECT_EQ(readBack(valueBytes(v2)).getVec2(), kyVec2(1.0f, -2.0f));
    EXPECT_EQ(kyDynamicType(kyVec3(1, 2, 3)).getVec3(), kyVec3(1, 2, 3));
    const kyDynamicType v4(kyVec4(1, 2, 3, 4.5f));
    EXPECT_EQ(v4.getDynamicDataSize(), 16u);
    EXPECT_EQ(readBack(valueBytes(v4)).getVec4(), kyVec4(1, 2, 3, 4.5f));

    // A null GUID is stored as an empty payload, not as 16 zero bytes. The braces matter: with
    // parentheses the line would declare a function.
    const kyDynamicType nullGuid{kyGUID()};
    EXPECT_EQ(nullGuid.getDynamicDataSize(), 0u);
    EXPECT_TRUE(nullGuid.getGUID().isNull());
    const kyGUID guid(0x01234567u, 0x89ab, 0xcdef, kyGUIDBytes(1, 2, 3, 4, 5, 6, 7, 8));
    const kyDynamicType g(guid);
    // Unlike numbers, the GUID fields are stored high byte first, so 0x01234567 becomes 01 23 45
    // 67, in the order in which it is written.
    EXPECT_EQ(dataOf(g),
              kyTestSupport::Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(readBack(valueBytes(g)).getGUID(), guid);
}

// --- References ----------------------------------------------------------------------

TEST(kyDynamicType, ReferenceKeepsItsObjectAlive)
{
    bool destroyed = false;
    Probe* probe = new Probe(&destroyed);
    {
        // The cast selects the reference overload, which takes a count on the object; a value made
        // from a plain pointer stores just the address.
        kyDynamicType held(static_cast<const kyReference*>(probe));
        EXPECT_EQ(probe->getRef(), 1u);
        EXPECT_EQ(held.getReference(), probe);
        EXPECT_EQ(held.getPointer(), static_cast<void*>(probe));
        {
            const kyDynamicType copy(held);
            EXPECT_EQ(probe->getRef(), 2u);
            EXPECT_EQ(copy, held);
            kyDynamicType assigned;
            assigned = copy;
            // held, copy and assigned each count once. The inner scope releases the last two,
            // which brings the count back to 1.
            EXPECT_EQ(probe->getRef(), 3u);
        }
        EXPECT_EQ(probe->getRef(), 1u);
        EXPECT_EQ(kyDynamicType(static_cast<const kyReference*>(probe)), held);

        // Written and read back: equal, but only a stale address.
        const kyDynamicType stale = readBack(valueBytes(held));
        // Equality compares type and payload, here the address, and ignores whether a value keeps
        // the object alive.
        EXPECT_EQ(stale, held);
        // The count cannot be serialized, so the value read back holds no reference. Its address
        // is valid only as long as someone else keeps the object.
        EXPECT_EQ(stale.getReference(), nullptr);
        EXPECT_EQ(stale.getPointer(), static_cast<void*>(probe));
        EXPECT_EQ(probe->getRef(), 1u);

        // Drops the last reference and deletes the object at once, so probe must not be used after
        // this line.
        held.reset();
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(held.is(kyDynTagVoid));
    }
}

TEST(kyDynamicType, CopiesAreIndependent)
{
    kyDynamicType a("a text longer than the inline store");
    kyDynamicType b(a);
    EXPECT_EQ(a, b);
    // Replacing b must leave a untouched, although both were made from the same long text.
    b = kyDynamicType(4.0);
    EXPECT_STREQ(a.getString().getString(), "a text longer than the inline store");
    // A list requested on a shared value belongs to that value alone.
    kyDynamicType c(a);
    bool destroyed = false;
    // Attaching a reference to c must not show up in a, even though c was copied from it. The list
    // is not part of the payload, so the two still compare equal afterwards.
    c.getDynamicReferences()->append(new Probe(&destroyed));
    EXPECT_TRUE(c.hasDynamicReferences());
    EXPECT_FALSE(a.hasDynamicReferences());
    EXPECT_EQ(a, c);
    // Assignment replaces the reference list along with the payload, which releases the probe held
    // there.
    c = b;
    EXPECT_TRUE(destroyed);
    kyDynamicType moved(std::move(a));
    EXPECT_STREQ(moved.getString().getString(), "a text longer than the inline store");
}

TEST(kyDynamicType, SharedBlocksMayCrossThreads)
{
    // Copies on other threads share the block; its count must stay exact.
    const kyDynamicType source(std::string(100, 's').c_str());
    std::vector<std::thread> threads;
    // Each pass takes and drops two shares of the block, one for copy and one for other, so the
    // four threads perform 160000 of each. With a count that is not atomic, updates could be lost
    // and the block freed while source still uses it.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&source] {
            for (int i = 0; i < 20000; ++i) {
                kyDynamicType copy(source);
                kyDynamicType other;
                other = copy;
            }
        });
    }
    // Joining must come before the final check and before source goes out of scope, because the
    // threads hold it by reference.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(source.getString().length(), 100);
}

// --- Serialized form -----------------------------------------------------------------

TEST(kyDynamicType, TextTags)
{
    Custom::s_tag = kyString("");
    Custom object;
    object.m_value = 7;
    const kyDynamicTypeCustom<Custom> empty(object);
    EXPECT_EQ(empty.getDynamicTypeID(), 0);
    EXPECT_EQ(valueBytes(empty), kyTestSupport::Bytes({0x00, 0x01, 0x07}));
    EXPECT_EQ(readBack(valueBytes(empty)), empty);

    Custom::s_tag = kyString("\xfcT");
    const kyDynamicTypeCustom<Custom> marked(object);
    // A tag without an identifier is written as text closed by a zero byte. Here that is the
    // escape fc ff ff, the tag characters fc and T, the terminator 00, then the length 1 and the
    // payload 7.
    EXPECT_EQ(valueBytes(marked), kyTestSupport::Bytes({0xfc, 0xff, 0xff, 0xfc, 'T', 0x00, 0x01, 0x07}));
    const kyDynamicType back = readBack(valueBytes(marked));
    EXPECT_EQ(back, marked);
    EXPECT_STREQ(back.getDynamicType().getString(), "\xfcT");
    // Converting back checks the value's tag against the current s_tag, so the tag may be reset
    // only after this line.
    EXPECT_EQ(kyDynamicTypeCustom<Custom>(back).getCustomData().m_value, 7u);
    Custom::s_tag = kyString();
}

TEST(kyDynamicType, PushBackRoundTrips)
{
    Custom::s_tag = kyString("\xfcZ");
    const kyDynamicType values[] = {kyDynamicType(3.0), kyDynamicType("abc"), kyDynamicType(kyVec4(1, 2, 3, 4)),
                                    kyDynamicType(std::string(200, 'w').c_str()),
                                    kyDynamicTypeCustom<Custom>(Custom()), kyDynamicType()};
    // The values keep the tag they were built with, so the shared one can be cleared before they
    // are written.
    Custom::s_tag = kyString();
    // The single 'x' is a sentinel behind everything that is pushed back. It must be the next byte
    // once all the round trips are done, which proves that each read took exactly the bytes its
    // pushBack had put in front.
    kyTestSupport::Bytes stream = {'x'};
    kySerializeAdapterMemory adapter(stream.data(), 1);
    for (const kyDynamicType& v : values) {
        const_cast<kyDynamicType&>(v).pushBack(&adapter);
        kyDynamicType back;
        back.read(&adapter);
        EXPECT_EQ(back, v) << v.getDynamicType().getString();
        EXPECT_FALSE(adapter.hasError());
    }
    EXPECT_EQ(adapter.read(), 'x');
}

// --- Hostile input -------------------------------------------------------------------

struct HostileCase : kyTestSupport::NamedRow
{
    kyTestSupport::Bytes bytes;
};

class kyDynamicTypeHostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(kyDynamicTypeHostile, EndsWithAnError)
{
    // The parameter is const and the adapter needs a writable buffer, so the row is copied.
    kyTestSupport::Bytes bytes = GetParam().bytes;
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyDynamicType v(5.0);
    bool failed = false;
    // Only kyFatalError counts as the expected failure; any other exception leaves the test and
    // fails it.
    try {
        v.read(&adapter);
    } catch (const kyFatalError&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(adapter.hasError());
    // read must therefore parse the tag, length and payload completely before it replaces the old
    // value.
    EXPECT_EQ(v, kyDynamicType(5.0)) << "a failed read leaves the value unchanged";
}

// Each row breaks off or overstates one part of the form. 90 01 announces 0x10 + 1 * 128 = 144
// bytes where two follow. HugeLength announces 2^32 - 1, which must not be trusted as an
// allocation size. The next row encodes 2^36 - 1, too large for 32 bits. In UnendedLength both
// length bytes say that another follows. TagOnly lacks the second identifier byte, and the text
// tag has no closing zero.
const HostileCase kHostileCases[] = {
    {"TruncatedData", {0xfc, 0x00, 0x00, 0x05, 'a', 'b'}},
    {"TruncatedLongData", {0xfc, 0x00, 0x00, 0x90, 0x01, 'a', 'b'}},
    {"HugeLength", {0xfc, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 1, 2, 3}},
    {"LengthBeyond32Bits", {0xfc, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    {"UnendedLength", {0xfc, 0x00, 0x00, 0x80, 0x80}},
    {"TagOnly", {0xfc, 0x02}},
    {"UnterminatedTextTag", {'t', 'a', 'g'}},
};

INSTANTIATE_TEST_SUITE_P(kyDynamicType, kyDynamicTypeHostile, ::testing::ValuesIn(kHostileCases),
                         kyTestSupport::RowName());

TEST(kyDynamicType, ArrayCountBeyondItsDataIsAnError)
{
    // Count 2^32 - 1 followed by one value.
    const kyDynamicType v = readBack({0xfc, 0x07, 0x00, 0x09, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xfc, 0x01, 0x00, 0x00});
    // The payload has nine bytes: five encode the count and four hold one void value. The outer
    // read accepts this; getArray has to weigh the count against the bytes that remain.
    EXPECT_EQ(kyTestSupport::fatalText([&] { kyDynamicTypeArray(v).getArray(); }),
              "kyDynamicTypeArray: 4294967295 values announced in 4 data bytes !!");
    // An item whose length runs past the array's data.
    const kyDynamicType cut = readBack({0xfc, 0x07, 0x00, 0x05, 0x01, 0xfc, 0x00, 0x00, 0x09});
    // Any fatal text will do here. The item announces 9 bytes, but the array payload ends right
    // after that length.
    EXPECT_NE(kyTestSupport::fatalText([&] { kyDynamicTypeArray(cut).getArray(); }), "<no error>");
}

TEST(kyDynamicType, DeepNestingIsReadOneLevelAtATime)
{
    kyDynamicType v(42.0);
    const unsigned int depth = 2000;
    for (unsigned int i = 0; i < depth; ++i) {
        kyArray<kyDynamicType> items(1);
        items[0] = v;
        // Each level stores the whole previous value as bytes: 42 serializes to 5 bytes, the first
        // array around it to 10, the second to 15. Nesting therefore lives in the payload and not
        // in linked objects.
        v = kyDynamicTypeArray(items);
    }
    kyDynamicType walk = readBack(valueBytes(v));
    unsigned int levels = 0;
    while (walk.is(kyDynTagArray)) {
        kyArray<kyDynamicType> items = kyDynamicTypeArray(walk).getArray();
        // Stops the test before items[0] is touched if a level came back empty.
        ASSERT_EQ(items.getSize(), 1u);
        walk = items[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(walk.getNumber(), 42.0);
}

// --- Subclasses ----------------------------------------------------------------------

TEST(kyDynamicType, ErrorsAndResultTests)
{
    const kyDynamicTypeError plainOK("OK");
    EXPECT_EQ(dataOf(plainOK), kyTestSupport::Bytes({'O', 'K'}));
    // A plain "OK" is not an error, yet it is no success either: the success macro wants the
    // interned text. isError and KY_FAIL are thus not interchangeable.
    EXPECT_FALSE(plainOK.isError());
    EXPECT_FALSE(KY_SUCCESS(plainOK));
    EXPECT_TRUE(KY_FAIL(plainOK));

    const kyDynamicTypeError internedOK(kyDynTextOK);
    EXPECT_EQ(dataOf(internedOK), kyTestSupport::Bytes({0xfc, 0x0f, 0x00}));
    EXPECT_TRUE(KY_SUCCESS(internedOK));
    EXPECT_EQ(dataOf(kyDynamicTypeTestOK()), kyTestSupport::Bytes({0xfc, 0x10, 0x00}));
    EXPECT_EQ(dataOf(kyDynamicTypeTestFAIL()), kyTestSupport::Bytes({0xfc, 0x11, 0x00}));
    EXPECT_TRUE(KY_SUCCESS(kyDynamicTypeTestOK()));
    EXPECT_TRUE(KY_TEST_SUCCESS(kyDynamicTypeTestOK()));
    EXPECT_TRUE(KY_TEST_FAIL(kyDynamicTypeTestFAIL()));
    EXPECT_TRUE(KY_FAIL(kyDynamicTypeTestFAIL()));
    // The ordinary OK is neither a test success nor a test failure, so the two test macros are not
    // opposites of each other.
    EXPECT_FALSE(KY_TEST_SUCCESS(kyDynamicTypeOK()));
    EXPECT_FALSE(KY_TEST_FAIL(kyDynamicTypeOK()));

    // A value that is not of the error type counts as success whatever it contains, even a string
    // that reads "error".
    for (const kyDynamicType& v : {kyDynamicType(1.0), kyDynamicType(), kyDynamicType("error")}) {
        EXPECT_TRUE(KY_SUCCESS(v));
        EXPECT_FALSE(KY_FAIL(v));
    }
    const kyDynamicTypeError failure("disk full");
    EXPECT_TRUE(failure.isError());
    EXPECT_TRUE(KY_FAIL(failure));
    EXPECT_STREQ(kyDynamicTypeError(readBack(valueBytes(failure))).getError().getString(), "disk full");
}

TEST(kyDynamicType, Arrays)
{
    kyArray<kyDynamicType> items(2);
    items[0] = kyDynamicType(1.0);
    items[1] = kyDynamicType("abc");
    const kyDynamicTypeArray array(items);
    // The payload is the count 2 followed by each item in its full serialized form: 5 bytes for
    // the number and 7 for the text, 13 in total.
    EXPECT_EQ(dataOf(array),
              kyTestSupport::Bytes({0x02, 0xfc, 0x02, 0x00, 0x01, 0x01, 0xfc, 0x00, 0x00, 0x03, 'a', 'b', 'c'}));
    const kyArray<kyDynamicType> back = kyDynamicTypeArray(readBack(valueBytes(array))).getArray();
    ASSERT_EQ(back.getSize(), 2u);
    EXPECT_EQ(back.get(0), items[0]);
    EXPECT_EQ(back.get(1), items[1]);

    // A default array has no payload at all, while one built from an empty list stores a count of
    // 0. Both read back as zero items, but their bytes differ.
    EXPECT_EQ(kyDynamicTypeArray().getDynamicDataSize(), 0u);
    EXPECT_EQ(kyDynamicTypeArray().getArray().getSize(), 0u);
    EXPECT_EQ(dataOf(kyDynamicTypeArray(kyArray<kyDynamicType>())), kyTestSupport::Bytes({0x00}));

    kyDynamicArray<kyDynamicType> grown;
    grown[0] = kyDynamicType(5.0);
    EXPECT_EQ(kyDynamicTypeArray(grown).getArray().get(0).getNumber(), 5.0);
}

TEST(kyDynamicType, ArrayHoldsTheReferencesOfItsItems)
{
    bool firstGone = false, secondGone = false;
    Probe* first = new Probe(&firstGone);
    Probe* second = new Probe(&secondGone);
    {
        kyDynamicTypeArray array;
        {
            kyArray<kyDynamicType> items(3);
            items[0] = kyDynamicType(static_cast<const kyReference*>(first));
            items[1] = kyDynamicType(2.0);
            items[2] = kyDynamicType(static_cast<const kyReference*>(second));
            // The array takes over the references of its items. When items goes out of scope, it
            // alone keeps both probes alive.
            array = kyDynamicTypeArray(items);
        }
        // Two and not three, because the number contributes no reference.
        EXPECT_EQ(array.getDynamicReferences()->getSize(), 2u);
        EXPECT_FALSE(firstGone);
        EXPECT_FALSE(secondGone);
        const kyArray<kyDynamicType> back = array.getArray();
        // Items are rebuilt from bytes and get just the address. Their pointers are usable only
        // while the array, or another holder, lives.
        EXPECT_FALSE(back.get(0).hasDynamicReferences());
        EXPECT_EQ(back.get(0).getPointer(), static_cast<void*>(first));

        const kyDynamicTypeTimeTagged tagged(1.0, kyDynamicType(static_cast<const kyReference*>(first)));
        EXPECT_TRUE(tagged.hasDynamicReferences());
        // The same holds for a time-tagged value: the outer value owns the reference and the
        // extracted one does not.
        EXPECT_FALSE(tagged.getData().hasDynamicReferences());
    }
    EXPECT_TRUE(firstGone);
    EXPECT_TRUE(secondGone);
}

TEST(kyDynamicType, TimeTaggedInt64ChainVoid)
{
    const kyDynamicTypeTimeTagged tagged(2.5, kyDynamicType(3.0));
    // The time comes first as a plain 8-byte double, followed by the complete serialized form of
    // the inner value.
    EXPECT_EQ(dataOf(tagged), kyTestSupport::Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40, 0xfc, 0x02, 0x00, 0x01, 0x03}));
    const kyDynamicTypeTimeTagged back(readBack(valueBytes(tagged)));
    EXPECT_EQ(back.getTimeTag(), 2.5);
    EXPECT_EQ(back.getData(), kyDynamicType(3.0));
    EXPECT_EQ(kyDynamicTypeTimeTagged().getData(), kyDynamicType());

    const kyDynamicTypeInt64 big(-(1ll << 40) - 3);
    EXPECT_EQ(big.getDynamicDataSize(), 8u);
    EXPECT_EQ(kyDynamicTypeInt64(readBack(valueBytes(big))).getInt64(), -(1ll << 40) - 3);
    // The magnitude, 2^40 + 3, is below 2^53, so the conversion to double is exact and can be
    // compared directly.
    EXPECT_EQ(big.getNumber(), static_cast<double>(-(1ll << 40) - 3));

    EXPECT_TRUE(kyDynamicTypeChain().is(kyDynTagChain));
    EXPECT_EQ(valueBytes(kyDynamicTypeVoid()), valueBytes(kyDynamicType()));
    EXPECT_EQ(kyDynamicTypeVoidValue(), kyDynamicType());
}

TEST(kyDynamicType, FromLexerTokens)
{
    const kyString text("12 2.5 12345678901 name");
    kySerializeAdapterString adapter(&text);
    kySerializeLex lex;
    // 12345678901 does not fit in 32 bits and arrives as a 64-bit integer value, while 12 and 2.5
    // become ordinary numbers and a bare word becomes a string.
    const kyDynamicType expected[] = {kyDynamicType(12.0), kyDynamicType(2.5), kyDynamicTypeInt64(12345678901ll),
                                      kyDynamicType("name")};
    for (const kyDynamicType& want : expected) {
        // The lexer delivers white space as tokens of its own, so they are skipped before each
        // comparison.
        do {
            lex.read(&adapter);
        } while (lex.getDataType() == KY_LEX_WHITE_SPACE);
        EXPECT_EQ(lex.getData(), want) << want.getDynamicType().getString();
    }
    // Reading past the last token leaves a void value, not the previous token's data.
    lex.read(&adapter);
    EXPECT_EQ(lex.getData(), kyDynamicType());
}

} // namespace
