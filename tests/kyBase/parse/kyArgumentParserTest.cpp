/*
 * Runs kyArgumentParser over command lines given as text or as argv arrays and compares the words,
 * options and typed values it finds. One piece of state runs through the tests: the parser marks
 * an argument once its value is read, and later counts and indexes can then work on what remains,
 * so the order of calls inside a test decides the expected numbers. An error is either kept as
 * text, after exitOnError(0), or ends the process with code 99, which calls for death tests and a
 * receiver that writes messages to stderr.
 */
#include "kyArgumentParser.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

/// Sends every message to stderr, where a death test can match it.
class StderrReceiver : public kyMessageReceiverInterface
{
public:
    // Registration happens in the constructor, so a death-test statement must create the receiver
    // before the parser call whose message it wants on stderr.
    StderrReceiver() { kyMessage::addMessageReceiver(this); }
    void onMessage(const kyString&, kyMessageLevel, const char* message) override
    {
        std::fprintf(stderr, "%s\n", message);
    }
};

// Reading with flag 0 marks the argument, so each read goes through a fresh copy of the parser and
// the caller's marks stay as they were.
std::vector<std::string> arguments(const kyArgumentParser& parser)
{
    std::vector<std::string> all;
    for (unsigned int i = 0; i < parser.getArgumentCount(0); ++i)
        all.push_back(kyTestSupport::text(kyArgumentParser(parser).getArgument(i, 0)));
    return all;
}

TEST(kyArgumentParser, SplitsOptionsAndArguments)
{
    kyArgumentParser parser("prog -size 10 20 -v file");
    EXPECT_EQ(arguments(parser), (std::vector<std::string>{"prog", "10", "20", "file"}));
    EXPECT_EQ(parser.getOptionCount(), 2u);
    unsigned int position = 99, count = 99;
    // The position is the index of the option's first value among the arguments: prog is 0, so 10
    // is 1 and file is 3. The start value 99 shows that both outputs are written.
    ASSERT_TRUE(parser.hasOption("size", 1, &position, &count));
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(parser.hasOption("v", 1, &position, &count));
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(parser.hasOption("x"));
    EXPECT_EQ(kyTestSupport::text(parser.getArgOptString()), "prog -size 10 20 -v file");
}

TEST(kyArgumentParser, ReadingValuesConsumesThem)
{
    kyArgumentParser parser("prog -size 10 20 -v file");
    // Value 1 of -size is 20, and reading it marks it, which leaves prog, 10 and file: a count of
    // 3.
    EXPECT_EQ(kyTestSupport::text(parser.getOptionValue("size", kyString("none"), 1, 0)), "20");
    EXPECT_EQ(parser.getArgumentCount(1), 3u);
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentValue(1, kyString("dflt"))), "10");
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentString(1)), "prog 10 file");
    // An index beyond all arguments gives the default; one beyond the
    // remaining ones gives the empty text.
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentValue(4, kyString("dflt"))), "dflt");
    // Four arguments exist and three remain, so index 4 lies beyond both and index 3 just beyond
    // the remaining ones.
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentValue(3, kyString("dflt"))), "");
    EXPECT_EQ(kyTestSupport::text(parser.getOptionString("v")), "file");
    EXPECT_EQ(parser.getArgumentCount(1), 2u);
    // getArgument without the flag counts all arguments and marks; with it,
    // only the remaining ones, unmarked.
    EXPECT_EQ(kyTestSupport::text(parser.getArgument(1, 1)), "10");
    // This marks prog, which moves 10 to index 0 of the remaining arguments for the next read.
    EXPECT_EQ(kyTestSupport::text(parser.getArgument(0, 0)), "prog");
    EXPECT_EQ(kyTestSupport::text(parser.getArgument(0, 1)), "10");
    EXPECT_EQ(kyTestSupport::text(parser.getArgument(7, 0)), "");
    EXPECT_FALSE(parser.hasError());
}

