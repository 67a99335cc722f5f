/*
 * Tests the grammar-driven parser from rule text to result: rules are compiled to a shorter form,
 * stored under generated identifiers and run against input held in memory. Small parser classes
 * register member functions under the names their grammars use and log what each one captured, so
 * a test can check matches, call order, marks and positions together. The working order is to
 * register functions, add rules, bind the input, run a rule, and then read the result, the error
 * and the token position. Binding new input resets the reader but keeps the rules, so one parser
 * can run many inputs.
 */
#include "kyParserFunction.h"

#include "kyMessageCapture.h"
#include "kyPerformanceSection.h"
#include "kyThreadData.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

namespace {

// --- A test parser ------------------------------------------------------------------------

/// A grammar parser that records what its functions see: each recording
/// function appends "name:text", where text runs from the newest "$" mark
/// (popped) to the current position.
class Recorder : public kyParserFunction<Recorder, kyBasicParser>
{
public:
    // The nine names take the identifiers "A" to "I" in this order. Several tests rely on it: they
    // expect the next new name to be "J", spell out compiled texts, or start from nine table
    // changes. Adding or moving a registration means going through those expectations.
    Recorder()
    {
        registerFunction("X", &kyBasicParser::parseHex);
        registerFunction("SP", &kyBasicParser::parseSP);
        registerFunction("num", &kyBasicParser::parseNumber);
        registerFunction("int", &kyBasicParser::parseInteger);
        registerFunction("id", &kyBasicParser::parseIdentifier);
        registerFunction("fA", &Recorder::fA);
        registerFunction("fB", &Recorder::fB);
        registerFunction("fEmpty", &Recorder::fEmpty);
        registerFunction("fFail", &Recorder::fFail);
    }

    /// Binds a private copy of text as the input and resets the reader.
    void setInput(const std::string& text)
    {
        // The adapter is given the address of m_input's text, so the text must be in place before
        // the adapter is made and must not change while a rule runs.
        m_input = text;
        // Token positions start at 0 again, which tests that bind several inputs to one parser
        // count on.
        reset();
        setAdapter(new kySerializeAdapterMemory(m_input.data(), static_cast<unsigned int>(m_input.size())));
    }
    kyParseResult run(const char* rule) { return parseRule(rule); }

    kyParseResult fA() { return record("fA"); }
    kyParseResult fB() { return record("fB"); }
    /// Matches without consuming anything.
    kyParseResult fEmpty()
    {
        // Counted so that the tests on repetitions of empty matches can show that the loop ended
        // after a call or two.
        ++emptyCalls;
        return KY_PARSE_OK;
    }
    kyParseResult fFail()
    {
        // The text set here is what getError() returns after the run; tests compare it word for
        // word.
        setError("fFail was called");
        return KY_PARSE_ERROR;
    }

    // Not cleared by setInput, so it adds up over all runs of one parser.
    std::vector<std::string> calls;
    int emptyCalls = 0;

private:
    kyParseResult record(const char* name)
    {
        // Taking the captured text also removes the newest mark. With no mark left the capture
        // starts at position 0, so "'a' 'b' fA" on "ab" records "fA:ab".
        calls.push_back(std::string(name) + ":" + getCapturedText().getString());
        return KY_PARSE_OK;
    }
    std::string m_input;
};

// One row of the evaluation table: a single expression, the input and what the run must leave. The
// row's name comes from NamedRow and ends up in the test's name.
struct EvalCase : kyTestSupport::NamedRow
{
    const char* expression; ///< the expression of rule "main"
    const char* input;
    kyParseResult result;
    unsigned int consumed; ///< token position after the rule
};

// --- Compilation ----------------------------------------------------------------------------

// The expansion grammar as the key expansion parser holds it: 13 tabs, then
// four rules, the first three followed by four tabs, the last by one.
const char EXPANSION_GRAMMAR[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "regkey\t\t::= '$(' $ [^)]* fRegKey ')' ;\t\t\t\t"
    "iface\t\t::= '${' $ [^}]* fIFace '}' ;\t\t\t\t"
    "string\t\t::= $ ( [^] - ( '$(' | '${' ) )+ fString;\t\t\t\t"
    "compressed\t::= (string|regkey|iface)* ;\t";

/// Expands "$(key)" to "<key=KEY>" and "${name}" to "<if=NAME>".
class Expander : public kyParserFunction<Expander, kyBasicParser>
{
public:
    // The functions are registered before the grammar is added and so receive "A", "B" and "C",
    // which the expected compiled texts below contain.
    Expander()
    {
        registerFunction("fRegKey", &Expander::fRegKey);
        registerFunction("fIFace", &Expander::fIFace);
        registerFunction("fString", &Expander::fString);
        // Read as the expansion parser reads it: through a memory URL.
        const std::string url = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(EXPANSION_GRAMMAR)) + "," +
                                std::to_string(sizeof(EXPANSION_GRAMMAR) - 1);
        // The URL carries the grammar's address and its length without the terminating zero. A
        // constructor cannot return the outcome, so it is kept in ok for the test to assert.
        ok = addRulesFromURL(url.c_str());
    }
    // Expands one text and returns what the functions appended. Since "compressed" is a
    // repetition, it ends with OK even where it stops early; rest tells the caller whether input
    // was left unread.
    std::string expand(const std::string& text, bool* rest = nullptr)
    {
        m_input = text;
        output.clear();
        reset();
        // The pointer is kept besides being handed to the parser, because the number of unread
        // bytes is asked from the adapter after the run.
        kySerializeAdapterMemory* adapter =
            new kySerializeAdapterMemory(m_input.data(), static_cast<unsigned int>(m_input.size()));
        setAdapter(adapter);
        result = parseRule("compressed");
        if (rest)
            *rest = adapter->length() != 0;
        return output;
    }
    kyParseResult fRegKey() { return add("<key=", ">"); }
    kyParseResult fIFace() { return add("<if=", ">"); }
    kyParseResult fString() { return add("", ""); }

    bool ok;
    std::string output;
    // Starts as an error, so a parser that has not expanded anything cannot pass for a successful
    // one.
    kyParseResult result = KY_PARSE_ERROR;

private:
    kyParseResult add(const char* before, const char* after)
    {
        output += before;
        output += getCapturedText().getString();
        output += after;
        return KY_PARSE_OK;
    }
    std::string m_input;
};

TEST(kyParserFunction, CompilesTheExpansionGrammarToItsIdentifiersAndRules)
{
    Expander p;
    ASSERT_TRUE(p.ok);
    // The order in which the names receive identifiers: the three registered functions first, then
    // rule names and longer literals as the grammar text first mentions them, "regkey" before the
    // "$(" inside it.
    const char* names[] = {"fRegKey", "fIFace", "fString", "regkey", "$(", "iface", "${", "string", "compressed"};
    const char* ids[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
    for (int i = 0; i < 9; ++i) {
        // Set to true beforehand, so the check below holds only if getRuleID really writes false
        // for a known name.
        bool isNew = true;
        EXPECT_STREQ(ids[i], p.getRuleID(names[i], &isNew).getString()) << names[i];
        EXPECT_FALSE(isNew) << names[i];
    }
    // "$(" has two characters and is replaced by its quoted identifier "E", while the single
    // character ')' is no longer than an identifier and stays as it is. Double quotes mark an
    // identifier that stands for a literal; the bare A is the function fRegKey.
    EXPECT_STREQ("\"E\" $ [^)]* A ')'", p.getCompiledRule("regkey").getString());
    EXPECT_STREQ("\"G\" $ [^}]* B '}'", p.getCompiledRule("iface").getString());
    EXPECT_STREQ("$ ( [^] - ( \"E\" | \"G\" ) )+ C", p.getCompiledRule("string").getString());
    EXPECT_STREQ("(H|D|F)*", p.getCompiledRule("compressed").getString());
    // ")" and "}" stayed inline and left no identifier: the next name is "J".
    bool isNew = false;
    EXPECT_STREQ("J", p.getRuleID(")", &isNew).getString());
    EXPECT_TRUE(isNew);
    // The readable form names every identifier again.
    EXPECT_STREQ("\"$(\" $ [^)]* fRegKey ')'", p.getRuleText("regkey").getString());
}

TEST(kyParserFunction, GrammarsFromURLs)
{
    // Pins the length of the grammar text, so an accidental edit of its tabs or rules is noticed.
    EXPECT_EQ(188u, sizeof(EXPANSION_GRAMMAR) - 1);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Recorder p;
    EXPECT_FALSE(p.addRulesFromURL("file:/nonexistent-dir/grammar.txt"));
    // Nothing was interned: the next name receives the tenth identifier.
    EXPECT_STREQ("J", p.getRuleID("probe").getString());
    // The URL holds just the address of this text, so the text has to stay alive until the grammar
    // has been read.
    static const char bad[] = "a ::= 'x'; ::= 'y'; b ::= 'z';";
    const std::string url = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(bad)) + "," +
                            std::to_string(sizeof(bad) - 1);
    // One bad definition makes the whole call return false, yet the definitions around it are
    // stored. The number in the message counts from 1 and includes the bad one: a is 1, the
    // nameless one is 2, b is 3.
    EXPECT_FALSE(p.compileGrammar(url.c_str()));
    EXPECT_NE(std::string::npos, capture.text().find("Malformed rule in parser url:" + url + " rule nr:2"));
    EXPECT_STREQ("'x'", p.getCompiledRule("a").getString());
    EXPECT_STREQ("'z'", p.getCompiledRule("b").getString());
}

TEST(kyParserFunction, ExpansionGrammarExpandsReferences)
{
    Expander p;
    bool rest = false;
    EXPECT_EQ("plain text", p.expand("plain text", &rest));
    EXPECT_EQ(KY_PARSE_OK, p.result);
    EXPECT_FALSE(rest);
    // The plain pieces go through fString, whose set excludes the places where "$(" or "${"
    // begins, so each reference ends the piece before it and starts its own rule.
    EXPECT_EQ("a<key=K1>b<key=K2><if=eth>c", p.expand("a$(K1)b$(K2)${eth}c", &rest));
    EXPECT_FALSE(rest);
    // A "$" followed by neither bracket is plain text, and the key may be empty because its set is
    // repeated with "*".
    EXPECT_EQ("$x $ <key=>", p.expand("$x $ $()", &rest));
    // Brackets do not nest: the key is a$(b and the last ")" is plain text.
    EXPECT_EQ("<key=a$(b>)", p.expand("$(a$(b))", &rest));
    EXPECT_FALSE(rest);
    // An unclosed reference stops the expansion and leaves input unread; the
    // key's function has already run.
    EXPECT_EQ("x<key=open>", p.expand("x$(open", &rest));
    EXPECT_EQ(KY_PARSE_OK, p.result);
    EXPECT_TRUE(rest);
}

TEST(kyParserFunction, IdentifiersAreBase52LeastSignificantFirst)
{
    Recorder p; // 9 names registered: "A".."I"
    kyString id;
    // The nine registered names hold numbers 0 to 8; these 43 take 9 to 51. Number 51 is the last
    // single letter, "z", as "A" to "Z" are 0 to 25 and "a" to "z" are 26 to 51.
    for (int i = 9; i < 52; ++i)
        id = p.getRuleID(kyString("name") + kyString(static_cast<long long>(i), 10, 0));
    EXPECT_STREQ("z", id.getString());
    // Number 52 is 0 + 1 * 52, written with the low digit first: "A", then "B". Number 53 is 1 + 1
    // * 52 and gives "BB".
    EXPECT_STREQ("AB", p.getRuleID("the53rd").getString());
    EXPECT_STREQ("BB", p.getRuleID("the54th").getString());
    bool isNew = true;
    EXPECT_STREQ("AB", p.getRuleID("the53rd", &isNew).getString());
    EXPECT_FALSE(isNew);
    // A rule under a two-letter identifier is found and evaluated.
    ASSERT_TRUE(p.addRules("the53rd ::= 'q' fA; main ::= the53rd 'r';"));
    p.setInput("qr");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    EXPECT_EQ(2u, p.getTokenPos());
}

TEST(kyParserFunction, MalformedDefinitionsWarnAndTheOthersAreKept)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Recorder p;
    // Six definitions by the parser's count: a, an empty one between the two semicolons, b, one
    // without a name, c without a body, and d. The warnings must therefore name 2, 4 and 5.
    const char* grammar = "a ::= 'x';; b ::= 'y'; ::= 'z'; c ::= ; d ::= 'w'";
    EXPECT_FALSE(p.addRules(grammar));
    const std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("Malformed rule in parser -> ''"));
    EXPECT_NE(std::string::npos, text.find(std::string("Malformed rule in parser string:") + grammar + " rule nr:2"));
    EXPECT_NE(std::string::npos, text.find(std::string("Malformed rule in parser string:") + grammar + " rule nr:4"));
    EXPECT_NE(std::string::npos, text.find(std::string("Malformed rule in parser string:") + grammar + " rule nr:5"));
    EXPECT_EQ(std::string::npos, text.find("rule nr:3"));
    EXPECT_EQ(std::string::npos, text.find("rule nr:1 "));
    for (const kyMessageCapture::Line& line : capture.lines())
        EXPECT_EQ(KY_MESSAGE_WARNING, line.level & 0xf07f);
    // a, b and the last definition without ";" are stored.
    EXPECT_STREQ("'x'", p.getCompiledRule("a").getString());
    EXPECT_STREQ("'y'", p.getCompiledRule("b").getString());
    EXPECT_STREQ("'w'", p.getCompiledRule("d").getString());
    // The failed definition of c left nothing behind; asking for its text gives an empty string
    // and not an error.
    EXPECT_TRUE(p.getCompiledRule("c").isEmpty());
}

