#include "kyJSON.h"

#include "kyCompareInterface.h"
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyMemory.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

KY_DEFINE_ROOT_TYPE(kyJSON);

namespace {

/// The version the error texts name.
const char* const kyJSONVersion = "2.10.6";

/// A "cont" value made straight from the members, with the bytes a
/// kyDynamicTypeContainer of hash size 1 writes for them: the magic, the
/// count, then the members in the container's order (ascending name hash,
/// equal hashes in the order they came).
class kyJSONContainerValue : public kyDynamicType
{
public:
    explicit kyJSONContainerValue(std::vector<std::pair<kyString, kyDynamicType>>& members)
    {
        const std::size_t n = members.size();
        if (n == 0) {
            // An empty container has no dictionary and writes nothing.
            assignData(KY_DYN_ID_CONT, 0);
            return;
        }
        std::vector<unsigned int> order(n);
        std::vector<unsigned int> hashes(n);
        unsigned int size = 8;
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<unsigned int>(i);
            hashes[i] = kyDictKeyTraits<kyString>::hash(members[i].first);
            size += members[i].first.length() + 1u + members[i].second.getDataSize();
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](unsigned int a, unsigned int b) { return hashes[a] < hashes[b]; });
        unsigned char* data = assignData(KY_DYN_ID_CONT, size);
        kySerializeAdapterMemory adapter(data, size);
        kySerializeBinary<unsigned int>(kyDynamicTypeContainer::MAGIC, false).write(&adapter);
        kySerializeBinary<unsigned int>(static_cast<unsigned int>(n), false).write(&adapter);
        for (unsigned int i : order) {
            kySerializeString(members[i].first, 0).write(&adapter);
            members[i].second.write(&adapter);
        }
    }
};

