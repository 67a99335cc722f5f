// libFuzzer target: the grammar compiler and evaluator, and the format
// splitter built on them. Arbitrary grammar text must compile to rules or
// fail with a warning; evaluating a rule on arbitrary input must end with a
// result (never a crash, a hang or a runaway allocation).
//
// Input layout: byte 0 bit 0 selects the format splitter instead of the
// grammar engine; the rest up to the first zero byte is the grammar (or the
// format) and what follows it is the input text.
#include "kyFuzzSupport.h"
#include "kyBasicParser.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyParserFunction.h"
#include "kySerializeAdapterMemory.h"
#include "kyStringParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using kyFuzzSupport::Silence;

/// A parser with the reader's primitives and a capturing function.
class Grammar : public kyParserFunction<Grammar, kyBasicParser>
{
public:
    Grammar()
    {
        registerFunction("hex", &kyBasicParser::parseHex);
        registerFunction("sp", &kyBasicParser::parseSP);
        registerFunction("num", &kyBasicParser::parseNumber);
        registerFunction("int", &kyBasicParser::parseInteger);
        registerFunction("id", &kyBasicParser::parseIdentifier);
        registerFunction("str", &kyBasicParser::parseString);
        registerFunction("ws", &kyBasicParser::skipAllWS);
        registerFunction("nws", &kyBasicParser::parseAllExceptWS);
        registerFunction("txt", &kyBasicParser::parsePlainText);
        registerFunction("cap", &Grammar::capture);
    }

    void setInput(const std::string& text)
    {
        m_input = text;
        reset();
        setAdapter(new kySerializeAdapterMemory(m_input.data(), static_cast<unsigned int>(m_input.size())));
    }

    kyParseResult capture()
    {
        getCapturedText();
        return KY_PARSE_OK;
    }

private:
    std::string m_input;
};

void runGrammar(const std::string& grammar, const std::string& input)
{
    Grammar parser;
    parser.addRules(kyString(grammar.c_str(), static_cast<unsigned short>(grammar.size())));
    static const char* const rules[] = {"main", "a", "start"};
    for (const char* rule : rules) {
        parser.setInput(input);
        parser.parseRule(rule);
        parser.getRuleText(rule);
    }
}

void runFormat(const std::string& format, const std::string& text)
{
    unsigned char flag = 0;
    parse(kyString(format.c_str(), static_cast<unsigned short>(format.size())),
          kyString(text.c_str(), static_cast<unsigned short>(text.size())), &flag);
    parse(kyString(format.c_str(), static_cast<unsigned short>(format.size())),
          kyString(text.c_str(), static_cast<unsigned short>(text.size())), &flag, ',');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    static unsigned int runs = 0;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size < 1 || size >= 0xffff)
        return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    const void* zero = std::memchr(rest, 0, n);
    const size_t first = zero ? static_cast<const char*>(zero) - rest : n;
    const std::string grammar(rest, first);
    const std::string input = zero ? std::string(rest + first + 1, n - first - 1) : std::string();
    try {
        if (data[0] & 1)
            runFormat(grammar, input);
        else
            runGrammar(grammar, input);
    } catch (const kyBaseError&) {
    }
    // Compiled formats are cached per thread: keep the cache from growing.
    if (++runs % 256 == 0)
        kyStringParser::cleanUpParsers();
    return 0;
}
