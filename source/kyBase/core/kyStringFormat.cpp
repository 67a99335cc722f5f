// The formatter behind kyString::format.
//
// The format is decoded into 32-bit work units: one unit per UTF-8 sequence
// when it is valid UTF-8, else one per byte, and then the formatter works in
// 8-bit mode (the result takes each unit's low 8 bits instead of its UTF-8
// form). Whole code points are kept, so characters beyond U+FFFF in formats
// and string arguments come out intact.
//
// Directive: '%' [position '$' | width] [flags -0+ #] [width | '*'] ['.' precision | '.*']
//            [h | l | ll] conversion (d u x X o O b B c f e g s S, or "%%").
//
// Arguments: a conversion without a position, and every '*', takes the next of
// the 16 arguments in sequence. A missing argument (not passed, or past the
// sixteenth) formats as nothing. On this platform long is 64 bits, so an
// integer argument (long, long long, their unsigned forms, pointers) prints
// all its 64 bits with 'l' as without; 'l' cuts only numbers to 32 bits.
//
// The work buffers live in a recycled kyStringData record, so that a call
// allocates only the result text once the buffers have grown.
#include "implementation/kyFormatDirective.h"
#include "implementation/kyMemoryTracking.h"
#include "implementation/kyNumberText.h"
#include "implementation/kyUTF8Decode.h"
#include "kyDynamicArray.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyRecycleData_kyBase.h"
#include "kyString.h"

#include <cstring>

using namespace kyNumberTextImplementation;

/// The formatter's work record: the decoded format, the output units and the
/// conversion text of one directive. Buffers keep their storage between calls.
class kyStringData
{
public:
    kyDynamicArray<char32_t> m_format;
    kyDynamicArray<char32_t> m_output;
    kyDynamicArray<char32_t> m_conversion;
};

/// Takes a work record from the pool of the formatter for one call.
class kyCacheStringData : public kyRecycleData_kyBase<kyStringData>
{
};

namespace {

typedef char32_t Unit;

/// The most units one result may hold: a kyString holds at most 65,535 bytes.
constexpr unsigned int MAX_UNITS = kyString::MAX_LENGTH;

/// A growable unit buffer over a kyDynamicArray's storage, written through a
/// plain pointer.
class UnitBuffer
{
public:
    explicit UnitBuffer(kyDynamicArray<Unit>& array) : m_array(array), m_data(nullptr), m_size(0), m_capacity(0)
    {
        if (m_array.getCapacity() != 0)
            attach();
    }

    Unit* data() { return m_data; }
    unsigned int size() const { return m_size; }
    void setSize(unsigned int size) { m_size = size; }

    /// Makes room for extra more units.
    Unit* reserve(unsigned int extra)
    {
        const unsigned long long need = static_cast<unsigned long long>(m_size) + extra;
        if (need > m_capacity) {
            m_array.setSize(m_size);
            unsigned long long grown = m_capacity * 2ull;
            m_array.setCapacity(static_cast<unsigned int>(need > grown ? need + 64 : grown));
            attach();
        }
        return m_data + m_size;
    }

private:
    void attach()
    {
        m_capacity = m_array.getCapacity();
        m_array.setSize(m_capacity);
        m_data = &m_array.get(0);
    }

    kyDynamicArray<Unit>& m_array;
    Unit* m_data;
    unsigned int m_size;
    unsigned int m_capacity;
};

typedef kyFormatDirective<Unit> Directive;

class Formatter
{
public:
    Formatter(kyStringData& work, const kyArgument* const* args, const kyString& formatText)
        : m_format(work.m_format), m_output(work.m_output), m_conversion(work.m_conversion), m_args(args),
          m_formatText(formatText), m_eightBit(false)
    {
    }

    void run();
    bool eightBit() const { return m_eightBit; }
    const Unit* output() { return m_output.data(); }
    unsigned int outputSize() const { return m_output.size(); }

    // The sink of kyFormatRun: every text and directive is taken, with a
    // warning where a directive is faulty.
    bool acceptsLiteral(Unit) { return true; }
    bool acceptsBadPosition();
    bool acceptsConversion(Unit) { return true; }
    bool convert(Directive& d, const kyArgument& arg, const Unit*& text, unsigned int& size);

private:
    void decodeFormat();
    void convertText(Directive& d, const kyArgument& arg);
    void integerText(unsigned long long value, unsigned char base, bool upper, const Directive& d);
    void numberText(Directive& d, const kyArgument& arg);
    void stringText(Directive& d, const kyArgument& arg);
    void warning(const char* text, kyMessageLevel level = KY_MESSAGE_WARNING);

