#ifndef KYDISTCLIENTTHREADPOOL_H
#define KYDISTCLIENTTHREADPOOL_H

#include "kyDistThreadInterface.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"

#include <atomic>
#include <vector>

class kyDistClientThread;

/// The client threads of one manager, one per pool identifier, created on
/// demand, and the clients dispatched by the application's own thread (pool
/// identifier 0xFFFFFFFF), whose thread interface the pool itself is. The
/// custom thread is whichever thread first runs a custom pass.
class KYDISTRIBUTION_EXPORT kyDistClientThreadPool : public kyDistThreadInterface
{
public:
    static constexpr unsigned int CUSTOM_THREAD = 0xFFFFFFFFu;

    kyDistClientThreadPool();
    /// Releases the threads.
    ~kyDistClientThreadPool() override;

    /// Adds the client to the thread of its pool identifier (creating it) or
    /// to the custom clients; null when the thread's lock stayed busy for six
    /// tries (try again later). A client already there: error 33 (level 1)
    /// and success.
    kyDistThreadInterface* addClient(kyDistClientInterface* client, unsigned int poolIdentifier,
                                     unsigned int requestingThread);
    /// Removes the client; false when the lock stayed busy, or when no
    /// thread serves that identifier. A thread left without clients ends.
    bool removeClient(kyDistClientInterface* client, unsigned int poolIdentifier, unsigned int requestingThread);
    /// One custom pass on the calling thread (waiting up to 10 ms on the
    /// pool's trigger first with wait); whether a client delivered something.
    bool processCustomClients(bool wait);
    /// Dispatches the calling thread's own clients once: a custom pass on
    /// the custom thread, one pass of the client thread it is; else false.
    bool processCallingThreadClients();
    /// Whether a client thread serves poolIdentifier (manager thread).
    bool hasThread(unsigned int poolIdentifier) const { return findThread(poolIdentifier) != nullptr; }
    /// Client threads or custom clients remain.
    bool hasClients() const;
    /// Empties the custom clients and ends every client thread.
    void releaseThreads();
    /// Names of the clients still attached (for the shut-down warning).
    std::vector<kyDistClientInterface*> getCustomClients() const;

private:
    kyDistClientThreadPool(const kyDistClientThreadPool&) = delete;
    kyDistClientThreadPool& operator=(const kyDistClientThreadPool&) = delete;

    kyDistClientThread* findThread(unsigned int poolIdentifier) const;
    kyDistClientThread* findCallingThread() const;

    /// Client threads in creation order; changed by the manager thread only,
    /// read by others under m_threadsLock.
    mutable kyMutex m_threadsLock;
    mutable kyMutex m_customLock;
    std::vector<kyDistClientThread*> m_threads;
    std::vector<kyDistClientInterface*> m_customClients;
    std::atomic<bool> m_customChanged;
    std::atomic<unsigned int> m_customCount;
};

#endif
