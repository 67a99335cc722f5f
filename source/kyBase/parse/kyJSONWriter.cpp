// The writer of kyJSON: a value's stored bytes are walked into the text
// directly; the values' own readers and getters serve only what the walk
// does not take (see kyJSONWriteItem).
#include "kyJSON.h"

#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyMemory.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeAdapterString.h"
#include "kySerializeString.h"
#include "implementation/kyDynamicTypeBytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

namespace {

/// The writer's output: one buffer written through a raw cursor. Without a
/// sink it grows and holds the whole text; with a sink it stays about
/// kyJSONOut::CHUNK bytes large (warm in the cache) and hands its bytes to
/// the sink whenever it fills up, so the text is never held twice.
class kyJSONOut
{
public:
    /// The bytes a sink's buffer collects before it passes them on.
    static constexpr std::size_t CHUNK = 64 * 1024;

    kyJSONOut() = default;
    /// An output that passes its bytes on to sink (see drain).
    explicit kyJSONOut(kySerializeAdapter* sink) : m_sink(sink), m_sinkHadError(sink->hasError()) { grow(CHUNK); }
    kyJSONOut(const kyJSONOut&) = delete;
    kyJSONOut& operator=(const kyJSONOut&) = delete;
    ~kyJSONOut() { std::free(m_data); }

