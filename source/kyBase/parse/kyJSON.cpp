// The reader of kyJSON and the value it holds; the writer is in
// kyJSONWriter.cpp.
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
#include "implementation/kyDynamicTypeBytes.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

KY_DEFINE_ROOT_TYPE(kyJSON);

namespace {

/// The version the error texts name.
const char* const kyJSONVersion = "2.10.6";

/// A value of a built-in tag whose data bytes the reader fills in place.
class kyJSONBytesValue : public kyDynamicType
{
public:
    kyJSONBytesValue(unsigned short tagID, std::size_t length)
    {
        if (length > 0xffffffffull)
            kyExceptionThrows::kyThrowFatal("kyJSON: a value of %d bytes does not fit one value !!",
                                            static_cast<unsigned long long>(length));
        m_data = assignData(tagID, static_cast<unsigned int>(length));
    }
    unsigned char* data() const { return m_data; }

private:
    unsigned char* m_data;
};

/// Bytes of v as a count in 7-bit groups.
inline unsigned int kyJSONVarSize(unsigned long long v)
{
    unsigned int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

/// Writes v in 7-bit groups, lowest first, bit 7 set on all but the last.
inline unsigned char* kyJSONPutVar(unsigned char* p, unsigned long long v)
{
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    return p;
}

/// Writes the three bytes of an interned tag.
inline unsigned char* kyJSONPutTag(unsigned char* p, unsigned short id)
{
    const unsigned int index = static_cast<unsigned int>(id) - 1u;
    p[0] = kyDynBytes::INTERNED_MARK;
    p[1] = static_cast<unsigned char>(index & 0xFF);
    p[2] = static_cast<unsigned char>((index >> 8) & 0xFF);
    return p + 3;
}

/// The room an array keeps in front of its elements: the tag, the length and
/// the count, each count at its longest.
constexpr std::size_t kyJSONArrayHead = 3 + 5 + 5;
/// The room an object keeps in front of its members: the tag, the length,
/// the magic and the member count.
constexpr std::size_t kyJSONObjectHead = 3 + 5 + 8;
/// Members up to which a repeated name is looked for one by one.
constexpr std::size_t kyJSONLinearMembers = 32;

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

/// Appends value, doubling the capacity when it is full (the arrays' own
/// growth by a fixed chunk would copy every element again and again).
void kyJSONAppend(kyDynamicArray<kyDynamicType>& items, const kyDynamicType& value)
{
    const unsigned int n = items.getSize();
    if (n == items.getCapacity())
        items.setCapacity(n < 16 ? 16 : 2 * n);
    items[n] = value;
}

} // namespace

/// The reader's growing byte buffer. Its bytes are the data bytes of an
/// "array" value, so that a document's outermost array can become that value
/// where it was built, without a copy of the whole document.
class kyJSONBuffer
{
public:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    /// The capacity to start with.
    std::size_t m_reserve = 0;

    /// Room for n more bytes; returns where they go (the size grows by n).
    unsigned char* extend(std::size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
        unsigned char* p = m_data + m_size;
        m_size += n;
        return p;
    }

    /// Room for n more bytes without using them.
    void grow(std::size_t n)
    {
        std::size_t capacity = m_capacity ? m_capacity : std::max<std::size_t>(m_reserve, 4096);
        while (capacity - m_size < n)
            capacity *= 2;
        kyJSONBytesValue bigger(KY_DYN_ID_ARRAY, capacity);
        if (m_size)
            std::memcpy(bigger.data(), m_data, m_size);
        m_data = bigger.data();
        m_capacity = capacity;
        m_value = std::move(bigger);
    }

    /// The first length bytes as the "array" value; the buffer is empty after.
    kyDynamicType take(std::size_t length)
    {
        kyDynamicType value;
        if (m_capacity - length > length / 8 && length < (1u << 20)) {
            // A small value gets a block of its own size.
            kyJSONBytesValue exact(KY_DYN_ID_ARRAY, length);
            std::memcpy(exact.data(), m_data, length);
            value = std::move(exact);
        } else {
            // Pages past length were never written and stay untouched.
            m_value.truncate(static_cast<unsigned int>(length));
            value = std::move(m_value);
            release();
        }
        m_size = 0;
        return value;
    }

