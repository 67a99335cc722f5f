#include "kyDistServerInterface.h"

#include "kyDistError.h"
#include "kyDistServerImpl.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyDistServerSupport.h"

using namespace kyDistServerSupport;

namespace {

constexpr double TICK_INTERVAL = 0.25;

} // namespace

kyDistServerInterface::kyDistServerInterface(const kyString& functionID, kyDistServerPriority priority, bool manual)
    : kyThreadTicker(TICKER_POOL, KY_THREAD_PRIORITY_NORMAL),
      m_implementation(new kyDistServerImpl(functionID, priority)), m_manual(manual), m_ticking(false)
{
}

kyDistServerInterface::~kyDistServerInterface()
{
    if (m_implementation->isInstalled() || m_ticking.load(std::memory_order_acquire)) {
        m_implementation->uninstall();
        if (!m_manual)
            stopTicker(true);
    }
    deleteThreadTicker();
    delete m_implementation;
}

bool kyDistServerInterface::install()
{
    if (m_implementation->isInstalled())
        return true;
    if (m_ticking.load(std::memory_order_acquire)) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_INSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    std::vector<kyDistServerMessage> dropped;
    m_implementation->takeNotifications(dropped);
    m_implementation->detach();
    kyDistSetLastError(KY_DIST_ERROR_SERVER_INSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
    if (!m_manual)
        startTicker();
    return false;
}

bool kyDistServerInterface::install(kyDistServerEngine* engine)
{
    if (m_implementation->isInstalled())
        return m_implementation->install(engine);
    std::vector<kyDistServerMessage> dropped;
    m_implementation->takeNotifications(dropped);
    const bool installed = m_implementation->install(engine);
    if (installed && !m_manual)
        startTicker();
    return installed;
}

bool kyDistServerInterface::isInstalled() const
{
    return m_implementation->isInstalled();
}

void kyDistServerInterface::uninstall(bool wait)
{
    if (!m_implementation->isInstalled() && !m_ticking.load(std::memory_order_acquire) && !isEnabled())
        return;
    m_implementation->uninstall();
    if (!m_manual)
        stopTicker(wait);
}

void kyDistServerInterface::triggerNotifications()
{
    if (m_manual)
        deliver();
    else if (m_implementation->isInstalled() || m_ticking.load(std::memory_order_acquire))
        triggerTick(0);
}

void kyDistServerInterface::beginShutdown()
{
    m_implementation->beginShutdown();
}

const kyString& kyDistServerInterface::getFunctionID() const
{
    return m_implementation->getName();
}

kyDistServerPriority kyDistServerInterface::getPriority() const
{
    return m_implementation->getPriority();
}

kyDistServerStatus kyDistServerInterface::getStatus() const
{
    return m_implementation->getStatus();
}

kyDistInstanceID kyDistServerInterface::getActiveInstance() const
{
    return m_implementation->getActiveInstance();
}

void kyDistServerInterface::onInitialize()
{
    m_ticking.store(true, std::memory_order_release);
}

void kyDistServerInterface::onTerminate()
{
    deliver();
    m_ticking.store(false, std::memory_order_release);
}

void kyDistServerInterface::onTick()
{
    deliver();
}

void kyDistServerInterface::onStatus(kyDistServerStatus)
{
}

void kyDistServerInterface::onNewInstance(const kyDistInstanceID&)
{
}

void kyDistServerInterface::onRemoveInstance(const kyDistInstanceID&, kyDistServerRemoveReason)
{
}

void kyDistServerInterface::onActiveInstance(const kyDistInstanceID&)
{
}

void kyDistServerInterface::startTicker()
{
    setTickPolicy(KY_TICK_POLICY_FROM_TICK);
    setTickInterval(TICK_INTERVAL);
}

void kyDistServerInterface::stopTicker(bool wait)
{
    disableThreadTicker();
    if (!wait || m_deliveringThread.load(std::memory_order_acquire) == std::this_thread::get_id())
        return;
    // A ticker that never joined its pool is taken out at once and never
    // terminates: only one that has initialized is waited for.
    while (m_ticking.load(std::memory_order_acquire))
        kyThread::kyDelayFunction(10);
}

void kyDistServerInterface::deliver()
{
    m_deliveringThread.store(std::this_thread::get_id(), std::memory_order_release);
    m_implementation->takeNotifications(m_notifications);
    for (const kyDistServerMessage& notification : m_notifications) {
        try {
            switch (notification.getType()) {
            case KY_DIST_SERVER_NEW_INSTANCE:
                onNewInstance(notification.getInstance());
                break;
            case KY_DIST_SERVER_INSTANCE_LEFT:
                onRemoveInstance(notification.getInstance(), KY_DIST_SERVER_REMOVE_LEFT);
                break;
            case KY_DIST_SERVER_INSTANCE_TIMEOUT:
                onRemoveInstance(notification.getInstance(), KY_DIST_SERVER_REMOVE_TIMEOUT);
                break;
            case KY_DIST_SERVER_ACTIVE_INSTANCE:
                onActiveInstance(notification.getInstance());
                break;
            case KY_DIST_SERVER_OWN_STATUS:
                onStatus(static_cast<kyDistServerStatus>(notification.getStatus()));
                break;
            case KY_DIST_SERVER_SYNCHRONIZE_REQUESTED:
                m_implementation->endSynchronize(notification.getInstance());
                break;
            case KY_DIST_SERVER_UPDATE_REQUESTED:
                m_implementation->endUpdate(notification.getInstance());
                break;
            default:
                break;
            }
        } catch (const kyBaseError& error) {
            kyMessage::message(sender(), WARNING_LEVEL, "Exception in '%s' server callback: %s",
                               getFunctionID().getString(), error.getErrorString());
        } catch (...) {
            kyMessage::message(sender(), WARNING_LEVEL, "Exception in '%s' server callback.",
                               getFunctionID().getString());
        }
    }
    m_notifications.clear();
    m_deliveringThread.store(std::thread::id(), std::memory_order_release);
}
