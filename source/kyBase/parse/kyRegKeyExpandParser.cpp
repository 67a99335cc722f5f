/*
 * Replaces registry-key and interface references inside a text with their values. The constructor
 * compiles a small grammar whose rules call back into the class: each matched piece of input is
 * appended to one shared output, in input order. The free function at the end wraps a parser
 * around a single text and falls back to that text unchanged on failure.
 */
#include "kyRegKeyExpandParser.h"

#include "kyHostAddress.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterString.h"

namespace {

// The grammar, laid out with tabs exactly as it is stored (188 characters).
const char s_expandGrammar[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t"
                         "regkey\t\t::= '$(' $ [^)]* fRegKey ')' ;\t\t\t\t"
                         "iface\t\t::= '${' $ [^}]* fIFace '}' ;\t\t\t\t"
                         "string\t\t::= $ ( [^] - ( '$(' | '${' ) )+ fString;\t\t\t\t"
                         "compressed\t::= (string|regkey|iface)* ;\t";

static_assert(sizeof(s_expandGrammar) - 1 == 188, "the expansion grammar is 188 characters long");

} // namespace

kyRegKeyExpandParser::kyRegKeyExpandParser() : m_output()
{
    registerFunction("fRegKey", &kyRegKeyExpandParser::fRegKey);
    registerFunction("fIFace", &kyRegKeyExpandParser::fIFace);
    registerFunction("fString", &kyRegKeyExpandParser::fString);
    // Compiled straight from the static text: no adapter or URL is needed
    // to read memory the parser already holds.
    addRules(kyString(s_expandGrammar, static_cast<unsigned short>(sizeof(s_expandGrammar) - 1)));
}

kyRegKeyExpandParser::~kyRegKeyExpandParser() = default;

kyString kyRegKeyExpandParser::parse()
{
    kyParseResult result = parseRuleID(getRuleID("compressed"));
    // The repetition in "compressed" may stop early and still succeed, so success alone does not
    // mean that the whole text was consumed.
    if (result == KY_PARSE_OK && getAdapter() && getAdapter()->length() != 0)
        setError("Not All arguments were parsed");
    return m_output;
}

kyParseResult kyRegKeyExpandParser::fRegKey()
{
    // For "$(HOME)" the captured text is "HOME", without the delimiters.
    m_output += kyKeyDatabase::getUserKey(getCapturedText(), kyString(), 0, 1);
    return KY_PARSE_OK;
}

kyParseResult kyRegKeyExpandParser::fIFace()
{
    m_output += kyGetHostAddress(getCapturedText()).asString();
    return KY_PARSE_OK;
}

kyParseResult kyRegKeyExpandParser::fString()
{
    m_output += getCapturedText();
    return KY_PARSE_OK;
}

kyString kyRegKeyExpandedString(const kyString& text)
{
    // A position at or past the length means there is no "$", so no parser is built.
    if (text.find('$') >= text.length())
        return text;
    kyMessage::message(KY_MESSAGE_DEBUG, "Expand: '%s' with len:%d", kyArgument(text),
                       kyArgument(static_cast<unsigned int>(text.length())));
    // Declared before the parser, so this reference is released only after the parser is
    // destroyed.
    kyRefPointer<kySerializeAdapterString> adapter(new kySerializeAdapterString(&text));
    kyRegKeyExpandParser parser;
    if (!text.isAsciiString())
        parser.useUtf8(1);
    parser.setAdapter(adapter.get());
    kyString expanded = parser.parse();
    // Partial output is dropped: "a$(b" has already produced "a", but the caller gets "a$(b" back.
    if (parser.hasError()) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyRegKeyExpandedString failed with error:'%s'",
                           kyArgument(parser.getError()));
        return text;
    }
    return expanded;
}
