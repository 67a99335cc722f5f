/*
 * Runs the installed copies from one thread and lets other threads add or remove them through two
 * locked queues. A caller puts its copy into a queue, fires m_wake and then polls the copy's own
 * flag, while body() empties the queues, routes received messages by server name and steps the
 * copies. The map of installed copies and the m_lastFound shortcut belong to the engine thread and
 * have no lock. When the loop ends, by a stop or an exception, the copies are taken out before the
 * channel is closed.
 */
#include "kyDistServerEngine.h"

#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistServerImpl.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyDistServerSupport.h"

#include <algorithm>
#include <chrono>

using namespace kyDistServerSupport;

namespace {


// 1000 polls of 10 ms give an install or uninstall about 10 seconds before it counts as timed out.
constexpr int POLLS = 1000;
constexpr unsigned int POLL_MS = 10;

// The steady clock's zero point is arbitrary, so these values only mean something as differences
// within one process.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

kyDistServerEngine::kyDistServerEngine(kyDistRemoteChannelInterface* channel)
    : kyThread(KY_THREAD_PRIORITY_HIGHEST), m_channel(channel), m_lastFound(nullptr), m_installedCount(0),
      m_clock(monotonicSeconds)
{
}

kyDistServerEngine::~kyDistServerEngine()
{
    // The thread has to be gone before the channel reference is dropped, because process() still
    // sends through the channel and closes it on its way out.
    stop(true);
    m_channel = nullptr;
}

void kyDistServerEngine::stop(bool wait)
{
    // Ends an idle wait of up to 100 ms, so that a stop with waiting is not held up by it.
    m_wake.fire();
    kyThread::stop(wait);
}

bool kyDistServerEngine::installServer(kyDistServerImpl* implementation)
{
    if (!implementation) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_INSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (implementation->isInstalled()) {
        if (implementation->getEngine() == this)
            return true;
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ALREADY_INSTALLED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    {
        // Only the queue is searched for the name here. The installed map may not be read from
        // this thread, so a clash with an installed copy is found later by processInstalls(),
        // which answers with the refused status.
        Hold hold(m_installLock);
        for (kyDistServerImpl* queued : m_installQueue) {
            if (queued->getName() == implementation->getName()) {
                kyDistSetLastError(KY_DIST_ERROR_SERVER_ALREADY_INSTALLED, KY_DIST_ERROR_LEVEL_WARNING);
                return false;
            }
        }
        // A refusal of an earlier attempt is forgotten: nothing else holds
        // the copy while it is not installed.
        if (implementation->getStatus() == KY_DIST_SERVER_STATUS_REFUSED)
            implementation->m_own->setStatus(KY_DIST_SERVER_STATUS_NOT_INSTALLED);
        m_installQueue.push_back(implementation);
    }
    m_wake.fire();
    int polls = 0;
    // Ends early on success, on a refusal or when the thread stops; a count that reaches POLLS
    // therefore means a real time-out, which alone gets the extra warning below.
    for (; polls < POLLS; ++polls) {
        if (implementation->isInstalled() || implementation->getStatus() == KY_DIST_SERVER_STATUS_REFUSED ||
            !isRunning())
            break;
        kyThread::kyDelayFunction(POLL_MS);
    }
    if (!implementation->isInstalled()) {
        // Nothing may refer to the copy once this call has given up on it.
        Hold hold(m_installLock);
        unqueue(m_installQueue, implementation);
    }
    if (implementation->isInstalled())
        return true;
    kyDistSetLastError(KY_DIST_ERROR_SERVER_INSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
    if (polls == POLLS)
        kyMessage::message(sender(), WARNING_LEVEL, "'%s' server install timeout", implementation->getName().getString());
    return false;
}

bool kyDistServerEngine::uninstallServer(kyDistServerImpl* implementation)
{
    if (!implementation || !implementation->isInstalled())
        return true;
    if (!isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    {
        Hold hold(m_uninstallLock);
        queueOnce(m_uninstallQueue, implementation);
    }
    m_wake.fire();
    int polls = 0;
    for (; polls < POLLS; ++polls) {
        // A stopping engine also ends the wait well: uninstallAll() clears the installed flag, and
        // the check after the loop then reports success.
        if (!implementation->isInstalled() || implementation->getStatus() == KY_DIST_SERVER_STATUS_REFUSED ||
            !isRunning())
            break;
        kyThread::kyDelayFunction(POLL_MS);
    }
    {
        Hold hold(m_uninstallLock);
        unqueue(m_uninstallQueue, implementation);
    }
    if (!implementation->isInstalled())
        return true;
    if (polls == POLLS)
        kyMessage::message(sender(), WARNING_LEVEL, "'%s' server install timeout", implementation->getName().getString());
    kyDistSetLastError(KY_DIST_ERROR_SERVER_UNINSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
    return false;
}

void kyDistServerEngine::process()
{
    try {
        body();
    } catch (const kyBaseError& error) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in the server engine thread. %s",
                           error.getErrorString());
        kyThread::kyDelayFunction(10);
    } catch (...) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in the server engine thread.");
        kyThread::kyDelayFunction(10);
    }
    // Whatever ended the loop, no copy stays entered in a thread that is gone.
    uninstallAll();
    // Closed after uninstallAll(), whose leaving pings still go through the channel.
    if (m_channel.valid())
        m_channel->close();
}

void kyDistServerEngine::body()
{
    if (m_channel.valid())
        m_channel->open();
    else
        kyMessage::message(sender(), DEBUG_LEVEL, "Server engine has no remote channel. All servers will be local.");
    // Needed before the first pass, since installed() copies it into the own record of a new copy.
    m_instance = kyDistGetCurrentInstanceID();
    while (!isStopping(true)) {
        // Removals come first, so a copy queued by now gets no further message or step. Installs
        // come after the steps, so a new copy has its first step in the next pass.
        processUninstalls();
        const unsigned int received = receiveMessages();
        stepServers();
        processInstalls();
        if (m_channel.valid())
            m_channel->onTick();
        // Without copies the thread sleeps up to 100 ms. With copies it waits 10 ms at most, and
        // not at all after a pass that received something, so a backlog is worked off without
        // pauses.
        if (m_installed.empty()) {
            if (m_wake.wait(100))
                m_wake.clear();
        } else if (received == 0) {
            // Data arriving while idle ends the wait as a fire does, where
            // the channel can tell; the next pass receives it at once.
            const bool woken = m_channel.valid() ? m_channel->waitForData(m_wake, 10) : m_wake.wait(10);
            if (woken)
                m_wake.clear();
        }
    }
}

void kyDistServerEngine::processUninstalls()
{
    // Held over the whole loop: uninstallServer() needs the same lock to withdraw its entry, so it
    // cannot return and let its caller delete a copy that is being handled here.
    Hold hold(m_uninstallLock);
    for (kyDistServerImpl* implementation : m_uninstallQueue) {
        auto found = m_installed.find(implementation->getName());
        // The pointer is compared as well as the name, so a request for one copy cannot remove
        // another that is installed under the same name.
        if (found == m_installed.end() || found->second != implementation) {
            kyMessage::message(sender(), DEBUG_LEVEL, "Trying to uninstall a non-existing server.");
            continue;
        }
        m_installed.erase(found);
        // The shortcut would otherwise keep handing messages to a copy that has left.
        if (m_lastFound == implementation)
            m_lastFound = nullptr;
        implementation->uninstalled(now());
    }
    m_uninstallQueue.clear();
    m_installedCount.store(static_cast<unsigned int>(m_installed.size()), std::memory_order_release);
}

void kyDistServerEngine::processInstalls()
{
    Hold hold(m_installLock);
    for (kyDistServerImpl* implementation : m_installQueue) {
        if (m_installed.count(implementation->getName())) {
            // The refused copy stays out of the map and sends no ping; installServer() sees the
            // status in its poll and gives up.
            implementation->setStatus(KY_DIST_SERVER_STATUS_REFUSED, false, now());
            continue;
        }
        m_installed[implementation->getName()] = implementation;
        kyMessage::message(sender(), DEBUG_LEVEL, "Installing '%s' server.", implementation->getName().getString());
        implementation->installed(this, now());
    }
    m_installQueue.clear();
    m_installedCount.store(static_cast<unsigned int>(m_installed.size()), std::memory_order_release);
}

unsigned int kyDistServerEngine::receiveMessages()
{
    if (!m_channel.valid())
        return 0;
    // Bounds one pass so that heavy traffic cannot hold back pings and evaluations. With 3 copies
    // installed there are at most 10 * 3 + 10 = 40 calls.
    const std::size_t limit = 10 * m_installed.size() + 10;
    unsigned int received = 0;
    for (std::size_t calls = 0; calls < limit; ++calls) {
        kyRefPointer<kyDistRemoteMessage> message;
        if (!m_channel->receive(message))
            break;
        // A call that succeeds without a message uses up one of the allowed calls but does not
        // count as received.
        if (!message.valid())
            continue;
        ++received;
        kyDistRemoteMessageServer* server = message->getMessageClass() == KY_DIST_REMOTE_MESSAGE_SERVER
                                                ? dynamic_cast<kyDistRemoteMessageServer*>(message.get())
                                                : nullptr;
        if (!server) {
            kyMessage::message(sender(), WARNING_LEVEL, "Server engine received a non-server message.");
            continue;
        }
        // A message for a server name that is not installed here is dropped without a warning,
        // though it still counts as received.
        if (kyDistServerImpl* implementation = findInstalled(server->getName()))
            implementation->receive(*server, now());
    }
    return received;
}

void kyDistServerEngine::stepServers()
{
    for (auto& entry : m_installed)
        entry.second->step(now());
}

void kyDistServerEngine::uninstallAll()
{
    for (auto& entry : m_installed) {
        entry.second->uninstalled(now());
        // The engine may be deleted once its thread has ended.
        entry.second->m_engine.store(nullptr, std::memory_order_release);
    }
    m_installed.clear();
    m_lastFound = nullptr;
    m_installedCount.store(0, std::memory_order_release);
    Hold hold(m_installLock);
    // An installServer() still waiting sees the thread stopping and reports failure; its copy must
    // not stay behind in the queue.
    m_installQueue.clear();
}

int kyDistServerEngine::send(kyDistRemoteMessage* message)
{
    // The 1 looks like a successful send, so copies without a channel go on as if their pings had
    // gone out.
    if (!m_channel.valid())
        return 1;
    return m_channel->send(message);
}

kyDistServerImpl* kyDistServerEngine::findInstalled(const kyString& name)
{
    // Remembers the last hit, as successive messages often name the same server. A miss is not
    // remembered, so a copy installed later is found at once.
    if (m_lastFound && m_lastFound->getName() == name)
        return m_lastFound;
    auto found = m_installed.find(name);
    if (found == m_installed.end())
        return nullptr;
    m_lastFound = found->second;
    return m_lastFound;
}