TEST(kyParserFunction, CompiledTextCollapsesSpaceDropsCommentsAndReplacesRules)
{
    Recorder p;
    // r takes "J" and 'ab' takes "K". After 'ab' come two blanks, a comment, and a line break with
    // two blanks; the comment goes and each run of white space becomes one blank, hence the two
    // blanks before the bar in the compiled text.
    ASSERT_TRUE(p.addRules("/* head */ r ::=\t'ab'  // line comment\n  |\r\n 'c' /* x */ ;  /* tail */ \n"));
    // Two-character literals are longer than their one-letter identifier.
    // Each white-space token is one blank, so a comment between two runs leaves two.
    EXPECT_STREQ("\"K\"  | 'c'", p.getCompiledRule("r").getString());
    EXPECT_STREQ("\"ab\" | 'c'", p.getRuleText("r").getString());
    // A second definition replaces the first one; the alternatives are not merged.
    ASSERT_TRUE(p.addRules("r ::= 'z';"));
    EXPECT_STREQ("'z'", p.getCompiledRule("r").getString());
    // Unknown names get an identifier and an empty text.
    bool isNew = false;
    // Asking for the identifier of an unknown name creates it, which is why the second request
    // below reports it as already known.
    const kyString id = p.getRuleID("nothing", &isNew);
    EXPECT_TRUE(isNew);
    EXPECT_TRUE(p.getRuleText("nothing").isEmpty());
    EXPECT_FALSE(p.getRuleID("nothing", &isNew).isEmpty());
    EXPECT_FALSE(isNew);
    (void)id;
}

TEST(kyParserFunction, RuleNamedLikeALiteralSharesItsIdentifier)
{
    Recorder p;
    // The rule name and the literal are the same string and share one identifier. The quotes in
    // the compiled text, "J" followed by F, make it the literal, so the rule matches the word and
    // does not call itself.
    ASSERT_TRUE(p.addRules("quit ::= 'quit' fA;"));
    const kyString id = p.getRuleID("quit");
    EXPECT_EQ(std::string("\"") + id.getString() + "\" " + p.getRuleID("fA").getString(),
              p.getCompiledRule("quit").getString());
    p.setInput("quit now");
    EXPECT_EQ(KY_PARSE_OK, p.run("quit"));
    EXPECT_EQ(4u, p.getTokenPos());
    ASSERT_EQ(1u, p.calls.size());
}

TEST(kyParserFunction, TableChangesCountRegistrationsRulesAndRemovals)
{
    Recorder p;
    const unsigned int start = p.getTableChanges();
    EXPECT_EQ(9u, start); // the constructor's registrations
    // Registering a known name again replaces its function and counts as a change too.
    p.registerFunction("fA", &Recorder::fB);
    EXPECT_EQ(start + 1, p.getTableChanges());
    ASSERT_TRUE(p.addRules("a ::= fA; b ::= 'x' fB;"));
    const unsigned int compiled = p.getTableChanges();
    // start + 3 is the new registration of fA plus the two stored rules. The comparison is not
    // exact because the names the compiler drops are counted as well.
    EXPECT_GE(compiled, start + 3); // two rules stored, and names the compiler dropped
    // Looking up, interning names and evaluating change nothing.
    p.getRuleID("unknown");
    p.getCompiledRule("a");
    p.setInput("x");
    p.run("b");
    EXPECT_EQ(compiled, p.getTableChanges());
    // getRuleID above created "unknown", so there is an entry to remove and the count rises by
    // exactly one.
    p.removeRuleID(p.getRuleID("unknown"));
    EXPECT_EQ(compiled + 1, p.getTableChanges());
}

TEST(kyParserFunction, QuotesAndEscapesInLiteralsRoundTrip)
{
    Recorder p;
    // In the grammar text a double quote stands in single quotes and a single quote in double
    // quotes. Both are stored in single quotes with a backslash, since double quotes are taken for
    // identifiers in compiled text.
    ASSERT_TRUE(p.addRules("q ::= '\"' [^\"]* '\"' | \"'\" [^']* \"'\";"));
    EXPECT_STREQ("'\\\"' [^\"]* '\\\"' | '\\'' [^']* '\\''", p.getCompiledRule("q").getString());
    p.setInput("'a b' rest");
    EXPECT_EQ(KY_PARSE_OK, p.run("q"));
    EXPECT_EQ(5u, p.getTokenPos());
    p.setInput("\"a\"");
    EXPECT_EQ(KY_PARSE_OK, p.run("q"));
    EXPECT_EQ(3u, p.getTokenPos());
}

