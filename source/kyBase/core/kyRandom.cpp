/*
 * Serves random numbers from one shared generator, built on first use and reached under its own
 * mutex. Single draws lock once per raw output, and the distributions are computed from such draws
 * outside the lock, whereas the bulk fill keeps the lock throughout. The indexed kyRandom reads a
 * separate table instead.
 */
#include "kyRandom.h"

#include "kyMT19937.h"
#include "kyMutex.h"

#include <atomic>
#include <cmath>

namespace {

/// The double nearest to 1/4294967295: 0xFFFFFFFF x R is exactly 1.0.
constexpr double R = 1.0 / 4294967295.0;
constexpr unsigned int RANDOM_TABLE_SIZE = 10000;

struct Generator
{
    kyMutex lock{true};
    kyMT19937 mt;
};

/// Created on first use, so that draws from other libraries' static
/// initialisers find it ready.
Generator& generator()
{
    static Generator s_generator;
    return s_generator;
}

unsigned int draw()
{
    Generator& g = generator();
    kyBodyGuard guard(g.lock);
    return g.mt.next();
}

double uniform()
{
    return draw() * R;
}

} // namespace

void kyRandomInit(unsigned int seed)
{
    Generator& g = generator();
    kyBodyGuard guard(g.lock);
    g.mt.seed(seed);
}

unsigned int kyRandomUInt32()
{
    return draw();
}

double kyRandom()
{
    return uniform();
}

void kyRandomFill(double* values, unsigned int count)
{
    Generator& g = generator();
    kyBodyGuard guard(g.lock);
    for (unsigned int i = 0; i < count; ++i)
        values[i] = g.mt.next() * R;
}

float kyRandomf()
{
    return static_cast<float>(uniform());
}

double kyRandomExponential(const double& lambda)
{
    // Inverts the distribution function: U = 0.5 with lambda = 2 gives 0.6931 / 2, about 0.347.
    return -std::log(1.0 - uniform()) / lambda;
}

double kyRandomWeibull(const double& lambda, const double& k)
{
    return std::pow(-std::log(1.0 - uniform()) / lambda, 1.0 / k);
}

double kyRandomNormal(const double& mean, const double& sigma)
{
    double a, b, s;
    // Points on or outside the unit circle are drawn again, as is s = 0, which has no finite
    // logarithm, so the number of draws varies per call. a = b = 0.5 gives s = 0.5 and the result
    // mean + 0.833 x sigma.
    do {
        a = 2.0 * uniform() - 1.0;
        b = 2.0 * uniform() - 1.0;
        s = b * b + a * a;
    } while (s >= 1.0 || s == 0.0);
    return std::sqrt(-2.0 * std::log(s) / s) * (a * sigma) + mean;
}

const double& kyRandom(unsigned int index)
{
    static kyMutex s_tableLock(true);
    static double s_table[RANDOM_TABLE_SIZE];
    static std::atomic<bool> s_filled{false};
    // Filled once under the table lock (which nests the generator lock);
    // read without locking afterwards.
    if (!s_filled.load(std::memory_order_acquire)) {
        kyBodyGuard guard(s_tableLock);
        // Tested again because another thread may have filled the table while this one waited for
        // the lock. A later kyRandomInit does not refill it.
        if (!s_filled.load(std::memory_order_relaxed)) {
            for (unsigned int i = 0; i < RANDOM_TABLE_SIZE; ++i)
                s_table[i] = uniform();
            s_filled.store(true, std::memory_order_release);
        }
    }
    return s_table[index % RANDOM_TABLE_SIZE];
}
