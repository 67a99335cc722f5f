#ifndef KYDISTTHREADINTERFACE_H
#define KYDISTTHREADINTERFACE_H

#include "kyDistTrigger.h"
#include "kyDistributionExport.h"

#include <atomic>

/// What a client needs of the thread that dispatches it: a wake-up trigger
/// and the identifier of that thread (0 until the thread first dispatches).
/// Base of the client thread pool (the custom thread) and of client threads.
class KYDISTRIBUTION_EXPORT kyDistThreadInterface
{
public:
    kyDistThreadInterface();
    virtual ~kyDistThreadInterface();

    /// Makes the dispatching thread look at its clients at once.
    void trigger() { m_trigger.fire(); }
    /// The dispatching thread's identifier, 0 until known.
    unsigned int getThreadID() const { return m_threadID.load(std::memory_order_acquire); }
    /// Whether the thread waits on its trigger only after a pass in which
    /// every client's dispatch came back without delivering: a client then
    /// wakes it only when its last dispatch found nothing (the thread comes
    /// back to the client before it waits otherwise).
    bool waitsOnlyWhenIdle() const { return m_waitsOnlyWhenIdle; }

protected:
    void setThreadID(unsigned int id) { m_threadID.store(id, std::memory_order_release); }
    /// Set once, by a thread class whose body waits as waitsOnlyWhenIdle says.
    void setWaitsOnlyWhenIdle() { m_waitsOnlyWhenIdle = true; }

    kyDistTrigger m_trigger;

private:
    kyDistThreadInterface(const kyDistThreadInterface&) = delete;
    kyDistThreadInterface& operator=(const kyDistThreadInterface&) = delete;

    std::atomic<unsigned int> m_threadID;
    bool m_waitsOnlyWhenIdle;
};

#endif
