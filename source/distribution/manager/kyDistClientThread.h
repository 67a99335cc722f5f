#ifndef KYDISTCLIENTTHREAD_H
#define KYDISTCLIENTTHREAD_H

#include "kyDistThreadInterface.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyMutex.h"
#include "kyThread.h"

#include <atomic>
#include <vector>

/// A thread of the client thread pool that dispatches the notifications of
/// the clients of one pool identifier, pass after pass, waiting up to 10 ms
/// on its trigger when no client had anything. Its lock is held for a whole
/// pass, so every callback of its clients runs under it. The pool creates
/// it for the first client of an identifier and lets it end (and delete
/// itself) when the last one leaves.
class KYDISTRIBUTION_EXPORT kyDistClientThread : public kyThread, public kyDistThreadInterface
{
public:
    explicit kyDistClientThread(unsigned int poolIdentifier);
    ~kyDistClientThread() override;

    /// The dispatching thread's identifier (kyThread::getThreadID is the
    /// calling thread's).
    using kyDistThreadInterface::getThreadID;
    unsigned int getPoolIdentifier() const { return m_poolIdentifier; }

    /// One pass on the calling thread (the thread itself, called from a
    /// callback during a shut-down): stops after the first client whose
    /// dispatch changed the list.
    void dispatchOnce();

    // Pool side (manager thread).
    /// Whether the client is in the list; the caller holds the lock or is
    /// the dispatching thread.
    bool hasClient(kyDistClientInterface* client) const;
    void appendClient(kyDistClientInterface* client, bool changed);
    bool removeClient(kyDistClientInterface* client, bool changed);
    bool isEmpty() const { return m_clients.empty(); }
    /// Tries the lock six times, 10 ms apart.
    bool tryLockSixTimes();
    void unLock() { m_lock.unLock(); }
    /// Clears run: the body ends after its pass or wait.
    void endThread();

protected:
    void process() override;

private:
    /// One dispatch pass; with restart the walk starts again from the head
    /// after a dispatch that changed the list, else it ends there.
    bool dispatchPass(bool restart);

    std::vector<kyDistClientInterface*> m_clients;
    kyMutex m_lock;
    const unsigned int m_poolIdentifier;
    std::atomic<bool> m_run;
    std::atomic<bool> m_changed;
};

#endif
