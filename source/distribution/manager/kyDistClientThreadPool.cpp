/*
 * Spreads clients over dispatching threads by pool identifier: an identifier gets a
 * kyDistClientThread, except CUSTOM_THREAD, whose clients are served by the thread that calls
 * processCustomClients. addClient and removeClient start and end the pool threads as clients come
 * and go. Both compare the requesting thread with the dispatching one, because a request made
 * inside a callback finds the list's lock already held by the requester. m_customCount mirrors the
 * size of the custom list so that it can be read without the lock.
 */
#include "kyDistClientThreadPool.h"

#include "kyDistClientInterface.h"
#include "kyDistClientThread.h"
#include "implementation/kyDistDispatchGuarded.h"
#include "kyDistError.h"
#include "kyThread.h"

#include <algorithm>

kyDistClientThreadPool::kyDistClientThreadPool() : m_customChanged(false), m_customCount(0)
{
}

kyDistClientThreadPool::~kyDistClientThreadPool()
{
    releaseThreads();
}

// Walks m_threads without m_threadsLock, so it belongs on the thread that adds and removes
// entries.
kyDistClientThread* kyDistClientThreadPool::findThread(unsigned int poolIdentifier) const
{
    for (kyDistClientThread* thread : m_threads)
        if (thread->getPoolIdentifier() == poolIdentifier)
            return thread;
    return nullptr;
}

kyDistThreadInterface* kyDistClientThreadPool::addClient(kyDistClientInterface* client, unsigned int poolIdentifier,
                                                         unsigned int requestingThread)
{
    if (poolIdentifier == CUSTOM_THREAD) {
        // The custom thread holds the lock during its callbacks; waiting for it here while that
        // thread waits for the answer would block both. The changed flag tells the running pass to
        // restart instead.
        const bool own = requestingThread == getThreadID();
        if (!own)
            m_customLock.waitLock();
        if (std::find(m_customClients.begin(), m_customClients.end(), client) != m_customClients.end())
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_NOTICE);
        else {
            m_customClients.push_back(client);
            m_customCount.store(static_cast<unsigned int>(m_customClients.size()), std::memory_order_release);
            if (own)
                m_customChanged.store(true, std::memory_order_release);
        }
        if (!own)
            m_customLock.unLock();
        return this;
    }
    kyDistClientThread* thread = findThread(poolIdentifier);
    if (!thread) {
        thread = new kyDistClientThread(poolIdentifier);
        m_threadsLock.waitLock();
        m_threads.push_back(thread);
        m_threadsLock.unLock();
        thread->run(false);
    }
    // Identifier 0 stands for no known thread and must not match a new thread that has yet to
    // store its own.
    if (requestingThread != 0 && requestingThread == thread->getThreadID()) {
        if (thread->hasClient(client))
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_NOTICE);
        else
            thread->appendClient(client, true);
        return thread;
    }
    // A null result means the lock stayed busy and the client was not added; a duplicate only sets
    // a notice and still returns the thread.
    if (!thread->tryLockSixTimes())
        return nullptr;
    if (thread->hasClient(client))
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_NOTICE);
    else
        thread->appendClient(client, false);
    thread->unLock();
    return thread;
}

bool kyDistClientThreadPool::removeClient(kyDistClientInterface* client, unsigned int poolIdentifier,
                                          unsigned int requestingThread)
{
    if (poolIdentifier == CUSTOM_THREAD) {
        const bool own = requestingThread == getThreadID();
        if (!own)
            m_customLock.waitLock();
        const auto found = std::find(m_customClients.begin(), m_customClients.end(), client);
        const bool removed = found != m_customClients.end();
        if (removed) {
            m_customClients.erase(found);
            m_customCount.store(static_cast<unsigned int>(m_customClients.size()), std::memory_order_release);
            if (own)
                m_customChanged.store(true, std::memory_order_release);
        }
        if (!own)
            m_customLock.unLock();
        return removed;
    }
    kyDistClientThread* thread = findThread(poolIdentifier);
    if (!thread)
        return false;
    // For a pool thread, true says that the list could be reached, whether or not the client was
    // in it; the custom branch reports whether it was found.
    bool result = false;
    if (requestingThread != 0 && requestingThread == thread->getThreadID()) {
        thread->removeClient(client, true);
        result = true;
    } else if (thread->tryLockSixTimes()) {
        thread->removeClient(client, false);
        thread->unLock();
        result = true;
    }
    // The thread leaves the list before endThread, since it may delete itself from then on and
    // findCallingThread must not meet it. Nothing after that call touches it.
    if (thread->isEmpty()) {
        m_threadsLock.waitLock();
        m_threads.erase(std::find(m_threads.begin(), m_threads.end(), thread));
        m_threadsLock.unLock();
        thread->endThread();
    }
    return result;
}

