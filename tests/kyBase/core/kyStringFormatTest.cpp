/*
 * Checks text formatting against a table of directives, then 8-bit and UTF-8 output, the length
 * limit and the number printers. Table rows store arguments as plain records, which formatWith
 * turns into kyArgument objects, filling unused places with default ones, before it calls the
 * formatter. A random test compares integer conversions with snprintf where both follow the same
 * rules. The printer rows hold results already calculated while the parameters are built, so their
 * test body only compares.
 */
#include "kyMessage.h"
#include "kyMessageCapture.h"
#include "kyString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

/// One argument of a table row, turned into a kyArgument when the row runs.
struct Arg
{
    // Decides which field is read: i for INT, INT64 and LONG, u for UINT and UINT64, d for DOUBLE,
    // s for both text kinds.
    enum Kind { INT, UINT, DOUBLE, INT64, UINT64, LONG, TEXT, CTEXT } kind;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    const char* s = nullptr;
};

// These helpers fill the fields by position (kind, i, u, d, s), hence the zeros before a later
// field. Reordering the members of Arg would break them.
Arg I(int v) { return {Arg::INT, v}; }
Arg D(double v) { return {Arg::DOUBLE, 0, 0, v}; }
Arg LL(long long v) { return {Arg::INT64, v}; }
Arg ULL(unsigned long long v) { return {Arg::UINT64, 0, v}; }
Arg L(long v) { return {Arg::LONG, v}; }
/// A kyString argument.
Arg S(const char* v) { return {Arg::TEXT, 0, 0, 0, v}; }
/// A C text passed as a pointer argument.
Arg P(const char* v) { return {Arg::CTEXT, 0, 0, 0, v}; }

/// Formats with the given arguments; the texts live as long as the call.
kyString formatWith(const char* format, const std::vector<Arg>& in)
{
    std::vector<kyString> texts;
    // Keeps the strings in place: a growing vector would move those from which earlier arguments
    // were already built.
    texts.reserve(in.size());
    // Places that stay default-constructed act as missing arguments, which the table expects to
    // format as nothing.
    std::vector<kyArgument> args(16);
    // The second bound protects args, which has sixteen places; further entries of a row would be
    // ignored.
    for (size_t k = 0; k < in.size() && k < 16; ++k) {
        const Arg& a = in[k];
        switch (a.kind) {
        case Arg::INT: args[k] = kyArgument(static_cast<int>(a.i)); break;
        case Arg::UINT: args[k] = kyArgument(static_cast<unsigned int>(a.u)); break;
        case Arg::DOUBLE: args[k] = kyArgument(a.d); break;
        case Arg::INT64: args[k] = kyArgument(a.i); break;
        case Arg::UINT64: args[k] = kyArgument(a.u); break;
        case Arg::LONG: args[k] = kyArgument(static_cast<long>(a.i)); break;
        case Arg::TEXT:
            texts.emplace_back(a.s);
            args[k] = kyArgument(texts.back());
            break;
        // The cast makes this a plain pointer argument instead of a string. A null pointer goes
        // through as well and prints as empty text under %s.
        case Arg::CTEXT: args[k] = kyArgument(static_cast<const void*>(a.s)); break;
        }
    }
    return kyString::formatString(format, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                                  args[8], args[9], args[10], args[11], args[12], args[13], args[14], args[15]);
}

struct FormatCase : kyTestSupport::NamedRow
{
    const char* format;
    std::vector<Arg> args;
    std::string expected;
    /// Text expected on standard output (a warning), empty for none.
    const char* warning = "";
};

const double kInfinity = std::numeric_limits<double>::infinity();