    void release()
    {
        m_value.reset();
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    class Storage : public kyDynamicType
    {
    public:
        Storage& operator=(kyDynamicType&& other)
        {
            kyDynamicType::operator=(std::move(other));
            return *this;
        }
        void truncate(unsigned int length) { truncateData(length); }
    };
    Storage m_value;
};

kyJSON::kyJSON()
    : m_pos(nullptr), m_end(nullptr), m_bytes(new kyJSONBuffer), m_scratch(new kyJSONBuffer), m_depth(0),
      m_maxDepth(DEFAULT_MAX_DEPTH), m_results(100)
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

unsigned int kyJSON::takeInput(kySerializeAdapter* adapter)
{
    m_input.clear();
    const bool wide = (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) != 0;
    // A memory adapter's block stays where it is while we hold the adapter:
    // its bytes are read in place.
    if (!wide && adapter->getType() == kySerializeAdapterMemory::getClassType()) {
        unsigned int count = 0;
        const unsigned char* direct = adapter->peekDirectBytes(count);
        if (direct && count == adapter->length()) {
            m_pos = reinterpret_cast<const char*>(direct);
            m_end = m_pos + count;
            return count;
        }
    }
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
    if (wide) {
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
    m_pos = m_input.data();
    m_end = m_pos + m_input.size();
    return 0;
}

void kyJSON::read(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    adapter->ref();
    m_depth = 0;
    m_results.setSize(0);
    m_bytes->m_size = 0;
    m_members.clear();
    setAdapter(adapter);
    if (!hasProgressMessage())
        setProgressMessage("Reading JSON data from %s", adapter->getName());
    const unsigned int inPlace = takeInput(adapter);
    // The stored form of a document is about as long as its text: room for
    // that at once spares copies while the buffer grows (pages that are not
    // written are never touched).
    const std::size_t length = static_cast<std::size_t>(m_end - m_pos);
    m_bytes->m_reserve = length + length / 8;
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
    // Bytes read in place are consumed now, as a copy would have consumed them.
    if (inPlace)
        adapter->skipDirectBytes(inPlace);
    reportProgress(1);
    m_value.reset();
    m_input.clear();
    m_input.shrink_to_fit();
    m_bytes->release();
    m_scratch->release();
    m_members.clear();
    m_members.shrink_to_fit();
    m_pos = m_end = nullptr;
    setAdapter(nullptr);
    adapter->unrefNoDelete();
}

kyJSON::Answer kyJSON::locationFail(int line)
{
    setError("%s", kyDebugLocationText("kyJSON.cpp", line, kyJSONVersion));
    return FAIL;
}

kyJSON::Answer kyJSON::outOfData()
{
    setError("Adapter out of Data");
    return FAIL;
}

// Values at the top level become m_value; values inside arrays and objects
// are appended to m_bytes in their serialized form (tag, length, data bytes),
// so that a finished array or object is its elements' bytes with a head in
// front: nothing is built or copied per element.

kyJSON::Answer kyJSON::parseValue()
{
    skip();
    if (m_pos == m_end)
        return NO_MATCH;
    const char c = *m_pos;
    switch (c) {
    case '"': {
        const Answer a = parseString();
        if (a != MATCH)
            return a;
        const std::size_t n = m_text.size();
        if (n > 65535) {
            setError("JSON string longer than 65535 bytes");
            return FAIL;
        }
        if (m_depth == 0) {
            m_value = kyDynamicType(kyString(m_text.data(), static_cast<unsigned short>(n)));
            return MATCH;
        }
        // The text as not interned: a leading 0xFC byte is escaped.
        const bool escape = n > 0 && static_cast<unsigned char>(m_text[0]) == kyDynBytes::INTERNED_MARK;
        const std::size_t length = n + (escape ? 3 : 0);
        unsigned char* p = m_bytes->extend(3 + 3 + length);
        unsigned char* q = kyJSONPutVar(kyJSONPutTag(p, KY_DYN_ID_STR), length);
        if (escape) {
            q[0] = kyDynBytes::INTERNED_MARK;
            q[1] = q[2] = 0xFF;
            q += 3;
        }
        std::memcpy(q, m_text.data(), n);
        m_bytes->m_size -= static_cast<std::size_t>(p + 6 + length - (q + n));
        return MATCH;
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
        const std::size_t n = c == 'f' ? 5 : 4;
        if (static_cast<std::size_t>(m_end - m_pos) >= n && std::memcmp(m_pos, word, n) == 0) {
            m_pos += n;
            if (m_depth == 0) {
                m_value = kyDynamicType(word);
            } else {
                unsigned char* p = kyJSONPutTag(m_bytes->extend(4 + n), KY_DYN_ID_STR);
                p[0] = static_cast<unsigned char>(n);
                std::memcpy(p + 1, word, n);
            }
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
    unsigned long long mantissa = 0;
    while (p < m_end && *p >= '0' && *p <= '9')
        mantissa = mantissa * 10 + static_cast<unsigned int>(*p++ - '0');
    std::size_t count = static_cast<std::size_t>(p - digits);
    std::size_t decimals = 0;
    bool any = count > 0;
    if (p < m_end && *p == '.') {
        const char* fraction = ++p;
        while (p < m_end && *p >= '0' && *p <= '9')
            mantissa = mantissa * 10 + static_cast<unsigned int>(*p++ - '0');
        decimals = static_cast<std::size_t>(p - fraction);
        any = any || decimals > 0;
    }
    if (!any)
        return NO_MATCH;
    bool exponentTaken = false;
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < m_end && (*q == '+' || *q == '-'))
            ++q;
        const char* exponent = q;
        while (q < m_end && *q >= '0' && *q <= '9')
            ++q;
        if (q > exponent) {
            p = q;
            exponentTaken = true;
        }
    }
    m_pos = p;
    count += decimals;
    double value = 0;
    static const double powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (!exponentTaken && count <= 15) {
        // Up to 15 digits are exact in a double and so is a power of ten up
        // to 1e15: one correctly rounded division gives the number as exactly
        // as a full conversion does.
        value = static_cast<double>(mantissa) / powers[decimals];
        if (*start == '-')
            value = -value;
    } else {
        const char* from = *start == '+' ? start + 1 : start;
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
    }
    if (m_depth == 0) {
        m_value = kyDynamicType(value);
    } else {
        unsigned char* q = kyJSONPutTag(m_bytes->extend(4 + 8), KY_DYN_ID_NUM);
        const unsigned int n = kyDynBytes::encodeNumber(value, q + 1);
        q[0] = static_cast<unsigned char>(n);
        m_bytes->m_size -= 8 - n;
    }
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

kyJSON::Answer kyJSON::enterNesting()
{
    if (m_depth >= m_maxDepth) {
        setError("JSON nesting deeper than %d levels", m_maxDepth);
        return FAIL;
    }
    ++m_pos;
    ++m_depth;
    return MATCH;
}

kyJSON::Answer kyJSON::parseObject()
{
    // m_pos is at "{".
    if (enterNesting() == FAIL)
        return FAIL;
    const std::size_t start = m_bytes->m_size;
    m_bytes->extend(kyJSONObjectHead);
    const std::size_t first = m_members.size();
    // Hashes to member positions, made once an object has many members.
    std::unique_ptr<std::unordered_multimap<unsigned int, std::size_t>> index;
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
        const std::size_t length = m_text.size();
        if (length > 65535) {
            setError("JSON string longer than 65535 bytes");
            return FAIL;
        }
        // Names are stored zero-terminated: a zero character would cut the
        // name and break the container's bytes.
        if (m_text.find('\0') != std::string::npos) {
            setError("JSON member name with a zero character");
            return FAIL;
        }
        skip();
        if (m_pos == m_end)
            return outOfData();
        if (*m_pos != ':')
            return locationFail(428);
        ++m_pos;
        // The name goes in front of the value's bytes.
        const std::size_t begin = m_bytes->m_size;
        unsigned char* stored = m_bytes->extend(length + 1);
        std::memcpy(stored, m_text.data(), length);
        stored[length] = 0;
        const unsigned int hash = length ? kyString::hash(m_text.data(), static_cast<unsigned int>(length)) : 0;
        const Answer value = parseValue();
        if (value == FAIL)
            return FAIL;
        if (value == NO_MATCH)
            return locationFail(441);
        // A repeated name keeps its place and takes the new value.
        const unsigned char* text = m_bytes->m_data + begin;
        auto same = [&](const Member& m) {
            return m.m_hash == hash && m.m_nameLength == length &&
                   std::memcmp(m_bytes->m_data + m.m_begin, text, length) == 0;
        };
        Member* found = nullptr;
        if (!index) {
            for (std::size_t i = first; i < m_members.size() && !found; ++i)
                if (same(m_members[i]))
                    found = &m_members[i];
        } else {
            auto range = index->equal_range(hash);
            for (auto it = range.first; it != range.second && !found; ++it)
                if (same(m_members[it->second]))
                    found = &m_members[it->second];
        }
        if (found) {
            found->m_begin = begin;
            found->m_end = m_bytes->m_size;
        } else {
            m_members.push_back(Member{begin, m_bytes->m_size, static_cast<unsigned int>(length), hash});
            if (index) {
                index->emplace(hash, m_members.size() - 1);
            } else if (m_members.size() - first > kyJSONLinearMembers) {
                index = std::make_unique<std::unordered_multimap<unsigned int, std::size_t>>();
                for (std::size_t i = first; i < m_members.size(); ++i)
                    index->emplace(m_members[i].m_hash, i);
            }
        }
        skip();
        afterComma = m_pos < m_end && *m_pos == ',';
        if (afterComma)
            ++m_pos;
    }
    if (*m_pos != '}')
        return locationFail(367);
    ++m_pos;
    --m_depth;
    finishObject(start, first);
    return MATCH;
}

void kyJSON::finishObject(std::size_t start, std::size_t first)
{
    const std::size_t count = m_members.size() - first;
    if (count == 0) {
        // An empty container has no dictionary and writes nothing.
        m_bytes->m_size = start;
        if (m_depth == 0) {
            m_value = kyJSONBytesValue(KY_DYN_ID_CONT, 0);
        } else {
            unsigned char* p = kyJSONPutTag(m_bytes->extend(4), KY_DYN_ID_CONT);
            p[0] = 0;
        }
        return;
    }
    // The container's order: ascending name hash, equal hashes in the order
    // the names came.
    const Member* members = &m_members[first];
    m_order.resize(count);
    bool sorted = true;
    std::size_t size = 8;
    for (std::size_t i = 0; i < count; ++i) {
        m_order[i] = static_cast<unsigned int>(i);
        size += members[i].m_end - members[i].m_begin;
        if (i && members[i].m_hash < members[i - 1].m_hash)
            sorted = false;
    }
    if (!sorted)
        std::stable_sort(m_order.begin(), m_order.end(),
                         [members](unsigned int a, unsigned int b) { return members[a].m_hash < members[b].m_hash; });
    auto putMembers = [&](unsigned char* p) {
        kyDynBytes::putU32(p, kyDynamicTypeContainer::MAGIC);
        kyDynBytes::putU32(p + 4, static_cast<unsigned int>(count));
        p += 8;
        for (unsigned int i : m_order) {
            const std::size_t n = members[i].m_end - members[i].m_begin;
            std::memcpy(p, m_bytes->m_data + members[i].m_begin, n);
            p += n;
        }
    };
    if (m_depth == 0) {
        kyJSONBytesValue value(KY_DYN_ID_CONT, size);
        putMembers(value.data());
        m_value = std::move(value);
        m_bytes->m_size = start;
    } else {
        const std::size_t head = 3 + kyJSONVarSize(size);
        // Members already in order and without replaced values just move
        // down behind the head; otherwise they are put in order elsewhere first.
        bool inPlace = sorted && members[0].m_begin == start + kyJSONObjectHead;
        for (std::size_t i = 1; i < count && inPlace; ++i)
            inPlace = members[i].m_begin == members[i - 1].m_end;
        unsigned char* base = m_bytes->m_data + start;
        if (inPlace) {
            std::memmove(base + head + 8, base + kyJSONObjectHead, size - 8);
            kyDynBytes::putU32(base + head, kyDynamicTypeContainer::MAGIC);
            kyDynBytes::putU32(base + head + 4, static_cast<unsigned int>(count));
        } else {
            m_scratch->m_size = 0;
            putMembers(m_scratch->extend(size));
            std::memcpy(base + head, m_scratch->m_data, size);
        }
        kyJSONPutVar(kyJSONPutTag(base, KY_DYN_ID_CONT), size);
        m_bytes->m_size = start + head + size;
    }
    m_members.resize(first);
}

kyJSON::Answer kyJSON::parseArray()
{
    // m_pos is at "[".
    if (enterNesting() == FAIL)
        return FAIL;
    const std::size_t start = m_bytes->m_size;
    m_bytes->extend(kyJSONArrayHead);
    unsigned int count = 0;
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
        ++count;
        skip();
        afterComma = m_pos < m_end && *m_pos == ',';
        if (afterComma)
            ++m_pos;
    }
    if (*m_pos != ']')
        return locationFail(526);
    ++m_pos;
    --m_depth;
    finishArray(start, count);
    return MATCH;
}

void kyJSON::finishArray(std::size_t start, unsigned int count)
{
    const std::size_t elements = start + kyJSONArrayHead;
    const std::size_t bytes = m_bytes->m_size - elements;
    const unsigned long long size = kyJSONVarSize(count) + static_cast<unsigned long long>(bytes);
    if (size > 0xffffffffull)
        kyExceptionThrows::kyThrowFatal("kyDynamicTypeArray: %d values do not fit one value !!", count);
    if (m_depth == 0) {
        // The outermost array is the buffer itself (it starts at 0 there):
        // the count goes in front of the elements, and the buffer becomes the value.
        unsigned char* p = kyJSONPutVar(m_bytes->m_data + start, count);
        if (bytes)
            std::memmove(p, m_bytes->m_data + elements, bytes);
        m_value = m_bytes->take(static_cast<std::size_t>(size));
        return;
    }
    const std::size_t head = 3 + kyJSONVarSize(size) + kyJSONVarSize(count);
    unsigned char* base = m_bytes->m_data + start;
    if (bytes)
        std::memmove(base + head, m_bytes->m_data + elements, bytes);
    kyJSONPutVar(kyJSONPutVar(kyJSONPutTag(base, KY_DYN_ID_ARRAY), size), count);
    m_bytes->m_size = start + head + bytes;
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
