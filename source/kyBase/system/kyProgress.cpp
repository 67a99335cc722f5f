// Progress reports: the per-thread and default sinks, and the console display.
#include "kyProgress.h"

#include "kyBodyGuard.h"
#include "kyDict.h"
#include "kyMemory.h"
#include "kyReadWriteMutex.h"
#include "platform/kyPlatformThread.h"

#include <cstdio>

namespace {

/// The built-in display; the initial default sink. Declared before the
/// router state, so that it outlives it.
kyDefaultProgressInterface s_defaultSink;

struct ProgressState
{
    ProgressState() : threadSinks(10), defaultSink(&s_defaultSink)
    {
        // Lookups run concurrently under the read lock: no last-found cache.
        threadSinks.setNoCache(true);
    }

    /// Separate from the message lock.
    kyReadWriteMutex lock;
    /// Thread identifier -> the thread's sink (non-owning).
    kyDict<unsigned int, kyProgressInterface> threadSinks;
    kyProgressInterface* defaultSink;
    /// Declared last, so that it is cleared first at unload.
    kyMemoryCheck alive;
};

ProgressState s_progress;

/// Takes a thread's entry out of the table when the thread ends, so that a
/// later thread with the same identifier never finds a sink that may be gone.
struct ThreadSinkRelease
{
    unsigned int thread = 0;

    ~ThreadSinkRelease()
    {
        if (thread == 0 || !s_progress.alive.isValidMemory())
            return;
        kyBodyWriteGuard guard(s_progress.lock);
        s_progress.threadSinks.remove(thread);
    }
};

thread_local ThreadSinkRelease t_threadSinkRelease;

/// Under the progress lock for writing: exchanges the calling thread's sink.
kyProgressInterface* exchangeThreadSink(kyProgressInterface* sink)
{
    const unsigned int thread = kyPlatformCurrentThreadId();
    kyProgressInterface* previous = s_progress.threadSinks.find(thread);
    if (previous)
        s_progress.threadSinks.remove(thread);
    if (sink) {
        s_progress.threadSinks.enter(thread, sink);
        t_threadSinkRelease.thread = thread;
    }
    return previous;
}

} // namespace

namespace kyProgressImplementation {
/// For tests: the number of threads with a sink of their own.
KYBASE_EXPORT unsigned int threadSinkCount()
{
    kyBodyReadGuard guard(s_progress.lock);
    return s_progress.threadSinks.getSize();
}
} // namespace kyProgressImplementation

// ---------------------------------------------------------------------------
// kyProgress

void kyProgress::progress(unsigned char percentage, const char* text)
{
    if (!s_progress.alive.isValidMemory())
        return;
    kyBodyReadGuard guard(s_progress.lock);
    kyProgressInterface* sink = s_progress.threadSinks.getSize()
                                    ? s_progress.threadSinks.find(kyPlatformCurrentThreadId())
                                    : nullptr;
    if (!sink)
        sink = s_progress.defaultSink;
    if (sink)
        sink->onProgress(percentage, text);
}

kyProgressInterface* kyProgress::getProgressInterface()
{
    if (!s_progress.alive.isValidMemory())
        return nullptr;
    kyBodyReadGuard guard(s_progress.lock);
    return s_progress.threadSinks.find(kyPlatformCurrentThreadId());
}

kyProgressInterface* kyProgress::setProgressInterface(kyProgressInterface* sink)
{
    if (!s_progress.alive.isValidMemory())
        return nullptr;
    kyBodyWriteGuard guard(s_progress.lock);
    return exchangeThreadSink(sink);
}

kyProgressInterface* kyProgress::setDefaultProgressInterface(kyProgressInterface* sink)
{
    if (!s_progress.alive.isValidMemory())
        return nullptr;
    kyBodyWriteGuard guard(s_progress.lock);
    kyProgressInterface* previous = s_progress.defaultSink;
    s_progress.defaultSink = sink;
    return previous;
}

// ---------------------------------------------------------------------------
// kyProgressInterface

kyProgressInterface::kyProgressInterface() : m_previous(nullptr), m_flags(0)
{
}

kyProgressInterface::kyProgressInterface(const kyProgressInterface&) : m_previous(nullptr), m_flags(0)
{
}

kyProgressInterface& kyProgressInterface::operator=(const kyProgressInterface&)
{
    return *this;
}

kyProgressInterface::~kyProgressInterface()
{
    deactivateProgressInterface();
}

void kyProgressInterface::onProgress(unsigned char, const char*)
{
}

void kyProgressInterface::activateProgressInterface()
{
    if (isActive())
        return;
    m_previous = kyProgress::getProgressInterface();
    if (m_previous) {
        m_flags |= THREAD_SINK;
        kyProgress::setProgressInterface(this);
    } else {
        m_flags &= ~THREAD_SINK;
        m_previous = kyProgress::setDefaultProgressInterface(this);
    }
    m_flags |= ACTIVE;
}

void kyProgressInterface::deactivateProgressInterface()
{
    if (!isActive())
        return;
    if (m_flags & THREAD_SINK)
        kyProgress::setProgressInterface(m_previous);
    else
        kyProgress::setDefaultProgressInterface(m_previous);
    m_flags &= ~ACTIVE;
}

void kyProgressInterface::routeProgress(unsigned char percentage, const char* text)
{
    if (isActive() && m_previous)
        m_previous->onProgress(percentage, text);
}

// ---------------------------------------------------------------------------
// kyDefaultProgressInterface

kyDefaultProgressInterface::kyDefaultProgressInterface() : m_lastPercentage(0)
{
}

kyDefaultProgressInterface::~kyDefaultProgressInterface() = default;

void kyDefaultProgressInterface::onProgress(unsigned char percentage, const char* text)
{
    if (!text)
        text = "";
    kyBodyGuard guard(m_mutex);
    if (percentage == m_lastPercentage && !m_lastText.isEmpty() && text[0] == m_lastText.getString()[0])
        return;
    std::printf("\r%s:Progress %d%%\t\t", text, static_cast<int>(percentage));
    std::fputs(percentage >= 100 ? "                               \n" : "\r", stdout);
    std::fflush(stdout);
    m_lastPercentage = percentage;
    m_lastText = text;
}
