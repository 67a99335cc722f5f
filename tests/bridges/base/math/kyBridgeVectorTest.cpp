/*
 * Checks the text forms of the vector and quaternion exports with one table: each row carries a
 * name, a call and the exact text, and the parameterised test runs once per row.
 */
#include "kyBridgeVector.h"

#include "kyBridgeTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kyBridgeTestSupport::utf8;

// Widened to double, 0.1f is 0.100000001490116..., and the expected text ends in 9011: digits
// after the fourteenth are cut, not rounded.
const float kFloats[4] = {1.5f, -2.0f, 0.1f, 1e7f};
const double kDoubles[4] = {1.5, -2.0, 0.1, 123456789.125};

struct VectorTextCase : kyTestSupport::NamedRow
{
    // Wrapping the call lets float and double exports share a table and delays it until the test
    // runs.
    std::function<kyBridgeText()> format;
    const char* expected;
};

// The numbers are kyString::format's "%lf": the shortest text of at most 14
// significant digits. Floats are widened to double first, so 0.1f prints the
// float's own value.
const VectorTextCase kVectorTextCases[] = {
    {"Vec2", [] { return Vec2_asString(kFloats); }, "(1.5 -2)"},
    {"Vec3", [] { return Vec3_asString(kFloats); }, "(1.5 -2 0.10000000149011)"},
    {"Vec4", [] { return Vec4_asString(kFloats); }, "(1.5 -2 0.10000000149011 10000000)"},
    {"Vec2D", [] { return Vec2D_asString(kDoubles); }, "(1.5 -2)"},
    {"Vec3D", [] { return Vec3D_asString(kDoubles); }, "(1.5 -2 0.1)"},
    {"Vec4D", [] { return Vec4D_asString(kDoubles); }, "(1.5 -2 0.1 123456789.125)"},
    {"Quaternion", [] { return Quaternion_asString(kFloats); }, "{1.5 -2 0.10000000149011 10000000}"},
    {"Null", [] { return Vec3_asString(nullptr); }, "<null>"},
};

class kyBridgeVectorText : public ::testing::TestWithParam<VectorTextCase>
{
};

TEST_P(kyBridgeVectorText, ByteExact)
{
    // utf8 turns a null result into "<null>", so the Null row needs no special case.
    EXPECT_EQ(utf8(GetParam().format()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(kyBridgeVector, kyBridgeVectorText, ::testing::ValuesIn(kVectorTextCases),
                         kyTestSupport::RowName());

} // namespace