// --- Evaluation -----------------------------------------------------------------------------

class kyParserFunctionEval : public ::testing::TestWithParam<EvalCase>
{
};

TEST_P(kyParserFunctionEval, MatchesAndLeavesTheInputWhereExpected)
{
    const EvalCase& c = GetParam();
    Recorder p;
    // The expression becomes the one rule of a new parser, so no row can see identifiers, marks or
    // errors of another.
    ASSERT_TRUE(p.addRules((std::string("main ::= ") + c.expression + ";").c_str()));
    p.setInput(c.input);
    EXPECT_EQ(c.result, p.run("main")) << p.getError().getString();
    EXPECT_EQ(c.consumed, p.getTokenPos());
    // Failing to match is an ordinary outcome and must leave the error text empty, just as a match
    // does.
    if (c.result != KY_PARSE_ERROR) {
        EXPECT_TRUE(p.getError().isEmpty()) << p.getError().getString();
    }
}

// Some rows fix behaviour that is easy to change by mistake. A count of zero still takes one
// match: 'x'{0,0} on "xx" ends at 1. Differences group to the right: [a-z] - [a-m] - 'c' accepts
// "c", because the inner difference [a-m] - 'c' does not match it, and refuses "b", which the
// inner one does match. The first matching alternative sets the position, so 'a' | 'ab' takes one
// character. A rule that does not match leaves the position at 0, while an error leaves it where
// it arose, as the unclosed comment shows with 1.
const EvalCase kEvalCases[] = {
    {"EmptySetConsumesNothing", "[]", "abc", KY_PARSE_OK, 0},
    {"AnyCharacter", "[^]", "abc", KY_PARSE_OK, 1},
    {"AnyCharacterAtEnd", "[^]", "", KY_PARSE_NO_MATCH, 0},
    {"DashAndUnderscoreItems1", "[-_a-z]+", "-_az-Q", KY_PARSE_OK, 5},
    {"DashLastIsAnItem", "[a-]+", "a-a-b", KY_PARSE_OK, 4},
    {"HexCodeRange", "[#x41-#x43]+", "ABCD", KY_PARSE_OK, 3},
    {"HexCodeRangeMisses", "[#x41-#x43]", "D", KY_PARSE_NO_MATCH, 0},
    {"NegatedSet", "[^abc]+", "xyzab", KY_PARSE_OK, 3},
    {"EscapedBracketInSet", "[\\]]+", "]]\\x", KY_PARSE_OK, 3},
    {"MinMaxNoneAtStart", "'x'{1,3}", "yx", KY_PARSE_NO_MATCH, 0},
    {"MinMaxZeroAllowed", "'x'{0,3}", "yx", KY_PARSE_OK, 0},
    {"MinMaxTooFewRewinds", "'x'{2,3}", "xy", KY_PARSE_NO_MATCH, 0},
    {"MinMaxStopsAtMax", "'x'{ 2 , 3 }", "xxxxx", KY_PARSE_OK, 3},
    {"MinMaxZeroZeroConsumesOne", "'x'{0,0}", "xx", KY_PARSE_OK, 1},
    {"ExactCount", "X 8", "0123abcdEF", KY_PARSE_OK, 8},
    {"ExactCountTooShort", "(X)8", "0123abcZ", KY_PARSE_NO_MATCH, 0},
    {"ExactCountThenAlternative", "(X)8 | 'z'", "zzz", KY_PARSE_OK, 1},
    {"ExactCountFailsThenAlternative", "(X)8 | X+ 'Z'", "0123abcZ", KY_PARSE_OK, 8},
    {"CountZeroConsumesOne", "'x'0", "xx", KY_PARSE_OK, 1},
    {"DifferenceExcludes", "([^] - ';')+", "ab;c", KY_PARSE_OK, 2},
    {"DifferenceAtStart", "[^] - ';'", ";", KY_PARSE_NO_MATCH, 0},
    {"DifferenceRightAssociativeA", "[a-z] - [a-m] - 'c'", "c", KY_PARSE_OK, 1},
    {"DifferenceRightAssociativeB", "[a-z] - [a-m] - 'c'", "b", KY_PARSE_NO_MATCH, 0},
    {"DifferenceRightAssociativeC", "[a-z] - [a-m] - 'c'", "x", KY_PARSE_OK, 1},
    {"EmptyGroup", "() 'a'", "ab", KY_PARSE_OK, 1},
    {"OptionalMissing", "'a'? 'b'", "b", KY_PARSE_OK, 1},
    {"StarZero", "'a'* 'b'", "b", KY_PARSE_OK, 1},
    {"PlusNeedsOne", "'a'+ 'b'", "b", KY_PARSE_NO_MATCH, 0},
    {"SequenceFailRewinds", "'a' 'b' 'c'", "abd", KY_PARSE_NO_MATCH, 0},
    {"FirstMatchDecidesPosition", "'a' | 'ab'", "abc", KY_PARSE_OK, 1},
    {"LaterAlternativeMatches", "'x' | 'ab' | 'a'", "abc", KY_PARSE_OK, 2},
    {"InternedLiteral", "'hello' SP 'world'", "hello world", KY_PARSE_OK, 11},
    {"LiteralLongerThanInput", "'hello'", "hell", KY_PARSE_NO_MATCH, 0},
    {"LiteralIsCaseSensitive", "'ab'", "AB", KY_PARSE_NO_MATCH, 0},
    {"NestedGroups", "(('a' | 'b') ('c' | 'd'))+", "adbcax", KY_PARSE_OK, 4},
    {"UnclosedCommentFailsWhenReached", "'a' /* never closed", "ab", KY_PARSE_ERROR, 1},
    {"StopsAtUnknownCharacter", "'a' ) 'b'", "ac", KY_PARSE_OK, 1},
    {"UnwindMarkHasNoEffectByDefault", "@ 'a' @ 'b'", "ab", KY_PARSE_OK, 2},
    {"NumberPrimitive", "num", "-12.5e3x", KY_PARSE_OK, 7},
    {"FunctionNoMatchIsNoError", "int", "x", KY_PARSE_NO_MATCH, 0},
};

INSTANTIATE_TEST_SUITE_P(kyParserFunction, kyParserFunctionEval, ::testing::ValuesIn(kEvalCases),
                         kyTestSupport::RowName());

// --- Rules that fail at their first token --------------------------------------------------
//
// A rule whose every alternative fails at its first literal or set is not
// evaluated element by element: what it leaves (marks, call levels and the
// unwind hooks on the way, input, history, errors) comes from a plan made when
// it is compiled. Tracing evaluates every rule in full, so each case runs
// traced and untraced and the two must leave the same.

/// A recorder that also logs the unwind hooks (level, marks left, position)
/// and can refuse the unwinding at its n-th call.
class UnwindRecorder : public Recorder
{
public:
    bool onUnwindLevel(unsigned int level, bool result) override
    {
        // Counted before the comparison with refuseAt, so the first call is number 1 and a
        // refuseAt of 0 matches no call. Calls of the mark hook do not count.
        ++hookCalls;
        calls.push_back("U" + std::to_string(level) + "/" + std::to_string(getMarkCount()) + "/" +
                        std::to_string(getTokenPos()));
        // Refuses exactly one call; later ones pass the given result through again, which shows
        // how the parser goes on after a refusal.
        return hookCalls == refuseAt ? false : result;
    }
    bool onUnwindMark(unsigned int level, bool result) override
    {
        calls.push_back("M" + std::to_string(level));
        return result;
    }
    int hookCalls = 0;
    int refuseAt = 0;
};

// One row of the comparison between planned and full evaluation. It has no expected outcome, as
// the traced run supplies it; the last three members default to the parser's usual limits, so a
// row names them only to move a limit.
struct FirstTokenCase : kyTestSupport::NamedRow
{
    const char* grammar; ///< rules, "main" the one run
    const char* input;
    unsigned int maxDepth = kyParserFunctionImplementation::DEFAULT_MAX_DEPTH;
    int refuseAt = 0; ///< the unwind hook call that refuses (0: none)
    int history = -1; ///< the history's maximum (-1: the default)
};

/// What a run of "main" (up to three times, until an error or the end of
/// the input) leaves, in one text.
std::string runFirstTokenCase(UnwindRecorder& p, const FirstTokenCase& c)
{
    EXPECT_TRUE(p.addRules(c.grammar));
    p.setMaxDepth(c.maxDepth);
    // Set for all rows, but it matters just to a grammar that has a rule called "nested".
    p.setRuleNestingLimit("nested", 2);
    p.setInput(c.input);
    // 0 is a real setting, no history at all, so -1 has to stand for leaving the default.
    if (c.history >= 0)
        p.setMaxBufferSize(static_cast<unsigned int>(c.history));
    p.refuseAt = c.refuseAt;
    std::string out;
    // The second and third run go on where the one before stopped, with the same parser. A
    // difference in marks, call level or history that one run leaves behind can then show in the
    // next.
    for (int i = 0; i < 3; ++i) {
        const kyParseResult r = p.run("main");
        out += "result " + std::to_string(r) + " error '" + p.getError().getString() + "' position " +
               std::to_string(p.getTokenPos()) + " line " + std::to_string(p.getLine()) + " column " +
               std::to_string(p.getColumn()) + " marks " + std::to_string(p.getMarkCount()) + " level " +
               std::to_string(p.getCallLevel()) + " history " + std::to_string(p.getHistorySize()) + " dropped " +
               std::to_string(p.getDroppedCount()) + "\n";
        if (r == KY_PARSE_ERROR || !p.hasData())
            break;
    }
    for (const std::string& call : p.calls)
        out += call + " ";
    return out;
}

