// The message hub's byte formatter against the general formatter: for every
// row the hub must deliver exactly the bytes of kyString::format, whether the
// byte formatter handled the row itself or handed it on.
#include "implementation/kyMessageFormat.h"
#include "kyMessage.h"
#include "kyMessageCapture.h"
#include "kyString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The rows' short argument makers live in a namespace of their own, so that
// their names meet no other test file's in a unity batch.
namespace messageFormatRows {

/// One argument of a row, turned into a kyArgument when the row runs.
struct Arg
{
    enum Kind { INT, UINT, DOUBLE, INT64, UINT64, TEXT, CTEXT, WTEXT, NULLTEXT } kind;
    long long i = 0;
    double d = 0;
    const char* s = nullptr;
    const char16_t* w = nullptr;
};

Arg I(int v) { return {Arg::INT, v}; }
Arg U(unsigned int v) { return {Arg::UINT, static_cast<long long>(v)}; }
Arg D(double v) { return {Arg::DOUBLE, 0, v}; }
Arg LL(long long v) { return {Arg::INT64, v}; }
Arg ULL(unsigned long long v) { return {Arg::UINT64, static_cast<long long>(v)}; }
Arg S(const char* v) { return {Arg::TEXT, 0, 0, v}; }
Arg C(const char* v) { return {Arg::CTEXT, 0, 0, v}; }
Arg W(const char16_t* v) { return {Arg::WTEXT, 0, 0, nullptr, v}; }
Arg NULLC() { return {Arg::NULLTEXT}; }

struct Row : kyTestSupport::NamedRow
{
    const char* format;
    std::vector<Arg> args;
    /// Whether the byte formatter handles the row itself.
    bool direct;
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

const Row kFormatCases[] = {
    // Literal text, escapes and the ends of a format.
    {"Plain", "nothing to format", {}, true},
    {"Empty", "", {}, true},
    {"PercentEscape", "100%% done", {}, true},
    {"TrailingPercent", "ends with %", {I(1)}, true},
    {"IncompleteDirective", "cut %-08", {I(1)}, true},
    {"MissingArguments", "[%d][%s][%f]", {}, true},
    // Integers: signs, widths, flags, precision, bases and sizes.
    {"Integers", "%d|%u %x %X %o %O %b %B", {I(-42), U(4000000000u), I(255), I(255), I(8), I(8), I(5), I(5)}, true},
    {"WidthAndFlags", "[%5d][%-5d][%05d][%+d][% d][%+ d][%-05d]", {I(42), I(42), I(-42), I(3), I(3), I(3), I(7)}, true},
    {"Alternate", "[%#8x][%#8d][%#-8x]", {I(255), I(255), I(255)}, true},
    {"DecimalLengths", "%d %d %d %d %d %u %u %.12u %.3d",
     {I(0), I(9), I(10), I(99), I(100), ULL(4294967295ull), ULL(4294967296ull), ULL(4294967295ull), I(123456)},
     true},
    {"Precision", "[%.5d][%8.3d][%.0d][%.0d]", {I(42), I(-7), I(0), I(5)}, true},
    {"SixteenBit", "%hd %hu %hx", {I(70000), I(-1), LL(0x12345)}, true},
    {"LongForms", "%ld %lld %lu %llx", {D(-3.9), D(1e10), D(4294967296.0 + 5), LL(-1)}, true},
    {"Int64Extremes", "%d %u %d", {LL(std::numeric_limits<long long>::min()), ULL(~0ull), ULL(~0ull)}, true},
    {"DoubleToInteger", "%d %u %x", {D(-2.7), D(3e9), D(-1.0)}, true},
    {"Pointer", "%x", {{Arg::UINT64, 0x1234abcd}}, true},
    {"Character", "%c%c%-3c|", {I('a'), D(66.9), I('z')}, true},
    // Positions and counts from the arguments.
    {"Positions", "%2$s %1$s %2$d", {S("one"), S("two")}, true},
    {"StarWidth", "[%*d][%*d][%-*d]", {I(6), I(1), I(-6), I(2), I(4), I(3)}, true},
    {"StarPrecision", "[%.*f][%.*f]", {I(2), D(3.14159), I(-1), D(2.5)}, true},
    {"StarPosition", "%*$s", {I(2), S("second")}, true},
    {"PastSixteen", "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d|",
     {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11), I(12), I(13), I(14), I(15), I(16)},
     true},
    // Numbers: fixed, exponent, shortest, limits.
    {"Fixed", "%f %f %f %f %f", {D(0.25), D(-1.5), D(123456.789), D(0), D(1e-5)}, true},
    {"FixedPrecision", "%.2f %.0f %.3f %.19f %.25f", {D(0.125), D(2.5), D(-0.0005), D(1.0 / 3), D(1.0 / 7)}, true},
    {"Exponent", "%e %e %.3e %e", {D(12345.678), D(-0.00012), D(6.02e23), D(0)}, true},
    {"Shortest", "%g %g %g %g %.2g", {D(0.0001), D(123456789.0), D(1e20), D(1e-12), D(3.14159)}, true},
    {"FixedOutsideRange", "%f %f %f", {D(1e19), D(1e-10), D(-1e300)}, true},
    {"NotANumberAndInfinity", "%f %e %g %f", {D(NaN), D(Inf), D(-Inf), D(Inf)}, true},
    {"SinglePrecision", "%hf %hf %he", {D(0.1), D(1e39), D(-1e39)}, true},
    {"NumberWidths", "[%10.3f][%-10.2e][%+010.1f][% f]", {D(3.14159), D(1234.5), D(-2.25), D(1.0)}, true},
    {"PrecisionZeroAndZero", "[%.0f][%5.0d][%.0s]", {D(0.0), I(0), S("kept")}, true},
    // Texts.
    {"Strings", "[%s][%10s][%-10s][%.3s][%5.2s]", {S("abc"), S("right"), S("left"), S("truncate"), S("xyz")}, true},
    {"WidthLimitsPlainString", "[%3s][%3S]", {S("abcdef"), S("abcdef")}, true},
    {"CText", "[%s][%.2s][%s]", {C("c text"), C("cut"), NULLC()}, true},
    {"WideText", "[%S][%.3S]", {W(u"wide"), W(u"wider")}, true},
    {"StringToNumberConversion", "[%d][%5x][%f]", {S("12"), S("ab"), S("1.5")}, true},
    {"EmptyString", "[%s][%5s]", {S(""), S("")}, true},
    // Handed to the general formatter: bytes beyond 7 bits, warnings, large precisions.
    {"EightBitFormat", "gr\xc3\xbc\xc3\x9f %d", {I(1)}, false},
    {"LatinFormat", "caf\xe9 %d", {I(1)}, false},
    {"Utf8Argument", "name %s", {S("M\xc3\xbcller")}, false},
    {"LatinArgument", "name %s", {S("Caf\xe9")}, false},
    // Long texts are checked eight bytes at a time: a high byte deep inside,
    // and the edge bytes 0x01 and 0x7f that stay on the direct path.
    {"LongUtf8Argument", "name %s", {S("a rather long name, M\xc3\xbcller")}, false},
    {"LongLatinArgumentAtTheEnd", "name %s", {S("sixteen letters\xe9")}, false},
    {"LongControlBytes", "[%s]", {S("\x01\x7f\ttab and\x7f more text\x01")}, true},
    {"LatinArgumentBeyondPrecision", "name %.3s", {S("Caf\xe9")}, true},
    {"MixedStringKinds", "%s %s", {S("plain"), S("\xc3\xa9t\xc3\xa9")}, false},
    {"HighCText", "%s", {C("\xe9t\xe9")}, false},
    {"HighWideText", "%S", {W(u"\u00e9t\u00e9")}, false},
    {"HighCharacter", "%c", {I(0xe9)}, false},
    {"WideCharacter", "%c", {I(0x20ac)}, false},
    {"PositionOutOfRange", "%17$d", {I(1)}, false},
    {"DollarAfterFlags", "%0$d", {I(1)}, false},
    {"PositionOutOfRangeAtTheEnd", "x %17$", {I(1)}, false},
    {"UnknownConversion", "%q", {I(1)}, false},
    {"NumberForString", "%s", {I(5)}, false},
    {"LargeNumberPrecision", "%.300f", {D(1.5)}, false},
    {"LargeIntegerPrecision", "%.500d", {I(7)}, false},
};

} // namespace messageFormatRows

