// The string parser, the scanf-like parse function and its per-thread cache
// of compiled formats.
#include "kyStringParser.h"

#include "kyCleanupReference.h"
#include "kyRefDict.h"
#include "kySerializeAdapterMemory.h"
#include "kyStringTokenizer.h"
#include "kyThreadData.h"

#include <atomic>

// Parses text by a scanf-like format, which is translated into grammar text, compiled into a rule
// parser and run from the rule "main". A call to parse first tries the thread's last parser, then
// the thread's dictionary, and only then builds a new one. While the rules run, fPush and fPushStr
// append captured stretches to one shared list, which parseArguments empties at the start and
// moves into the result at the end. Clearing the cache also raises a generation number, so a
// remembered parser is not used after it.
KY_DEFINE_TYPE(kyStringParser, kyReference);

namespace {

// Rules that the generated grammar refers to by name; the constructor adds them to every parser.
// fStr accepts either kind of quote but has no escapes: the first matching quote ends the string.
const char* const s_fixedRules[4] = {
    "fHex\t\t::=\tfHexS+\t\t\t\t\t\t\t\t\t\t",
    "fStr\t\t::=\t'\"' [^\"]* '\"' | \"'\" [^']* \"'\"\t\t",
    "fToken\t::=\t[^] \t\t\t\t\t\t\t\t\t\t",
    "fEnd\t\t::=\t[^]*\t\t\t\t\t\t\t\t\t\t",
};

typedef kyRefDict<kyString, kyStringParser> ParserDict;

/// One dictionary of compiled formats per thread.
kyThreadData<ParserDict>& parserCache()
{
    static kyThreadData<ParserDict> s_cache;
    return s_cache;
}

/// Empties the cache when the registered cleanup references are released.
class ThreadCleanup : public kyReference
{
public:
    ~ThreadCleanup() override { kyStringParser::cleanUpParsers(); }
};

struct ThreadCleanupRegistration
{
    // Calling parserCache() here completes the cache's construction before this object's own.
    // Statics are destroyed in reverse order, so the cache still exists when the holder is
    // destroyed.
    ThreadCleanupRegistration() : holder(new ThreadCleanup(), 0) { parserCache(); }
    kyCleanupReference holder;
};

ThreadCleanupRegistration s_threadCleanup;

/// Raised by every cleanUpParsers: a thread's shortcut to its last parser is
/// valid only while the generation it was taken in lasts.
std::atomic<unsigned int> s_generation{1};

/// The calling thread's last format, decimal character and parser, so that
/// repeated calls with one format skip the locked cache lookup.
struct LastParser
{
    kyString format;
    unsigned short decimal = 0;
    unsigned int generation = 0;
    // Borrowed from the thread's dictionary without taking a reference, so it may be used only
    // while the generation matches.
    kyStringParser* parser = nullptr;
};
thread_local LastParser t_last;

const kyString& mainRule()
{
    static const kyString s_main("main");
    return s_main;
}

} // namespace

kyStringParser::kyStringParser(const kyString& grammar)
    : m_captured(nullptr), m_capacity(0), m_count(0), m_input(new kySerializeAdapterMemory(nullptr, 0))
{
    registerFunction("fPush", &kyStringParser::fPush);
    registerFunction("fPushStr", &kyStringParser::fPushStr);
    registerFunction("fWS", &kyBasicParser::parseAllWS);
    registerFunction("fIdent", &kyBasicParser::parseIdentifier);
    registerFunction("fPlain", &kyBasicParser::parsePlainIdentifier);
    registerFunction("fInt", &kyBasicParser::parseInteger);
    registerFunction("fNum", &kyBasicParser::parseNumber);
    registerFunction("fHexS", &kyBasicParser::parseHex);
    registerFunction("digit", &kyBasicParser::parseDigit);
    addRules(grammar);
    for (const char* rule : s_fixedRules)
        addRules(rule);
}

kyStringParser::~kyStringParser()
{
    delete[] m_captured;
    checkNoReferences();
}

