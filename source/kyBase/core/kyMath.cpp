#include "kyMath.h"

#include "kyError.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr int FACULTY_COUNT = 170;
constexpr int POW10_MIN = -307;
constexpr int POW10_MAX = 308;

/// Factorials, binomial coefficients and decimal powers in one block of
/// doubles. The values are defined by the order of their double-precision
/// operations (repeated multiplication), which constant evaluation follows
/// exactly, so the block is built by the compiler and needs no start-up code.
struct NumericTables
{
    double faculty[FACULTY_COUNT];
    double combination[FACULTY_COUNT][FACULTY_COUNT];
    double pow10[POW10_MAX - POW10_MIN + 1];
};

constexpr NumericTables buildTables()
{
    NumericTables t{};
    t.faculty[0] = 1.0;
    for (int n = 1; n < FACULTY_COUNT; ++n)
        t.faculty[n] = t.faculty[n - 1] * n;
    for (int n = 0; n < FACULTY_COUNT; ++n) {
        t.combination[n][0] = 1.0;
        for (int k = 1; k <= n; ++k)
            t.combination[n][k] = static_cast<double>(n - k + 1) * t.combination[n][k - 1] / k;
    }
    t.pow10[-POW10_MIN] = 1.0;
    for (int k = 1; k <= POW10_MAX; ++k)
        t.pow10[-POW10_MIN + k] = t.pow10[-POW10_MIN + k - 1] * 10.0;
    for (int k = 1; k <= -POW10_MIN; ++k)
        t.pow10[-POW10_MIN - k] = t.pow10[-POW10_MIN - k + 1] * 0.1;
    return t;
}

constinit const NumericTables s_tables = buildTables();

} // namespace

bool kyIsPowerOfTwo(const unsigned long long& x)
{
    return x != 0 && (x & (x - 1)) == 0;
}

bool kyIsDoublePowerOfTwo(double x)
{
    if (!(x > 0.0) || !std::isfinite(x))
        return false;
    int exponent;
    return std::frexp(x, &exponent) == 0.5;
}

int kyGetUpperPowerOfTwoExponent(double x)
{
    if (!(x > 0.0))
        return 0;
    if (std::isinf(x))
        return 1024;
    // x = m * 2^e with m in [0.5, 1): x is 2^(e-1) exactly when m is 0.5,
    // otherwise the next power of two above it is 2^e.
    int exponent;
    double mantissa = std::frexp(x, &exponent);
    return mantissa == 0.5 ? exponent - 1 : exponent;
}

double kyGetUpperPowerOfTwo(double x)
{
    if (!(x > 0.0))
        return 0.0;
    return std::ldexp(1.0, kyGetUpperPowerOfTwoExponent(x));
}

double kyPow10(short n)
{
    if (n < POW10_MIN)
        n = POW10_MIN;
    else if (n > POW10_MAX)
        n = POW10_MAX;
    return s_tables.pow10[n - POW10_MIN];
}

double kyPrecision(double x, unsigned int decimals, bool round)
{
    double c = 1.0;
    for (unsigned int i = 0; i < decimals; ++i)
        c *= 10.0;
    double scaled = c * x;
    if (round)
        scaled = x >= 0.0 ? scaled + 0.5 : scaled - 0.5;
    // Beyond 2^63 a double has no fractional digits left to cut (and the
    // integer conversion would not be defined): the value stays as it is.
    if (!(std::fabs(scaled) < 9223372036854775808.0))
        return x;
    return static_cast<double>(static_cast<long long>(scaled)) / c;
}

double kyFaculty(unsigned int n)
{
    return n < FACULTY_COUNT ? s_tables.faculty[n] : 1.0;
}

double kyCombination(unsigned int n, unsigned int k)
{
    if (n >= FACULTY_COUNT || k > n)
        return 1.0;
    return s_tables.combination[n][k];
}

bool kyBigEndian()
{
    // 0 untested, 1 little-endian, 2 big-endian; every writer stores the same answer.
    static std::atomic<unsigned char> s_answer{0};
    unsigned char answer = s_answer.load(std::memory_order_relaxed);
    if (answer == 0) {
        const unsigned int probe = 0x01020304;
        unsigned char first;
        std::memcpy(&first, &probe, 1);
        answer = first == 0x01 ? 2 : 1;
        s_answer.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
}

void kySqrtOfNegative()
{
    throwFatalTemplateError("kySqrt on negative number");
}