class kyParserFunctionFirstToken : public ::testing::TestWithParam<FirstTokenCase>
{
};

TEST_P(kyParserFunctionFirstToken, LeavesWhatTheFullEvaluationLeaves)
{
    const FirstTokenCase& c = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    UnwindRecorder full;
    // Tracing turns the plan off for this parser, so its result is the reference. Each run gets
    // its own parser, and nothing of the first can leak into the second.
    full.setTrace(1);
    const std::string expected = runFirstTokenCase(full, c);
    UnwindRecorder planned;
    const std::string actual = runFirstTokenCase(planned, c);
    EXPECT_EQ(expected, actual);
    // Proves that the reference run was really traced. Without it both runs might use the plan,
    // and their agreement would say nothing.
    EXPECT_NE(std::string::npos, capture.text().find("Parsing Rule"));
}

// The numbers after the input are the depth limit, the hook call that refuses, and the history's
// maximum, in that order; a row that sets a later one must repeat the earlier ones, such as 1000
// and 0 before a history of 1. Rows come in neighbouring variants around a limit: depth 4 and 3,
// refusal at call 3 and 7.
const FirstTokenCase kFirstTokenCases[] = {
    {"LiteralsAndSets", "main ::= (a | b | c)*; a ::= 'x' $ fA; b ::= [0-9] fB; c ::= \"ab\" fA 'c';", "abc12xq"},
    {"AlternativeThatCanBeEmpty", "main ::= (opt | 'z' fB)+; opt ::= 'q'? fA 'w' | 'r';", "zzqwz"},
    {"EmptyAlternativeAfterABar", "main ::= (bar | 'z')+; bar ::= 'q' fA | ;", "zzq"},
    {"StartsWithARuleCall", "main ::= (first | 'y' fB)+; first ::= inner fA; inner ::= 'x' | 'w';", "xwyv"},
    {"StartsWithAFunction", "main ::= (fun | 'y' | SP)+; fun ::= int fA | id fB;", "12 y3 x"},
    {"CharacterClasses", "main ::= (neg | range | code)+; neg ::= [^a-z] fA; range ::= [a-c] fB; code ::= #x7A fA;",
     "abz9q"},
    {"EmptySetMatchesEverything", "main ::= (none | 'a')+; none ::= [] fA 'q';", "aaq"},
    {"CaseOfLiterals", "main ::= (lower | upper)+; lower ::= 'kd' fA; upper ::= 'Kd' fB | 'KD' fA;", "KdkdKDkD"},
    {"MarksAndGroupsInTheRest",
     "main ::= (g | s | ' ')*; g ::= 'g' fA (' ' $ id fB)* ; s ::= 's' ' ' $ ('off' | int) fA;", "g a bs offs 1x"},
    {"UnwindMarkAfterTheFirstToken", "main ::= (u | 'b' fB)+; u ::= 'a' @ fA | 'c' @ ('d' @)* fB;", "abcdcb"},
    {"UnwindMarkFirst", "main ::= (u | 'b' fB)+; u ::= @ 'a' fA;", "bab"},
    {"Differences", "main ::= (d | 'b')+; d ::= [a-z] - 'b' fA | 'q' - 'r';", "abcq"},
    {"RepetitionCounts", "main ::= (r | 'b')+; r ::= 'a'{0,2} fA 'c' | 'x' 2 | ('y'){1,3} fB;", "bxxacyyb"},
    {"LongLiteralAtTheEnd", "main ::= longer | 'q'; longer ::= \"abcdef\" fA | \"xyz\";", "ab"},
    {"EmptyInput", "main ::= longer | 'q'; longer ::= \"abcdef\" fA | [a-z];", ""},
    {"GroupsBeyondTheDepth", "main ::= (deep | 'q')+; deep ::= 'x' (('y' ('z')));", "qqx", 4},
    {"GroupsAtTheDepth", "main ::= (deep | 'q')+; deep ::= 'x' (('y' ('z')));", "qqx", 3},
    {"NestingLimit", "main ::= nested; nested ::= 'x' nested | 'y' fA;", "xxy"},
    {"RefusedUnwinding", "main ::= (a | b)+; a ::= 'a' fA (' ' $ id)*; b ::= 'b' fB;", "bbab", 1000, 3},
    {"RefusedLaterUnwinding", "main ::= (a | b)+; a ::= 'a' fA (' ' $ id)*; b ::= 'b' fB;", "bbab", 1000, 7},
    {"Utf8", "main ::= (u | 'a')+; u ::= '\xC3\xA9' fA | [\xC3\xBC] fB;", "a\xC3\xBC\xC3\xA9" "a"},
    {"SmallHistory", "main ::= (a | b | ' ')+; a ::= 'a' fA; b ::= [b-c] fB;", "ab cab", 1000, 0, 1},
    {"NoHistory", "main ::= (a | b)+; a ::= 'a' fA; b ::= [b-c] fB;", "ab", 1000, 0, 0},
    {"FullHistoryAtTheEnd", "main ::= 'a' 'b' skipped? 'c' skipped?; skipped ::= 'x' fA | [0-9];", "abcd", 1000, 0, 2},
    {"MalformedRest", "main ::= (m | 'b')+; m ::= 'a' ( 'x' ;", "ba"},
};

INSTANTIATE_TEST_SUITE_P(kyParserFunction, kyParserFunctionFirstToken, ::testing::ValuesIn(kFirstTokenCases),
                         kyTestSupport::RowName());

TEST(kyParserFunction, RuleFailingAtItsFirstTokenCallsNothing)
{
    UnwindRecorder p;
    // On "z" both alternatives of skipped fail at once, at 'x' and at [0-9]. The "$" and the
    // functions behind them must not be reached, so no mark and no fA or fB entry may remain.
    ASSERT_TRUE(p.addRules("main ::= skipped | 'z'; skipped ::= 'x' fA $ fB | [0-9] fA;"));
    p.setInput("z");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    EXPECT_EQ(1u, p.getTokenPos());
    EXPECT_EQ(0u, p.getMarkCount());
    // Only the unwinding is seen: the rule's two alternatives, its own end,
    // and main's.
    for (const std::string& call : p.calls)
        EXPECT_EQ('U', call[0]) << call;
    EXPECT_TRUE(p.getError().isEmpty()) << p.getError().getString();
}

TEST(kyParserFunction, EveryAlternativeRunsButTheFirstMatchDecides)
{
    Recorder p;
    // On "abc" the first alternative matches "ab" and the second matches "a". The position ends at
    // 2 from the first, yet the function of the second has run, so a function with side effects is
    // not undone when its alternative is passed over.
    ASSERT_TRUE(p.addRules("main ::= $ 'ab' fA | $ 'a' fB | 'x' fA;"));
    p.setInput("abc");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    EXPECT_EQ(2u, p.getTokenPos());
    // fB ran in the later alternative (which matched too); the failing third
    // alternative called nothing.
    ASSERT_EQ(2u, p.calls.size());
    EXPECT_EQ("fA:ab", p.calls[0]);
    EXPECT_EQ("fB:a", p.calls[1]);
}

TEST(kyParserFunction, GroupsLongerThanTheHistoryWithoutAlternativesKeepTheirInput)
{
    // A group without a further alternative leaves the input where its match
    // ended: nothing is given back, so it may read more than the token
    // history holds. Where alternatives follow, the match is given back to
    // try them, and that cannot exceed the history.
    Recorder p;
    ASSERT_TRUE(p.addRules("main ::= ( X+ fEmpty ) 'g';"
                           "alt ::= ( X+ | 'x' ) 'g';"));
    // "a" is a hexadecimal digit and so matches X, and 60000 of them are more than the default
    // token history holds, as the exception below shows.
    const std::string digits(60000, 'a');
    p.setInput(digits + "g");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    EXPECT_EQ(60001u, p.getTokenPos());
    EXPECT_EQ(1, p.emptyCalls);
    p.setInput(digits + "g");
    // Giving back more than the history holds is thrown as a fatal error; it does not come back as
    // a parse result.
    EXPECT_THROW(p.run("alt"), kyFatalError);
}

TEST(kyParserFunction, GroupAfterAFailedItemIsOnlyRead)
{
    Recorder p;
    // On "bc" the item 'x' fails first. The group after it is still walked through to find where
    // it ends, but neither input nor functions are touched, and the last alternative then matches
    // "b".
    ASSERT_TRUE(p.addRules("main ::= 'x' ('a' fA | 'b' fB) 'c' | 'b';"));
    p.setInput("bc");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    // The group's later alternative would match "b" but runs nothing.
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(1u, p.getTokenPos());
}

