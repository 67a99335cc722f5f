/*
 * Turns the text of kyl values into numbers and stores them in the owning reader, whose private
 * fields it may write as a friend. The value parsers are built on take, number and integer, which
 * consume what they look for or report it missing. Single-value parsers fill one current field,
 * such as m_vec4; list parsers repeat a number or a single-value parse and append to the matching
 * list. A missing opening bracket is the normal end of a list of bracketed values, while a
 * mismatch after the bracket sets an error text and stops the parse.
 */
#include "kyKYLReaderParser.h"

#include "kyKYLReader.h"

#include <algorithm>

namespace {

// Laid out for parseComponents: entry 2 * i reports number i missing, entry 2 * i - 1 the comma
// before it, and entry 2 * count - 1 the closing bracket. A table for count numbers needs 2 *
// count entries in this order; for Vec2 the '}' text is at index 3.
const char* const kylVec2Messages[] = {"Missing number in Vec2", "Missing ',' in Vec2", "Missing second number in Vec2",
                                       "Missing '}' in Vec2"};
const char* const kylVec3Messages[] = {"Missing number in Vec3",       "Missing ',' in Vec3",
                                       "Missing second number in Vec3", "Missing second ',' in Vec3",
                                       "Missing third number in Vec3",  "Missing '}' in Vec3"};
const char* const kylVec4Messages[] = {"Missing number in Vec4",        "Missing ',' in Vec4",
                                       "Missing second number in Vec4", "Missing second ',' in Vec4",
                                       "Missing third number in Vec4",  "Missing third ',' in Vec4",
                                       "Missing fourth number in Vec4", "Missing '}' in Vec4"};
const char* const kylSetMessages[] = {"Missing number in Matrix4 Set",        "Missing ',' in Matrix4 Set",
                                      "Missing second number in Matrix4 Set", "Missing second ',' in Matrix4 Set",
                                      "Missing third number in Matrix4 Set",  "Missing third ',' in Matrix4 Set",
                                      "Missing fourth number in Matrix4 Set", "Missing ']' in Matrix4 Set"};
const char* const kylSetMissing[] = {"Missing set 1 in Matrix4", "Missing set 2 in Matrix4", "Missing set 3 in Matrix4",
                                     "Missing set 4 in Matrix4"};

} // namespace

kyKYLReaderParser::kyKYLReaderParser(kyKYLReader* owner) : m_owner(owner)
{
    useProgress(0);
}

kyKYLReaderParser::~kyKYLReaderParser() = default;

// Reads one token and pushes it back on a mismatch, so a caller can test for an optional character
// and go on from the same position.
bool kyKYLReaderParser::take(unsigned short c)
{
    if (!hasData())
        return false;
    if (getNextToken(0) == c)
        return true;
    pushBackTokens(1);
    return false;
}

bool kyKYLReaderParser::number(double& value)
{
    const unsigned int start = getTokenPos();
    const kyParseResult result = kyBasicParser::parseNumber();
    if (result != KY_PARSE_OK) {
        // A lone sign is no number; give it back.
        if (getTokenPos() != start)
            pushBackTokens(getTokenPos() - start);
        return false;
    }
    value = getTokenData(start, static_cast<unsigned short>(getTokenPos() - start)).real('.');
    return true;
}

bool kyKYLReaderParser::integer(long long& value)
{
    const unsigned int start = getTokenPos();
    if (kyBasicParser::parseInteger() != KY_PARSE_OK)
        return false;
    value = getTokenData(start, static_cast<unsigned short>(getTokenPos() - start)).num();
    return true;
}

// White space skipped before the '{' stays consumed when there is no match. Nothing is skipped
// after the bracket, so "{ 1,2}" fails at its first number.
kyParseResult kyKYLReaderParser::parseVector(double* values, unsigned int count, const char* const* messages)
{
    skipAllWS();
    if (!take('{'))
        return KY_PARSE_NO_MATCH;
    return parseComponents(values, count, messages, '}');
}

// Picks the message by position. With count 2, "1,2}" fills both values; "1 2}" stops at i = 1
// with messages[1], the missing comma; "1,2,3}" fails at the bracket with messages[3]. An error
// can leave values partly filled, so callers pass a local array and store it only on success.
kyParseResult kyKYLReaderParser::parseComponents(double* values, unsigned int count, const char* const* messages,
                                                 unsigned short close)
{
    for (unsigned int i = 0; i < count; ++i) {
        if (i > 0) {
            if (!take(',')) {
                setError(messages[2 * i - 1]);
                return KY_PARSE_ERROR;
            }
            skipWS();
        }
        if (!number(values[i])) {
            setError(messages[2 * i]);
            return KY_PARSE_ERROR;
        }
        skipWS();
    }
    if (!take(close)) {
        setError(messages[2 * count - 1]);
        return KY_PARSE_ERROR;
    }
    return KY_PARSE_OK;
}