TEST(kyArgumentParser, TypedValues)
{
    kyArgumentParser parser("prog -n 300 -1.5 -f 2.25 -b yes -z 0 -w 70000 x");
    EXPECT_EQ(parser.getOptionValue("n", 0, 0, 0), 300);
    // Narrow types keep the low bits of the number: 300 - 256 = 44 here, and 70000 - 65536 = 4464
    // for the unsigned short below.
    EXPECT_EQ(parser.getOptionValue("n", static_cast<signed char>(0), 0, 0), static_cast<signed char>(44));
    EXPECT_DOUBLE_EQ(parser.getOptionValue("n", 0.0, 1, 0), -1.5);
    EXPECT_FLOAT_EQ(parser.getOptionValue("f", 0.0f, 0, 0), 2.25f);
    EXPECT_EQ(parser.getOptionValue("b", static_cast<unsigned char>(0), 0, 0), 1);
    EXPECT_EQ(parser.getOptionValue("z", static_cast<unsigned char>(1), 0, 0), 0);
    EXPECT_EQ(parser.getOptionValue("w", static_cast<unsigned short>(0), 0, 0), static_cast<unsigned short>(4464));
    EXPECT_EQ(parser.getOptionValue("w", 0LL, 0, 0), 70000LL);
    EXPECT_EQ(parser.getOptionValue("missing", 7u, 0, 0), 7u);
    // -w has the two values 70000 and x. With 1 as the last argument a missing value 3 yields the
    // default and no error.
    EXPECT_EQ(parser.getOptionValue("w", 5ULL, 3, 1), 5ULL);
    // The reads above have marked every option value but x, so the remaining arguments are prog at
    // 0 and x at 1.
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentValue(0, kyString())), "prog");
    EXPECT_EQ(parser.getArgumentValue(1, 0), 0); // "x" is no number
    EXPECT_EQ(parser.getArgumentValue(9, 42), 42);
}

TEST(kyArgumentParser, MissingValueWithoutExit)
{
    kyArgumentParser parser("prog -size 10 20 -v file");
    // Without this call the missing value below would end the process, as the death tests show.
    parser.exitOnError(0);
    EXPECT_EQ(kyTestSupport::text(parser.getOptionValue("size", kyString("dflt"), 2, 1)), "dflt");
    EXPECT_FALSE(parser.hasError());
    // With 0 as the last argument the value is required: the error is set and the result is empty
    // text, or 0 for a number, not the default.
    EXPECT_EQ(kyTestSupport::text(parser.getOptionValue("size", kyString("dflt"), 2, 0)), "");
    EXPECT_EQ(kyTestSupport::text(parser.getError()), "Missing argument 2 for option '-size'");
    EXPECT_EQ(parser.getOptionValue("size", 5, 2, 0), 0);
    // Another prefix: the text still shows "-".
    kyArgumentParser slashes("prog /o", "/");
    slashes.exitOnError(0);
    slashes.getOptionValue("o", kyString(), 0, 0);
    EXPECT_EQ(kyTestSupport::text(slashes.getError()), "Missing argument 0 for option '-o'");
    // A new argument string also clears the error left by the old one.
    slashes.setArgumentString("prog", "/");
    EXPECT_FALSE(slashes.hasError());
}

TEST(kyArgumentParser, MissingValueEndsTheProgramWith99)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit must come from getOptionValue; if that call returned, std::exit(0) would end the
    // child with the wrong code.
    EXPECT_EXIT(
        {
            StderrReceiver receiver;
            kyArgumentParser parser("prog -size 10 20 -v file");
            parser.setSyntaxString("-size w h file");
            parser.getOptionValue("size", kyString(), 2, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(99),
        " Syntax: prog -size w h file\nError:Missing argument 2 for option '-size'");
}

TEST(kyArgumentParser, WrongArgumentCountEndsTheProgramWith99)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kyArgumentParser right("prog -size 10 20 -v file");
    // Reading an option as a string marks its values together, 10 and 20 here, so after both reads
    // just the program name is left to count.
    right.getOptionString("size");
    right.getOptionString("v");
    right.checkArgumentCount(1); // only prog remains: returns
    EXPECT_EXIT(
        {
            StderrReceiver receiver;
            kyArgumentParser parser("prog a b");
            parser.setSyntaxString("in out");
            parser.checkArgumentCount(2);
        },
        ::testing::ExitedWithCode(99), " Wrong number of arguments \\(2\\) - Syntax: prog in out");
    EXPECT_EXIT(
        {
            StderrReceiver receiver;
            kyArgumentParser("").checkArgumentCount(1);
        },
        ::testing::ExitedWithCode(99), " Wrong number of arguments \\(1\\)");
}