    /// Hands the collected bytes to the sink. A write that makes the sink
    /// report an error it did not have before ends the output: the rest is
    /// dropped, as the remainder of one refused write would be.
    void drain()
    {
        if (!m_sink || m_size == 0)
            return;
        if (!m_sinkRefused) {
            m_sink->write(reinterpret_cast<const unsigned char*>(m_data), static_cast<unsigned int>(m_size));
            if (!m_sinkHadError && m_sink->hasError())
                m_sinkRefused = true;
        }
        m_size = 0;
    }

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    /// Room for n bytes more, so that growth comes at once and not per piece.
    void reserve(std::size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
    }
    kyJSONOut& operator+=(char c)
    {
        if (m_size == m_capacity)
            grow(1);
        m_data[m_size++] = c;
        return *this;
    }
    template <std::size_t N>
    kyJSONOut& operator+=(const char (&text)[N])
    {
        append(text, N - 1);
        return *this;
    }
    void append(const char* text, std::size_t n)
    {
        reserve(n);
        std::memcpy(m_data + m_size, text, n);
        m_size += n;
    }
    void append(const char* begin, const char* end) { append(begin, static_cast<std::size_t>(end - begin)); }
    /// Where n bytes (at most) can be written straight away; commit says
    /// where they ended.
    char* room(std::size_t n)
    {
        reserve(n);
        return m_data + m_size;
    }
    void commit(char* end) { m_size = static_cast<std::size_t>(end - m_data); }
    void append(std::size_t n, char c)
    {
        reserve(n);
        std::memset(m_data + m_size, c, n);
        m_size += n;
    }

private:
    void grow(std::size_t n)
    {
        if (m_sink && m_size) {
            drain();
            if (m_capacity >= n)
                return;
        }
        std::size_t capacity = m_capacity < 4096 ? 4096 : 2 * m_capacity;
        while (capacity - m_size < n)
            capacity *= 2;
        void* data = std::realloc(m_data, capacity);
        if (!data)
            KY_BAD_ALLOC();
        m_data = static_cast<char*>(data);
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    kySerializeAdapter* m_sink = nullptr;
    bool m_sinkHadError = false;
    bool m_sinkRefused = false;
};

const char kyJSONHexDigits[] = "0123456789abcdef";

char* kyJSONEscapeUnit(char* p, unsigned int unit)
{
    p[0] = '\\';
    p[1] = 'u';
    p[2] = kyJSONHexDigits[(unit >> 12) & 0xF];
    p[3] = kyJSONHexDigits[(unit >> 8) & 0xF];
    p[4] = kyJSONHexDigits[(unit >> 4) & 0xF];
    p[5] = kyJSONHexDigits[unit & 0xF];
    return p + 6;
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
/// Per byte: 1 when a JSON string can hold it as it is (printable ASCII
/// other than the quote and the backslash).
struct kyJSONPlainBytes
{
    unsigned char m_plain[256];
    constexpr kyJSONPlainBytes() : m_plain()
    {
        for (unsigned int c = 0x20; c < 0x80; ++c)
            m_plain[c] = c != '"' && c != '\\';
    }
};
constexpr kyJSONPlainBytes kyJSONPlain;

void kyJSONWriteString(kyJSONOut& out, const char* text, unsigned int length)
{
    // No byte takes more than six characters (\u00XX).
    char* o = out.room(6 * static_cast<std::size_t>(length) + 2);
    *o++ = '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    const unsigned char* run = p;
    auto flush = [&]() {
        const std::size_t n = static_cast<std::size_t>(p - run);
        std::memcpy(o, run, n);
        o += n;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (kyJSONPlain.m_plain[c]) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const unsigned int n = kyJSONUTF8Length(p, end);
            if (n && !(c == 0xED && p[1] >= 0xA0)) {
                p += n;
                continue;
            }
            flush();
            if (n) // a surrogate unit
                o = kyJSONEscapeUnit(o, ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            else // a byte that is no UTF-8: its Latin-1 character
                o = kyJSONEscapeUnit(o, c);
            p += n ? n : 1;
            run = p;
            continue;
        }
        flush();
        char e = 0;
        switch (c) {
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        case '\b': e = 'b'; break;
        case '\f': e = 'f'; break;
        case '\n': e = 'n'; break;
        case '\r': e = 'r'; break;
        case '\t': e = 't'; break;
        default: break;
        }
        if (e) {
            o[0] = '\\';
            o[1] = e;
            o += 2;
        } else {
            o = kyJSONEscapeUnit(o, c);
        }
        ++p;
        run = p;
    }
    flush();
    *o++ = '"';
    out.commit(o);
}

/// The decimal digits of v.
char* kyJSONDigits(char* p, unsigned long long v)
{
    static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                "8081828384858687888990919293949596979899";
    char buffer[24];
    char* q = buffer + sizeof(buffer);
    while (v >= 100) {
        const unsigned int pair = static_cast<unsigned int>(v % 100) * 2;
        v /= 100;
        *--q = pairs[pair + 1];
        *--q = pairs[pair];
    }
    if (v >= 10) {
        *--q = pairs[v * 2 + 1];
        *--q = pairs[v * 2];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    const std::size_t n = static_cast<std::size_t>(buffer + sizeof(buffer) - q);
    std::memcpy(p, q, n);
    return p + n;
}

void kyJSONWriteNumber(kyJSONOut& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Whole numbers of up to 15 digits read back from "%f" exactly.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        char* p = out.room(32);
        if (std::signbit(v)) // negative zero included
            *p++ = '-';
        p = kyJSONDigits(p, static_cast<unsigned long long>(std::fabs(v)));
        std::memcpy(p, ".000000", 7);
        out.commit(p + 7);
        return;
    }
    // Below 2^32 a double's spacing is under 1e-6, so when the nearest
    // multiple m of 1e-6 reads back to v (m / 1e6 is the correctly rounded
    // value of that decimal, as a reader gets it), m is also what "%f"
    // rounds v to: the digits of m are the "%f" text, read back exactly.
    if (std::fabs(v) < 4294967296.0) {
        const long long m = std::llround(v * 1e6);
        if (static_cast<double>(m) / 1e6 == v) {
            const unsigned long long u = m < 0 ? static_cast<unsigned long long>(-m) : static_cast<unsigned long long>(m);
            char* p = out.room(32);
            if (v < 0)
                *p++ = '-';
            p = kyJSONDigits(p, u / 1000000u);
            *p++ = '.';
            unsigned int fraction = static_cast<unsigned int>(u % 1000000u);
            for (int i = 5; i >= 0; --i) {
                p[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            out.commit(p + 6);
            return;
        }
    }
    char buffer[400];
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

void kyJSONTabs(kyJSONOut& out, unsigned int n) { out.append(n, '\t'); }

/// before (0 for none), a line feed and n tabs.
void kyJSONNewLine(kyJSONOut& out, char before, unsigned int n)
{
    char* p = out.room(n + 2);
    if (before)
        *p++ = before;
    *p++ = '\n';
    for (unsigned int i = 0; i < n; ++i)
        *p++ = '\t';
    out.commit(p);
}

/// Whether the text may reach adapter in pieces as it is made: UTF-8 output
/// to a plain byte store (a queue, a string, a memory block, a file), where
/// the bytes stored do not depend on how they were split between writes.
/// Every other adapter (packets, datagrams, encoders, subclasses) gets the
/// whole text in one write, as before.
bool kyJSONStreams(kySerializeAdapter* adapter)
{
    if (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT)
        return false;
    const std::type_info& type = typeid(*adapter);
    return type == typeid(kySerializeAdapterQueue) || type == typeid(kySerializeAdapterString) ||
           type == typeid(kySerializeAdapterMemory) || type == typeid(kySerializeAdapterFile);
}

/// Writes out to adapter: UTF-8 bytes, or UTF-16 little-endian.
void kyJSONFlush(kySerializeAdapter* adapter, const kyJSONOut& out)
{
    const bool wide = (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) != 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
    const unsigned char* end = p + out.size();
    if (!wide) {
        // In blocks as large as a write takes: an adapter that keeps the
        // text (a queue, a string) then sizes its storage once.
        while (p < end) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), 1u << 30);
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

/// A serialized value inside another's data bytes.
struct kyJSONItem
{
    unsigned short m_tag;
    const unsigned char* m_data;
    unsigned int m_length;
    /// The value's bytes: from its tag to past its data.
    const unsigned char* m_begin;
    const unsigned char* m_next;
};

/// A count in 7-bit groups of at most five bytes and 32 bits at p; false when
/// there is none before end.
bool kyJSONReadVar(const unsigned char*& p, const unsigned char* end, unsigned int& value)
{
    unsigned long long v = 0;
    for (unsigned int i = 0; i < 5 && p + i < end; ++i) {
        v |= static_cast<unsigned long long>(p[i] & 0x7F) << (7 * i);
        if ((p[i] & 0x80) == 0) {
            if (v > 0xffffffffull)
                return false;
            value = static_cast<unsigned int>(v);
            p += i + 1;
            return true;
        }
    }
    return false;
}

/// The value at p when it has an interned tag and all its data bytes before
/// end; false for anything else, which the callers leave to the value's own
/// reader.
bool kyJSONReadItem(const unsigned char* p, const unsigned char* end, kyJSONItem& item)
{
    if (end - p < 4 || p[0] != kyDynBytes::INTERNED_MARK)
        return false;
    const unsigned int index = p[1] | (static_cast<unsigned int>(p[2]) << 8);
    if (index == 0xFFFF)
        return false;
    const unsigned char* q = p + 3;
    unsigned int length = 0;
    if (!kyJSONReadVar(q, end, length) || length > static_cast<std::size_t>(end - q))
        return false;
    item.m_tag = static_cast<unsigned short>(index + 1);
    item.m_data = q;
    item.m_length = length;
    item.m_begin = p;
    item.m_next = q + length;
    return true;
}

void kyJSONWriteItem(kyJSONOut& out, const kyJSONItem& item, unsigned int level, const kyDynamicType* value);
void kyJSONWriteValue(kyJSONOut& out, const kyDynamicType& value, unsigned int level);

/// The value's way for whatever the byte walk does not take: numbers and
/// texts whose bytes their getters refuse, arrays and containers whose bytes
/// are damaged, every other tag.
void kyJSONWriteSlow(kyJSONOut& out, const kyDynamicType& value, unsigned int level)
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
            kyJSONWriteValue(out, items.get(i), level + 1);
        }
        out += ']';
        return;
    }
    default: {
        const kyString text = value.asString(1, 1, "data");
        kyJSONWriteString(out, text.getString(), text.length());
        return;
    }
    }
}

/// Writes the members of a container from the bytes at p on, member index
/// i on, the way the container's own reader takes them: a member that does
/// not read ends the members.
void kyJSONWriteMembersSlow(kyJSONOut& out, const unsigned char* p, const unsigned char* end, unsigned int i,
                            unsigned int count, unsigned int level)
{
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(p), static_cast<unsigned int>(end - p));
    for (; i < count && adapter.hasData(1); ++i) {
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
        kyJSONWriteValue(out, member, level + 2);
    }
}

void kyJSONWriteContainer(kyJSONOut& out, const unsigned char* d, unsigned int n, unsigned int level)
{
    kyJSONNewLine(out, 0, level);
    out += '{';
    if (n >= 8 && kyDynBytes::getU32(d) == kyDynamicTypeContainer::MAGIC) {
        const unsigned int count = kyDynBytes::getU32(d + 4);
        const unsigned char* p = d + 8;
        const unsigned char* end = d + n;
        for (unsigned int i = 0; i < count && p < end; ++i) {
            const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
            kyJSONItem item;
            if (!zero || zero - p > 65535 || !kyJSONReadItem(zero + 1, end, item)) {
                kyJSONWriteMembersSlow(out, p, end, i, count, level);
                break;
            }
            kyJSONNewLine(out, i ? ',' : 0, level + 1);
            kyJSONWriteString(out, reinterpret_cast<const char*>(p), static_cast<unsigned int>(zero - p));
            out += ":\t";
            kyJSONWriteItem(out, item, level + 2, nullptr);
            p = item.m_next;
        }
    }
    kyJSONNewLine(out, 0, level);
    out += '}';
}

/// Writes an array whose elements all read from its bytes; false (nothing
/// written) otherwise.
bool kyJSONWriteArray(kyJSONOut& out, const unsigned char* d, unsigned int n, unsigned int level)
{
    if (n == 0) {
        out += "[]";
        return true;
    }
    const unsigned char* end = d + n;
    const unsigned char* p = d;
    unsigned int count = 0;
    if (!kyJSONReadVar(p, end, count))
        return false;
    const unsigned char* items = p;
    kyJSONItem item;
    for (unsigned int i = 0; i < count; ++i) {
        if (!kyJSONReadItem(p, end, item))
            return false;
        p = item.m_next;
    }
    out += '[';
    p = items;
    for (unsigned int i = 0; i < count; ++i) {
        kyJSONReadItem(p, end, item);
        if (i)
            out += ',';
        kyJSONWriteItem(out, item, level + 1, nullptr);
        p = item.m_next;
    }
    out += ']';
    return true;
}

/// Writes the value of item (value, when given, is that value itself).
void kyJSONWriteItem(kyJSONOut& out, const kyJSONItem& item, unsigned int level, const kyDynamicType* value)
{
    const unsigned char* d = item.m_data;
    const unsigned int n = item.m_length;
    switch (item.m_tag) {
    case KY_DYN_ID_NUM:
        if (n == 1 || n == 2 || n == 4 || n >= 8) {
            kyJSONWriteNumber(out, kyDynBytes::decodeNumber(d, n));
            return;
        }
        break;
    case KY_DYN_ID_STR: {
        const char* text = reinterpret_cast<const char*>(d);
        unsigned int length = n;
        if (n && d[0] == kyDynBytes::INTERNED_MARK) {
            if (n < 3 || d[1] != 0xFF || d[2] != 0xFF)
                break; // an interned text, or bytes its getter refuses
            text += 3;
            length -= 3;
        }
        if (length > 65535)
            length = 65535;
        auto literal = [&](const char* word, unsigned int size) {
            return length == size && std::memcmp(text, word, size) == 0;
        };
        if (literal("true", 4) || literal("false", 5) || literal("null", 4))
            out.append(text, length);
        else
            kyJSONWriteString(out, text, length);
        return;
    }
    case KY_DYN_ID_ARRAY:
        if (kyJSONWriteArray(out, d, n, level))
            return;
        break;
    case KY_DYN_ID_CONT:
        kyJSONWriteContainer(out, d, n, level);
        return;
    default:
        break;
    }
    if (value) {
        kyJSONWriteSlow(out, *value, level);
        return;
    }
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(item.m_begin),
                                     static_cast<unsigned int>(item.m_next - item.m_begin));
    kyDynamicType read;
    read.read(&adapter);
    kyJSONWriteSlow(out, read, level);
}