kyParseResult kyKYLReaderParser::parseVec2()
{
    double v[2];
    const kyParseResult result = parseVector(v, 2, kylVec2Messages);
    if (result == KY_PARSE_OK)
        m_owner->m_vec2 = kyVec2(static_cast<float>(v[0]), static_cast<float>(v[1]));
    return result;
}

kyParseResult kyKYLReaderParser::parseVec3()
{
    double v[3];
    const kyParseResult result = parseVector(v, 3, kylVec3Messages);
    if (result == KY_PARSE_OK)
        m_owner->m_vec3 = kyVec3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    return result;
}

kyParseResult kyKYLReaderParser::parseVec4()
{
    double v[4];
    const kyParseResult result = parseVector(v, 4, kylVec4Messages);
    if (result == KY_PARSE_OK)
        m_owner->m_vec4 = kyVec4(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                                 static_cast<float>(v[3]));
    return result;
}

kyParseResult kyKYLReaderParser::parseDoubleXYZ()
{
    double v[3];
    const kyParseResult result = parseVector(v, 3, kylVec3Messages);
    if (result == KY_PARSE_OK)
        m_owner->m_doubleXYZ = kyVec3_<double>(v[0], v[1], v[2]);
    return result;
}

kyParseResult kyKYLReaderParser::parseMatrix4Set()
{
    skipAllWS();
    if (!take('[')) {
        setError("Missing '[' in Matrix4 Set");
        return KY_PARSE_ERROR;
    }
    skipWS();
    double v[4];
    if (parseComponents(v, 4, kylSetMessages, ']') != KY_PARSE_OK)
        return KY_PARSE_ERROR;
    m_owner->m_vec4 = kyVec4(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                             static_cast<float>(v[3]));
    return KY_PARSE_OK;
}

// Builds the matrix in a local and assigns m_matrix4 only after the final ']'. The sets pass
// through m_vec4, so parsing a matrix overwrites the current Vec4, even when a later set fails.
kyParseResult kyKYLReaderParser::parseMatrix4()
{
    skipAllWS();
    if (!take('['))
        return KY_PARSE_NO_MATCH;
    kyMatrix4 matrix;
    for (unsigned int set = 0; set < 4; ++set) {
        if (parseMatrix4Set() != KY_PARSE_OK) {
            setError(kylSetMissing[set]);
            return KY_PARSE_ERROR;
        }
        const kyVec4& values = m_owner->m_vec4;
        // Transposes the set into storage: a second set (set = 1) of "[5,6,7,8]" fills indices 1,
        // 5, 9 and 13.
        for (unsigned int c = 0; c < 4; ++c)
            matrix[4 * c + set] = values[c];
        // Line ends are not skipped here, so the final ']' must stand on the line where the last
        // set ends; a following set skips them itself.
        skipWS();
    }
    if (!take(']')) {
        setError("Missing end ']' in Matrix44");
        return KY_PARSE_ERROR;
    }
    m_owner->m_matrix4 = matrix;
    return KY_PARSE_OK;
}

// The text has the index first, but kyWeightValue takes the weight first: "[3,0.5]" becomes
// kyWeightValue(0.5, 3).
kyParseResult kyKYLReaderParser::parseWeightValue()
{
    skipAllWS();
    if (!take('['))
        return KY_PARSE_NO_MATCH;
    long long index = 0;
    if (!integer(index)) {
        setError("Missing base matrix index in WeightValue");
        return KY_PARSE_ERROR;
    }
    skipWS();
    if (!take(',')) {
        setError("Missing ',' in WeightValue");
        return KY_PARSE_ERROR;
    }
    skipWS();
    double weight = 0;
    if (!number(weight)) {
        setError("Missing Weight value in WeightValue");
        return KY_PARSE_ERROR;
    }
    skipWS();
    if (!take(']')) {
        setError("Missing ']' in WeightValue");
        return KY_PARSE_ERROR;
    }
    m_owner->m_weightValue = kyWeightValue(static_cast<float>(weight), static_cast<unsigned int>(index));
    return KY_PARSE_OK;
}

