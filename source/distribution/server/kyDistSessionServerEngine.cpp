#include "kyDistSessionServerEngine.h"

#include "kyDistError.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSessionServer.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyDistServerSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace kyDistServerSupport;

namespace {

constexpr int SESSION_POLLS = 1000;
constexpr unsigned int SESSION_POLL_MS = 10;
/// Receive calls per pass: this many per installed server, plus the base.
constexpr unsigned int RECEIVE_PER_SERVER = 20;
constexpr unsigned int RECEIVE_BASE = 200;
/// Busy passes in a row before the queues are looked at anyway.
constexpr unsigned int BUSY_PASSES = 250;
constexpr unsigned int IDLE_WAIT_MS = 10;
/// The heap this thread's allocations come from is grown to this size
/// before the first pass (see warmHeap), in pieces of WARM_PIECE bytes:
/// small enough to come from the heap, not a mapping of their own.
constexpr std::size_t WARM_BYTES = std::size_t(2) << 20;
constexpr std::size_t WARM_PIECE = std::size_t(64) << 10;

/// A burst's waiting messages (received records and fragments, session
/// message records, transactions) are made on this thread, so its heap
/// grows to their peak: the allocator extends it a page at a time, an
/// mprotect and a fault each (about 15 us of this thread's time a page,
/// 0.1 pages a value in a burst). Growing it once here, pages written,
/// moves that to the thread's start; what the allocator then keeps or
/// gives back is its own choice, as for any freed memory.
void warmHeap()
{
    constexpr std::size_t pieces = WARM_BYTES / WARM_PIECE;
    void* blocks[pieces] = {};
    for (std::size_t i = 0; i < pieces; ++i) {
        blocks[i] = std::malloc(WARM_PIECE);
        if (!blocks[i])
            break;
        std::memset(blocks[i], 1, WARM_PIECE);
        // The writes must happen though nothing reads the blocks (and are
        // not zeros, which would make it a calloc that skips fresh pages).
        asm volatile("" : : "r"(blocks[i]) : "memory");
    }
    for (std::size_t i = pieces; i-- > 0;)
        std::free(blocks[i]);
}

} // namespace

kyDistSessionServerEngine::kyDistSessionServerEngine(kyDistRemoteChannelInterface* channel)
    : kyThread(KY_THREAD_PRIORITY_ABOVE_NORMAL), m_channel(channel), m_lastFound(nullptr), m_installPending(false),
      m_installedCount(0), m_channelPending(0), m_headerSize(0)
{
}

kyDistSessionServerEngine::~kyDistSessionServerEngine()
{
    stop(true);
    m_channel = nullptr;
}

void kyDistSessionServerEngine::stop(bool wait)
{
    // The flag first, then the wake: the body reads the flag once a pass,
    // at its head, so the pass that the fire wakes (or ends early) sees it.
    kyThread::stop(false);
    m_wake.fire();
    if (wait && isRunning())
        kyThread::stop(true);
}

bool kyDistSessionServerEngine::installServer(kyDistSessionServer* server)
{
    if (!server)
        return false;
    if (server->isInstalled())
        return true;
    if (!isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    {
        Hold hold(m_installLock);
        server->m_refused.store(false, std::memory_order_release);
        queueOnce(m_installQueue, server);
        m_installPending.store(true, std::memory_order_release);
    }
    m_wake.fire();
    const bool installed = waitInstalled(server, true);
    if (!installed) {
        // Nothing may refer to the server once this call has given up on it.
        Hold hold(m_installLock);
        unqueue(m_installQueue, server);
    }
    if (installed || server->isInstalled())
        return true;
    if (!server->m_refused.load(std::memory_order_acquire))
        kyMessage::message(sender(), WARNING_LEVEL, "Failed to install server for session '%s'",
                           server->getSessionName().getString());
    return false;
}

bool kyDistSessionServerEngine::uninstallServer(kyDistSessionServer* server)
{
    if (!server || !server->isInstalled())
        return true;
    if (!isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    {
        Hold hold(m_uninstallLock);
        queueOnce(m_uninstallQueue, server);
        m_installPending.store(true, std::memory_order_release);
    }
    m_wake.fire();
    waitInstalled(server, false);
    {
        Hold hold(m_uninstallLock);
        unqueue(m_uninstallQueue, server);
    }
    if (!server->isInstalled())
        return true;
    kyMessage::message(sender(), WARNING_LEVEL, "Failed to uninstall server for session '%s'",
                       server->getSessionName().getString());
    return false;
}

bool kyDistSessionServerEngine::waitInstalled(kyDistSessionServer* server, bool installed)
{
    for (int polls = 0; polls < SESSION_POLLS; ++polls) {
        if (server->isInstalled() == installed)
            return true;
        // A refused install is final: the name stays taken until uninstalled.
        if (installed && server->m_refused.load(std::memory_order_acquire))
            return false;
        if (!isRunning())
            break;
        kyThread::kyDelayFunction(SESSION_POLL_MS);
    }
    return server->isInstalled() == installed;
}

int kyDistSessionServerEngine::send(kyDistRemoteMessage* message)
{
    if (!m_channel.valid())
        return 0;
    return m_channel->send(message);
}

void kyDistSessionServerEngine::process()
{
    try {
        body();
    } catch (const kyBaseError& error) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in the session server engine thread. %s",
                           error.getErrorString());
    } catch (...) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in the session server engine thread.");
    }
    // Whatever ended the loop, no server stays entered in a thread that is gone.
    uninstallAll();
    if (m_channel.valid())
        m_channel->close();
}

