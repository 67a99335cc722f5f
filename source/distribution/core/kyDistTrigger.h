#ifndef KYDISTTRIGGER_H
#define KYDISTTRIGGER_H

#include "kyDistributionExport.h"
#include "kyEvent.h"

/// The wake-up of an idle worker thread (the manager thread, client threads,
/// the session server engine): an event with a sticky fired flag.
///
/// Producers call fire after queuing work. A worker that found nothing to do
/// calls wait with a short time-out and, when it returns true, clear; a fire
/// while the worker was busy leaves the flag set, so the worker's next wait
/// returns at once and no work is left waiting for the time-out.
class KYDISTRIBUTION_EXPORT kyDistTrigger
{
public:
    kyDistTrigger();
    ~kyDistTrigger();

    /// Sets the flag and wakes every waiter.
    void fire();
    /// True at once when the flag is set (it stays set); otherwise waits up
    /// to milliseconds for a fire and answers whether one came.
    bool wait(unsigned int milliseconds);
    /// Clears the flag.
    void clear();
    /// Whether the flag is set.
    bool isFired() const;

private:
    kyDistTrigger(const kyDistTrigger&) = delete;
    kyDistTrigger& operator=(const kyDistTrigger&) = delete;

    /// The event's own lock guards the flag: a fire between a waiter's test
    /// of the flag and its sleep cannot be lost.
    kyEvent m_event;
    bool m_fired;
};

#endif
