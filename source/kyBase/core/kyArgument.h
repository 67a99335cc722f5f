#ifndef KYARGUMENT_H
#define KYARGUMENT_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

#include <cstdint>

/// One argument of a formatted text: a 64-bit payload and the kind of value the
/// caller passed. A string argument refers to the caller's kyString, which must
/// outlive the formatting call.
class KYBASE_EXPORT kyArgument
{
public:
    enum Kind : unsigned char { NONE = 0, NUMBER = 1, POINTER = 2, INT64 = 3, UINT64 = 4, STRING = 5 };

    kyArgument() : m_kind(NONE) { m_payload.u = 0; }
    kyArgument(const signed char& v) { setNumber(v); }
    kyArgument(const unsigned char& v) { setNumber(v); }
    kyArgument(const short& v) { setNumber(v); }
    kyArgument(const unsigned short& v) { setNumber(v); }
    kyArgument(const int& v) { setNumber(v); }
    kyArgument(const unsigned int& v) { setNumber(v); }
    kyArgument(const double& v) { setNumber(v); }
    kyArgument(const long& v) : m_kind(INT64) { m_payload.i = v; }
    kyArgument(const unsigned long& v) : m_kind(UINT64) { m_payload.u = v; }
    kyArgument(const long long& v) : m_kind(INT64) { m_payload.i = v; }
    kyArgument(const unsigned long long& v) : m_kind(UINT64) { m_payload.u = v; }
    kyArgument(const void* p) : m_kind(POINTER) { m_payload.u = reinterpret_cast<std::uintptr_t>(p); }
    kyArgument(const kyString& s) : m_kind(STRING) { m_payload.s = &s; }
    /// A C text is a pointer argument: "%s" reads it as 8-bit text up to its
    /// zero byte (and switches the result to 8-bit mode); a null text gives
    /// an empty text.
    kyArgument(const char* p) : m_kind(POINTER) { m_payload.u = reinterpret_cast<std::uintptr_t>(p); }

    bool isVoid() const { return m_kind == NONE; }
    bool isDouble() const { return m_kind == NUMBER; }
    bool isPointer() const { return m_kind == POINTER; }
    bool isLongLong() const { return m_kind == INT64; }
    bool isULongLong() const { return m_kind == UINT64; }
    bool isString() const { return m_kind == STRING; }
    unsigned char getKind() const { return m_kind; }

    /// The value as a double: numbers as they are, signed integers from the
    /// signed payload, unsigned integers and pointers from the unsigned
    /// payload; 0 for no argument and for strings.
    operator double() const
    {
        return m_kind == NUMBER ? m_payload.d
               : m_kind == INT64 ? static_cast<double>(m_payload.i)
               : (m_kind == UINT64 || m_kind == POINTER) ? static_cast<double>(m_payload.u)
                                                         : 0.0;
    }
    /// Integer kinds and pointers give their payload; a number is truncated
    /// toward zero (NaN and values out of range give the lowest value).
    long long getInt64() const
    {
        return m_kind == NUMBER ? truncateToInt64(m_payload.d) : (m_kind >= POINTER && m_kind <= UINT64) ? m_payload.i : 0;
    }
    /// As getInt64, but numbers up to 2^64 convert through the unsigned range.
    unsigned long long getUInt64() const
    {
        return m_kind == NUMBER ? truncateToUInt64(m_payload.d) : (m_kind >= POINTER && m_kind <= UINT64) ? m_payload.u : 0;
    }
    /// The referenced string; a fatal error for any other kind.
    const kyString& getString() const;

    /// Truncation toward zero defined for every double: NaN and values out of
    /// range give the lowest signed value (its bit pattern for unsigned).
    static long long truncateToInt64(double value);
    static unsigned long long truncateToUInt64(double value);
    static int truncateToInt32(double value);

private:
    void setNumber(double v) { m_kind = NUMBER; m_payload.d = v; }

    union {
        double d;
        long long i;
        unsigned long long u;
        const kyString* s;
    } m_payload;
    unsigned char m_kind;
};

/// The sixteen defaulted argument parameters of every formatting entry point.
#define KY_ARGUMENTS_16_DECL                                                                   \
    const kyArgument& a1 = kyArgument(), const kyArgument& a2 = kyArgument(),                  \
    const kyArgument& a3 = kyArgument(), const kyArgument& a4 = kyArgument(),                  \
    const kyArgument& a5 = kyArgument(), const kyArgument& a6 = kyArgument(),                  \
    const kyArgument& a7 = kyArgument(), const kyArgument& a8 = kyArgument(),                  \
    const kyArgument& a9 = kyArgument(), const kyArgument& a10 = kyArgument(),                 \
    const kyArgument& a11 = kyArgument(), const kyArgument& a12 = kyArgument(),                \
    const kyArgument& a13 = kyArgument(), const kyArgument& a14 = kyArgument(),                \
    const kyArgument& a15 = kyArgument(), const kyArgument& a16 = kyArgument()

#define KY_ARGUMENTS_16_DEF                                                                    \
    const kyArgument& a1, const kyArgument& a2, const kyArgument& a3, const kyArgument& a4,    \
    const kyArgument& a5, const kyArgument& a6, const kyArgument& a7, const kyArgument& a8,    \
    const kyArgument& a9, const kyArgument& a10, const kyArgument& a11, const kyArgument& a12, \
    const kyArgument& a13, const kyArgument& a14, const kyArgument& a15, const kyArgument& a16

#define KY_ARGUMENTS_16_PASS a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16

/// The sixteen arguments gathered into an array, for the code that walks them.
#define KY_ARGUMENTS_16_ARRAY(name) \
    const kyArgument* name[16] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12, &a13, &a14, &a15, &a16}

#endif
