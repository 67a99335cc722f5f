#ifndef KYDYNAMICLOADERSHARED_H
#define KYDYNAMICLOADERSHARED_H

#include "kyMutex.h"

#include <atomic>

class kyDynamicLoaderGlobalInfoInterface;

/// The statistics and switches every dynamic loader and loader thread
/// shares. Counters are atomic: render threads make requests side by side
/// under the shared render hold. The averages are written by loader threads
/// under the edit hold.
struct kyDynamicLoaderShared
{
    static kyDynamicLoaderShared& get();
    /// Counters go down to 0, never below.
    void decrementPending();
    void decrementLoaded();

    std::atomic<unsigned int> m_pendingCount{0};
    std::atomic<unsigned int> m_loadCount{0};
    std::atomic<bool> m_usePreCache{false};
    double m_waitLoadTimeout = 5.0;
    std::atomic<double> m_lastWorkTime{0.0};
    std::atomic<double> m_avgWorkDelay{0.0};
    std::atomic<double> m_avgLoadSpeed{0.0};
    /// The edit holds that attached loaded content: how many, their summed
    /// and their longest seconds (from the hold's start to its release).
    void addAttachHold(double seconds);
    std::atomic<unsigned int> m_attachHolds{0};
    std::atomic<double> m_attachHoldSeconds{0.0};
    std::atomic<double> m_maxAttachHold{0.0};
};

#endif
