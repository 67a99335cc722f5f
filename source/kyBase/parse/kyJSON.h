#ifndef KYJSON_H
#define KYJSON_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyDynamicArray.h"
#include "kyDynamicType.h"
#include "kySerializeData.h"
#include "kyString.h"
#include "kyType.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class kyJSONBuffer;

/// Converts between JSON text on an adapter and dynamic values.
///
/// Reading: objects become "cont" values (an attribute container, a repeated
/// member name keeps the last value), arrays "array" values, strings "str",
/// numbers "num", and true, false and null the "str" values of those texts.
/// More lenient than JSON: members and elements may be separated by white
/// space alone, several top-level values are read one after another (getData
/// then gives them as an array), numbers may start with "+" or ".", and the
/// escapes \' \? \0 \a \v of older files are understood; a backslash before
/// any other character stays in the text. \uXXXX (with surrogate pairs) and
/// \/ are decoded. Input is UTF-8, or UTF-16 little-endian when the adapter
/// carries KY_ADAPTER_FLAG_WIDE_TEXT.
///
/// Errors set the parser's error text: "File: %s  Line: %d  Ver: %s" with
/// 322 (text after the values that is no value), 367 (object not closed by
/// "}"), 404 (comma in an object not followed by a member), 428 (member name
/// not followed by ":"), 441 (":" not followed by a value), 526 (array not
/// closed by "]"), 565 (comma in an array not followed by a value); "Adapter
/// out of Data" when the input ends where "}", "]", ":" or a closing quote is
/// needed; "JSON nesting deeper than %d levels"; "JSON number out of range"
/// (beyond the range of a double); "JSON string longer than 65535 bytes";
/// "JSON member name with a zero character" (names are stored terminated).
///
/// Writing: valid JSON, indented with tabs. An object starts on a new line
/// and each member stands on its own line ("name":TAB value); arrays stay on
/// one line ([1.000000,2.000000]); numbers in "%f" form when that reads back
/// to the same number, otherwise in the shortest form that does; infinities
/// and NaN as null; the "str" values true, false and null bare; every other
/// value as the string of its stripped dynamic-only XML text (element
/// "data"). Strings and names use only JSON's escapes (other control bytes as
/// \u00XX; bytes that are no UTF-8 as \u00XX of the byte). With the adapter
/// flag KY_ADAPTER_FLAG_WIDE_TEXT the text is UTF-16 little-endian.
///
/// One thread at a time.
class KYBASE_EXPORT kyJSON : public kyBasicParser, public kySerializeData, public kyTypeInterface
{
    KY_DECLARE_TYPE()

public:
    /// The default bound of object and array nesting.
    static constexpr unsigned int DEFAULT_MAX_DEPTH = 1000;

    kyJSON();
    ~kyJSON() override;
    kyJSON(const kyJSON&) = delete;
    kyJSON& operator=(const kyJSON&) = delete;

    /// Reads one document (every value up to the end of the input) into the
    /// results. A null adapter does nothing. The adapter is referenced during
    /// the read and released without deletion.
    void read(kySerializeAdapter* adapter) override;
    /// Writes result 0 (a "void" value when there is none). A null adapter
    /// does nothing.
    void write(kySerializeAdapter* adapter) override;
    /// Nothing to give back.
    void pushBack(kySerializeAdapter* adapter) override;
    /// Always 0.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// The error value of the parser's error; "Empty Result" without a
    /// result; the one result; several as an "array" value.
    kyDynamicType getData() const;
    /// The results become exactly value.
    void setData(const kyDynamicType& value);

    unsigned int getMaxDepth() const { return m_maxDepth; }
    void setMaxDepth(unsigned int depth) { m_maxDepth = depth; }

    /// The JSON text of value in a growing buffer (UTF-8), at indentation level.
    static void writeValue(std::string& out, const kyDynamicType& value, unsigned int level);

private:
    enum Answer : int { FAIL = 0, MATCH = 1, NO_MATCH = 2 };

    /// A member of an object being read: its name and value bytes in the
    /// buffer (the name zero-terminated, the value serialized after it).
    struct Member
    {
        std::size_t m_begin;
        std::size_t m_end;
        unsigned int m_nameLength;
        unsigned int m_hash;
    };

    Answer locationFail(int line);
    Answer outOfData();
    void skip()
    {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r'))
            ++m_pos;
    }
    Answer parseValue();
    Answer parseString();
    Answer parseNumber();
    /// Steps over the "{" or "[" at m_pos into one more level of nesting;
    /// FAIL beyond the maximum depth.
    Answer enterNesting();
    Answer parseObject();
    Answer parseArray();
    /// Finishes the object whose bytes start at start and whose members
    /// start at first: its serialized value replaces them in the buffer, or
    /// becomes m_value at the top level.
    void finishObject(std::size_t start, std::size_t first);
    /// The same for an array of count elements.
    void finishArray(std::size_t start, unsigned int count);
    /// Points m_pos and m_end at the adapter's bytes: at the adapter's own
    /// memory when it holds them all, else at a copy in m_input (UTF-16 made
    /// UTF-8). Returns the count of bytes to consume from the adapter's
    /// memory afterwards (0 when they were copied).
    unsigned int takeInput(kySerializeAdapter* adapter);

    std::string m_input;
    const char* m_pos;
    const char* m_end;
    std::string m_text;
    kyDynamicType m_value;
    /// The serialized values of the open arrays and objects, innermost last.
    std::unique_ptr<kyJSONBuffer> m_bytes;
    /// The members of the open objects, innermost last.
    std::vector<Member> m_members;
    /// Room to put an object's members in their stored order.
    std::unique_ptr<kyJSONBuffer> m_scratch;
    std::vector<unsigned int> m_order;
    unsigned int m_depth;
    unsigned int m_maxDepth;
    kyDynamicArray<kyDynamicType> m_results;
};

#endif