/// The row's arguments as kyArguments, with the strings they refer to.
class FormatArguments
{
public:
    explicit FormatArguments(const std::vector<messageFormatRows::Arg>& args)
    {
        for (const messageFormatRows::Arg& a : args) {
            using messageFormatRows::Arg;
            switch (a.kind) {
            case Arg::INT: m_values.emplace_back(static_cast<int>(a.i)); break;
            case Arg::UINT: m_values.emplace_back(static_cast<unsigned int>(a.i)); break;
            case Arg::DOUBLE: m_values.emplace_back(a.d); break;
            case Arg::INT64: m_values.emplace_back(a.i); break;
            case Arg::UINT64: m_values.emplace_back(static_cast<unsigned long long>(a.i)); break;
            case Arg::TEXT:
                m_strings.push_back(std::make_unique<kyString>(a.s));
                m_values.emplace_back(*m_strings.back());
                break;
            case Arg::CTEXT: m_values.emplace_back(a.s); break;
            case Arg::WTEXT: m_values.emplace_back(static_cast<const void*>(a.w)); break;
            case Arg::NULLTEXT: m_values.emplace_back(static_cast<const char*>(nullptr)); break;
            }
        }
        for (unsigned int k = 0; k < 16; ++k)
            m_list[k] = k < m_values.size() ? &m_values[k] : &m_none;
    }
    FormatArguments(const FormatArguments&) = delete;
    FormatArguments& operator=(const FormatArguments&) = delete;

