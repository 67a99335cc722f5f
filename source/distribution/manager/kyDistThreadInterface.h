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

protected:
    void setThreadID(unsigned int id) { m_threadID.store(id, std::memory_order_release); }

    kyDistTrigger m_trigger;

private:
    kyDistThreadInterface(const kyDistThreadInterface&) = delete;
    kyDistThreadInterface& operator=(const kyDistThreadInterface&) = delete;

    std::atomic<unsigned int> m_threadID;
};

#endif
