#include "kyArgument.h"

#include "kyError.h"

#include <cstdint>

// Double-to-integer conversions are defined for every double: NaN and values
// outside the target range give the "integer indefinite" value of x86
// processors (the lowest signed value, or its bit pattern for unsigned).

long long kyArgument::truncateToInt64(double value)
{
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
        return static_cast<long long>(value);
    return INT64_MIN;
}

unsigned long long kyArgument::truncateToUInt64(double value)
{
    if (value >= 0.0 && value < 18446744073709551616.0)
        return static_cast<unsigned long long>(value);
    // Negative values wrap through the signed range (two's complement).
    return static_cast<unsigned long long>(truncateToInt64(value));
}

int kyArgument::truncateToInt32(double value)
{
    if (value >= -2147483648.0 && value < 2147483648.0)
        return static_cast<int>(value);
    return INT32_MIN;
}

const kyString& kyArgument::getString() const
{
    if (m_kind != STRING)
        kyExceptionThrows::kyThrowFatal("Cant get kyString value out of non kyString kyArgument");
    return *m_payload.s;
}
