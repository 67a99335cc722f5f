/*
 * Checks how a format string with percent directives becomes a grammar, and which pieces of an
 * input that grammar captures. A table of rows drives one parameterized test: it parses the input,
 * then compares the success flag and the captured texts, printing the generated grammar on a
 * mismatch. The remaining tests pin the exact grammar text, hold captured numbers against sscanf,
 * run a parser object on a handwritten grammar, and use the cached parsers from several threads at
 * once.
 */
#include "kyStringParser.h"

#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the characters into std::string, so the result stays valid after a temporary array, as in
// texts(parse(...)), is gone. The cast gives access to the non-const index operator; the elements
// are only read.
std::vector<std::string> texts(const kyArray<kyString>& list)
{
    std::vector<std::string> out;
    for (unsigned int i = 0; i < list.getSize(); ++i)
        out.push_back(const_cast<kyArray<kyString>&>(list)[i].getString());
    return out;
}

typedef std::vector<std::string> Texts;

// The leading string of each table row initializes the NamedRow base and the other values fill the
// fields in order, so reordering the fields means reordering kParseCases too.
struct ParseCase : kyTestSupport::NamedRow
{
    const char* format;
    const char* input;
    unsigned short decimal;
    bool matches;
    // Compared even when matches is false: "12;34" against "%l,%l" fails at the semicolon but must
    // still return "12".
    Texts captured;
};

class kyStringParserFormat : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(kyStringParserFormat, CapturesTheExpectedTexts)
{
    const ParseCase& c = GetParam();
    // Starts at a value that is neither 0 nor 1, so a parse that never writes the flag fails for
    // both expectations.
    unsigned char flag = 7;
    const kyArray<kyString> result = parse(c.format, c.input, &flag, c.decimal);
    EXPECT_EQ(c.matches ? 1 : 0, flag) << kyStringParserGrammar(c.format, c.decimal).getString();
    EXPECT_EQ(c.captured, texts(result)) << kyStringParserGrammar(c.format, c.decimal).getString();
}

// A row matches once the format is used up, even with input left over. So "3,5" with a point as
// decimal character captures "3" and succeeds, and "4.6.0" gives "4.6" because the number ends
// before the second point. Likewise %p stops before the digit in "bc2". In "%lx" just the l
// belongs to the directive, and the x must appear literally in the input.
const ParseCase kParseCases[] = {
    {"TwoIntegers", "%l,%l", "12,34", '.', true, {"12", "34"}},
    {"UnreadInputIsNoError", "%l,%l", "12,34xyz", '.', true, {"12", "34"}},
    {"SignedIntegers", "%l,%l", "-5,+7", '.', true, {"-5", "+7"}},
    {"FailureKeepsEarlierCaptures", "%l,%l", "12;34", '.', false, {"12"}},
    {"SingleQuoted", "%s", "'a b'", '.', true, {"a b"}},
    {"DoubleQuoted", "%s", "\"a b\"", '.', true, {"a b"}},
    {"UnquotedIsNoString", "%s", "word", '.', false, {}},
    {"CommaDecimal", "%n", "3,5", ',', true, {"3,5"}},
    {"CommaDecimalWithExponent", "%n;%n", "-3,5e+2;7", ',', true, {"-3,5e+2", "7"}},
    {"PointDecimal", "%n", "3,5", '.', true, {"3"}},
    {"DoublePercent", "%l%%", "5%", '.', true, {"5"}},
    {"TrailingPercentIgnored", "%l%", "5", '.', true, {"5"}},
    {"UnknownDirective", "%q", "%q", '.', true, {}},
    {"UnknownDirectiveMismatch", "%q", "q", '.', false, {}},
    {"UpperCaseIsNoDirective", "%S", "%S", '.', true, {}},
    {"CaptureFromStartWithoutMark", "ab%@", "abc", '.', true, {"ab"}},
    {"VersionNumber", "%'^0-9'%*%n", "OpenGL driver 4.6.0", '.', true, {"4.6"}},
    {"WhiteSpaceAnyOrNone", "%l%w,%w%l", "1 \r\n,\t2", '.', true, {"1", "2"}},
    {"WhiteSpaceNone", "%l%w,%w%l", "1,2", '.', true, {"1", "2"}},
    {"VectorForm", "%w{%w%n%w,%w%n%w}", " { 1.5 , -2e3 }", '.', true, {"1.5", "-2e3"}},
    {"Identifiers", "%i=%p", "a_1=bc2", '.', true, {"a_1", "bc"}},
    {"HexAndToken", "%x%t", "0fFz!", '.', true, {"0fF", "z"}},
    {"Rest", "dummy:%e", "dummy:rest of it", '.', true, {"rest of it"}},
    {"RestEmpty", "dummy:%e", "dummy:", '.', true, {""}},
    {"LiteralMismatch", "dummy:%l", "dumm:5", '.', false, {}},
    {"DirectiveLettersAfterTheFirstAreText", "%lx", "5x", '.', true, {"5"}},
    {"RawGrammarPiece", "purl:%\" $ [^,]* fPush ','\"%e", "purl:a/b,c", '.', true, {"a/b", "c"}},
    {"ThreeIntegers", "%l,%l,%l", "1,2,3", '.', true, {"1", "2", "3"}},
};

INSTANTIATE_TEST_SUITE_P(kyStringParser, kyStringParserFormat, ::testing::ValuesIn(kParseCases),
                         kyTestSupport::RowName());

