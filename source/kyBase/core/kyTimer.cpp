/*
 * Measures elapsed time as the difference between a fresh clock reading and a movable start,
 * remembering the latest reading so that laps can follow each other without a gap.
 */
#include "kyTimer.h"

#include "kyMessage.h"
#include "kyTime.h"

kyTimer::kyTimer(const kyString& name) : kyNameInterface(name)
{
    m_start = m_last = kyTime::systemSeconds();
}

kyTimer::~kyTimer() = default;

double kyTimer::getTime()
{
    const double now = kyTime::systemSeconds();
    m_last = now;
    return now - m_start;
}

void kyTimer::setTime(const double& seconds)
{
    m_start = m_last = kyTime::systemSeconds() - seconds;
}

void kyTimer::reset(bool toLast)
{
    if (toLast)
        m_start = m_last;
    else
        m_start = m_last = kyTime::systemSeconds();
}

void kyTimer::notifyTime(const double& minimum, kyMessageLevel level, unsigned int count)
{
    const double now = kyTime::systemSeconds();
    // Stored before the threshold test, so reset(true) continues from this reading even when no
    // message is sent.
    m_last = now;
    const double elapsed = now - m_start;
    if (!(minimum <= elapsed))
        return;
    const double perItem = elapsed / count;
    const double rate = count / elapsed;
    kyMessage::message(level, "--- KY_TIMER '%s' Time: %g Freq: %g ---", getName(), perItem, rate);
}