// Takes over the text. The array grows in steps of 100 (0, 100, 200) and keeps its capacity
// between evaluations, since only m_count goes back to 0.
void kyStringParser::append(kyString&& text)
{
    if (m_count == m_capacity) {
        const unsigned int capacity = m_capacity + 100;
        kyString* grown = new kyString[capacity];
        for (unsigned int i = 0; i < m_count; ++i)
            grown[i] = static_cast<kyString&&>(m_captured[i]);
        delete[] m_captured;
        m_captured = grown;
        m_capacity = capacity;
    }
    m_captured[m_count++] = static_cast<kyString&&>(text);
}

// Captures from the last mark to the current position. An empty stretch still appends an empty
// string, so the captures after it keep their index in the result.
kyParseResult kyStringParser::fPush()
{
    const unsigned int start = popMark();
    const unsigned int position = getTokenPos();
    append(start < position ? getTokenData(start, static_cast<unsigned short>(position - start)) : kyString());
    return KY_PARSE_OK;
}

// For "ab" with its quotes, scanned from 0 to 4, this takes 2 characters from position 1. The mark
// must therefore lie exactly on the opening quote.
kyParseResult kyStringParser::fPushStr()
{
    const unsigned int start = popMark();
    const unsigned int position = getTokenPos();
    // The text less its first and last character (the quotes).
    if (position >= start + 2)
        append(getTokenData(start + 1, static_cast<unsigned short>(position - start - 2)));
    else
        append(kyString());
    return KY_PARSE_OK;
}

kyArray<kyString> kyStringParser::parseArguments(const kyString& rule, unsigned char* flag)
{
    m_count = 0;
    if (flag)
        *flag = 1;
    // The rule ID is looked up again only when the rule name changes; parseText passes the same
    // name each time.
    if (m_lastRule.isEmpty() || !(m_lastRule == rule)) {
        m_lastRuleID = getRuleID(rule, nullptr);
        m_lastRule = rule;
    }
    // Success means only that the rule matched; input left after it is not checked here. On
    // failure the flag becomes 0, but captures made before that point are still returned.
    const kyParseResult result = parseRuleID(m_lastRuleID);
    if (result != KY_PARSE_OK && flag)
        *flag = 0;
    // The entries are overwritten by the next evaluation, so they are moved out.
    kyArray<kyString> texts(m_count);
    for (unsigned int i = 0; i < m_count; ++i)
        texts[i] = static_cast<kyString&&>(m_captured[i]);
    return texts;
}

void kyStringParser::cleanUpParsers()
{
    s_generation.fetch_add(1, std::memory_order_acq_rel);
    parserCache().clear();
}