    const kyArgument* const* list() const { return m_list; }
    const kyArgument& operator[](unsigned int k) const { return *m_list[k]; }

private:
    std::vector<std::unique_ptr<kyString>> m_strings;
    std::vector<kyArgument> m_values;
    const kyArgument m_none;
    const kyArgument* m_list[16];
};

#define KY_TEST_ARGS_16(a) a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]

std::string generalFormat(const char* format, const FormatArguments& a)
{
    const kyString result = kyString::formatString(kyString(format), KY_TEST_ARGS_16(a));
    return std::string(result.getString(), result.length());
}

class kyMessageFormatRows : public testing::TestWithParam<messageFormatRows::Row>
{
};

TEST_P(kyMessageFormatRows, SameBytesAsTheGeneralFormatter)
{
    const messageFormatRows::Row& row = GetParam();
    // The values vector must not move once the list points into it.
    FormatArguments args(row.args);
    std::string expected;
    {
        kyMessageCapture quiet(KY_MESSAGE_ALWAYS);
        expected = generalFormat(row.format, args);
    }

    // The byte formatter alone: handles the row or declines it without a word.
    kyMessageCapture capture(KY_MESSAGE_MEMORY);
    kyMessageImplementation::kyMessageTextBuffer buffer;
    const bool direct = kyMessageImplementation::formatSevenBit(buffer, row.format, static_cast<unsigned int>(std::strlen(row.format)), args.list());
    EXPECT_EQ(direct, row.direct);
    if (direct) {
        EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
    }
    EXPECT_EQ(capture.size(), 0u) << "the byte formatter sent a message";

    // Through the hub: the receiver gets the general formatter's text.
    kyMessage::message(kyString("Rows"), KY_MESSAGE_NOTICE, row.format, KY_TEST_ARGS_16(args));
    const auto lines = capture.linesWith("");
    ASSERT_FALSE(lines.empty());
    // Texts with zero bytes reach a receiver up to the first of them.
    EXPECT_EQ(lines.back(), std::string(expected.c_str()));
}

INSTANTIATE_TEST_SUITE_P(kyMessageFormat, kyMessageFormatRows, testing::ValuesIn(messageFormatRows::kFormatCases),
                         kyTestSupport::RowName());

TEST(kyMessageFormat, ResultsAreCutAtTheStringLimit)
{
    // Two long texts and a number: the result stops at 65,535 bytes, as a
    // kyString would.
    const std::string a(40000, 'a');
    const std::string b(40000, 'b');
    const kyString sa(a.c_str());
    const kyString sb(b.c_str());
    FormatArguments none({});
    const kyArgument* list[16] = {};
    const kyArgument x(sa);
    const kyArgument y(sb);
    const kyArgument z(12345);
    list[0] = &x;
    list[1] = &y;
    list[2] = &z;
    for (unsigned int k = 3; k < 16; ++k)
        list[k] = &none[k];
    kyMessageImplementation::kyMessageTextBuffer buffer;
    ASSERT_TRUE(kyMessageImplementation::formatSevenBit(buffer, "%s%s%d", 6, list));
    const kyString expected = kyString::formatString("%s%s%d", sa, sb, 12345);
    ASSERT_EQ(buffer.size(), 65535u);
    EXPECT_EQ(expected.length(), 65535u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(expected.getString(), expected.length()));
}

TEST(kyMessageFormat, StringWithZeroBytesGoesToTheGeneralFormatter)
{
    // The general formatter's result for such a text depends on the text's
    // encoding; the byte formatter declines it and the hub still matches.
    const kyString text("ab\0cd", 5);
    const kyString latin("ab\0c\xe9", 5);
    const kyString longText("a longer text\0 with a zero in its second word", 46);
    kyMessageCapture capture;
    for (const kyString* s : {&text, &latin, &longText}) {
        const kyArgument arg(*s);
        const kyArgument none;
        const kyArgument* list[16];
        list[0] = &arg;
        for (unsigned int k = 1; k < 16; ++k)
            list[k] = &none;
        kyMessageImplementation::kyMessageTextBuffer buffer;
        EXPECT_FALSE(kyMessageImplementation::formatSevenBit(buffer, "[%s]", 4, list));
        kyMessage::message(KY_MESSAGE_NOTICE, "[%s]", *s);
        const kyString expected = kyString::formatString("[%s]", *s);
        EXPECT_EQ(capture.lines().back().text, std::string(expected.getString()));
    }
}

#undef KY_TEST_ARGS_16

} // namespace
