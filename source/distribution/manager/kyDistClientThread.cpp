/*
 * Runs a thread that walks a list of clients and delivers their notifications until run is
 * cleared. process holds the lock for a whole dispatchPass and releases it before the trigger
 * wait, which lets other threads change the list in between. A callback on this thread changes the
 * list under that same lock and sets the changed flag, so the walk knows that its index is stale.
 */
#include "kyDistClientThread.h"

#include "kyDistClientInterface.h"
#include "implementation/kyDistDispatchGuarded.h"

#include <algorithm>

kyDistClientThread::kyDistClientThread(unsigned int poolIdentifier)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_poolIdentifier(poolIdentifier), m_run(true), m_changed(false)
{
    // process waits only after a whole pass delivered nothing.
    setWaitsOnlyWhenIdle();
}

kyDistClientThread::~kyDistClientThread()
{
    m_run.store(false, std::memory_order_release);
    stop(true);
}

bool kyDistClientThread::hasClient(kyDistClientInterface* client) const
{
    return std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}

void kyDistClientThread::appendClient(kyDistClientInterface* client, bool changed)
{
    m_clients.push_back(client);
    if (changed)
        m_changed.store(true, std::memory_order_release);
}

bool kyDistClientThread::removeClient(kyDistClientInterface* client, bool changed)
{
    const auto found = std::find(m_clients.begin(), m_clients.end(), client);
    if (found == m_clients.end())
        return false;
    m_clients.erase(found);
    if (changed)
        m_changed.store(true, std::memory_order_release);
    return true;
}

// On true the caller owns the lock and must call unLock. The delay also follows the sixth failure,
// so false comes after about 60 ms.
bool kyDistClientThread::tryLockSixTimes()
{
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (m_lock.tryLock())
            return true;
        kyThread::kyDelayFunction(10);
    }
    return false;
}

void kyDistClientThread::endThread()
{
    setAutoDelete(true);
    // The last touch: once run is cleared the thread may end and delete
    // itself at any moment, so it is woken first.
    trigger();
    m_run.store(false, std::memory_order_release);
}

bool kyDistClientThread::dispatchPass(bool restart)
{
    bool delivered = false;
    std::size_t index = 0;
    while (index < m_clients.size() && m_run.load(std::memory_order_acquire)) {
        kyDistClientInterface* client = m_clients[index];
        kyDistDispatchGuarded(client, false, delivered);
        const bool changed = m_changed.load(std::memory_order_acquire);
        if (changed) {
            // The flag stays set here, so an outer pass whose callback led to this one still
            // restarts.
            if (!restart)
                break;
            m_changed.store(false, std::memory_order_relaxed);
            // With A, B, C and index 1, a callback of B that removes A leaves B, C; stepping on to
            // index 2 would skip C.
            index = 0;
            continue;
        }
        ++index;
    }
    return delivered;
}

void kyDistClientThread::dispatchOnce()
{
    m_lock.waitLock();
    dispatchPass(false);
    m_lock.unLock();
}

void kyDistClientThread::process()
{
    // The pool compares this identifier with the requester's to recognise a request made from one
    // of this thread's own callbacks.
    setThreadID(kyThread::getThreadID());
    while (m_run.load(std::memory_order_acquire)) {
        m_lock.waitLock();
        const bool delivered = dispatchPass(true);
        m_lock.unLock();
        if (!delivered && m_run.load(std::memory_order_acquire) && m_trigger.wait(10))
            m_trigger.clear();
    }
}
