#include "kyJSON.h"

#include "kyCompareInterface.h"
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyMemory.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeAdapterString.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "implementation/kyDynamicTypeBytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>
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



/// Appends value, doubling the capacity when it is full (the arrays' own
/// growth by a fixed chunk would copy every element again and again).
void kyJSONAppend(kyDynamicArray<kyDynamicType>& items, const kyDynamicType& value)
{
    const unsigned int n = items.getSize();
    if (n == items.getCapacity())
        items.setCapacity(n < 16 ? 16 : 2 * n);
    items[n] = value;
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
    const char* where = kyGenerateDebugString("kyJSON.cpp", line, kyJSONVersion);
    setError("%s", where ? where : "JSON syntax error");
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

kyJSON::Answer kyJSON::parseObject()
{
    // m_pos is at "{".
    if (m_depth >= m_maxDepth) {
        setError("JSON nesting deeper than %d levels", m_maxDepth);
        return FAIL;
    }
    ++m_pos;
    ++m_depth;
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
    if (m_depth >= m_maxDepth) {
        setError("JSON nesting deeper than %d levels", m_maxDepth);
        return FAIL;
    }
    ++m_pos;
    ++m_depth;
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

// --- Writing ---------------------------------------------------------------------------

namespace {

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
