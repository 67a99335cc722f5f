#ifndef KYSYSTEMCLOCK_H
#define KYSYSTEMCLOCK_H

#include "kyMutex.h"

#include <atomic>

/// The clock behind kyTime::systemSeconds(): the wall clock read once as a
/// base, then advanced by a monotonic high-resolution counter, so that the
/// time is fine-grained and never follows later changes of the wall clock.
///
/// Source supplies static counter(ticks&), frequency(f&), tickCount(),
/// utcSeconds() and beginPeriod(ms); the library uses the platform's, tests
/// use a scripted one.
///
/// The base (seconds, counter) pair is read without a lock under a sequence
/// number: a writer makes it odd while it changes the pair, and a reader
/// retries until it saw the same even number before and after its reads.
/// The lock only serialises initialisation and rebasing.
template <class Source> class kySystemClock
{
public:
    kySystemClock() : m_lock(true) {}

    double seconds()
    {
        if (!m_initialised.load(std::memory_order_acquire))
            initialise();
        const unsigned long long reading = read();

        double baseSeconds;
        unsigned long long baseCounter;
        readBase(baseSeconds, baseCounter);

        if (reading < baseCounter) {
            // The counter went backwards: move the base back to this reading,
            // one tick further than the counter did.
            kyBodyGuard guard(m_lock);
            readBase(baseSeconds, baseCounter);
            if (reading < baseCounter) {
                const long long difference = static_cast<long long>(reading - baseCounter);
                writeBase(baseSeconds + static_cast<double>(difference - 1) * resolution(), reading);
                readBase(baseSeconds, baseCounter);
                return baseSeconds;
            }
        } else if (reading - baseCounter > 0x7FFFFFFFFFFFFFFFull) {
            kyBodyGuard guard(m_lock);
            readBase(baseSeconds, baseCounter);
            if (reading >= baseCounter && reading - baseCounter > 0x7FFFFFFFFFFFFFFFull) {
                writeBase(baseSeconds + static_cast<double>(reading - baseCounter) * resolution(), reading);
                readBase(baseSeconds, baseCounter);
                return baseSeconds;
            }
        }
        return baseSeconds + static_cast<double>(reading - baseCounter) * resolution();
    }

    /// Seconds per counter tick (0.001 when the frequency is unknown).
    double resolution() const { return m_resolution.load(std::memory_order_relaxed); }

private:
    void initialise()
    {
        kyBodyGuard guard(m_lock);
        if (m_initialised.load(std::memory_order_relaxed))
            return;
        Source::beginPeriod(1);
        unsigned long long frequency = 0;
        if (!Source::frequency(frequency))
            frequency = 0;
        m_frequency.store(frequency, std::memory_order_relaxed);
        m_resolution.store(frequency != 0 ? 1.0 / static_cast<double>(frequency) : 0.001,
                           std::memory_order_relaxed);
        const unsigned long long reading = read();
        writeBase(Source::utcSeconds(), reading);
        m_initialised.store(true, std::memory_order_release);
    }

    /// A counter reading; without a counter the millisecond tick count,
    /// scaled into counter ticks so that the resolution still applies.
    unsigned long long read() const
    {
        unsigned long long ticks;
        if (Source::counter(ticks))
            return ticks;
        const unsigned long long ms = Source::tickCount();
        const unsigned long long frequency = m_frequency.load(std::memory_order_relaxed);
        if (frequency == 0)
            return ms;
        return ms * (frequency / 1000) + ms * (frequency % 1000) / 1000;
    }

    /// Every access to the sequence number and the pair is sequentially
    /// consistent, so one total order holds them all: a reader that saw the
    /// same even number before and after read a pair no writer was changing.
    /// (On x86 these loads are plain moves; only the rare writer pays.)
    void readBase(double& seconds, unsigned long long& counter) const
    {
        for (;;) {
            const unsigned int before = m_sequence.load();
            if (before & 1)
                continue;
            seconds = m_baseSeconds.load();
            counter = m_baseCounter.load();
            if (m_sequence.load() == before)
                return;
        }
    }

    /// Under the lock.
    void writeBase(double seconds, unsigned long long counter)
    {
        m_sequence.fetch_add(1);
        m_baseSeconds.store(seconds);
        m_baseCounter.store(counter);
        m_sequence.fetch_add(1);
    }

    kyMutex m_lock;
    std::atomic<bool> m_initialised{false};
    std::atomic<unsigned int> m_sequence{0};
    std::atomic<double> m_baseSeconds{0.0};
    std::atomic<unsigned long long> m_baseCounter{0};
    std::atomic<double> m_resolution{0.001};
    /// Counter ticks per second, 0 when unknown.
    std::atomic<unsigned long long> m_frequency{0};
};

#endif