TEST(kyParserFunction, MarksOfFailedAlternativesAreUnwound)
{
    Recorder p;
    // On "abc" the first two alternatives each set a mark at position 1 and fail. If one were left
    // behind, fA would capture "b" and not "ab".
    ASSERT_TRUE(p.addRules("main ::= 'a' ( $ 'x' | $ 'y' | 'b' ) fA;"));
    p.setInput("abc");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    EXPECT_EQ(2u, p.getTokenPos());
    // No "$" of the failed alternatives is left for fA: it captures from 0.
    ASSERT_EQ(1u, p.calls.size());
    EXPECT_EQ("fA:ab", p.calls[0]);
    EXPECT_EQ(0u, p.getMarkCount());
}

TEST(kyParserFunction, SeveralMarksGiveOneFunctionSeveralStarts)
{
    Recorder p;
    // For "abc 42" the marks are set at 0, 3 and 4. Each function takes the newest one left, so
    // the captures start at 4, then 3, then 0, and all end at the current position 6.
    ASSERT_TRUE(p.addRules("main ::= $ id $ SP $ int fA fB fA;"));
    p.setInput("abc 42");
    EXPECT_EQ(KY_PARSE_OK, p.run("main"));
    ASSERT_EQ(3u, p.calls.size());
    EXPECT_EQ("fA:42", p.calls[0]);
    EXPECT_EQ("fB: 42", p.calls[1]);
    EXPECT_EQ("fA:abc 42", p.calls[2]);
}

TEST(kyParserFunction, RepetitionOfAnEmptyMatchEnds)
{
    Recorder p;
    // Three ways to repeat something that consumes nothing: a function, an optional literal, and
    // an empty set as the first of two alternatives. Each loop must stop and let 'x' match.
    ASSERT_TRUE(p.addRules("a ::= fEmpty+ 'x'; b ::= ('y'?)* 'x'; c ::= ([]|'q')* 'x';"));
    for (const char* rule : {"a", "b", "c"}) {
        p.setInput("x");
        EXPECT_EQ(KY_PARSE_OK, p.run(rule)) << rule;
        EXPECT_EQ(1u, p.getTokenPos()) << rule;
    }
    p.setInput("yyx");
    EXPECT_EQ(KY_PARSE_OK, p.run("b"));
    EXPECT_EQ(3u, p.getTokenPos());
    // Only rule a calls fEmpty, so the bound is for that one loop: it may try the element a second
    // time, but not go on.
    EXPECT_LE(p.emptyCalls, 2);
}

TEST(kyParserFunction, CountedRepetitionOfAnEmptyMatchEnds)
{
    // Counts of billions over an element that consumes nothing: the count
    // is met at once instead of being run through.
    Recorder p;
    ASSERT_TRUE(p.addRules("n ::= fEmpty 4000000000 'x'; m ::= fEmpty{2,4000000000} 'x';"
                           "g ::= ('y'?){3,4000000000} 'x'; short ::= fEmpty 5 'x';"));
    for (const char* rule : {"n", "m", "g", "short"}) {
        // Counted anew for each rule, as the bound of two calls holds for one run.
        p.emptyCalls = 0;
        p.setInput("x");
        EXPECT_EQ(KY_PARSE_OK, p.run(rule)) << rule;
        EXPECT_EQ(1u, p.getTokenPos()) << rule;
        EXPECT_LE(p.emptyCalls, 2) << rule;
    }
    // Consuming iterations still count one by one.
    p.setInput("yyyyyx");
    EXPECT_EQ(KY_PARSE_OK, p.run("g"));
    // Five "y" meet the minimum of three, and the "x" makes six: the shortcut for empty matches
    // must not skip input that can be consumed.
    EXPECT_EQ(6u, p.getTokenPos());
    // At the end of the input a count is not met.
    p.setInput("");
    EXPECT_EQ(KY_PARSE_NO_MATCH, p.run("n"));
}

TEST(kyParserFunction, UnconsumedMarksAreClearedByTheNextEvaluation)
{
    Recorder p;
    // The first rule sets three marks and has no function that would take them, so they are still
    // there when its evaluation ends.
    ASSERT_TRUE(p.addRules("marks ::= $ $ 'a' $; use ::= 'b' fA;"));
    p.setInput("ab");
    EXPECT_EQ(KY_PARSE_OK, p.run("marks"));
    EXPECT_EQ(3u, p.getMarkCount());
    // A stale mark would make fA capture from position 1 or 0.
    p.setInput("b");
    EXPECT_EQ(KY_PARSE_OK, p.run("use"));
    ASSERT_EQ(1u, p.calls.size());
    EXPECT_EQ("fA:b", p.calls[0]);
    // Repeated evaluations do not accumulate marks.
    for (int i = 0; i < 100; ++i) {
        p.setInput("a");
        p.run("marks");
    }
    EXPECT_EQ(3u, p.getMarkCount());
}

TEST(kyParserFunction, RecursionDepthIsBounded)
{
    Recorder p;
    // The rule loop calls itself before it consumes anything, so no input could end it; nest goes
    // one level deeper for each "(" and ends with the input.
    ASSERT_TRUE(p.addRules("loop ::= loop 'a'; nest ::= '(' nest? ')';"));
    p.setInput("aaa");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("loop"));
    EXPECT_NE(nullptr, std::strstr(p.getError().getString(), "Nesting deeper than 1000"));
    // The failed run has to leave the input where it was, although a thousand calls were open.
    EXPECT_EQ(0u, p.getTokenPos());
    // Legitimate nesting below the bound works; a lower bound stops it.
    p.setInput(std::string(200, '(') + std::string(200, ')'));
    EXPECT_EQ(KY_PARSE_OK, p.run("nest"));
    EXPECT_EQ(400u, p.getTokenPos());
    // The new bound stays with the parser. The same 200 levels that passed before now have to
    // fail.
    p.setMaxDepth(50);
    p.setInput(std::string(200, '(') + std::string(200, ')'));
    EXPECT_EQ(KY_PARSE_ERROR, p.run("nest"));
}

// A row of compiled text that is malformed or fails when run. It skips the grammar compiler, which
// would otherwise rewrite the text first.
struct ErrorCase : kyTestSupport::NamedRow
{
    const char* compiled; ///< compiled text given to addRule directly
    const char* message;  ///< expected start of the error text
    bool located;         ///< the text names the rule and the place
};

class kyParserFunctionSyntax : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(kyParserFunctionSyntax, ReportsTheError)
{
    const ErrorCase& c = GetParam();
    Recorder p;
    const kyString id = p.getRuleID("bad");
    // Compiled text names functions by identifier.
    std::string compiled = c.compiled;
    // Compiled text knows functions by identifier, so the name is replaced by the one fFail
    // received at registration; 5 is the length of the name.
    const size_t at = compiled.find("fFail");
    if (at != std::string::npos)
        compiled.replace(at, 5, p.getRuleID("fFail").getString());
    // Storing malformed text succeeds. The error is reported by the run, once evaluation gets to
    // the bad place.
    ASSERT_TRUE(p.addRule(kyString(id) + " ::= " + compiled.c_str()));
    p.setInput("aaa");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("bad"));
    const std::string error = p.getError().getString();
    EXPECT_EQ(0u, error.find(c.message)) << error;
    if (c.located) {
        EXPECT_NE(std::string::npos, error.find("in rule 'bad' at (Line:0,Col:")) << error;
    }
}

// Messages are compared letter by letter, so their spelling here has to follow the parser's. The
// unclosed comment row also shows that comments nest: two openings and one closing are unbalanced.
// In the last row column 7 is the length of 'a'{1,2, the point where the rule text ran out.
const ErrorCase kErrorCases[] = {
    {"MissingMin", "'a'{,2}", "Missing Min number in set {Min,Max}", true},
    {"MissingComma", "'a'{1 2}", "Missing ',' in set {Min,Max}", true},
    {"MissingMax", "'a'{1,}", "Missing Max number in set {Min,Max}", true},
    {"MissingBrace", "'a'{1,2 'b'", "Missing right '}' in set {Min,Max}", true},
    {"MinAboveMax", "'a'{3,2}", "Min>Max in set {Min,Max}", true},
    {"MissingParen", "('a' 'b'", "Missing right ')'", true},
    {"UnclosedSet", "'a' [abc", "Unbalansed Set []", true},
    {"UnclosedQuote", "'a' \"K", "Unbalansed quote string", true},
    {"UnclosedSingle", "'a' 'bc", "Unbalansed single quoted string", true},
    {"UnclosedComment", "'a' /* x /* y */", "Unbalansed comment", true},
    {"CalledFunctionFails", "'a' fFail", "fFail was called", false},
    {"UnknownName", "'a' nowhere", "Unknow parse function 'Missing Identifier'", false},
    {"RanOutOfRuleText", "'a'{1,2", "Expression mismatch in rule 'bad' at (Line:0,Col:7) -> ", true},
};