void kyDistSessionServerEngine::body()
{
    warmHeap();
    if (m_channel.valid()) {
        m_headerSize = m_channel->getProtocolHeaderSize();
        if (!m_channel->open())
            kyDistReportLastError(true);
    }
    unsigned int busyPasses = 0;
    while (!isStopping(true)) {
        const unsigned int received = receiveStep();
        const bool busy = stepServers();
        if (m_channel.valid()) {
            m_channel->onTick();
            m_channelPending.store(m_channel->getPendingData(), std::memory_order_release);
        }
        // The messages the sessions are done with are deleted here, after
        // the pass's writes have gone out, not on the way to them.
        for (auto& entry : m_installed)
            entry.second->deleteReleasedMessages();
        if ((busy || received > 0) && !m_installed.empty()) {
            if (++busyPasses > BUSY_PASSES || m_installPending.load(std::memory_order_acquire)) {
                processQueues();
                busyPasses = 0;
            }
            continue;
        }
        processQueues();
        // The stop flag is read once a pass, at the loop's head: stop sets
        // it before it fires the wake trigger, which ends the wait below.
        // Data arriving while idle ends the wait as a fire does, where the
        // channel can tell; the pass after it receives and steps as usual.
        const bool woken = m_channel.valid() ? m_channel->waitForData(m_wake, IDLE_WAIT_MS) : m_wake.wait(IDLE_WAIT_MS);
        if (woken)
            m_wake.clear();
        busyPasses = 1;
        if (m_installPending.load(std::memory_order_acquire))
            processQueues();
    }
}

void kyDistSessionServerEngine::processQueues()
{
    m_installPending.store(false, std::memory_order_release);
    {
        Hold hold(m_uninstallLock);
        for (kyDistSessionServer* server : m_uninstallQueue) {
            auto found = m_installed.find(server->getSessionName());
            if (found == m_installed.end() || found->second != server)
                continue;
            m_installed.erase(found);
            if (m_lastFound == server)
                m_lastFound = nullptr;
            server->m_installed.store(false, std::memory_order_release);
        }
        m_uninstallQueue.clear();
    }
    {
        Hold hold(m_installLock);
        for (kyDistSessionServer* server : m_installQueue) {
            if (m_installed.count(server->getSessionName())) {
                kyMessage::message(sender(), WARNING_LEVEL, "Server for session '%s' is already installed",
                                   server->getSessionName().getString());
                server->m_refused.store(true, std::memory_order_release);
                continue;
            }
            m_installed[server->getSessionName()] = server;
            server->m_adapter.setHeaderSize(m_headerSize);
            server->m_installed.store(true, std::memory_order_release);
        }
        m_installQueue.clear();
    }
    m_installedCount.store(static_cast<unsigned int>(m_installed.size()), std::memory_order_release);
}

unsigned int kyDistSessionServerEngine::receiveStep()
{
    if (!m_channel.valid())
        return 0;
    const unsigned int limit = RECEIVE_PER_SERVER * static_cast<unsigned int>(m_installed.size()) + RECEIVE_BASE;
    unsigned int calls = 0;
    unsigned int received = 0;
    while (calls < limit) {
        kyRefPointer<kyDistRemoteMessage> message;
        if (!m_channel->receive(message))
            break;
        // Datagrams that complete no message count against the limit too.
        ++calls;
        if (!message.valid())
            continue;
        ++received;
        kyDistRemoteMessageSession* session =
            message->getMessageClass() == KY_DIST_REMOTE_MESSAGE_SESSION ? message->asSession() : nullptr;
        if (!session) {
            kyMessage::message(sender(), WARNING_LEVEL, "Session server engine received a non-session message. (%d)",
                               static_cast<int>(message->getMessageClass()));
            continue;
        }
        kyDistSessionServer* server = findInstalled(session->getSessionName());
        if (!server)
            continue;
        if (!session->getPriority() || !server->handleReceived(session))
            server->appendReceived(session);
    }
    return calls;
}

bool kyDistSessionServerEngine::stepServers()
{
    bool busy = false;
    for (auto& entry : m_installed)
        busy |= entry.second->step();
    return busy;
}

void kyDistSessionServerEngine::uninstallAll()
{
    for (auto& entry : m_installed)
        entry.second->m_installed.store(false, std::memory_order_release);
    m_installed.clear();
    m_lastFound = nullptr;
    m_installedCount.store(0, std::memory_order_release);
    Hold hold(m_installLock);
    m_installQueue.clear();
}

kyDistSessionServer* kyDistSessionServerEngine::findInstalled(const kyString& name)
{
    if (m_lastFound && m_lastFound->getSessionName() == name)
        return m_lastFound;
    auto found = m_installed.find(name);
    if (found == m_installed.end())
        return nullptr;
    m_lastFound = found->second;
    return m_lastFound;
}