// Fills m_weight in place, so after an error it holds the values read so far, not the previous
// weight. "{}" is accepted and gives no values.
kyParseResult kyKYLReaderParser::parseWeight()
{
    skipAllWS();
    if (!take('{'))
        return KY_PARSE_NO_MATCH;
    kyWeight& weight = m_owner->m_weight;
    weight.getValues().setSize(0);
    // Values follow one another without commas. The attempt that finds no '[' ends the loop and
    // has already skipped line ends, so the '}' may stand on its own line.
    for (;;) {
        const kyParseResult value = parseWeightValue();
        if (value == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (value == KY_PARSE_NO_MATCH)
            break;
        weight[weight.getSize()] = m_owner->m_weightValue;
    }
    skipWS();
    if (!take('}')) {
        setError("Missing '}' in WeightValue Array");
        return KY_PARSE_ERROR;
    }
    return KY_PARSE_OK;
}

// Without an adapter the result is 0 and no extra room is asked for. A hint of 1000000 with 200
// bytes left gives 200.
unsigned int kyKYLReaderParser::boundHint(unsigned int hint)
{
    kySerializeAdapter* adapter = getAdapter();
    const unsigned int left = adapter ? adapter->length() : 0;
    return std::min(hint, left);
}

template <class Store>
kyParseResult kyKYLReaderParser::parseNumberList(bool integers, Store store)
{
    // Input without a leading number is a no-match, but a comma commits the list to another
    // number: "1,2" gives two values, "1," an error. A store that returns false must set the error
    // text itself, since none is set here.
    skipAllWS();
    for (bool first = true;; first = false) {
        if (!first) {
            // White space after the last number is given back when no comma follows; take has
            // already returned the character it tested.
            const unsigned int before = getTokenPos();
            skipAllWS();
            if (!take(',')) {
                pushBackTokens(getTokenPos() - before);
                return KY_PARSE_OK;
            }
        }
        double real = 0;
        long long whole = 0;
        const bool found = integers ? integer(whole) : number(real);
        if (!found) {
            if (first)
                return KY_PARSE_NO_MATCH;
            setError("Missing number after ','");
            return KY_PARSE_ERROR;
        }
        if (!store(real, whole))
            return KY_PARSE_ERROR;
        m_owner->reportProgress(0);
    }
}

kyParseResult kyKYLReaderParser::parseFloatArray(unsigned int hint)
{
    kyDynamicArray<float>& list = m_owner->m_floatArray;
    list.setSize(0);
    list.setCapacity(std::max(list.getCapacity(), boundHint(hint)));
    return parseNumberList(false, [&list](double real, long long) {
        list[list.getSize()] = static_cast<float>(real);
        return true;
    });
}

kyParseResult kyKYLReaderParser::parseIntArray(unsigned int hint)
{
    kyDynamicArray<int>& list = m_owner->m_intArray;
    list.setSize(0);
    list.setCapacity(std::max(list.getCapacity(), boundHint(hint)));
    return parseNumberList(true, [&list](double, long long whole) {
        list[list.getSize()] = static_cast<int>(whole);
        return true;
    });
}

kyParseResult kyKYLReaderParser::parseULongArray(unsigned int hint)
{
    kyDynamicArray<unsigned int>& list = m_owner->m_ulongArray;
    list.setSize(0);
    list.setCapacity(std::max(list.getCapacity(), boundHint(hint)));
    return parseNumberList(true, [this, &list](double, long long whole) {
        // The integer reader accepts a minus sign, so negatives are refused here: "4,-1" ends with
        // an error after 4 was appended.
        if (whole < 0) {
            setError("Expected non signed ULong");
            return false;
        }
        list[list.getSize()] = static_cast<unsigned int>(whole);
        return true;
    });
}

namespace {

/// Appends values parsed one by one until one does not match.
template <class T, class Parse>
kyParseResult kylParseItems(kyKYLReaderParser& parser, kyKYLReader& owner, kyDynamicArray<T>& list, unsigned int hint,
                            Parse parse, const T& (kyKYLReader::*current)() const)
{
    // Each parse leaves its item in a current field of the reader, and current fetches it through
    // a public getter, as this free function is no friend of the reader. Items need no separator.
    // An empty list is KY_PARSE_OK here, whereas the number lists report no match.
    list.setSize(0);
    list.setCapacity(std::max(list.getCapacity(), parser.boundHint(hint)));
    for (;;) {
        const kyParseResult result = (parser.*parse)();
        if (result == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (result == KY_PARSE_NO_MATCH)
            return KY_PARSE_OK;
        list[list.getSize()] = (owner.*current)();
        owner.reportProgress(0);
    }
}

} // namespace

kyParseResult kyKYLReaderParser::parseVec2Array(unsigned int hint)
{
    return kylParseItems(*this, *m_owner, m_owner->m_vec2Array, hint, &kyKYLReaderParser::parseVec2,
                         &kyKYLReader::getCurrentVec2);
}

kyParseResult kyKYLReaderParser::parseVec3Array(unsigned int hint)
{
    return kylParseItems(*this, *m_owner, m_owner->m_vec3Array, hint, &kyKYLReaderParser::parseVec3,
                         &kyKYLReader::getCurrentVec3);
}

kyParseResult kyKYLReaderParser::parseVec4Array(unsigned int hint)
{
    return kylParseItems(*this, *m_owner, m_owner->m_vec4Array, hint, &kyKYLReaderParser::parseVec4,
                         &kyKYLReader::getCurrentVec4);
}

// Each weight is built in m_weight and assigned to the list before the next parse empties that
// field.
kyParseResult kyKYLReaderParser::parseWeightArray(unsigned int hint)
{
    return kylParseItems(*this, *m_owner, m_owner->m_weightArray, hint, &kyKYLReaderParser::parseWeight,
                         &kyKYLReader::getCurrentWeight);
}
