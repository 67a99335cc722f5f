#include "kyDynamicTypeArgumentParser.h"

#include "kyDynamicTypeArray.h"
#include "kyGUID.h"

namespace {

// The grammar, laid out with tabs exactly as it is stored (448 characters).
const char s_argumentGrammar[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                         "array\t\t\t::= '[' fArrayBegin arg_list ']' fArrayEnd ;\t\t\t\t\t\t\t\t\t"
                         "boolean\t\t\t::= $ [yesYESnoNOtruTRUfalFAL]+ fBool ;\t\t\t\t\t\t\t\t\t\t\t"
                         "string\t\t\t::= $ (('\"' [^\"]* '\"')|(\"'\" [^']* \"'\")) fString ;\t\t\t\t\t\t"
                         "number\t\t\t::= $ float fNum ;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                         "guid\t\t\t::= $ '{' (X)8 '-' (X)4 '-' (X)4 '-' (X)4 '-' (X)12 '}' fGUID ;\t\t\t\t\t"
                         "argument\t\t::= number | string | boolean | array | guid ;\t\t\t\t\t\t\t\t\t"
                         "arg_list\t\t::= SP* argument SP* (',' arg_list)? ;\t\t\t\t\t\t\t\t";

static_assert(sizeof(s_argumentGrammar) - 1 == 448, "the argument grammar is 448 characters long");

} // namespace

kyDynamicTypeArgumentParser::kyDynamicTypeArgumentParser() : m_values(KY_QUEUE_STACK, 100), m_saved(KY_QUEUE_STACK, 100)
{
    registerFunction("fNum", &kyDynamicTypeArgumentParser::fNum);
    registerFunction("fString", &kyDynamicTypeArgumentParser::fString);
    registerFunction("fBool", &kyDynamicTypeArgumentParser::fBool);
    registerFunction("fArrayBegin", &kyDynamicTypeArgumentParser::fArrayBegin);
    registerFunction("fArrayEnd", &kyDynamicTypeArgumentParser::fArrayEnd);
    registerFunction("fGUID", &kyDynamicTypeArgumentParser::fGUID);
    registerFunction("X", &kyBasicParser::parseHex);
    registerFunction("float", &kyBasicParser::parseNumber);
    registerFunction("SP", &kyBasicParser::parseSP);
    // Compiled straight from the static text: no adapter or URL is needed
    // to read memory the parser already holds.
    addRules(kyString(s_argumentGrammar, static_cast<unsigned short>(sizeof(s_argumentGrammar) - 1)));
}

kyDynamicTypeArgumentParser::~kyDynamicTypeArgumentParser() = default;

kyArray<kyDynamicType> kyDynamicTypeArgumentParser::takeAll(kyQueue<kyDynamicType>& list)
{
    kyArray<kyDynamicType> items(list.getSize());
    const kyDynamicType* first = list.getReadPointer();
    for (unsigned int i = 0; i < items.getSize(); ++i)
        items[i] = first[i];
    list.clear();
    return items;
}

kyArray<kyDynamicType> kyDynamicTypeArgumentParser::parseArguments(const kyString& rule)
{
    m_values.clear();
    m_saved.clear();
    kyParseResult result = parseRuleID(getRuleID(rule));
    if (result != KY_PARSE_OK) {
        // A text the rule does not match at all ends as No Match, which the
        // engine does not count as an error; the caller must still learn
        // that the text held no argument list.
        if (!hasError())
            setError("Expression mismatch in rule '%s' at (Line:%d,Col:%d) -> %s", rule, 0, 0, getRuleText(rule));
        return kyArray<kyDynamicType>();
    }
    if (getAdapter() && getAdapter()->length() != 0)
        setError("Not All arguments were parsed");
    if (m_saved.isEmpty())
        return takeAll(m_values);
    setError("Array not properly closed");
    return kyArray<kyDynamicType>();
}

kyParseResult kyDynamicTypeArgumentParser::fNum()
{
    m_values.push(kyDynamicType(getCapturedText().real('.')));
    return KY_PARSE_OK;
}

kyParseResult kyDynamicTypeArgumentParser::fString()
{
    kyString quoted = getCapturedText();
    kyString inner = quoted.length() >= 2 ? quoted(1, static_cast<unsigned short>(quoted.length() - 2)) : kyString();
    m_values.push(kyDynamicType(inner));
    return KY_PARSE_OK;
}

kyParseResult kyDynamicTypeArgumentParser::fBool()
{
    m_values.push(kyDynamicType(getCapturedText().yesNo() ? 1.0 : 0.0));
    return KY_PARSE_OK;
}

kyParseResult kyDynamicTypeArgumentParser::fArrayBegin()
{
    m_saved.push(m_values);
    m_values.clear();
    return KY_PARSE_OK;
}

kyParseResult kyDynamicTypeArgumentParser::fArrayEnd()
{
    kyArray<kyDynamicType> items = takeAll(m_values);
    // The grammar calls this only after a matching fArrayBegin; an empty
    // stack would mean a broken grammar, and is treated as the outer level.
    if (!m_saved.isEmpty())
        m_values = m_saved.pop();
    m_values.push(kyDynamicTypeArray(items));
    return KY_PARSE_OK;
}

kyParseResult kyDynamicTypeArgumentParser::fGUID()
{
    m_values.push(kyDynamicType(kyGUID(getCapturedText())));
    return KY_PARSE_OK;
}
