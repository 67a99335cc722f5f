#include "kyNodeConstants.h"

#include "kyString.h"

#include <cstdint>

namespace {

// Five rules, each on a line of its own opened by four spaces, closed by tabs
// and a line feed; a line of four spaces and tabs between two rules. The
// six-number list has no optional space before its third, fourth and fifth
// comma: the lists the writer makes hold no spaces inside the brackets.
#define KY_NC_TABS4 "\t\t\t\t"
#define KY_NC_TABS20 KY_NC_TABS4 KY_NC_TABS4 KY_NC_TABS4 KY_NC_TABS4 KY_NC_TABS4
#define KY_NC_SEPARATOR "    " KY_NC_TABS20 "\n"
const char s_nodeConstantsGrammar[] =
    "    vec6\t\t::= '['  SP? $ NUM $ SP? ',' SP? $ NUM $ SP? ',' SP? $ NUM $ ',' SP? $ NUM $ ',' SP? $ NUM $ ',' "
    "SP? $ NUM SP? ']' fVec6 ;" KY_NC_TABS20 KY_NC_TABS4 "\t\n" KY_NC_SEPARATOR
    "    vec5\t\t::= '['  SP? $ NUM $ SP? ',' SP? $ NUM $ SP? ',' SP? $ NUM $ SP? ',' SP? $ NUM $ SP? ',' SP? $ NUM "
    "SP? ']' fVec5;" KY_NC_TABS20 KY_NC_TABS4 "\t\n" KY_NC_SEPARATOR
    "    vec3\t\t::= '{'  SP? $ NUM $ SP? ',' SP? $ NUM $ SP? ',' SP? $ NUM SP? '}' fVec3;" KY_NC_TABS20 KY_NC_TABS4
    "\t\n" KY_NC_SEPARATOR
    "    vec2\t\t::= '{'  SP? $ NUM $ SP? ',' SP? $ NUM SP? '}' fVec2;" KY_NC_TABS20 KY_NC_TABS4 "\n" KY_NC_SEPARATOR
    "    main\t\t::= SP? (vec6|vec5|vec3|vec2) SP?;" KY_NC_TABS20 KY_NC_TABS4 "\n";
#undef KY_NC_SEPARATOR
#undef KY_NC_TABS20
#undef KY_NC_TABS4

static_assert(sizeof(s_nodeConstantsGrammar) - 1 == 673, "the node-constants grammar is 673 bytes long");

} // namespace

kyNodeConstants::kyNodeConstants() : m_first{0, 0, 0}, m_second{0, 0, 0}, m_kind(KIND_NONE)
{
    registerFunction("fVec2", &kyNodeConstants::fVec2);
    registerFunction("fVec3", &kyNodeConstants::fVec3);
    registerFunction("fVec5", &kyNodeConstants::fVec5);
    registerFunction("fVec6", &kyNodeConstants::fVec6);
    registerFunction("NUM", &kyBasicParser::parseNumber);
    registerFunction("SP", &kyBasicParser::parseSP);
    // The address takes all 64 bits: "%d" would cut it.
    compileGrammar(kyString::formatString("mem:%lld,%d",
                                          static_cast<long long>(reinterpret_cast<std::uintptr_t>(grammarText())),
                                          static_cast<int>(grammarLength())));
}

kyNodeConstants::~kyNodeConstants() = default;

const char* kyNodeConstants::grammarText()
{
    return s_nodeConstantsGrammar;
}

unsigned int kyNodeConstants::grammarLength()
{
    return static_cast<unsigned int>(sizeof(s_nodeConstantsGrammar) - 1);
}

void kyNodeConstants::takeNumbers(double* numbers, unsigned int count)
{
    // Marks, newest first: the last number's start, then for each earlier
    // number its end and its start.
    unsigned int end = getTokenPos();
    for (unsigned int i = count; i-- > 0;) {
        const bool hasStart = getMarkCount() != 0;
        const unsigned int start = hasStart ? popMark() : end;
        kyString text;
        if (hasStart && end > start)
            getTokenText(start, end - start, text);
        numbers[i] = text.real('.');
        if (i) {
            const bool hasEnd = getMarkCount() != 0;
            end = hasEnd ? popMark() : start;
        }
    }
}

kyParseResult kyNodeConstants::fVec2()
{
    double n[2];
    takeNumbers(n, 2);
    m_first[0] = n[0];
    m_first[1] = n[1];
    m_first[2] = 0;
    m_kind = KIND_VEC2;
    return KY_PARSE_OK;
}

kyParseResult kyNodeConstants::fVec3()
{
    takeNumbers(m_first, 3);
    m_kind = KIND_VEC3;
    return KY_PARSE_OK;
}

kyParseResult kyNodeConstants::fVec5()
{
    double n[5];
    takeNumbers(n, 5);
    m_first[0] = 0;
    m_first[1] = n[0];
    m_first[2] = n[1];
    m_second[0] = n[2];
    m_second[1] = n[3];
    m_second[2] = n[4];
    m_kind = KIND_VEC5;
    return KY_PARSE_OK;
}

kyParseResult kyNodeConstants::fVec6()
{
    double n[6];
    takeNumbers(n, 6);
    for (unsigned int i = 0; i < 3; ++i) {
        m_first[i] = n[i];
        m_second[i] = n[i + 3];
    }
    m_kind = KIND_VEC6;
    return KY_PARSE_OK;
}