// Several rows differ from C. %3s cuts "hello" to "hel", while %3S leaves it whole. '#' takes two
// places off the width, so %#5x pads ff to three characters. An int -1 under %x prints 64 bits,
// and only 32 with 'l'. %.0f turns 2.5 into 3, as ties round up. Short lengths wrap: 70000 - 65536
// = 4464 for %hu, and 40000 - 65536 = -25536 for %hd.
const FormatCase kFormatCases[] = {
    // Integers, sign and padding.
    {"d_negative", "%d", {I(-42)}, "-42"},
    {"width", "%5d", {I(-42)}, "  -42"},
    {"left", "%-5d", {I(-42)}, "-42  "},
    {"zero_pad", "%05d", {I(-42)}, "-0042"},
    {"plus", "%+d", {I(5)}, "+5"},
    {"space", "% d", {I(5)}, " 5"},
    {"plus_beats_space", "% +d", {I(5)}, "+5"},
    {"left_beats_zero", "%0-5d|", {I(7)}, "7    |"},
    {"precision", "%.3d", {I(7)}, "007"},
    {"precision_zero_value_zero", "[%.0d]", {I(0)}, "[]"},
    {"width_precision_zero_value_zero", "[%5.0d]", {I(0)}, "[]"},
    {"hex", "%x", {I(255)}, "ff"},
    {"hex_upper", "%X", {I(255)}, "FF"},
    {"alternate_takes_two", "%#5x", {I(255)}, " ff"},
    {"alternate_ignored_by_d", "%#5d", {I(255)}, "  255"},
    {"h_hex_minus_one", "%hx", {I(-1)}, "ffff"},
    {"l_hex_minus_one_int", "%lx", {I(-1)}, "ffffffff"},
    {"hex_minus_one_default_64", "%x", {I(-1)}, "ffffffffffffffff"},
    {"binary", "%b", {I(5)}, "101"},
    {"octal", "%o", {I(8)}, "10"},
    {"u_max_64", "%u", {ULL(18446744073709551615ull)}, "18446744073709551615"},
    {"hu_wraps", "%hu", {I(70000)}, "4464"},
    {"hd_signed", "%hd", {I(40000)}, "-25536"},
    {"d_min_64", "%d", {LL(INT64_MIN)}, "-9223372036854775808"},
    {"ld_number_out_of_range", "%ld", {D(3e9)}, "-2147483648"},
    {"lu_number_low_32", "%lu", {D(4294967297.0)}, "1"},
    {"u_of_double_above_2_63", "%u", {D(1e19)}, "10000000000000000000"},
    {"char", "%c", {I(65)}, "A"},
    {"char_latin1_as_utf8", "%c", {I(0xE9)}, "\xC3\xA9"},
    // 64-bit integers keep all their bits with 'l' (long is 64-bit here).
    {"lx_long_64_bits", "0x%lx", {L(-1)}, "0xffffffffffffffff"},
    {"lx_pointer_sized", "%lx", {ULL(0x123456789abcdef0ull)}, "123456789abcdef0"},
    {"ld_long_long", "%ld", {LL(-5000000000ll)}, "-5000000000"},
    {"hx_long_low_16", "%hx", {LL(0x12345)}, "2345"},
    // Strings.
    {"s_width_cuts", "%3s", {S("hello")}, "hel"},
    {"s_width_pads", "%10s", {S("hello")}, "     hello"},
    {"s_precision", "%.2s", {S("hello")}, "he"},
    {"s_left", "%-7s|", {S("abc")}, "abc    |"},
    {"S_no_width_cut", "%3S", {S("hello")}, "hello"},
    {"s_pointer", "%s", {P("plain")}, "plain"},
    {"s_null_pointer", "[%s]", {P(nullptr)}, "[]"},
    {"s_utf8_precision_counts_characters", "%.2s", {S("\xC3\xA9\xC3\xA8x")}, "\xC3\xA9\xC3\xA8"},
    // Fixed, exponent and general notation.
    {"f_3_5", "%f", {D(3.5)}, "3.5"},
    {"f_2", "%f", {D(2.0)}, "2"},
    {"f_0_1", "%f", {D(0.1)}, "0.1"},
    {"f_negative", "%f", {D(-0.25)}, "-0.25"},
    {"f_precision_2", "%.2f", {D(3.14159)}, "3.14"},
    {"f_precision_1_carry", "%.1f", {D(0.96)}, "1.0"},
    {"f_precision_0_half_up", "%.0f", {D(2.5)}, "3"},
    {"f_precision_rounds_decimals", "%.1f", {D(0.26)}, "0.3"},
    {"f_precision_half_up_decimal", "%.2f", {D(1.125)}, "1.13"},
    {"f_width_zero_pad", "%08.3f", {D(-3.14159)}, "-003.142"},
    {"f_integer_argument", "%f", {I(42)}, "42"},
    {"f_large_is_e", "%f", {D(1e20)}, "1e20"},
    {"f_tiny_is_e", "%f", {D(2.5e-12)}, "2.5e-12"},
    {"e", "%e", {D(1234.5)}, "1.2345e3"},
    {"e_small", "%e", {D(0.00012)}, "1.2e-4"},
    {"e_zero", "%e", {D(0.0)}, "0"},
    {"e_infinity", "%e", {D(kInfinity)}, "<inf>"},
    {"e_negative_infinity", "%e", {D(-kInfinity)}, "-<inf>"},
    {"e_subnormal", "%.2e", {D(1.5e-310)}, "1.50e-310"},
    {"e_near_max", "%.3e", {D(1.5e308)}, "1.500e308"},
    {"g_fixed_shorter", "%g", {D(1234.5)}, "1234.5"},
    {"g_exponent_shorter", "%g", {D(0.00001)}, "1e-5"},
    {"g_zero", "%g", {D(0.0)}, "0"},
    {"nan", "%f", {D(std::nan(""))}, "<nan>"},
    // Argument selection.
    {"positions", "%2$d %1$d", {I(1), I(2)}, "2 1"},
    {"position_does_not_move_sequence", "%2$d %d", {I(1), I(2)}, "2 1"},
    {"star_width", "%*d", {I(5), I(42)}, "   42"},
    {"star_negative_width_left", "%*d|", {I(-5), I(42)}, "42   |"},
    {"star_precision", "%.*f", {I(2), D(3.14159)}, "3.14"},
    {"star_position", "%*$d", {I(3), I(10), I(20)}, "20"},
    {"percent", "100%%", {}, "100%"},
    {"incomplete_directive", "abc%", {}, "abc"},
    {"incomplete_with_flags", "abc%-5", {}, "abc"},
    // Missing arguments format as nothing.
    {"missing_arguments", "%d|%d|%s|%5d|", {I(1)}, "1||||"},
    {"missing_position", "[%16$d]", {I(1)}, "[]"},
    {"past_sixteen", "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d|",
     {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(0), I(1), I(2), I(3), I(4), I(5), I(6)},
     "1234567890123456|"},
    // Warnings.
    {"position_out_of_range", "%17$d", {I(1)}, "1", "Using kyString::format(\"%n$\") where n<1 or n>16"},
    {"unknown_conversion", "[%q]", {I(1)}, "[]", "Unknown format option in string '[%q]'"},
    {"unknown_conversion_pads", "[%3q]", {I(1)}, "[   ]", "Unknown format option in string '[%3q]'"},
    {"s_of_number_warns", "[%s]", {I(1)}, "[]", "Using kyString::format(\"%s\",arg) where arg is no valid pointer"},
    // A string given to a number conversion prints its text.
    {"d_of_string", "%d", {S("x7")}, "x7"},
};