void kyJSONWriteValue(kyJSONOut& out, const kyDynamicType& value, unsigned int level)
{
    kyJSONItem item;
    item.m_tag = value.getDynamicTypeID();
    item.m_data = value.getDynamicDataBytes();
    item.m_length = value.getDynamicDataSize();
    item.m_begin = item.m_next = nullptr;
    if (item.m_tag == 0) {
        kyJSONWriteSlow(out, value, level);
        return;
    }
    kyJSONWriteItem(out, item, level, &value);
}

} // namespace

void kyJSON::writeValue(std::string& out, const kyDynamicType& value, unsigned int level)
{
    kyJSONOut text;
    kyJSONWriteValue(text, value, level);
    out.append(text.data(), text.size());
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
    try {
        if (kyJSONStreams(adapter)) {
            kyJSONOut out(adapter);
            kyJSONWriteValue(out, m_results[0], 0);
            out.drain();
        } else {
            kyJSONOut out;
            // Room for the usual text at once; pages not written are never touched.
            out.reserve(2 * static_cast<std::size_t>(m_results[0].getDynamicDataSize()) + 64);
            kyJSONWriteValue(out, m_results[0], 0);
            kyJSONFlush(adapter, out);
        }
    } catch (kyBasicParseException) {
        // A refused write ends it.
    }
    setAdapter(nullptr);
    adapter->unrefNoDelete();
}