INSTANTIATE_TEST_SUITE_P(kyParserFunction, kyParserFunctionSyntax, ::testing::ValuesIn(kErrorCases),
                         kyTestSupport::RowName());

struct LateErrorCase : kyTestSupport::NamedRow
{
    const char* grammar;
    const char* input;
    // Names without their captures, each followed by a comma, as the test builds them: "fA,fB,".
    const char* calls; ///< the functions called before the error, in order
    unsigned int position;
    const char* error;
};

class kyParserFunctionLateError : public ::testing::TestWithParam<LateErrorCase>
{
};

// Rules are compiled once when stored, but a malformed construct still ends
// the evaluation only where reading the rule reaches it: what stands before
// it runs, and the error names the place in the compiled text.
TEST_P(kyParserFunctionLateError, RunsWhatStandsBeforeTheMalformedConstruct)
{
    const LateErrorCase& c = GetParam();
    Recorder p;
    ASSERT_TRUE(p.addRules(c.grammar));
    p.setInput(c.input);
    EXPECT_EQ(KY_PARSE_ERROR, p.run("main"));
    std::string calls;
    // Cuts each entry at the colon, since these rows check which functions ran and not what they
    // captured.
    for (const std::string& call : p.calls)
        calls += call.substr(0, call.find(':')) + ",";
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(c.position, p.getTokenPos());
    EXPECT_STREQ(c.error, p.getError().getString());
}

// Columns count the compiled text, while the message prints the readable one. In the first row the
// compiled text is 'a' F ( 'b' G | 'c', 19 characters long, hence Col:19, although the printed
// rule with fA and fB has 21. The last row shows that the second alternative still starts at
// position 0 and runs fB after the first has matched.
const LateErrorCase kLateErrorCases[] = {
    {"UnclosedGroupAfterAlternatives", "main ::= 'a' fA ( 'b' fB | 'c' ;", "ab", "fA,fB,", 2,
     "Missing right ')' in rule 'main' at (Line:0,Col:19) -> 'a' fA ( 'b' fB | 'c'"},
    {"CommaMissing", "main ::= 'a' fA 'b'{1 2} fB;", "abb", "fA,", 2,
     "Missing ',' in set {Min,Max} in rule 'main' at (Line:0,Col:13) -> 'a' fA 'b'{1 2} fB"},
    {"RuleTextEndsInACount", "main ::= ( 'a' fA )+ 'b'{1,3 ;", "aab", "fA,fA,", 3,
     "Expression mismatch in rule 'main' at (Line:0,Col:18) -> ( 'a' fA )+ 'b'{1,3"},
    {"UnclosedSet", "main ::= 'a' fA [bc fB;", "ab", "fA,", 1,
     "Unbalansed Set [] in rule 'main' at (Line:0,Col:13) -> 'a' fA [bc fB;"},
    {"InALaterAlternative", "main ::= 'a' - 'b' fA | fB 'q'{2,1};", "a", "fA,fB,", 0,
     "Min>Max in set {Min,Max} in rule 'main' at (Line:0,Col:24) -> 'a' - 'b' fA | fB 'q'{2,1}"},
};

INSTANTIATE_TEST_SUITE_P(kyParserFunction, kyParserFunctionLateError, ::testing::ValuesIn(kLateErrorCases),
                         kyTestSupport::RowName());

TEST(kyParserFunction, ErrorInANestedRuleEndsEveryCallerWithError)
{
    Recorder p;
    // The second alternative of main would match "a", but an error is not a failed match: it ends
    // main at once and the later alternative must not rescue it.
    ASSERT_TRUE(p.addRules("main ::= 'a' inner | 'a'; inner ::= 'b' fFail;"));
    p.setInput("ab");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("main"));
    EXPECT_STREQ("fFail was called", p.getError().getString());
    // Without a text of its own the caller gets "Expression mismatch".
    Recorder q;
    // inner matches here. The error belongs to main, whose own text lacks the closing parenthesis,
    // and so it names main.
    ASSERT_TRUE(q.addRules("main ::= 'a' (inner; inner ::= 'b';"));
    q.setInput("ab");
    EXPECT_EQ(KY_PARSE_ERROR, q.run("main"));
    EXPECT_EQ(0u, std::string(q.getError().getString()).find("Missing right ')' in rule 'main'"));
}

TEST(kyParserFunction, TraceMessagesAlignTheNames)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Recorder p;
    ASSERT_TRUE(p.addRules("averyveryverylongrulename ::= short; short ::= 'a' fA;"));
    p.setTrace(1);
    p.setInput("a");
    EXPECT_EQ(KY_PARSE_OK, p.run("averyveryverylongrulename"));
    const std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("Parsing Rule     : averyveryverylongrulename (Line:0,Col:0)"));
    // Names are padded to 20 columns: 5 letters of "short" and 15 blanks, 2 of "fA" and 18. The
    // long name has 25 letters; it is printed in full with one blank after it.
    EXPECT_NE(std::string::npos, text.find("Parsing Rule     : short" + std::string(15, ' ') + "(Line:0,Col:0)"));
    EXPECT_NE(std::string::npos, text.find("Parsing Function : fA" + std::string(18, ' ') + "(Line:0,Col:1)"));
    EXPECT_NE(std::string::npos, text.find("Exit Rule        : short" + std::string(15, ' ') + "(Line:0,Col:1)\tResult:OK"));
}

TEST(kyParserFunction, TimingRunsEachRuleAndFunctionInASection)
{
    Recorder p;
    ASSERT_TRUE(p.addRules("timedOuterRule ::= timedInnerRule 'b'; timedInnerRule ::= 'a' fA;"));
    p.setTiming(1);
    // The results add up for the whole process: count what this run adds.
    const unsigned int self = kyThreadDataImplementation::currentThreadID();
    // Results are read for the current thread, and the counts from before the run are subtracted,
    // so other tests that use the same names do not disturb this one.
    const unsigned int outerBefore = kyGetPerformanceResult("timedOuterRule", self).iterations;
    const unsigned int innerBefore = kyGetPerformanceResult("timedInnerRule", self).iterations;
    const unsigned int functionBefore = kyGetPerformanceResult("fA", self).iterations;
    for (int i = 0; i < 3; ++i) {
        p.setInput("ab");
        EXPECT_EQ(KY_PARSE_OK, p.run("timedOuterRule"));
    }
    p.setInput("x");
    EXPECT_EQ(KY_PARSE_NO_MATCH, p.run("timedOuterRule"));
    // Three matches and one failure make four evaluations of each rule; the inner rule counts on
    // "x" as well, although it fails at its first literal. fA stands after 'a' and so ran three
    // times.
    EXPECT_EQ(4u, kyGetPerformanceResult("timedOuterRule", self).iterations - outerBefore);
    EXPECT_EQ(4u, kyGetPerformanceResult("timedInnerRule", self).iterations - innerBefore);
    EXPECT_EQ(3u, kyGetPerformanceResult("fA", self).iterations - functionBefore);
}

TEST(kyParserFunction, Utf8LiteralsAndSetsMatchWholeCharacters)
{
    Recorder p;
    // "é" (2 bytes) and "€" (3 bytes) in literals and sets.
    ASSERT_TRUE(p.addRules("main ::= 'caf\xC3\xA9' [\xE2\x82\xAC\xC3\xA0-\xC3\xBF]+ $ 'n' fA;"));
    // Stays on over the resets in setInput, so both inputs below are read as UTF-8.
    p.useUtf8(1);
    p.setInput("caf\xC3\xA9\xE2\x82\xAC\xC3\xA8n!");
    EXPECT_EQ(KY_PARSE_OK, p.run("main")) << p.getError().getString();
    // c a f é € è n: seven characters.
    EXPECT_EQ(7u, p.getTokenPos());
    ASSERT_EQ(1u, p.calls.size());
    EXPECT_EQ("fA:n", p.calls[0]);
    // The last letter is a plain "e", so the literal fails on its fourth character.
    p.setInput("cafe");
    EXPECT_EQ(KY_PARSE_NO_MATCH, p.run("main"));
}

TEST(kyParserFunction, TraceReportsAParseError)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Recorder p;
    ASSERT_TRUE(p.addRules("broken ::= 'a' fFail;"));
    p.setTrace(1);
    p.setInput("a");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("broken"));
    // Column 5 is again a place in the compiled text: 'a', a blank and the one-letter identifier
    // of fFail.
    EXPECT_NE(std::string::npos,
              capture.text().find("Parse Error:'fFail was called' in rule 'broken' at (Line:0,Col:5) -> 'a' fFail"))
        << capture.text();
}

TEST(kyParserFunction, CopiesShareRulesAndEvaluateIndependently)
{
    Recorder p;
    ASSERT_TRUE(p.addRules("main ::= $ [a-z]+ fA;"));
    // The copy brings the registered functions and the rules with it, and its functions record
    // into its own calls.
    Recorder q(p);
    q.setInput("abc1");
    EXPECT_EQ(KY_PARSE_OK, q.run("main"));
    ASSERT_EQ(1u, q.calls.size());
    EXPECT_EQ("fA:abc", q.calls[0]);
    // A later definition in the copy does not change the original.
    const std::string before = p.getCompiledRule("main").getString();
    // Redefining main in the copy must not reach into rules that both parsers had in common until
    // now.
    ASSERT_TRUE(q.addRules("main ::= 'x';"));
    EXPECT_EQ(before, p.getCompiledRule("main").getString());
    EXPECT_STREQ("'x'", q.getCompiledRule("main").getString());
}