class kyStringFormatTable : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(kyStringFormatTable, Formats)
{
    const FormatCase& row = GetParam();
    // Warnings are printed during the formatting call, so capturing has to start before it.
    testing::internal::CaptureStdout();
    const kyString result = formatWith(row.format, row.args);
    const std::string output = testing::internal::GetCapturedStdout();
    // Built from pointer and length, so a wrong stored length fails even if the characters are
    // right.
    EXPECT_EQ(std::string(result.getString(), result.length()), row.expected);
    // An expected warning only has to occur somewhere in the output, but a row without one
    // requires complete silence. The default "" keeps this dereference valid.
    if (*row.warning)
        EXPECT_NE(output.find(row.warning), std::string::npos) << output;
    else
        EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(kyStringFormat, kyStringFormatTable, ::testing::ValuesIn(kFormatCases),
                         kyTestSupport::RowName());

// The same é shows which mode was used: two bytes C3 A9 in UTF-8, one byte E9 in 8-bit text. The
// euro sign is U+20AC, so keeping its low 8 bits leaves AC. The literal "\xE9" "a" is split
// because a is a hex digit and would otherwise extend the escape.
TEST(kyStringFormat, EightBitMode)
{
    // A UTF-8 format with a C-text argument: the result is 8-bit text.
    EXPECT_EQ(std::string(formatWith("\xC3\xA9%s", {P("x")}).getString()), "\xE9x");
    // The same with a kyString holding UTF-8 keeps UTF-8.
    EXPECT_EQ(std::string(formatWith("\xC3\xA9%s", {S("\xC3\xBC")}).getString()), "\xC3\xA9\xC3\xBC");
    // A format that is not UTF-8 is 8-bit from the start.
    EXPECT_EQ(std::string(formatWith("\xE9%s", {S("a")}).getString()), "\xE9" "a");
    // A code-page string argument switches 8-bit mode on.
    EXPECT_EQ(std::string(formatWith("\xC3\xA9%s", {S("\xFC")}).getString()), "\xE9\xFC");
    // In 8-bit mode each character keeps its low 8 bits.
    EXPECT_EQ(std::string(formatWith("%s%s", {S("\xE2\x82\xAC"), P("!")}).getString()), "\xAC!");
}

TEST(kyStringFormat, CTextsPassedAsTheyAre)
{
    // Collects messages until the end of the test, where the text must still be empty after all
    // the null pointer calls.
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // A C text becomes a pointer argument: 8-bit text, so the UTF-8 é of
    // the format comes out as the one byte 0xE9.
    EXPECT_TRUE(kyArgument("x").isPointer());
    kyString result;
    EXPECT_EQ(std::string(result.format("\xC3\xA9%s", "x").getString()), "\xE9x");
    EXPECT_EQ(std::string(kyString::formatString("\xC3\xA9%s", kyString("x")).getString()), "\xC3\xA9x");
    char writable[] = "ab";
    // Mixes a writable array, a literal and a kyString in one call; the precision 1 shortens "cd"
    // to "c".
    EXPECT_EQ(std::string(kyString::str("%s|%.1s|%s", writable, "cd", kyString("e")).getString()), "ab|c|e");

    // A null text is an empty text; padding still applies, and the result
    // is 8-bit as for any C text.
    const char* none = nullptr;
    EXPECT_EQ(std::string(kyString::formatString("[%s]", none).getString()), "[]");
    EXPECT_EQ(std::string(kyString::formatString("[%3s]", none).getString()), "[   ]");
    EXPECT_EQ(std::string(kyString::formatString("\xC3\xA9%s", none).getString()), "\xE9");
    EXPECT_EQ(capture.text(), ""); // no warning: a pointer is a valid %s argument
}

TEST(kyStringFormat, CharactersBeyondU_FFFFStayWhole)
{
    // One character of four UTF-8 bytes, which needs two units in UTF-16. Code that counted bytes
    // or 16-bit units would cut it apart at precision 1.
    const char* grin = "\xF0\x9F\x98\x80";
    EXPECT_EQ(std::string(formatWith("%s", {S(grin)}).getString()), grin);
    EXPECT_EQ(std::string(formatWith("\xF0\x9F\x98\x80%d", {I(1)}).getString()), std::string(grin) + "1");
    // Precision counts characters.
    EXPECT_EQ(std::string(formatWith("%.1s", {S("\xF0\x9F\x98\x80z")}).getString()), grin);
}

TEST(kyStringFormat, WideStringArgument)
{
    // As a void pointer the argument no longer shows its character type. The capital S makes the
    // formatter read 16-bit units, where %s would read the pointer as C text.
    const char16_t text[] = u"Gr\u00FC\u00DFe";
    kyString result = kyString::formatString("%S|%.2S", kyArgument(static_cast<const void*>(text)),
                                             kyArgument(static_cast<const void*>(text)));
    // The literal is split before the e, a hex digit that would otherwise become part of the
    // escape \x9F.
    EXPECT_STREQ(result.getString(), "Gr\xC3\xBC\xC3\x9F" "e|Gr");
}

TEST(kyStringFormat, IntoItselfAndRepeated)
{
    kyString text("abc");
    // The target is also both arguments, so its old text must be read completely before the result
    // replaces it.
    text.format("%s-%s", text, text);
    EXPECT_STREQ(text.getString(), "abc-abc");
    // Asking for the hash here matters for the next step: a value remembered from "abc-abc" would
    // show up as wrong after the rewrite, which has the same seven characters.
    EXPECT_EQ(text.hash(), kyString::hash("abc-abc", 0));
    // Same length again: the buffer is rewritten, the hash follows.
    text.format("%d", 1234567);
    EXPECT_STREQ(text.getString(), "1234567");
    EXPECT_EQ(text.hash(), kyString::hash("1234567", 0));
    text.format("");
    EXPECT_TRUE(text.isEmpty());
}

TEST(kyStringFormat, ResultStopsAtTheLengthLimit)
{
    // Untruncated this would be 60000 + 60000 + 4 = 120004 characters; the result ends at 65535,
    // inside the second number's padding.
    kyString result = formatWith("%60000d%60000d%s", {I(1), I(2), S("tail")});
    EXPECT_EQ(result.length(), 65535);
    // UTF-8 output is cut at a whole character.
    kyString wide = formatWith("%*s", {I(30000), S("\xE2\x82\xAC")});
    // The letters fill 30000 + 35534 = 65534 bytes. One byte is left, the euro sign needs three,
    // so it is dropped whole. The temporary strings behind c_str() live until the end of this full
    // expression, long enough for the call.
    kyString many = formatWith("%s%s%s", {S(std::string(30000, 'a').c_str()), S(std::string(35534, 'b').c_str()),
                                          S("\xE2\x82\xAC")});
    EXPECT_EQ(many.length(), 65534);
    EXPECT_FALSE(many.isAsciiString());
    // Width counts characters, not bytes: 29999 spaces plus one euro sign of three bytes make
    // 30002.
    EXPECT_EQ(wide.length(), 30002);
}

TEST(kyStringFormat, NestedFormattingFromWarnings)
{
    // A warning while formatting formats its own message: the work records
    // of the two calls must not share buffers.
    testing::internal::CaptureStdout();
    // The unknown %q prints nothing but still uses up the 2, so the last %d gets the 3.
    kyString result = formatWith("%d-%q-%d", {I(1), I(2), I(3)});
    // The captured text is dropped; the table already checks the wording of this warning.
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(result.getString(), "1--3");
}

// ---------------------------------------------------------------------------
// snprintf as an oracle for the integer conversions, widths and flags where the
// two languages agree: 'd' with all flags, 'u', 'x', 'X', 'o' with '-' and '0';
// no '#', no zero flag together with a precision, no zero value with precision 0.

TEST(kyStringFormat, IntegersAgreeWithSnprintf)
{
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937_64 random(20261213);
    const char conversions[] = {'d', 'u', 'x', 'X', 'o'};
    // The empty entry selects the 32-bit branch below, the other two the 64-bit branch.
    const char* const lengths[] = {"", "l", "ll"};
    unsigned int checked = 0;
    for (int round = 0; round < 20000; ++round) {
        const char conversion = conversions[random() % 5];
        const bool isSigned = conversion == 'd';
        std::string flags;
        if (random() % 3 == 0)
            flags += '-';
        if (random() % 3 == 0)
            flags += '0';
        // C defines '+' and space only for signed conversions, so snprintf could not serve as a
        // reference for them with the others.
        if (isSigned && random() % 3 == 0)
            flags += '+';
        if (isSigned && random() % 3 == 0)
            flags += ' ';
        // -1 stands for no width here and for no precision below; otherwise widths run from 0 to
        // 24 and precisions from 0 to 21.
        const int width = random() % 3 == 0 ? -1 : static_cast<int>(random() % 25);
        const int precision = random() % 3 == 0 ? static_cast<int>(random() % 22) : -1;
        // Drops about one round in nine: a precision and the zero flag each appear with a chance
        // of one third.
        if (precision >= 0 && flags.find('0') != std::string::npos)
            continue;
        std::string directive = flags;
        if (width >= 0)
            directive += std::to_string(width);
        if (precision >= 0)
            directive += "." + std::to_string(precision);

        // Values: small, edge and full-range 64-bit numbers.
        unsigned long long bits = random();
        // Case 0 yields -1000 to 999; the subtraction wraps in unsigned arithmetic, which gives
        // the two's complement bits of the negative values. Case 1 picks the lowest signed number
        // or all bits set, case 2 keeps the low 32 bits, and the default uses all 64.
        switch (random() % 4) {
        case 0: bits = bits % 2000 - 1000; break;
        case 1: bits = random() % 2 ? 0x8000000000000000ull : 0xFFFFFFFFFFFFFFFFull; break;
        case 2: bits &= 0xFFFFFFFFull; break;
        default: break;
        }
        const char* length = lengths[random() % 3];
        // The zero test: precision 0 and a zero value print nothing at all.
        if (precision == 0 && (*length ? bits == 0 : static_cast<unsigned int>(bits) == 0))
            continue;

        // Ample room: the longest field is 24 wide, and 64 bits in octal take 22 digits.
        char expected[256];
        kyString actual;
        std::string format = "%" + directive + length + conversion;
        // snprintf gets "ll" in this branch even when the tested directive says "l", because the
        // size of C's long depends on the platform.
        if (*length) {
            // 64-bit arguments, printed with all 64 bits.
            std::snprintf(expected, sizeof(expected), ("%" + directive + "ll" + conversion).c_str(), bits);
            // The argument's type has to match the conversion: with 'd' the top bit is a sign,
            // with the others it is part of the number.
            if (isSigned)
                actual = kyString::formatString(format.c_str(), kyArgument(static_cast<long long>(bits)));
            else
                actual = kyString::formatString(format.c_str(), kyArgument(bits));
        } else {
            // 32-bit numbers with 'l', as C's int and unsigned int.
            format = "%" + directive + "l" + conversion;
            // Keeps the low 32 bits only. The 'l' in the format above is needed because without it
            // an int -1 prints under %x with 64 bits, unlike C.
            const int value = static_cast<int>(bits);
            if (isSigned)
                std::snprintf(expected, sizeof(expected), ("%" + directive + conversion).c_str(), value);
            else
                std::snprintf(expected, sizeof(expected), ("%" + directive + conversion).c_str(), static_cast<unsigned int>(value));
            // Passed as a signed int for the unsigned conversions too; 'l' must then print its 32
            // bits as an unsigned number, so -1 gives ffffffff in hex.
            actual = kyString::formatString(format.c_str(), kyArgument(value));
        }
        // ASSERT ends the test at the first mismatch instead of reporting thousands of similar
        // ones.
        ASSERT_STREQ(actual.getString(), expected) << "format " << format << " value " << bits;
        ++checked;
    }
    // Guards the test itself: if the skip conditions grew too wide, it would otherwise pass after
    // comparing very little.
    EXPECT_GT(checked, 10000u);
}

// ---------------------------------------------------------------------------
// Number printers

struct NumberCase : kyTestSupport::NamedRow
{
    // The result actually obtained, not an input. The member order must match the braces in add,
    // where the row name comes first.
    std::string text;
    unsigned short length;
    std::string expected;
    unsigned short expectedLength;
};

// Calls the printers while the test parameters are generated, before the test bodies run. A wrong
// result is therefore stored here and reported later under its row name.
std::vector<NumberCase> numberCases()
{
    auto ltoa = [](long long v, unsigned char base, short width, unsigned char upper) {
        char buffer[80];
        // 999 matches no expected length, so a printer that fails to store one is noticed.
        unsigned short length = 999;
        kyLtoA(buffer, v, base, width, &length, upper);
        return std::make_pair(std::string(buffer), length);
    };
    auto ultoa = [](unsigned long long v, unsigned char base) {
        char buffer[80];
        unsigned short length = 999;
        kyULtoA(buffer, v, base, 0, &length, 0);
        return std::make_pair(std::string(buffer), length);
    };
    auto ident = [](unsigned long long v, short width) {
        char buffer[80];
        unsigned short length = 999;
        kyULtoIdent(buffer, v, width, &length);
        return std::make_pair(std::string(buffer), length);
    };
    auto dtoa = [](double v, short decimals, int width) {
        char buffer[400];
        unsigned short length = 999;
        kyDtoA(buffer, v, decimals, &length, width);
        // Uses the reported length instead of looking for a terminating zero, so a wrong length
        // also spoils the text.
        return std::make_pair(std::string(buffer, length), length);
    };
    std::vector<NumberCase> rows;
    // The expected length is taken from the expected text, so a row cannot contradict itself.
    auto add = [&](const char* name, std::pair<std::string, unsigned short> got, std::string expected) {
        rows.push_back({name, got.first, got.second, expected, static_cast<unsigned short>(expected.size())});
    };
    // The width counts digits without the sign: -42 at width 5 has five digits and six characters.
    add("ltoa_width", ltoa(-42, 10, 5, 0), "-00042");
    add("ltoa_hex_lower", ltoa(255, 16, 0, 0), "ff");
    // In base 62 the flag chooses which case comes first after the digits. With 1, A to Z are 10
    // to 35 and a to z are 36 to 61, so 61 is z; with 0 the two ranges swap.
    add("ltoa_base62_upper", ltoa(61, 62, 0, 1), "z");
    add("ltoa_base62_lower", ltoa(61, 62, 0, 0), "Z");
    add("ltoa_min", ltoa(INT64_MIN, 10, 0, 0), "-9223372036854775808");
    add("ltoa_base2", ltoa(-5, 2, 8, 0), "-00000101");
    add("ultoa_max", ultoa(~0ull, 10), "18446744073709551615");
    add("ultoa_max_base36", ultoa(~0ull, 36), "3w5e11264sgsf");
    // Identifiers are numbers in base 52 with A as 0 and the lowest digit first: 52 = 0 + 1 * 52
    // gives A, then B.
    add("ident_52", ident(52, 0), "AB");
    add("ident_0", ident(0, 0), "A");
    // Padding goes on the right and consists of spaces, not of the zero digit A.
    add("ident_padded", ident(1, 3), "B  ");
    // With decimals -1 the printer writes as many as it needs and drops trailing zeros, so 2.0
    // becomes "2".
    add("dtoa_2_5", dtoa(2.5, -1, 15), "2.5");
    add("dtoa_2", dtoa(2.0, -1, 15), "2");
    add("dtoa_two_thirds", dtoa(2.0 / 3.0, -1, 15), "0.66666666666666");
    add("dtoa_negative_width", dtoa(-1.5, -1, 4), "-1.5");
    // The width limits the digits on both sides of the point together: one before and three after
    // for width 4. The rest is cut off, since rounding would give 3.142.
    add("dtoa_width_limits_decimals", dtoa(3.14159, -1, 4), "3.141");
    add("dtoa_fixed_decimals", dtoa(1.0, 3, 15), "1.000");
    add("dtoa_rounds_half_up", dtoa(0.125, 2, 15), "0.13");
    // Rounding 9.9999 to two decimals carries through every digit and adds a new one in front.
    add("dtoa_rounding_carries", dtoa(9.9999, 2, 15), "10.00");
    // A fixed number of decimals is not limited by the width: 25 are written although the width is
    // 15.
    add("dtoa_many_decimals", dtoa(0.5, 25, 15), "0.5000000000000000000000000");
    // Close below the upper limit, as 2^64 is about 1.845e19.
    add("dtoa_large", dtoa(1.8e19, 0, 15), "18000000000000000000");
    return rows;
}

class kyNumberText : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(kyNumberText, Writes)
{
    // The printers have already run, so only stored values are compared.
    const NumberCase& row = GetParam();
    EXPECT_EQ(row.text, row.expected);
    EXPECT_EQ(row.length, row.expectedLength);
}

INSTANTIATE_TEST_SUITE_P(kyStringFormat, kyNumberText, ::testing::ValuesIn(numberCases()), kyTestSupport::RowName());

TEST(kyNumberText, EdgesOfThePrinters)
{
    // Base 1 writes an empty text and leaves the length alone.
    char buffer[80] = "x";
    // An arbitrary value that must survive the call; likewise the "x" in the buffer shows that the
    // empty text is really written.
    unsigned short length = 77;
    kyLtoA(buffer, 5, 1, 0, &length, 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 77);

    // The 16-bit forms write the same digits.
    char16_t wide[80];
    // Four digits plus the sign make the length 5, and the last argument 1 selects capital
    // letters.
    kyLtoA(wide, -255, 16, 4, &length, 1);
    EXPECT_EQ(std::u16string(wide), u"-00FF");
    EXPECT_EQ(length, 5);
    kyDtoA(wide, 0.75, -1, &length, 15);
    EXPECT_EQ(std::u16string(wide, length), u"0.75");

    // Beyond 2^64: the warning (an internal one, level 0x4800), and only the
    // sign is written.
    const kyMessageLevel threshold = kyMessage::getMessageLevel();
    // The internal flag has to be added to the level for this warning to appear. The level applies
    // beyond this test, so the old one is put back after the call.
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    testing::internal::CaptureStdout();
    kyDtoA(buffer, -1e20, 2, &length, 15);
    const std::string output = testing::internal::GetCapturedStdout();
    kyMessage::setMessageLevel(threshold);
    EXPECT_NE(output.find("Too large number for kyDtoA"), std::string::npos);
    EXPECT_EQ(length, 1);
    // Only the first character is compared, because the reported length 1 covers nothing beyond
    // the sign.
    EXPECT_EQ(buffer[0], '-');
}

TEST(kyString, Identifier)
{
    kyString name("old text");
    EXPECT_STREQ(name.identifier(52).getString(), "AB");
    EXPECT_STREQ(name.identifier(0).getString(), "A");
    // -1 becomes 2^64 - 1, which takes twelve letters in base 52. Its remainder by 52 is 15, and
    // the letter for 15 is the leading P.
    EXPECT_STREQ(name.identifier(-1).getString(), "PIdcBqCkmfXC");
}

} // namespace
