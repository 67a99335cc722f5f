#ifndef KYMT19937_H
#define KYMT19937_H

#include "kyBaseExport.h"

/// The Mersenne Twister MT19937 with its published parameters; seeded with
/// s it reproduces the reference sequence for s. A generator that was never
/// seeded reports isSeeded() false and seeds itself from the clock (in
/// milliseconds) on its first draw. No lock: the process-wide generator of
/// kyRandom guards its instance.
class KYBASE_EXPORT kyMT19937
{
public:
    static constexpr unsigned int STATE_SIZE = 624;

    kyMT19937() : m_position(STATE_SIZE + 1) {}
    explicit kyMT19937(unsigned int seed) { seed_(seed); }

    void seed(unsigned int seed) { seed_(seed); }
    bool isSeeded() const { return m_position != STATE_SIZE + 1; }
    /// The next tempered output.
    unsigned int next();

private:
    void seed_(unsigned int seed);
    void regenerate();

    unsigned int m_state[STATE_SIZE];
    unsigned int m_position;
};

#endif