// --- The grammars of the system -------------------------------------------------------------

// The debug console's grammar, exactly as the console holds it.
const char CONSOLE_GRAMMAR[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tquit\t\t::= 'quit' fQuit;\t\t\tversion\t\t::= "
    "('version'|'ver') fVer;\t\t\talias\t\t::= 'alias' fAlias;\t\t\tset_var\t\t::= 'set' WS setters;\t\t\tget_var\t\t::= "
    "'get' WS getters;\t\t\tsetters\t\t::= set_alias|set_reg;\t\t\tgetters\t\t::= get_alias|get_reg;\t\t\tset_alias\t::= "
    "'alias' WS $ TXT $ WS $ TXT fSetAlias;\t\t\tget_alias\t::= 'alias' WS $ TXT fGetAlias;\t\t\tset_reg\t\t::= 'reg' WS $ "
    "id $ WS $ STR $ WS $ STR fSetReg;\t\t\tget_reg\t\t::= 'reg' WS $ id $ WS $ STR fGetReg;\t\t\thelp\t\t::= 'help' WS? $ "
    "id? fHelp;\t\t\treset\t\t::= 'reset' WS? $ reset_opts? fReset;\t\t\treset_opts  ::= reset_reg;\t\t\treset_reg\t::= 'reg' "
    "WS $ id fResetReg;\t\t\texec\t\t::= 'exec' WS $ id $ WS $ STR fExec;\t\t\tmain\t\t::= "
    "(quit|version|alias|set_var|get_var|help|reset|exec); ";

/// Records each command function with its arguments: the texts between its
/// marks, oldest first, separated by "|".
class Console : public kyParserFunction<Console, kyBasicParser>
{
public:
    Console()
    {
        registerFunction("STR", &kyBasicParser::parseString);
        registerFunction("WS", &kyBasicParser::skipAllWS);
        registerFunction("NWS", &kyBasicParser::parseAllExceptWS);
        registerFunction("TXT", &kyBasicParser::parsePlainText);
        registerFunction("num", &kyBasicParser::parseNumber);
        registerFunction("id", &kyBasicParser::parseIdentifier);
        registerFunction("int", &kyBasicParser::parseInteger);
        registerFunction("fQuit", &Console::fQuit);
        registerFunction("fVer", &Console::fVer);
        registerFunction("fAlias", &Console::fAlias);
        registerFunction("fSetAlias", &Console::fSetAlias);
        registerFunction("fGetAlias", &Console::fGetAlias);
        registerFunction("fSetReg", &Console::fSetReg);
        registerFunction("fGetReg", &Console::fGetReg);
        registerFunction("fHelp", &Console::fHelp);
        registerFunction("fReset", &Console::fReset);
        registerFunction("fResetReg", &Console::fResetReg);
        registerFunction("fExec", &Console::fExec);
        // Added after all functions are registered, so each name in the grammar already has its
        // function when the first command runs.
        ok = addRules(CONSOLE_GRAMMAR);
    }
    kyParseResult command(const std::string& line)
    {
        m_input = line;
        // Each command starts with an empty list, so the first entry belongs to this command.
        calls.clear();
        reset();
        setAdapter(new kySerializeAdapterMemory(m_input.data(), static_cast<unsigned int>(m_input.size())));
        return parseRule("main");
    }
    kyParseResult fQuit() { return call("quit", 0); }
    kyParseResult fVer() { return call("ver", 0); }
    kyParseResult fAlias() { return call("alias", 0); }
    // The number of arguments equals the number of "$" in the rule that leads to the function, and
    // the blanks between words have marks of their own. set_alias sets three: the alias, the white
    // space and the name. A change in the grammar's marks has to be followed here.
    kyParseResult fSetAlias() { return call("setalias", 3); }
    kyParseResult fGetAlias() { return call("getalias", 1); }
    kyParseResult fSetReg() { return call("setreg", 5); }
    kyParseResult fGetReg() { return call("getreg", 3); }
    kyParseResult fHelp() { return call("help", 1); }
    kyParseResult fReset() { return call("reset", 1); }
    kyParseResult fResetReg() { return call("resetreg", 1); }
    kyParseResult fExec() { return call("exec", 3); }

    bool ok;
    std::vector<std::string> calls;

private:
    // Takes the marks from newest to oldest; each one is the start of a text and the end of the
    // text before it. For "set alias 1234 myname" the marks are 10, 14 and 15 and the position is
    // 21, which gives "myname", then " ", then "1234", put back in reading order by inserting at
    // the front.
    kyParseResult call(const char* name, int arguments)
    {
        std::vector<std::string> texts;
        unsigned int end = getTokenPos();
        for (int i = 0; i < arguments; ++i) {
            const unsigned int start = popMark();
            // Two marks at the same place give an empty text without asking for a token range of
            // length zero; "help" alone yields "help|" this way.
            texts.insert(texts.begin(), start < end ? getTokenData(start, static_cast<unsigned short>(end - start)).getString()
                                                    : std::string());
            end = start;
        }
        std::string entry = name;
        for (const std::string& t : texts)
            entry += "|" + t;
        calls.push_back(entry);
        return KY_PARSE_OK;
    }
    std::string m_input;
};

TEST(kyParserFunction, DebugConsoleGrammarRunsItsCommands)
{
    Console c;
    ASSERT_TRUE(c.ok);
    struct
    {
        const char* line;
        kyParseResult result;
        const char* call; ///< the one call expected, or null for none
        unsigned int consumed;
    } cases[] = {
        {"version", KY_PARSE_OK, "ver", 7},
        {"ver", KY_PARSE_OK, "ver", 3},
        {"quit", KY_PARSE_OK, "quit", 4},
        {"alias", KY_PARSE_OK, "alias", 5},
        {"set alias 1234 myname", KY_PARSE_OK, "setalias|1234| |myname", 21},
        {"get alias 1234", KY_PARSE_OK, "getalias|1234", 14},
        {"set reg station \"key\" \"value\"", KY_PARSE_OK, "setreg|station| |\"key\"| |\"value\"", 29},
        {"get reg station \"key\"", KY_PARSE_OK, "getreg|station| |\"key\"", 21},
        {"help", KY_PARSE_OK, "help|", 4},
        {"help reset", KY_PARSE_OK, "help|reset", 10},
        {"reset", KY_PARSE_OK, "reset|", 5},
        {"reset reg station", KY_PARSE_OK, "resetreg|station", 17},
        {"exec station \"ls -l\"", KY_PARSE_OK, "exec|station| |\"ls -l\"", 20},
        {"frobnicate", KY_PARSE_NO_MATCH, nullptr, 0},
        {"set reg station \"unterminated", KY_PARSE_ERROR, nullptr, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.result, c.command(k.line)) << k.line << " " << c.getError().getString();
        if (k.call) {
            // "reset" alone also runs fReset after fResetReg did not match.
            ASSERT_FALSE(c.calls.empty()) << k.line;
            // Compares the first entry because a command may record two: "reset reg station" runs
            // fResetReg and then fReset, each of which takes one mark.
            EXPECT_EQ(k.call, c.calls.front()) << k.line;
            EXPECT_EQ(k.consumed, c.getTokenPos()) << k.line;
        } else if (k.result == KY_PARSE_NO_MATCH) {
            EXPECT_TRUE(c.calls.empty()) << k.line;
            EXPECT_EQ(0u, c.getTokenPos());
        }
    }
    // "version" runs fVer once although both alternatives match.
    c.command("version");
    // fVer stands after the group and not inside its alternatives, so it runs once however many of
    // them match.
    EXPECT_EQ(1u, c.calls.size());
}

// The OBJ reader's grammar, exactly as the reader holds it (tabs between rules).
const char OBJ_GRAMMAR[] =
    "/* Default BNF */\t\t\t"
    "URL\t\t\t::= [-_a-zA-Z0-9.:\\/]+;\t\t"
    "mtllib\t\t::= 'mtllib' (ws+ $ URL f_mtllib)+;\t\t"
    "name\t\t::= [_a-zA-Z0-9]+;\t\t"
    "group\t\t::= 'g' f_newgroup (ws+ $ name f_groupname )* f_endgroup;\t\t"
    "smooth\t\t::= 's' ws+ $ ('off'|integer) f_smooth;\t\t"
    "mtl\t\t\t::= 'usemtl' ws+ $ name f_mtl;\t\t"
    "newmtl\t\t::= 'newmtl' ws+ $ name f_newmtl;\t\t"
    "face_id\t\t::= $ integer f_v ('/' $ integer? f_vt ('/' $ integer? f_vn )? )? f_endvert ;\t\t"
    "face\t\t::= ('face'|'f') f_newface (ws+ face_id)+ f_endface;\t\t"
    "command\t\t::= comment|vertex|mtllib|normal|texcoord|group|smooth|mtl|face;\t\t"
    "statement\t::= ws* command? skipEOL;\t\t"
    "main\t\t::= statement*;\t\t"
    "/* Material BNF */\t\t"
    "mtl_main\t::= mtl_statement*;\t\t"
    "mtl_statement\t::= ws* mtl_command? skipEOL;\t\t"
    "mtl_command\t::= newmtl|ns|ni|d|tr|tf|illum|ka|kd|ks|ke|map_ka|map_kd|map_ks;\t\t"
    "ns\t\t\t::= 'Ns' ws+ $ number f_ns;\t\t"
    "ni\t\t\t::= 'Ni' ws+ $ number /*f_ni*/;\t\t"
    "d\t\t\t::= 'd' ws+ $ number /*f_d*/;\t\t"
    "tr\t\t\t::= 'Tr' ws+ $ number /*f_tr*/;\t\t"
    "tf\t\t\t::= 'Tf' ws+ $ number $ ws+ $ number $ ws+ $ number /*f_tf*/;\t\t"
    "illum\t\t::= 'illum' ws+ $ integer /*f_illum*/;\t\t"
    "ka\t\t\t::= 'Ka' ws+ $ number $ ws+ $ number $ ws+ $ number f_ka;\t\t"
    "kd\t\t\t::= 'Kd' ws+ $ number $ ws+ $ number $ ws+ $ number f_kd;\t\t"
    "ks\t\t\t::= 'Ks' ws+ $ number $ ws+ $ number $ ws+ $ number f_ks;\t\t"
    "ke\t\t\t::= 'Ke' ws+ $ number $ ws+ $ number $ ws+ $ number f_ke;\t\t"
    "map_ka\t\t::= 'map_Ka' ws+ $ URL /*f_map_ka*/;\t\t"
    "map_kd\t\t::= 'map_Kd' ws+ $ URL f_map_kd;\t\t"
    "map_ks\t\t::= 'map_Ks' ws+ $ URL f_map_ks;\t\t";

/// A small OBJ/MTL reader over the grammar: the line functions take their
/// keyword and the rest of the line; the f_ functions record their capture.
class ObjReader : public kyParserFunction<ObjReader, kyBasicParser>
{
public:
    ObjReader()
    {
        registerFunction("ws", &kyBasicParser::parseWS);
        registerFunction("number", &kyBasicParser::parseNumber);
        registerFunction("integer", &kyBasicParser::parseInteger);
        registerFunction("skipEOL", &kyBasicParser::parseToEOL);
        registerFunction("comment", &ObjReader::comment);
        registerFunction("vertex", &ObjReader::vertex);
        registerFunction("normal", &ObjReader::normal);
        registerFunction("texcoord", &ObjReader::texcoord);
        // One method serves all these names, as the test needs just the captured texts in order.
        // The functions that stand inside comments in the grammar are dropped with them and need
        // no registration.
        const char* capturing[] = {"f_mtllib", "f_v", "f_vt", "f_vn", "f_smooth", "f_groupname", "f_mtl", "f_newmtl",
                                   "f_ka", "f_kd", "f_ks", "f_ke", "f_ns", "f_map_kd", "f_map_ks"};
        for (const char* name : capturing)
            registerFunction(name, &ObjReader::capture);
        const char* plain[] = {"f_newface", "f_endface", "f_endvert", "f_newgroup", "f_endgroup"};
        for (const char* name : plain)
            registerFunction(name, &ObjReader::mark);
        ok = addRules(OBJ_GRAMMAR);
    }
    kyParseResult read(const std::string& text, const char* rule)
    {
        m_input = text;
        events.clear();
        reset();
        // Kept so that consumedAll can ask how much is unread; until the first read there is no
        // adapter to ask.
        m_adapter = new kySerializeAdapterMemory(m_input.data(), static_cast<unsigned int>(m_input.size()));
        setAdapter(m_adapter);
        return parseRule(rule);
    }
    // main and mtl_main are repetitions and return OK even if they stop half-way, so a test has to
    // check this as well.
    bool consumedAll() { return m_adapter->length() == 0; }

    kyParseResult comment() { return line("#", "comment"); }
    // The blank belongs to the keyword: "v " does not match a line that starts with "vn " or "vt
    // ", and the other line functions get their turn.
    kyParseResult vertex() { return line("v ", "v"); }
    kyParseResult normal() { return line("vn ", "vn"); }
    kyParseResult texcoord() { return line("vt ", "vt"); }
    kyParseResult capture()
    {
        events += "[" + std::string(getCapturedText().getString()) + "]";
        return KY_PARSE_OK;
    }
    kyParseResult mark()
    {
        // Takes no mark, unlike capture, so it cannot disturb the marks set for the functions
        // after it.
        events += ".";
        return KY_PARSE_OK;
    }

    bool ok;
    std::string events;

private:
    kyParseResult line(const char* keyword, const char* name)
    {
        // checkTokens compares 16-bit characters, so the keyword is widened character by
        // character, which is right for plain ASCII keywords.
        std::u16string wide(keyword, keyword + std::strlen(keyword));
        // No match lets the rule command go on to its next alternative; an error here would end
        // the whole read.
        if (!checkTokens(wide.c_str(), static_cast<unsigned int>(wide.size()), 0))
            return KY_PARSE_NO_MATCH;
        skipAllExceptCREOL();
        events += name;
        return KY_PARSE_OK;
    }
    std::string m_input;
    kySerializeAdapterMemory* m_adapter = nullptr;
};

TEST(kyParserFunction, ObjGrammarReadsAModelAndItsMaterials)
{
    ObjReader r;
    ASSERT_TRUE(r.ok);
    const std::string obj = "# a cube\n"
                            "mtllib cube.mtl other/dir.mtl\n"
                            "v 1.0 2.0 3.0\n"
                            "vn 0 0 1\r\n"
                            "vt 0.5 0.5\n"
                            "g front side_2\n"
                            "s off\n"
                            "s 4\n"
                            "usemtl red\n"
                            "\n"
                            "  f 1/2/3 4//6 7\n"
                            "f -1/-2 3 # trailing words ignored\n"
                            "unknown line is skipped\n";
    EXPECT_EQ(KY_PARSE_OK, r.read(obj, "main")) << r.getError().getString();
    EXPECT_TRUE(r.consumedAll());
    // Each face opens with a dot, closes each corner with one and ends with one more. For "f 1/2/3
    // 4//6 7" that is ".", "[1][2][3].", "[4][][6].", "[7]." and ".": the empty brackets are the
    // missing middle number, where f_vt runs although the optional integer is absent.
    EXPECT_EQ("comment"
              "[cube.mtl][other/dir.mtl]"
              "v" "vn" "vt"
              ".[front][side_2]."
              "[off]" "[4]"
              "[red]"
              ".[1][2][3].[4][][6].[7].."
              ".[-1][-2].[3]..",
              r.events);

    const std::string mtl = "newmtl red\n"
                            "Ns 96.0\n"
                            "Ka 0.1 0.2 0.3\n"
                            "Kd 1 0 0\n"
                            "Tf 1 1 1\n"
                            "illum 2\n"
                            "d 0.5\n"
                            "map_Kd textures\\red.png\n";
    EXPECT_EQ(KY_PARSE_OK, r.read(mtl, "mtl_main")) << r.getError().getString();
    EXPECT_TRUE(r.consumedAll());
    // Each colour function takes the newest of its five marks (the last value).
    EXPECT_EQ("[red][96.0][0.3][0][textures\\red.png]", r.events);
}

// A bounded rule: every evaluation under way counts, also the innermost one
// that fails at its first element; one more is an Error with the default or
// the given text, and the counts are right again for the next evaluation.
TEST(kyParserFunction, RuleNestingLimitEndsDeepInput)
{
    Recorder p;
    // For "(())" three evaluations are open at once: one for each "(" and a third that tries n at
    // the first ")" and fails. That just fits the limit of 3, while "((()))" needs a fourth, which
    // starts at position 3.
    ASSERT_TRUE(p.addRules("n ::= '(' n? ')';"));
    p.setRuleNestingLimit("n", 3);
    p.setInput("(())");
    EXPECT_EQ(KY_PARSE_OK, p.run("n"));
    p.setInput("((()))");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("n"));
    EXPECT_STREQ("Rule 'n' nested deeper than 3", p.getError().getString());
    EXPECT_EQ(3u, p.getTokenPos()); // where the fourth level began
    // The input that passed before must pass again, which it would not if the failed run had left
    // its open levels counted.
    p.setInput("(())");
    EXPECT_EQ(KY_PARSE_OK, p.run("n"));
    p.setRuleNestingLimit("n", 2, "too deep");
    p.setInput("(())");
    EXPECT_EQ(KY_PARSE_ERROR, p.run("n"));
    EXPECT_STREQ("too deep", p.getError().getString());
    // A limit of 0 takes the bound away: seven levels pass.
    p.setRuleNestingLimit("n", 0);
    p.setInput("((((((()))))))");
    EXPECT_EQ(KY_PARSE_OK, p.run("n"));
}

} // namespace