/// Appends code point c as UTF-8 (a surrogate unit as its own three bytes).
void kyJSONAppendUTF8(std::string& out, unsigned int c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int kyJSONHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// The four hexadecimal digits at p, or -1.
int kyJSONHex4(const char* p, const char* end)
{
    if (end - p < 4)
        return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = kyJSONHexValue(p[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

const char kyJSONHexDigits[] = "0123456789abcdef";

void kyJSONEscapeUnit(std::string& out, unsigned int unit)
{
    out += "\\u";
    out += kyJSONHexDigits[(unit >> 12) & 0xF];
    out += kyJSONHexDigits[(unit >> 8) & 0xF];
    out += kyJSONHexDigits[(unit >> 4) & 0xF];
    out += kyJSONHexDigits[unit & 0xF];
}

/// The length of the well-formed UTF-8 sequence at p (2 to 4), 0 when there
/// is none. Encoded surrogate units (ED A0..BF xx) count as sequences here:
/// the caller writes them as \u escapes.
unsigned int kyJSONUTF8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

/// text as a JSON string, quotes included.
void kyJSONWriteString(std::string& out, const char* text, unsigned int length)
{
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    const unsigned char* run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const unsigned int n = kyJSONUTF8Length(p, end);
            if (n && !(c == 0xED && p[1] >= 0xA0)) {
                p += n;
                continue;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (n) // a surrogate unit
                kyJSONEscapeUnit(out, ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            else // a byte that is no UTF-8: its Latin-1 character
                kyJSONEscapeUnit(out, c);
            p += n ? n : 1;
            run = p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: kyJSONEscapeUnit(out, c); break;
        }
        ++p;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out += '"';
}

void kyJSONWriteNumber(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buffer[400];
    // Whole numbers of up to 15 digits read back from "%f" exactly.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        auto r = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<long long>(v));
        if (v == 0 && std::signbit(v))
            out += '-';
        out.append(buffer, r.ptr);
        out += ".000000";
        return;
    }
    const int n = std::snprintf(buffer, sizeof(buffer), "%f", v);
    if (n > 0 && n < static_cast<int>(sizeof(buffer))) {
        double back = 0;
        auto r = std::from_chars(buffer, buffer + n, back);
        if (r.ec == std::errc() && back == v) {
            out.append(buffer, static_cast<std::size_t>(n));
            return;
        }
    }
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    out.append(buffer, r.ptr);
}

void kyJSONTabs(std::string& out, unsigned int n) { out.append(n, '\t'); }

/// Appends value, doubling the capacity when it is full (the arrays' own
/// growth by a fixed chunk would copy every element again and again).
void kyJSONAppend(kyDynamicArray<kyDynamicType>& items, const kyDynamicType& value)
{
    const unsigned int n = items.getSize();
    if (n == items.getCapacity())
        items.setCapacity(n < 16 ? 16 : 2 * n);
    items[n] = value;
}

/// Writes out to adapter: UTF-8 bytes, or UTF-16 little-endian.
void kyJSONFlush(kySerializeAdapter* adapter, const std::string& out)
{
    const bool wide = (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) != 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
    const unsigned char* end = p + out.size();
    if (!wide) {
        while (p < end) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), 1u << 20);
            adapter->write(p, static_cast<unsigned int>(n));
            p += n;
        }
        return;
    }
    std::string units;
    units.reserve(2 * out.size());
    auto unit = [&](unsigned int u) {
        units += static_cast<char>(u & 0xFF);
        units += static_cast<char>(u >> 8);
    };
    while (p < end) {
        const unsigned char c = *p;
        const unsigned int n = c < 0x80 ? 1 : kyJSONUTF8Length(p, end);
        if (n == 1) {
            unit(c);
        } else if (n == 2) {
            unit(((c & 0x1F) << 6) | (p[1] & 0x3F));
        } else if (n == 3) {
            unit(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        } else if (n == 4) {
            const unsigned int cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(c); // the writer escapes such bytes; kept for completeness
        }
        p += n ? n : 1;
    }
    adapter->write(reinterpret_cast<const unsigned char*>(units.data()), static_cast<unsigned int>(units.size()));
}

} // namespace

kyJSON::kyJSON()
    : m_pos(nullptr), m_end(nullptr), m_depth(0), m_maxDepth(DEFAULT_MAX_DEPTH), m_results(100)
{
}

kyJSON::~kyJSON() = default;

void kyJSON::pushBack(kySerializeAdapter*) {}

unsigned int kyJSON::getDataSize(kySerializeAdapter*) const { return 0; }

kyDynamicType kyJSON::getData() const
{
    if (hasError())
        return kyDynamicTypeError(getError());
    const unsigned int n = m_results.getSize();
    if (n == 0)
        return kyDynamicTypeError("Empty Result");
    if (n == 1)
        return m_results.get(0);
    return kyDynamicTypeArray(m_results);
}

void kyJSON::setData(const kyDynamicType& value)
{
    m_results.setSize(1);
    m_results[0] = value;
}

// --- Reading ---------------------------------------------------------------------------

void kyJSON::takeInput(kySerializeAdapter* adapter)
{
    m_input.clear();
    const bool wide = (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) != 0;
    std::string raw;
    std::string& target = wide ? raw : m_input;
    while (adapter->hasData(1)) {
        unsigned int want = adapter->length();
        if (want == 0)
            want = 1;
        if (want > (1u << 24))
            want = 1u << 24;
        const std::size_t at = target.size();
        target.resize(at + want);
        const unsigned int got = adapter->read(reinterpret_cast<unsigned char*>(&target[at]), want);
        target.resize(at + got);
        if (got == 0)
            break;
    }
    if (!wide)
        return;
    m_input.reserve(raw.size() / 2);
    const std::size_t units = raw.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        unsigned int u = static_cast<unsigned char>(raw[2 * i]) | (static_cast<unsigned char>(raw[2 * i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const unsigned int low =
                static_cast<unsigned char>(raw[2 * i + 2]) | (static_cast<unsigned char>(raw[2 * i + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        kyJSONAppendUTF8(m_input, u);
    }
}

void kyJSON::read(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    adapter->ref();
    m_depth = 0;
    m_results.setSize(0);
    setAdapter(adapter);
    if (!hasProgressMessage())
        setProgressMessage("Reading JSON data from %s", adapter->getName());
    takeInput(adapter);
    m_pos = m_input.data();
    m_end = m_pos + m_input.size();
    for (;;) {
        skip();
        if (m_pos == m_end)
            break;
        const Answer a = parseValue();
        if (a == FAIL)
            break;
        if (a == NO_MATCH) {
            locationFail(322);
            break;
        }
        kyJSONAppend(m_results, m_value);
    }
    reportProgress(1);
    m_value.reset();
    m_input.clear();
    m_input.shrink_to_fit();
    m_pos = m_end = nullptr;
    setAdapter(nullptr);
    adapter->unrefNoDelete();
}

kyJSON::Answer kyJSON::locationFail(int line)
{
    const char* where = kyGenerateDebugString("kyJSON.cpp", line, kyJSONVersion);
    setError("%s", where ? where : "JSON syntax error");
    return FAIL;
}

kyJSON::Answer kyJSON::outOfData()
{
    setError("Adapter out of Data");
    return FAIL;
}

kyJSON::Answer kyJSON::parseValue()
{
    skip();
    if (m_pos == m_end)
        return NO_MATCH;
    const char c = *m_pos;
    switch (c) {
    case '"': {
        const Answer a = parseString();
        if (a == MATCH) {
            if (m_text.size() > 65535) {
                setError("JSON string longer than 65535 bytes");
                return FAIL;
            }
            m_value = kyDynamicType(kyString(m_text.data(), static_cast<unsigned short>(m_text.size())));
        }
        return a;
    }
    case '{':
        return parseObject();
    case '[':
        return parseArray();
    case 't':
    case 'f':
    case 'n': {
        static const char* const words[3] = {"true", "false", "null"};
        const char* word = c == 't' ? words[0] : c == 'f' ? words[1] : words[2];
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(m_end - m_pos) >= n && std::memcmp(m_pos, word, n) == 0) {
            m_pos += n;
            m_value = kyDynamicType(word);
            return MATCH;
        }
        return NO_MATCH;
    }
    default:
        return parseNumber();
    }
}

kyJSON::Answer kyJSON::parseNumber()
{
    const char* start = m_pos;
    const char* p = m_pos;
    if (p < m_end && (*p == '+' || *p == '-'))
        ++p;
    const char* digits = p;
    while (p < m_end && *p >= '0' && *p <= '9')
        ++p;
    bool any = p > digits;
    if (p < m_end && *p == '.') {
        const char* fraction = ++p;
        while (p < m_end && *p >= '0' && *p <= '9')
            ++p;
        any = any || p > fraction;
    }
    if (!any)
        return NO_MATCH;
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < m_end && (*q == '+' || *q == '-'))
            ++q;
        const char* exponent = q;
        while (q < m_end && *q >= '0' && *q <= '9')
            ++q;
        if (q > exponent)
            p = q;
    }
    m_pos = p;
    const char* from = *start == '+' ? start + 1 : start;
    double value = 0;
    auto r = std::from_chars(from, p, value);
    if (r.ec != std::errc() || r.ptr != p) {
        // Forms from_chars leaves out ("-.5") and results beyond its range
        // (subnormal numbers, overflow): the C library decides.
        const std::string copy(start, p);
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value)) {
            setError("JSON number out of range");
            return FAIL;
        }
    }
    m_value = kyDynamicType(value);
    return MATCH;
}

kyJSON::Answer kyJSON::parseString()
{
    // m_pos is at the opening quote.
    ++m_pos;
    m_text.clear();
    const char* run = m_pos;
    for (;;) {
        const char* q = m_pos;
        while (q < m_end && *q != '"' && *q != '\\')
            ++q;
        m_pos = q;
        if (q == m_end)
            return outOfData();
        if (*q == '"') {
            m_text.append(run, q);
            ++m_pos;
            return MATCH;
        }
        // A backslash.
        m_text.append(run, q);
        if (q + 1 == m_end) {
            m_pos = m_end;
            return outOfData();
        }
        const char e = q[1];
        m_pos = q + 2;
        switch (e) {
        case '"': m_text += '"'; break;
        case '\\': m_text += '\\'; break;
        case '/': m_text += '/'; break;
        case 'b': m_text += '\b'; break;
        case 'f': m_text += '\f'; break;
        case 'n': m_text += '\n'; break;
        case 'r': m_text += '\r'; break;
        case 't': m_text += '\t'; break;
        case '\'': m_text += '\''; break;
        case '?': m_text += '?'; break;
        case '0': m_text += '\0'; break;
        case 'a': m_text += '\a'; break;
        case 'v': m_text += '\v'; break;
        case 'u': {
            int u = kyJSONHex4(m_pos, m_end);
            if (u < 0) {
                // Not an escape: kept as written.
                m_text += "\\u";
                break;
            }
            m_pos += 4;
            unsigned int cp = static_cast<unsigned int>(u);
            if (cp >= 0xD800 && cp < 0xDC00 && m_end - m_pos >= 6 && m_pos[0] == '\\' && m_pos[1] == 'u') {
                const int low = kyJSONHex4(m_pos + 2, m_end);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned int>(low) - 0xDC00);
                    m_pos += 6;
                }
            }
            kyJSONAppendUTF8(m_text, cp);
            break;
        }
        default:
            m_text += '\\';
            m_text += e;
            break;
        }
        run = m_pos;
    }
}

