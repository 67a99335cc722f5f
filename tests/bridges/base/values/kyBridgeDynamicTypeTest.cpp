/*
 * Pins down how single values behave through the bridge: creation, typed getters, conversion to
 * number and text, cloning, reference counts and the answers to handles that are no value.
 * Creators and clone return handles with a use count of zero, so the tests put them into a Held,
 * which adds a reference and drops it at scope end. Two failure styles are kept apart: asking a
 * value for another kind gives a neutral answer in silence, while an invalid handle given to a
 * getter also leaves a warning. A table covers the conversions, whose result depends on the order
 * in which the kinds are tried.
 */
#include "kyBridgeDynamicType.h"

#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeDynamicTypeKinds.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeValueSupport.h"
#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;
using kyBridgeTestSupport::valueOf;

// Neighbouring bytes differ throughout, so a swapped byte or field order would show in the
// comparisons.
const kyBridgeGUID kSomeGuid = {0x01234567u, 0x89ABu, 0xCDEFu, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(kyBridgeDynamicType, EachCreatorMakesItsKindWithUseCountZero)
{
    struct Made
    {
        kyBridgeHandle handle;
        const char* type;
    };
    const Made made[] = {
        {DynamicType_create_void(), "void"},
        {DynamicType_create_num(2.5), "num"},
        {DynamicType_create_str(u"text"), "str"},
        {DynamicType_create_guid(kSomeGuid), "guid"},
        {DynamicType_create_vec2(1, 2), "vec2"},
        {DynamicType_create_vec3(1, 2, 3), "vec3"},
        {DynamicType_create_vec4(1, 2, 3, 4), "vec4"},
        {DynamicType_create_reference(DynamicType_create_void()), "ref"},
        {DynamicTypeInt64_create(-5), "llnum"},
        {DynamicTypeError_create(u"bad"), "error"},
    };
    for (const Made& m : made) {
        // Held adds one reference, so the count of 1 checked below means that the creator handed
        // the value over with 0.
        Held held(m.handle);
        EXPECT_EQ(utf8(DynamicType_getDynamicType(m.handle)), m.type);
        EXPECT_EQ(DynamicType_is(m.handle, kyBridgeTestSupport::u16(m.type).c_str()), 1) << m.type;
        EXPECT_EQ(DynamicType_is(m.handle, u"other"), 0) << m.type;
        EXPECT_EQ(Reference_getRef(m.handle), 1u) << m.type;
    }
}

TEST(kyBridgeDynamicType, TypedGettersReturnTheValuesOfTheirOwnKind)
{
    Held guid(DynamicType_create_guid(kSomeGuid));
    const kyBridgeGUID back = DynamicType_getGuid(guid);
    EXPECT_EQ(std::memcmp(&back, &kSomeGuid, sizeof(back)), 0);
    // The same sixteen bytes seen from the base library: the bridge struct must map onto the
    // GUID's usual text form, not just survive its own round trip.
    EXPECT_EQ(kyGUID(valueOf(guid).getGUID()), kyGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"));

    Held v2(DynamicType_create_vec2(1.5f, -2));
    const kyBridgeVec2 a = DynamicType_getVec2(v2);
    EXPECT_EQ(a.x, 1.5f);
    EXPECT_EQ(a.y, -2.0f);
    Held v3(DynamicType_create_vec3(1, 2, 3));
    const kyBridgeVec3 b = DynamicType_getVec3(v3);
    // The weights give every component its own digit, 1 + 20 + 300 = 321; swapping x and z would
    // give 123 instead.
    EXPECT_EQ(b.x + 10 * b.y + 100 * b.z, 321.0f);
    Held v4(DynamicType_create_vec4(1, 2, 3, 4));
    const kyBridgeVec4 c = DynamicType_getVec4(v4);
    EXPECT_EQ(c.x + 10 * c.y + 100 * c.z + 1000 * c.w, 4321.0f);
}

TEST(kyBridgeDynamicType, TypedGettersAnswerNeutralForOtherKinds)
{
    kyMessageCapture capture;
    Held number(DynamicType_create_num(1.0));
    // The text is a well-formed GUID on purpose: getGuid below must still answer zero, since it
    // does not parse strings.
    Held text(DynamicType_create_str(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    Held v4(DynamicType_create_vec4(1, 2, 3, 4));
    const kyBridgeVec3 v = DynamicType_getVec3(number);
    EXPECT_EQ(v.x == 0 && v.y == 0 && v.z == 0, true);
    // A wider vector is not cut down either: the result is {0,0}, not {1,2}.
    const kyBridgeVec2 w = DynamicType_getVec2(v4);
    EXPECT_EQ(w.x == 0 && w.y == 0, true);
    const kyBridgeVec4 x = DynamicType_getVec4(text);
    EXPECT_EQ(x.x == 0 && x.w == 0, true);
    const kyBridgeGUID g = DynamicType_getGuid(text);
    const kyBridgeGUID zero{};
    EXPECT_EQ(std::memcmp(&g, &zero, sizeof(g)), 0);
    EXPECT_EQ(DynamicType_getReference(number), nullptr);
    // A kind mismatch is an ordinary question and leaves no message.
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyBridgeDynamicType, AReferenceValueHoldsItsObject)
{
    Held object(DynamicType_create_num(9.0));
    {
        Held value(DynamicType_create_reference(object));
        // One reference from the Held and one from the value that points to the object.
        EXPECT_EQ(Reference_getRef(object), 2u);
        EXPECT_EQ(DynamicType_getReference(value), object.get());
        // Still 2: getReference lends the handle without adding a reference, so the caller must
        // not release it.
        EXPECT_EQ(Reference_getRef(object), 2u);
    }
    EXPECT_EQ(Reference_getRef(object), 1u);
}

struct NumberCase : kyTestSupport::NamedRow
{
    std::function<kyBridgeHandle()> make;
    double number;
    const char* text;
};

// getNumber tests "num", then "str", then "llnum"; getString "str", "num",
// "llnum", then the content of the XML form.
const NumberCase kNumberCases[] = {
    {"Num", [] { return DynamicType_create_num(2.5); }, 2.5, "2.5"},
    {"NumInTheDefaultFormat", [] { return DynamicType_create_num(1.0 / 3.0); }, 1.0 / 3.0, "0.33333333333333"},
    {"StrHoldingANumber", [] { return DynamicType_create_str(u"2.5"); }, 2.5, "2.5"},
    {"StrKeptUnchanged", [] { return DynamicType_create_str(u"  7.25 km "); }, 7.25, "  7.25 km "},
    {"StrWithoutNumber", [] { return DynamicType_create_str(u"abc"); }, 0.0, "abc"},
    {"LLNum", [] { return DynamicTypeInt64_create(7); }, 7.0, "7"},
    {"NegativeLLNum", [] { return DynamicTypeInt64_create(-12); }, -12.0, "-12"},
    {"Vec2", [] { return DynamicType_create_vec2(1, 2); }, 0.0, "{1,2}"},
    {"Void", [] { return DynamicType_create_void(); }, 0.0, "void"},
    {"Error", [] { return DynamicTypeError_create(u"oops"); }, 0.0, "oops"},
};

class kyBridgeDynamicTypeNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(kyBridgeDynamicTypeNumbers, NumberAndTextInTheirOrders)
{
    Held value(GetParam().make());
    EXPECT_EQ(DynamicType_getNumber(value), GetParam().number);
    EXPECT_EQ(utf8(DynamicType_getString(value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(kyBridgeDynamicType, kyBridgeDynamicTypeNumbers, ::testing::ValuesIn(kNumberCases),
                         kyTestSupport::RowName());

TEST(kyBridgeDynamicType, CloneIsAnEqualValueAtCountZero)
{
    Held value(DynamicType_create_str(u"a text longer than twelve bytes"));
    kyBridgeHandle copy = Reference_clone(value);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, value.get());
    EXPECT_EQ(Reference_getRef(copy), 0u);
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(copy)), "kyReference");
    EXPECT_TRUE(valueOf(copy) == valueOf(value));
    // The clone came with count 0 and no Held; going to 1 and back to 0 is what releases it.
    Reference_ref(copy);
    Reference_unref(copy);
}

TEST(kyBridgeDynamicType, NullAndForeignHandles)
{
    // These two calls come before the capture starts, so the four lines counted below belong to
    // the later calls alone.
    EXPECT_EQ(utf8(DynamicType_getDynamicType(nullptr)), "Invalid");
    EXPECT_EQ(DynamicType_is(nullptr, u"num"), 0);
    kyMessageCapture capture;
    // A live object, but no value until it is packed, which makes its handle a foreign one for the
    // value functions.
    Held array(DynamicTypeArray_create_array());
    EXPECT_EQ(DynamicType_getNumber(nullptr), 0.0);
    EXPECT_EQ(DynamicType_getString(array), nullptr);
    EXPECT_EQ(DynamicType_getDynamicType(array), nullptr);
    EXPECT_EQ(DynamicType_asJSON(array), nullptr);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "DynamicType_getNumber: invalid value handle");
    EXPECT_EQ(lines[1].text, "DynamicType_getString: invalid value handle");
    EXPECT_EQ(lines[2].text, "DynamicType_getDynamicType: invalid value handle");
    EXPECT_EQ(lines[3].text, "DynamicType_asJSON: invalid value handle");
    EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
}

TEST(kyBridgeDynamicType, TextsBeyondSixteenBitsSurvive)
{
    Held value(DynamicType_create_str(u"\U0001F600 \u00E9"));
    // U+1F600 is a surrogate pair in UTF-16 and four bytes in UTF-8. It has to be joined into one
    // code point on the way in and split again on the way out.
    EXPECT_EQ(std::string(valueOf(value).getString().getString()), "\xF0\x9F\x98\x80 \xC3\xA9");
    EXPECT_EQ(std::u16string(DynamicType_getString(value)), u"\U0001F600 \u00E9");
}

} // namespace