// Builds the grammar token by token: plain tokens become quoted literals, and a token after '%'
// becomes a directive. For example, "%i=%n" with decimal '.' gives main::= $ fIdent fPush '=' $
// fNum fPush, apart from spacing.
kyString kyStringParserGrammar(const kyString& format, unsigned short decimal)
{
    kyString grammar;
    if (decimal != '.') {
        // With ',' this rule matches "-3,5" and also "3,", as digits after the decimal character
        // are optional. The closing ';' separates it from the main rule.
        grammar.format(" fCNum ::= ( '-' | '+'? ) digit+ ('%c' digit* )? ( [eE] ( '-' | '+'? ) digit+ )? ; ",
                       static_cast<int>(decimal));
    }
    grammar += "main::=";

    kyStringTokenizer tokens(format);
    tokens.useSlashComment(0);
    tokens.useComment(0);
    tokens.useStrings(1);
    bool percent = false;
    for (;;) {
        const kyLexDataType type = tokens.getDataType(1);
        if (type == KY_LEX_NONE)
            break;
        // A '%' affects only the token right after it. In "%%i" the second '%' becomes a literal
        // and leaves percent false, so "i" is a literal too.
        const bool pending = percent;
        percent = false;
        kyString literal(" '");
        literal += tokens.getScannedBuffer();
        literal += "' ";
        if (type == KY_LEX_TOKEN) {
            const int c = static_cast<int>(tokens.getNumber());
            if (c == '%') {
                if (pending)
                    grammar += " '%' ";
                else
                    percent = true;
            } else if (!pending) {
                grammar += literal;
            } else if (c == '$' || c == '*' || c == '+' || c == '?') {
                // After '%' these go in as bare grammar operators; without it they are quoted
                // literals.
                grammar += ' ';
                grammar += static_cast<char>(c);
                grammar += ' ';
            } else if (c == '@') {
                grammar += " fPush ";
            } else {
                grammar += literal;
            }
        } else if (type == KY_LEX_IDENTIFIER) {
            if (!pending) {
                grammar += literal;
                continue;
            }
            const kyString word = tokens.getText();
            const char letter = word.getString()[0];
            switch (letter) {
            case 'e': grammar += " $ fEnd fPush "; break;
            case 'i': grammar += " $ fIdent fPush "; break;
            case 'l': grammar += " $ fInt fPush "; break;
            case 'n': grammar += decimal == '.' ? " $ fNum fPush " : " $ fCNum fPush "; break;
            case 'p': grammar += " $ fPlain fPush "; break;
            case 's': grammar += " $ fStr fPushStr "; break;
            case 't': grammar += " $ fToken fPush "; break;
            case 'w': grammar += " fWS* "; break;
            case 'x': grammar += " $ fHex fPush "; break;
            default:
                grammar += " '%' ";
                grammar += " '";
                grammar += letter;
                grammar += "' ";
                break;
            }
            // Only the first letter is the directive. In "%nx" the tokenizer returns "nx" as one
            // word, so "x" is pushed back and becomes a literal on the next round.
            if (word.length() > 1)
                tokens.pushBack(kyString(word.getString() + 1, static_cast<unsigned short>(word.length() - 1)));
        } else if (type == KY_LEX_STRING) {
            // After '%' the string's text, without its quotes, is inserted as raw grammar.
            grammar += pending ? tokens.getText() : literal;
        } else if (type == KY_LEX_SINGLE_QUOTE_STRING) {
            if (pending) {
                // Sets a mark and a character set but no fPush, so the format can add a repeat and
                // must close the capture itself: %'0-9'%+%@ gives $ [0-9] + fPush.
                grammar += " $ [";
                grammar += tokens.getText();
                grammar += "] ";
            } else {
                grammar += literal;
            }
        } else {
            if (pending)
                grammar += " '%' ";
            grammar += literal;
        }
    }
    return grammar;
}

kyArray<kyString> parse(const kyString& format, const kyString& text, unsigned char* flag, unsigned short decimal)
{
    LastParser& last = t_last;
    const unsigned int generation = s_generation.load(std::memory_order_acquire);
    kyStringParser* parser = nullptr;
    if (last.parser && last.generation == generation && last.decimal == decimal && last.format == format) {
        parser = last.parser;
    } else {
        // The decimal character is part of the key because it changes the grammar: "%n" uses fNum
        // with '.', but fCNum with ','.
        const kyString key = format + static_cast<char16_t>(decimal);
        ParserDict& dict = parserCache().getData();
        parser = dict.find(key);
        if (!parser) {
            dict.setAutoGrow(false);
            parser = new kyStringParser(kyStringParserGrammar(format, decimal));
            dict.enter(key, parser);
        }
        last.format = format;
        last.decimal = decimal;
        last.generation = generation;
        last.parser = parser;
    }
    parser->reset();
    return parser->parseText(text, flag);
}

kyArray<kyString> kyStringParser::parseText(const kyString& text, unsigned char* flag)
{
    // The parser's own memory adapter is pointed at the caller's bytes (no
    // copy); bytes a previous evaluation left pushed back are dropped first.
    kySerializeAdapterMemory* input = m_input.get();
    input->read(nullptr, input->length());
    input->reset(const_cast<char*>(text.getString()), text.length());
    setAdapter(input);
    kyArray<kyString> result = parseArguments(mainRule(), flag);
    setAdapter(nullptr);
    return result;
}