kyJSON::Answer kyJSON::parseObject()
{
    // m_pos is at "{".
    if (m_depth >= m_maxDepth) {
        setError("JSON nesting deeper than %d levels", m_maxDepth);
        return FAIL;
    }
    ++m_pos;
    ++m_depth;
    if (m_objects.size() < m_depth)
        m_objects.resize(m_depth);
    m_objects[m_depth - 1].clear();
    bool afterComma = false;
    for (;;) {
        skip();
        if (m_pos == m_end)
            return outOfData();
        if (*m_pos != '"') {
            if (afterComma)
                return locationFail(404);
            break;
        }
        // A member: the name, ":", a value.
        const Answer name = parseString();
        if (name != MATCH)
            return name;
        if (m_text.size() > 65535) {
            setError("JSON string longer than 65535 bytes");
            return FAIL;
        }
        // Names are stored zero-terminated: a zero character would cut the
        // name and break the container's bytes.
        if (m_text.find('\0') != std::string::npos) {
            setError("JSON member name with a zero character");
            return FAIL;
        }
        kyString memberName(m_text.data(), static_cast<unsigned short>(m_text.size()));
        skip();
        if (m_pos == m_end)
            return outOfData();
        if (*m_pos != ':')
            return locationFail(428);
        ++m_pos;
        const Answer value = parseValue();
        if (value == FAIL)
            return FAIL;
        if (value == NO_MATCH)
            return locationFail(441);
        std::vector<std::pair<kyString, kyDynamicType>>& members = m_objects[m_depth - 1];
        bool replaced = false;
        for (auto it = members.rbegin(); it != members.rend() && members.size() <= 32; ++it) {
            if (it->first == memberName) {
                it->second = m_value;
                replaced = true;
                break;
            }
        }
        if (!replaced && members.size() > 32) {
            for (auto& member : members) {
                if (member.first.hash() == memberName.hash() && member.first == memberName) {
                    member.second = m_value;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            members.emplace_back(memberName, m_value);
        skip();
        afterComma = m_pos < m_end && *m_pos == ',';
        if (afterComma)
            ++m_pos;
    }
    if (*m_pos != '}')
        return locationFail(367);
    ++m_pos;
    m_value = kyJSONContainerValue(m_objects[m_depth - 1]);
    m_objects[m_depth - 1].clear();
    --m_depth;
    return MATCH;
}

kyJSON::Answer kyJSON::parseArray()
{
    // m_pos is at "[".
    if (m_depth >= m_maxDepth) {
        setError("JSON nesting deeper than %d levels", m_maxDepth);
        return FAIL;
    }
    ++m_pos;
    ++m_depth;
    if (m_arrays.size() < m_depth)
        m_arrays.resize(m_depth);
    m_arrays[m_depth - 1].setSize(0);
    bool afterComma = false;
    for (;;) {
        const Answer a = parseValue();
        if (a == FAIL)
            return FAIL;
        if (a == NO_MATCH) {
            if (m_pos == m_end)
                return outOfData();
            if (afterComma)
                return locationFail(565);
            break;
        }
        kyJSONAppend(m_arrays[m_depth - 1], m_value);
        skip();
        afterComma = m_pos < m_end && *m_pos == ',';
        if (afterComma)
            ++m_pos;
    }
    if (*m_pos != ']')
        return locationFail(526);
    ++m_pos;
    m_value = kyDynamicTypeArray(m_arrays[m_depth - 1]);
    m_arrays[m_depth - 1].setSize(0);
    --m_depth;
    return MATCH;
}

// --- Writing ---------------------------------------------------------------------------

void kyJSON::writeValue(std::string& out, const kyDynamicType& value, unsigned int level)
{
    switch (value.getDynamicTypeID()) {
    case KY_DYN_ID_NUM:
        kyJSONWriteNumber(out, value.getNumber());
        return;
    case KY_DYN_ID_STR: {
        const kyString text = value.getString();
        // Compared with their lengths: a text may hold zero bytes.
        auto literal = [&](const char* word, unsigned int n) {
            return text.length() == n && std::memcmp(text.getString(), word, n) == 0;
        };
        if (literal("true", 4) || literal("false", 5) || literal("null", 4))
            out.append(text.getString(), text.length());
        else
            kyJSONWriteString(out, text.getString(), text.length());
        return;
    }
    case KY_DYN_ID_ARRAY: {
        const kyArray<kyDynamicType> items = kyDynamicTypeArray(value).getArray();
        out += '[';
        for (unsigned int i = 0; i < items.getSize(); ++i) {
            if (i)
                out += ',';
            writeValue(out, items.get(i), level + 1);
        }
        out += ']';
        return;
    }
    case KY_DYN_ID_CONT: {
        out += '\n';
        kyJSONTabs(out, level);
        out += '{';
        const unsigned int size = value.getDynamicDataSize();
        if (size >= 8) {
            kySerializeAdapterMemory adapter(const_cast<unsigned char*>(value.getDynamicDataBytes()), size);
            kySerializeBinary<unsigned int> word(false);
            word.read(&adapter);
            if (word.getValue() == kyDynamicTypeContainer::MAGIC) {
                word.read(&adapter);
                const unsigned int count = word.getValue();
                for (unsigned int i = 0; i < count && adapter.hasData(1); ++i) {
                    kySerializeString name(0);
                    kyDynamicType member;
                    try {
                        name.read(&adapter);
                        member.read(&adapter);
                    } catch (...) {
                        break; // bytes that are no container end the members
                    }
                    if (adapter.hasError())
                        break;
                    if (i)
                        out += ',';
                    out += '\n';
                    kyJSONTabs(out, level + 1);
                    const kyString& text = name;
                    kyJSONWriteString(out, text.getString(), text.length());
                    out += ":\t";
                    writeValue(out, member, level + 2);
                }
            }
        }
        out += '\n';
        kyJSONTabs(out, level);
        out += '}';
        return;
    }
    default: {
        const kyString text = value.asString(1, 1, "data");
        kyJSONWriteString(out, text.getString(), text.length());
        return;
    }
    }
}

void kyJSON::write(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    adapter->ref();
    m_depth = 0;
    setAdapter(adapter);
    if (m_results.getSize() == 0)
        m_results.setSize(1);
    std::string out;
    try {
        writeValue(out, m_results[0], 0);
        kyJSONFlush(adapter, out);
    } catch (kyBasicParseException) {
        // A refused write ends it.
    }
    setAdapter(nullptr);
    adapter->unrefNoDelete();
}

// --- The entry points of the value family --------------------------------------------------

kyString kyDynamicType::asJSON() const
{
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    kyJSON json;
    json.setData(*this);
    json.write(adapter.get());
    return *adapter;
}

kyDynamicType kyDynamicType::fromJSON(const kyString& text)
{
    static char empty = 0;
    kyRefPointer<kySerializeAdapterMemory> adapter =
        new kySerializeAdapterMemory(text.length() ? const_cast<char*>(text.getString()) : &empty, text.length());
    kyJSON json;
    json.useProgress(0);
    json.read(adapter.get());
    return json.getData();
}