bool kyDistClientThreadPool::processCustomClients(bool wait)
{
    m_customLock.waitLock();
    // The first caller becomes the custom thread; later calls from other threads do not replace
    // the identifier here.
    if (getThreadID() == 0)
        setThreadID(kyThread::getThreadID());
    // The lock is held during this wait as well, so another thread's addClient or removeClient may
    // be delayed by up to 10 ms before the pass even starts.
    if (wait && m_trigger.wait(10))
        m_trigger.clear();
    bool delivered = false;
    std::size_t index = 0;
    while (index < m_customClients.size()) {
        kyDistDispatchGuarded(m_customClients[index], true, delivered);
        if (m_customChanged.load(std::memory_order_acquire)) {
            m_customChanged.store(false, std::memory_order_relaxed);
            index = 0;
            continue;
        }
        ++index;
    }
    m_customLock.unLock();
    return delivered;
}

kyDistClientThread* kyDistClientThreadPool::findCallingThread() const
{
    const unsigned int self = kyThread::getThreadID();
    m_threadsLock.waitLock();
    kyDistClientThread* found = nullptr;
    for (kyDistClientThread* thread : m_threads)
        if (thread->getThreadID() == self)
            found = thread;
    // The pointer stays valid after the unlock because a match is the calling thread itself, which
    // cannot end while it is in here.
    m_threadsLock.unLock();
    return found;
}

bool kyDistClientThreadPool::processCallingThreadClients()
{
    if (getThreadID() != 0 && getThreadID() == kyThread::getThreadID())
        return processCustomClients(false);
    if (kyDistClientThread* thread = findCallingThread()) {
        thread->dispatchOnce();
        // True says that the caller is a pool thread, even if the pass delivered nothing; the
        // custom branch returns whether something was delivered.
        return true;
    }
    return false;
}

bool kyDistClientThreadPool::hasClients() const
{
    m_threadsLock.waitLock();
    const bool threads = !m_threads.empty();
    m_threadsLock.unLock();
    if (threads)
        return true;
    // Not under the custom lock: the custom thread may hold it inside a
    // callback that waits for this manager to end.
    return m_customCount.load(std::memory_order_acquire) != 0;
}

std::vector<kyDistClientInterface*> kyDistClientThreadPool::getCustomClients() const
{
    m_customLock.waitLock();
    std::vector<kyDistClientInterface*> clients = m_customClients;
    m_customLock.unLock();
    return clients;
}

void kyDistClientThreadPool::releaseThreads()
{
    // The custom thread may hold its lock inside a callback that waits for
    // the manager to end: the list is left alone when it cannot be had.
    if (m_customCount.load(std::memory_order_acquire) != 0 && m_customLock.tryLock()) {
        m_customClients.clear();
        m_customCount.store(0, std::memory_order_release);
        m_customLock.unLock();
    }
    m_threadsLock.waitLock();
    std::vector<kyDistClientThread*> threads;
    // Swapping empties the shared list in one step, so a second call, such as the destructor's,
    // finds no thread to end twice. endThread then runs outside the lock.
    threads.swap(m_threads);
    m_threadsLock.unLock();
    for (kyDistClientThread* thread : threads)
        thread->endThread();
}