    UnitBuffer m_format;
    UnitBuffer m_output;
    UnitBuffer m_conversion;
    kyFormatArguments m_args;
    const kyString& m_formatText;
    bool m_eightBit;
};

void Formatter::warning(const char* text, kyMessageLevel level)
{
    kyMessage::message(level, text, kyArgument(m_formatText));
}

void Formatter::decodeFormat()
{
    const unsigned int length = m_formatText.length();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_formatText.getString());
    const unsigned char* end = p + length;
    Unit* out = m_format.reserve(length);
    unsigned int count = 0;
    if (!kyUTF8Implementation::hasHighBytes(p, end)) {
        // 7-bit text: one unit per byte.
        for (unsigned int k = 0; k < length; ++k)
            out[k] = p[k];
        m_format.setSize(length);
        return;
    }
    // One pass that decodes UTF-8 and falls back to bytes at the first faulty sequence.
    const unsigned char* q = p;
    while (q < end) {
        if (*q < 0x80u) {
            out[count++] = *q++;
            continue;
        }
        unsigned int codePoint = 0;
        const unsigned int size = kyUTF8Implementation::decode(q, end, codePoint);
        if (size == 0) {
            m_eightBit = true;
            count = 0;
            for (q = p; q < end; ++q)
                out[count++] = *q;
            break;
        }
        out[count++] = codePoint;
        q += size;
    }
    m_format.setSize(count);
}

void Formatter::run()
{
    decodeFormat();
    kyFormatRun(m_format.data(), m_format.size(), MAX_UNITS, m_args, m_output, *this);
}

bool Formatter::acceptsBadPosition()
{
    kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_FORMAT, "Using kyString::format(\"%n$\") where n<1 or n>16");
    return true;
}

bool Formatter::convert(Directive& d, const kyArgument& arg, const Unit*& text, unsigned int& size)
{
    convertText(d, arg);
    text = m_conversion.data();
    size = m_conversion.size();
    return true;
}

void Formatter::integerText(unsigned long long value, unsigned char base, bool upper, const Directive& d)
{
    // At least precision digits; the sign comes with the field.
    const int minimum = d.precision > 0 ? d.precision : 0;
    Unit* out = m_conversion.reserve(static_cast<unsigned int>(minimum) + 72);
    m_conversion.setSize(writeInteger(out, value, false, base, minimum, upper ? 1 : 0));
}

void Formatter::numberText(Directive& d, const kyArgument& arg)
{
    // Room for 20 integer digits, the precision and an exponent.
    const int precision = d.precision;
    Unit* out = m_conversion.reserve(static_cast<unsigned int>(precision > 15 ? precision : 15) * 2 + 64);
    m_conversion.setSize(kyFormatNumberText(out, d, arg));
}

void Formatter::stringText(Directive& d, const kyArgument& arg)
{
    const bool wide = d.conversion == 'S';
    if (!wide && d.width > 0 && (d.precision < 0 || static_cast<unsigned int>(d.precision) > d.width))
        d.precision = static_cast<int>(d.width);
    const unsigned int limit = d.precision < 0 ? MAX_UNITS : static_cast<unsigned int>(d.precision);
    m_conversion.setSize(0);
    if (arg.isString()) {
        const kyString& text = arg.getString();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.getString());
        const unsigned char* end = p + text.length();
        if (!text.isAsciiString()) {
            Unit* out = m_conversion.reserve(text.length() < limit ? text.length() : limit);
            unsigned int count = 0;
            while (p < end && count < limit) {
                unsigned int codePoint = 0;
                const unsigned int size = kyUTF8Implementation::decode(p, end, codePoint);
                out[count++] = codePoint;
                p += size;
            }
            m_conversion.setSize(count);
        } else {
            unsigned int n = 0;
            const unsigned int available = text.length() < limit ? text.length() : limit;
            Unit* out = m_conversion.reserve(available);
            while (n < available && p[n] != 0) {
                out[n] = p[n];
                ++n;
            }
            m_conversion.setSize(n);
            m_eightBit = true;
        }
        return;
    }
    if (arg.isPointer()) {
        if (!wide) {
            const char* p = reinterpret_cast<const char*>(arg.getUInt64());
            if (p) {
                const unsigned int n = static_cast<unsigned int>(strnlen(p, limit));
                Unit* out = m_conversion.reserve(n);
                for (unsigned int k = 0; k < n; ++k)
                    out[k] = static_cast<unsigned char>(p[k]);
                m_conversion.setSize(n);
            }
            m_eightBit = true;
        } else {
            const char16_t* p = reinterpret_cast<const char16_t*>(arg.getUInt64());
            if (p) {
                unsigned int n = 0;
                while (n < limit && p[n] != 0)
                    ++n;
                Unit* out = m_conversion.reserve(n);
                for (unsigned int k = 0; k < n; ++k)
                    out[k] = p[k];
                m_conversion.setSize(n);
            }
        }
        return;
    }
    warning(wide ? "Using kyString::format(\"%%S\",arg) where arg is no valid pointer"
                 : "Using kyString::format(\"%%s\",arg) where arg is no valid pointer");
}

