/*
 * Produces 32-bit pseudo-random numbers: next() hands out the state words one by one, scrambled,
 * and has regenerate() renew all of them once they are used up.
 */
#include "kyMT19937.h"

#include "kyTime.h"

namespace {
constexpr unsigned int SHIFT = 397;
constexpr unsigned int MATRIX = 0x9908B0DFu;
constexpr unsigned int UPPER = 0x80000000u;
constexpr unsigned int LOWER = 0x7FFFFFFFu;
} // namespace

void kyMT19937::seed_(unsigned int seed)
{
    m_state[0] = seed;
    for (unsigned int i = 1; i < STATE_SIZE; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
    // Marks all words as used, so the next draw regenerates first.
    m_position = STATE_SIZE;
}

void kyMT19937::regenerate()
{
    for (unsigned int i = 0; i < STATE_SIZE; ++i) {
        const unsigned int y = (m_state[i] & UPPER) | (m_state[(i + 1) % STATE_SIZE] & LOWER);
        // Must run in ascending order: from i = 227 on, (i + 397) % 624 wraps to words already
        // renewed in this pass.
        m_state[i] = m_state[(i + SHIFT) % STATE_SIZE] ^ (y >> 1) ^ ((y & 1) ? MATRIX : 0u);
    }
    m_position = 0;
}

unsigned int kyMT19937::next()
{
    if (m_position >= STATE_SIZE) {
        if (m_position == STATE_SIZE + 1) {
            // Never seeded: the clock in milliseconds, low 32 bits.
            const double ms = kyTime::systemSeconds() * 1000.0;
            // Going through 64 bits makes the narrowing wrap; a double too large for unsigned int
            // would be undefined.
            seed_(static_cast<unsigned int>(static_cast<unsigned long long>(static_cast<long long>(ms))));
        }
        regenerate();
    }
    unsigned int y = m_state[m_position++];
    // Tempering alters only the copy, never the state.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}