TEST(kyArgumentParser, HelpShowsSyntaxAndEndsWithSuccess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing follows setSyntaxString in the child, so the exit with code 0 has to happen inside
    // it, and -HELP in capitals must count as help.
    EXPECT_EXIT(
        {
            StderrReceiver receiver;
            kyArgumentParser parser("prog -HELP");
            parser.setSyntaxString("[-v] file");
        },
        ::testing::ExitedWithCode(0), " Syntax: prog \\[-v\\] file");
    // Without a help option, or without a syntax text, nothing happens.
    kyArgumentParser plain("prog -v");
    plain.setSyntaxString("[-v] file");
    kyArgumentParser noSyntax("prog -h");
    noSyntax.setSyntaxString("");
    // The second argument 1 makes the name comparison case-sensitive; 0 lets HELP find -help.
    EXPECT_TRUE(kyArgumentParser("prog -help").hasOption("HELP", 0));
    EXPECT_FALSE(kyArgumentParser("prog -help").hasOption("HELP", 1));
}

struct WordCase : kyTestSupport::NamedRow
{
    const char* line;
    std::vector<std::string> arguments;
    std::vector<std::string> options;
};

// A minus before a number such as -5 leaves the word an argument, and so does a lone minus, but -0
// becomes option 0. One prefix character is removed from option names, so --y is listed as -y.
const WordCase kWordCases[] = {
    {"SingleQuotes", "p 'a b' c", {"p", "a b", "c"}, {}},
    {"DoubleQuotes", "p \"a b\"", {"p", "a b"}, {}},
    {"EmptyQuotesDropped", "p '' x", {"p", "x"}, {}},
    {"GluedQuotesJoin", "ab'c d'", {"abc d"}, {}},
    {"BlockCommentJoinsWord", "a/* x y */b c", {"a/* x y */b", "c"}, {}},
    {"NegativeNumbersAreArguments", "p -5 -2.5 - x", {"p", "-5", "-2.5", "-", "x"}, {}},
    {"OptionKinds", "p -x -0 --y", {"p"}, {"x", "0", "-y"}},
    {"Empty", "   ", {}, {}},
};

class kyArgumentParserWords : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(kyArgumentParserWords, Split)
{
    const WordCase& row = GetParam();
    kyArgumentParser parser(row.line);
    EXPECT_EQ(arguments(parser), row.arguments);
    std::vector<std::string> options;
    // Options that are not found are left out of the list, and the count compared below also
    // catches options the row does not name.
    for (const std::string& name : row.options)
        if (parser.hasOption(name.c_str()))
            options.push_back(name);
    EXPECT_EQ(options, row.options);
    EXPECT_EQ(parser.getOptionCount(), row.options.size());
}

INSTANTIATE_TEST_SUITE_P(kyArgumentParser, kyArgumentParserWords, ::testing::ValuesIn(kWordCases),
                         kyTestSupport::RowName());

TEST(kyArgumentParser, ProgramValuesStayWhole)
{
    char prog[] = "prog";
    char option[] = "-name";
    char spaced[] = "my file.txt";
    char* values[] = {prog, option, spaced};
    // Values from argv are not split at blanks. The joined text shows them plain with a trailing
    // blank, while getArgumentString puts quotes around a value that contains one.
    kyArgumentParser parser(3, values);
    EXPECT_EQ(arguments(parser), (std::vector<std::string>{"prog", "my file.txt"}));
    EXPECT_EQ(kyTestSupport::text(parser.getArgOptString()), "prog -name my file.txt ");
    EXPECT_EQ(kyTestSupport::text(parser.getArgumentString(1)), "prog 'my file.txt'");
    EXPECT_EQ(kyTestSupport::text(parser.getOptionValue("name", kyString(), 0, 0)), "my file.txt");
    // The program name counts as a remaining argument.
    EXPECT_EQ(parser.getArgumentCount(1), 1u);

    wchar_t wideProg[] = L"pr\u00f6g";
    wchar_t wideFlag[] = L"-v";
    wchar_t* wide[] = {wideProg, wideFlag};
    kyArgumentParser wideParser(2, wide);
    EXPECT_EQ(kyTestSupport::text(wideParser.getArgument(0, 1)), "pr\xC3\xB6g");
    EXPECT_TRUE(wideParser.hasOption("v"));
}

TEST(kyArgumentParser, CopiesKeepTheirOwnConsumedFlags)
{
    kyArgumentParser parser("prog -v a b");
    parser.getOptionValue("v", kyString(), 0, 0);
    kyArgumentParser copy("");
    // Assignment carries the marks over: a is already read, so prog and b remain. Reading prog
    // from the copy lowers its count to 1 and leaves the original at 2.
    copy = parser;
    EXPECT_EQ(copy.getArgumentCount(1), 2u);
    copy.getArgument(0, 0);
    EXPECT_EQ(copy.getArgumentCount(1), 1u);
    EXPECT_EQ(parser.getArgumentCount(1), 2u);
}

} // namespace
