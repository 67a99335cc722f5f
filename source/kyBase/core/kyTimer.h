#ifndef KYTIMER_H
#define KYTIMER_H

#include "kyBaseExport.h"
#include "kyNameInterface.h"

/// A named stopwatch on kyTime::systemSeconds(). It runs from construction;
/// "now" below is one clock reading per call. One timer belongs to one thread.
class KYBASE_EXPORT kyTimer : public kyNameInterface
{
public:
    /// An empty name means no name.
    kyTimer(const kyString& name = kyString());
    ~kyTimer() override;

    /// Seconds since the start; the reading becomes the last reading.
    double getTime();
    /// Moves the start so that getTime() continues from seconds.
    void setTime(const double& seconds);
    /// toLast: restart from the last reading (of getTime or notifyTime);
    /// otherwise restart now.
    void reset(bool toLast);
    /// When at least minimum seconds have passed, sends at level the message
    /// "--- KY_TIMER '%s' Time: %g Freq: %g ---" with the name, the time per
    /// counted item and the items per second.
    void notifyTime(const double& minimum, kyMessageLevel level, unsigned int count);

private:
    double m_start;
    double m_last;
};

#endif
