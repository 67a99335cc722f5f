/*
 * Creates values of the 64-bit integer, error and time-tagged kinds and reads them back through
 * their own getters. A value handed to the getters of another kind must give a zero or null answer
 * and no message.
 */
#include "kyBridgeDynamicTypeKinds.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeTestSupport.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

TEST(kyBridgeDynamicTypeKinds, Int64KeepsAllSixtyFourBits)
{
    // 2^53 + 1 is the first whole number a double cannot hold, so it would come back one too small
    // if the value passed through a double.
    for (long long n : {0LL, -12LL, (1LL << 53) + 1, LLONG_MIN, LLONG_MAX}) {
        Held value(DynamicTypeInt64_create(n));
        EXPECT_EQ(DynamicTypeInt64_getInt64(value), n);
    }
}

TEST(kyBridgeDynamicTypeKinds, AnErrorTextOfOKIsNoError)
{
    Held ok(DynamicTypeError_create(u"OK"));
    EXPECT_EQ(DynamicTypeError_isError(ok), 0);
    EXPECT_EQ(utf8(DynamicTypeError_getError(ok)), "OK");
    Held bad(DynamicTypeError_create(u"disk full \u00E9"));
    EXPECT_EQ(DynamicTypeError_isError(bad), 1);
    EXPECT_EQ(utf8(DynamicTypeError_getError(bad)), "disk full \xC3\xA9");
    // Only the text "OK" means no error, so a null text counts as an error.
    Held empty(DynamicTypeError_create(nullptr));
    EXPECT_EQ(DynamicTypeError_isError(empty), 1);
}

TEST(kyBridgeDynamicTypeKinds, ATimeTagHoldsItsTimeAndACopyOfItsValue)
{
    Held inner(DynamicType_create_str(u"abc"));
    Held tagged(DynamicTypeTimeTagged_create_timetag(12.5, inner));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(tagged)), "ttag");
    EXPECT_EQ(DynamicTypeTimeTagged_getTimeTag(tagged), 12.5);
    kyBridgeHandle data = DynamicTypeTimeTagged_getData(tagged);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, inner.get());
    // The copy arrives with a count of 0, so nothing owns it until Held takes it on the next line.
    EXPECT_EQ(Reference_getRef(data), 0u);
    Held held(data);
    EXPECT_EQ(utf8(DynamicType_getDynamicType(data)), "str");
    EXPECT_EQ(utf8(DynamicType_getString(data)), "abc");
}

// The kind-specific classes throw for a value of another type; the exports
// answer as the typed getters do, without a report.
TEST(kyBridgeDynamicTypeKinds, ExtractorsAnswerNeutralForOtherKinds)
{
    kyMessageCapture capture;
    Held number(DynamicType_create_num(3.0));
    // The text is "OK" on purpose: a plain string is not an error value, whatever it says.
    Held text(DynamicType_create_str(u"OK"));
    EXPECT_EQ(DynamicTypeInt64_getInt64(number), 0);
    EXPECT_EQ(DynamicTypeError_getError(text), nullptr);
    EXPECT_EQ(DynamicTypeError_isError(text), 0);
    EXPECT_EQ(DynamicTypeTimeTagged_getTimeTag(number), 0.0);
    EXPECT_EQ(DynamicTypeTimeTagged_getData(text), nullptr);
    EXPECT_EQ(capture.size(), 0u);
}

} // namespace
