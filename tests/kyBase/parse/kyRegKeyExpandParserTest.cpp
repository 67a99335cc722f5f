/*
 * Checks how kyRegKeyExpandedString replaces "$(key)" with a key's value and "${name}" with an
 * adapter address, and which texts it leaves alone. The table suite sets three environment
 * variables once, expands each row and expects no warning. The later tests cover unclosed
 * references, the debug message and the parser object itself, which takes its input through
 * setAdapter before parse and keeps its result text from one run to the next.
 */
#include "kyRegKeyExpandParser.h"

#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The key lookups write environment hits back as user keys; the hives of the
// test program live in a temporary directory (see kyKeyDatabaseTest.cpp).

struct ExpandCase : kyTestSupport::NamedRow
{
    const char* input;
    const char* output;
};

const ExpandCase kExpandCases[] = {
    {"NoReference", "plain/text", "plain/text"},
    {"KeyFromEnvironment", "$(KYTEST_EXPAND_PATH)/models", "c:/data/models"},
    {"TwoInARow", "<$(KYTEST_EXPAND_PATH)$(KYTEST_EXPAND_PATH)>", "<c:/datac:/data>"},
    {"KeyWithPathReadsValueName", "$(distributor/communication/kytest_expand_url)/x",
        "http://host/x"},
    {"MissingKeyIsEmpty", "a$(kytest_expand_missing)b", "ab"},
    {"EmptyKeyIsEmpty", "a$()b", "ab"},
    {"DollarAtEnd", "5$", "5$"},
    {"DollarBeforeLetter", "$x", "$x"},
    {"NoNesting", "$(a$(b))", ")"},
    {"ValuesNotExpandedAgain", "[$(KYTEST_EXPAND_INNER)]", "[$(KYTEST_EXPAND_PATH)]"},
    {"Loopback", "http://${lo}:80", "http://127.0.0.1:80"},
    {"AdapterNameIgnoresCase", "${LO}", "127.0.0.1"},
    {"UnknownAdapter", "${kytest-no-such-adapter}", "0.0.0.0"},
    {"NonAsciiKept", "\xC3\xBC/$(KYTEST_EXPAND_PATH)/\xE2\x82\xAC", "\xC3\xBC/c:/data/\xE2\x82\xAC"},
};

class kyRegKeyExpandParserTable : public ::testing::TestWithParam<ExpandCase>
{
protected:
    // Runs once before the rows. The last argument 1 replaces a value inherited from the caller's
    // environment, which would otherwise change the expected texts.
    static void SetUpTestSuite()
    {
        ::setenv("KYTEST_EXPAND_PATH", "c:/data", 1);
        ::setenv("kytest_expand_url", "http://host", 1);
        ::setenv("KYTEST_EXPAND_INNER", "$(KYTEST_EXPAND_PATH)", 1);
    }
    static void TearDownTestSuite()
    {
        ::unsetenv("KYTEST_EXPAND_PATH");
        ::unsetenv("kytest_expand_url");
        ::unsetenv("KYTEST_EXPAND_INNER");
    }
};

TEST_P(kyRegKeyExpandParserTable, Expands)
{
    const ExpandCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_EQ(kyTestSupport::text(kyRegKeyExpandedString(row.input)), row.output);
    // Missing keys and unknown adapters are rows of the table too, so they have to pass without a
    // warning.
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

INSTANTIATE_TEST_SUITE_P(kyRegKeyExpandParser, kyRegKeyExpandParserTable, ::testing::ValuesIn(kExpandCases),
                         kyTestSupport::RowName());

TEST(kyRegKeyExpandParser, UnclosedReferenceKeepsTextAndWarns)
{
    // The third text has a closed reference before the open one. It still comes back whole, so a
    // failed parse yields the input and not a partly expanded text.
    for (const char* input : {"$(unclosed", "a ${lo", "$(KYTEST_EXPAND_X) $(open"}) {
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        EXPECT_EQ(kyTestSupport::text(kyRegKeyExpandedString(input)), input);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);
        EXPECT_EQ(capture.lines()[0].text,
                  "kyRegKeyExpandedString failed with error:'Not All arguments were parsed'");
    }
}

TEST(kyRegKeyExpandParser, DebugMessageOnlyForTextsWithReferences)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRegKeyExpandedString("no references");
    EXPECT_EQ(capture.size(), 0u);
    // Nothing is replaced in "5$", yet its "$" is enough to cause the message.
    kyRegKeyExpandedString("5$");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Expand: '5$' with len:2");
}

TEST(kyRegKeyExpandParser, ParseAppendsAndReportsLeftOver)
{
    kyRegKeyExpandParser parser;
    kyString first("a$()b");
    kyRefPointer<kySerializeAdapterString> adapter(new kySerializeAdapterString(&first));
    parser.setAdapter(adapter.get());
    EXPECT_EQ(kyTestSupport::text(parser.parse()), "ab");
    EXPECT_FALSE(parser.hasError());
    kyString second("c${x");
    kyRefPointer<kySerializeAdapterString> next(new kySerializeAdapterString(&second));
    // Only the adapter is exchanged. The "ab" of the first run stays in the parser, so the second
    // result starts with it.
    parser.setAdapter(next.get());
    // Functions run as soon as they are reached: the unclosed reference's
    // address is already appended when the missing "}" fails the rule.
    EXPECT_EQ(kyTestSupport::text(parser.parse()), "abc0.0.0.0");
    EXPECT_EQ(kyTestSupport::text(parser.getError()), "Not All arguments were parsed");
}

} // namespace
