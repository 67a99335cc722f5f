#include "kyApplication.h"

#include "kyMessageQueue.h"
#include "kyThread.h"
#include "kyTime.h"
#include "platform/kyPlatformAppContext.h"

KY_DEFINE_TYPE(kyApplication, kyReference);

namespace {

/// Guards the registered application in the static operations and in
/// registration; re-entrant, so that a handler running inside refresh may
/// call them again. Locks are taken in this order: registry, application.
kyMutex& applicationRegistryLock()
{
    // Never destroyed: applications may be released while the process exits.
    static kyMutex* const lock = new kyMutex(true);
    return *lock;
}

/// The registered application; holds one reference.
kyApplication* s_registeredApplication = nullptr;

} // namespace

kyApplication::kyApplication(const kyString& name, int /*argc*/, char** /*argv*/, void* display)
    : kyNotifyManager(), kyReference(), kyProgramExecution(), m_name(), m_tickInterval(0), m_nextTick(0),
      m_tickIntervalSet(0), m_running(false), m_stopping(false), m_context{nullptr, nullptr}, m_lock(true)
{
    {
        kyBodyGuard guard(m_lock);
        m_name = name;
        m_context.instance = kyPlatformExecutableHandle();
        m_context.display = display ? display : kyPlatformDefaultDisplay();
    }
    // Registered under the registry lock, which getTolvaneApplication and
    // the other static operations hold while they use the registration.
    kyBodyGuard registry(applicationRegistryLock());
    if (s_registeredApplication == this)
        return;
    ref();
    kyApplication* previous = s_registeredApplication;
    s_registeredApplication = this;
    if (previous)
        previous->unref();
}

kyApplication::~kyApplication()
{
    kyBodyGuard registry(applicationRegistryLock());
    if (s_registeredApplication == this && getRef() > 0) {
        // Destroyed directly while registered: the registry's reference goes
        // without a second deletion.
        s_registeredApplication = nullptr;
        unrefNoDelete();
    }
    // The display connection is the process's, and the executable handle
    // needs no release.
}

kyRefPointer<kyApplication> kyApplication::getTolvaneApplication()
{
    kyBodyGuard registry(applicationRegistryLock());
    if (!s_registeredApplication)
        new kyApplication(); // registers itself, holding the registry's reference
    return kyRefPointer<kyApplication>(s_registeredApplication);
}

void kyApplication::clearTolvaneApplication()
{
    kyBodyGuard registry(applicationRegistryLock());
    kyApplication* application = s_registeredApplication;
    if (!application)
        return;
    application->stop();
    s_registeredApplication = nullptr;
    application->unref();
}

void kyApplication::stopTolvaneApplication()
{
    kyBodyGuard registry(applicationRegistryLock());
    if (s_registeredApplication)
        s_registeredApplication->stop();
}

bool kyApplication::refresh()
{
    kyBodyGuard registry(applicationRegistryLock());
    // Held until the step returns: a handler that clears the application
    // inside it must not delete the object under the running call.
    const kyRefPointer<kyApplication> application = getTolvaneApplication();
    application->poll(true);
    return !application->isStopping();
}

void kyApplication::tickCheck()
{
    // Without an interval (the usual loop) neither the lock nor the clock.
    if (m_tickIntervalSet.load(std::memory_order_acquire) == 0)
        return;
    bool due;
    {
        kyBodyGuard guard(m_lock);
        // A NaN interval counts as set, but its due time never compares.
        due = m_tickInterval != 0 && now() >= m_nextTick;
        if (due)
            m_nextTick += m_tickInterval;
    }
    if (due)
        onTick();
}

int kyApplication::poll(bool evenWhenStopped)
{
    triggerNotify();
    kyWindowMessage message;
    if (!kyMessageQueue::peekMessage(message))
        return 0;
    if (message.message == KY_WM_QUIT)
        return -1;
    if (!evenWhenStopped && !isRunning())
        return -1;
    tickCheck();
    kyMessageQueue::translateMessage(message);
    kyMessageQueue::dispatchMessage(message);
    return 1;
}

bool kyApplication::pumpMessages()
{
    for (;;) {
        triggerNotify();
        kyWindowMessage message;
        if (!kyMessageQueue::peekMessage(message))
            return true;
        if (message.message == KY_WM_QUIT || !isRunning())
            return false;
        tickCheck();
        kyMessageQueue::translateMessage(message);
        kyMessageQueue::dispatchMessage(message);
    }
}

void kyApplication::run(bool /*flag*/)
{
    {
        kyBodyGuard guard(m_lock);
        if (isRunning())
            return;
        m_running.store(true, std::memory_order_release);
        setTickInterval(m_tickInterval);
    }
    for (;;) {
        {
            kyBodyGuard guard(m_lock);
            if (!isRunning())
                return;
        }
        if (!pumpMessages())
            return;
        tickCheck();
        onIdle();
    }
}

void kyApplication::stop()
{
    kyBodyGuard guard(m_lock);
    m_running.store(false, std::memory_order_release);
    m_stopping.store(true, std::memory_order_release);
}

void kyApplication::setTickInterval(double seconds)
{
    kyBodyGuard guard(m_lock);
    m_tickInterval = seconds;
    m_nextTick = now() + seconds;
    m_tickIntervalSet.store(seconds != 0 ? 1 : 0, std::memory_order_release);
}

double kyApplication::getTickInterval() const
{
    kyBodyGuard guard(m_lock);
    return m_tickInterval;
}

kyAppContext kyApplication::getAppContext() const
{
    kyBodyGuard guard(m_lock);
    return m_context;
}

void kyApplication::onTick()
{
    kyThread::kyDelayFunction(0, nullptr);
}

void kyApplication::onIdle() {}

double kyApplication::now() const
{
    return kyTime::systemSeconds();
}

void kyApplication::onProgramExecution()
{
    run(false);
}