TEST(kyStringParser, BuildsTheGrammarFromTheFormat)
{
    // The dollar sign marks where a capture starts and fPush stores the text from there. Spaces
    // count in these comparisons, including the doubled ones where two pieces meet.
    EXPECT_STREQ("main::= $ fInt fPush  ','  $ fInt fPush ", kyStringParserGrammar("%l,%l", '.').getString());
    // A comma as decimal character puts a separate number rule, fCNum, in front of main, while the
    // point case below refers to fNum without defining it.
    EXPECT_STREQ(" fCNum ::= ( '-' | '+'? ) digit+ (',' digit* )? ( [eE] ( '-' | '+'? ) digit+ )? ; main::= $ fCNum fPush ",
                 kyStringParserGrammar("%n", ',').getString());
    // The quoted set turns into a bracketed character class and %* into the repetition after it.
    // Neither adds a mark or a push, so the skipped characters are not captured.
    EXPECT_STREQ("main::= $ [^0-9]  *  $ fNum fPush ", kyStringParserGrammar("%'^0-9'%*%n", '.').getString());
}

// Captures are texts, not numbers, so each one is converted with strtol or strtod before it is
// compared with what sscanf read from the same input.
TEST(kyStringParser, NumbersAgreeWithSscanf)
{
    // The extreme values still fit a 32-bit long, so the comparison holds on platforms where long
    // is that small. Leading zeros stay decimal: "-0,00012" gives 0 and 12.
    const char* inputs[] = {"0,0", "12,-34", "2147483647,-2147483648", "7,+8", "-0,00012"};
    for (const char* input : inputs) {
        long a = 0;
        long b = 0;
        ASSERT_EQ(2, std::sscanf(input, "%ld,%ld", &a, &b)) << input;
        unsigned char flag = 0;
        const Texts got = texts(parse("%l,%l", input, &flag));
        ASSERT_EQ(1, flag) << input;
        // Must stop the test on a mismatch, because the next lines index both elements.
        ASSERT_EQ(2u, got.size()) << input;
        EXPECT_EQ(a, std::strtol(got[0].c_str(), nullptr, 10)) << input;
        EXPECT_EQ(b, std::strtol(got[1].c_str(), nullptr, 10)) << input;
    }
    // Includes a real with no digits after its point, "7.", and signed exponents. Negative zero
    // compares equal to zero, so its sign is not verified.
    const char* reals[] = {"1.5 -2.25 3", "1e3 -4.5E-2 +0.125", "0.1 0.2 0.3", "123456.789 -0 7."};
    for (const char* input : reals) {
        double x[3] = {};
        ASSERT_EQ(3, std::sscanf(input, "%lf %lf %lf", &x[0], &x[1], &x[2])) << input;
        unsigned char flag = 0;
        const Texts got = texts(parse("%n %n %n", input, &flag));
        ASSERT_EQ(1, flag) << input;
        ASSERT_EQ(3u, got.size()) << input;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(x[i], std::strtod(got[i].c_str(), nullptr)) << input << " #" << i;
    }
}

TEST(kyStringParser, ParserObjectCollectsWithItsOwnGrammar)
{
    // Each round of the repetition marks a start, matches one identifier, pushes it and then skips
    // white space, which yields three captures for the text below.
    kyStringParser parser("main ::= ($ fIdent fPush fWS*)+ ;");
    std::string text = "alpha beta\tgamma";
    kySerializeAdapterMemory* adapter = new kySerializeAdapterMemory(text.data(), static_cast<unsigned int>(text.size()));
    parser.setAdapter(adapter);
    unsigned char flag = 0;
    EXPECT_EQ((Texts{"alpha", "beta", "gamma"}), texts(parser.parseArguments("main", &flag)));
    EXPECT_EQ(1, flag);
    // The fixed rules exist beside the caller's grammar.
    EXPECT_FALSE(parser.getCompiledRule("fStr").isEmpty());
    EXPECT_FALSE(parser.getCompiledRule("fEnd").isEmpty());
    // The parser is declared before the text and therefore destroyed after it, so the adapter is
    // detached while the text still exists.
    parser.setAdapter(nullptr);
}

TEST(kyStringParser, CachedParsersAreReusedAndPerThread)
{
    kyStringParser::cleanUpParsers();
    // One format with changing inputs, for example "5,-5", so captures left over from an earlier
    // round would show up as a mismatch.
    for (int i = 0; i < 50; ++i) {
        unsigned char flag = 0;
        const std::string input = std::to_string(i) + "," + std::to_string(-i);
        EXPECT_EQ((Texts{std::to_string(i), std::to_string(-i)}), texts(parse("%l,%l", input.c_str(), &flag)));
        EXPECT_EQ(1, flag);
    }
    // Several threads parse at once with the same formats, each with its own parsers.
    std::vector<std::thread> threads;
    // One counter per thread. The threads write to different elements, so no lock is needed, and
    // the main thread reads them only after joining.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                const std::string input = std::to_string(t) + "," + std::to_string(i);
                unsigned char flag = 0;
                const Texts got = texts(parse("%l,%l", input.c_str(), &flag));
                // Passes a null flag, so this call is judged by its captures alone.
                const Texts words = texts(parse("%i=%s", "key='v a l'", nullptr));
                if (!flag || got != Texts{std::to_string(t), std::to_string(i)} || words != Texts{"key", "v a l"})
                    ++failures[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    // Parsing must work again after the cache has been emptied, which the final call checks.
    kyStringParser::cleanUpParsers();
    unsigned char flag = 0;
    EXPECT_EQ((Texts{"1", "2"}), texts(parse("%l,%l", "1,2", &flag)));
}

} // namespace