void Formatter::convertText(Directive& d, const kyArgument& arg)
{
    const Unit c = d.conversion;
    m_conversion.setSize(0);
    if (arg.isString() && c != 's' && c != 'S') {
        // A string given to a number conversion prints its text.
        const Unit saved = d.conversion;
        d.conversion = 'S';
        stringText(d, arg);
        d.conversion = saved;
        return;
    }
    switch (c) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    case 'b':
    case 'B': {
        bool negative;
        const unsigned long long value = kyFormatIntegerValue(d, arg, negative);
        const unsigned char base = (c == 'x' || c == 'X') ? 16 : (c == 'o' || c == 'O') ? 8 : (c == 'b' || c == 'B') ? 2 : 10;
        integerText(value, base, c == 'X', d);
        d.negative = negative;
        break;
    }
    case 'c': {
        const unsigned long long value = arg.isDouble() ? kyArgument::truncateToUInt64(arg) : arg.getUInt64();
        *m_conversion.reserve(1) = static_cast<char16_t>(value);
        m_conversion.setSize(1);
        break;
    }
    case 'f':
    case 'e':
    case 'g': numberText(d, arg); break;
    case 's':
    case 'S': stringText(d, arg); break;
    default: warning("Unknown format option in string '%s'"); break;
    }
}

} // namespace

kyString& kyString::format(const kyString& formatText, KY_ARGUMENTS_16_DEF)
{
    KY_ARGUMENTS_16_ARRAY(args);
    // The work record comes from a pool; while it is taken, the allocation
    // state tag of the thread is 99999 so that memory reports can tell the
    // formatter's buffers apart.
    kyMemoryImplementation::InternalStateScope internalState;
    kyCacheStringData holder;
    internalState.restore();
    Formatter formatter(holder.getData(), args, formatText);
    formatter.run();

    // Encode the units: low 8 bits in 8-bit mode, else UTF-8; at most 65,535
    // bytes, cut at a whole character.
    const Unit* units = formatter.output();
    const unsigned int count = formatter.outputSize();
    unsigned int size = 0;
    unsigned int used = count;
    // 7-bit output (the common case) is one byte per unit in both modes.
    Unit all = 0;
    for (unsigned int k = 0; k < count; ++k)
        all |= units[k];
    const bool sevenBit = all < 0x80u;
    if (formatter.eightBit() || sevenBit) {
        size = count;
    } else {
        for (unsigned int k = 0; k < count; ++k) {
            const unsigned int s = kyUTF8Implementation::encodedSize(units[k]);
            if (size + s > MAX_LENGTH) {
                used = k;
                break;
            }
            size += s;
        }
    }
    if (size == 0) {
        clear();
        return *this;
    }
    // An owned buffer of the right size is rewritten in place.
    char* buffer;
    const bool reuse = m_uniqueID == 0 && m_text && m_length == size;
    if (reuse) {
        buffer = m_text;
    } else {
        buffer = allocate(size, __FILE__, __LINE__);
    }
    if (formatter.eightBit() || sevenBit) {
        for (unsigned int k = 0; k < count; ++k)
            buffer[k] = static_cast<char>(units[k]);
    } else {
        char* out = buffer;
        for (unsigned int k = 0; k < used; ++k) {
            if (units[k] < 0x80u)
                *out++ = static_cast<char>(units[k]);
            else
                out += kyUTF8Implementation::encode(out, units[k]);
        }
    }
    buffer[size] = 0;
    if (reuse)
        m_hash = HASH_PENDING;
    else
        adoptOwned(buffer, static_cast<unsigned short>(size));
    return *this;
}

kyString kyString::formatString(const kyString& formatText, KY_ARGUMENTS_16_DEF)
{
    kyString result;
    result.format(formatText, KY_ARGUMENTS_16_PASS);
    return result;
}

kyString kyString::str(const kyString& formatText, KY_ARGUMENTS_16_DEF)
{
    return formatString(formatText, KY_ARGUMENTS_16_PASS);
}
