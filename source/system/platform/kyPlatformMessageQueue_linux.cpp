// The thread message queues on Linux: the system has no window-message queue
// of its own, so each thread gets a plain queue of ours, found by its system
// thread id. One process-wide lock guards the queues and the window table:
// posting and taking are a few pointer moves, never a wait.
#include "platform/kyPlatformMessageQueue.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Gives each thread a first-in first-out message queue and routes window messages to the thread
// that registered the window. post looks up the window's thread and appends to that thread's
// queue; the thread takes messages out with peek and passes them to dispatch, which calls the
// window's procedure. The queues live in thread-local objects and the registry only points to
// them, so every access to a queue or the window table holds the one registry lock. That lock is
// not recursive: a thread's own queue must be fetched, and pumps and procedures called, before it
// is taken or after it is released.
struct kyMessageQueueWindow
{
    kyPlatformWindowProcedure procedure;
    unsigned int threadID;
};

struct kyMessageQueueRegistry
{
    std::mutex lock;
    // The pointers are not owned: each leads into a thread's kyThreadMessageQueue and may be
    // followed only under the lock, since the thread can end otherwise.
    std::unordered_map<unsigned int, std::deque<kyPlatformMessage>*> queues;
    // Entries stay when their thread ends; only unregisterWindow removes them.
    std::unordered_map<void*, kyMessageQueueWindow> windows;
};

/// Never destroyed: threads that end while the process exits still leave it.
kyMessageQueueRegistry& messageQueueRegistry()
{
    static kyMessageQueueRegistry* const registry = new kyMessageQueueRegistry;
    return *registry;
}

/// The calling thread's queue, listed in the registry from its first use
/// until the thread ends.
class kyThreadMessageQueue
{
public:
    kyThreadMessageQueue() : m_threadID(kyPlatformMessageQueue::currentThreadID())
    {
        kyMessageQueueRegistry& registry = messageQueueRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.queues[m_threadID] = &m_messages;
    }
    // Runs before m_messages is destroyed, so under the lock no other thread can find a queue that
    // is already gone. Messages still queued are dropped.
    ~kyThreadMessageQueue()
    {
        kyMessageQueueRegistry& registry = messageQueueRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.queues.erase(m_threadID);
    }
    kyThreadMessageQueue(const kyThreadMessageQueue&) = delete;
    kyThreadMessageQueue& operator=(const kyThreadMessageQueue&) = delete;

    std::deque<kyPlatformMessage>& messages() { return m_messages; }

private:
    unsigned int m_threadID;
    std::deque<kyPlatformMessage> m_messages;
};

/// The calling thread's message source, run before its queue is read.
thread_local kyPlatformMessageQueue::kyPlatformMessagePump t_pump = nullptr;

// The first call on a thread builds the queue, and its constructor takes the registry lock.
// Calling this with the lock held would deadlock.
kyThreadMessageQueue& ownMessageQueue()
{
    thread_local kyThreadMessageQueue queue;
    return queue;
}

} // namespace

unsigned int kyPlatformMessageQueue::currentThreadID()
{
    // Cached per thread, so the system call is made once for each.
    thread_local const unsigned int id = static_cast<unsigned int>(::syscall(SYS_gettid));
    return id;
}

bool kyPlatformMessageQueue::post(void* window, unsigned int message, unsigned long long wParam, long long lParam)
{
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    if (!window) {
        // Fetched before the guard, as the first use locks the registry itself.
        std::deque<kyPlatformMessage>& own = ownMessageQueue().messages();
        std::lock_guard<std::mutex> guard(registry.lock);
        own.push_back(kyPlatformMessage{nullptr, message, wParam, lParam});
        return true;
    }
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.windows.find(window);
    if (found == registry.windows.end())
        return false;
    const auto queue = registry.queues.find(found->second.threadID);
    // The window is still registered, but its thread has ended and taken the queue with it.
    if (queue == registry.queues.end())
        return false;
    queue->second->push_back(kyPlatformMessage{window, message, wParam, lParam});
    return true;
}

bool kyPlatformMessageQueue::postToThread(unsigned int threadID, unsigned int message, unsigned long long wParam,
                                          long long lParam)
{
    // The way through post makes the calling thread's queue when it is missing; another thread's
    // queue is only looked up.
    if (threadID == currentThreadID())
        return post(nullptr, message, wParam, lParam);
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto queue = registry.queues.find(threadID);
    if (queue == registry.queues.end())
        return false;
    queue->second->push_back(kyPlatformMessage{nullptr, message, wParam, lParam});
    return true;
}

void kyPlatformMessageQueue::setThreadPump(kyPlatformMessagePump pump)
{
    // Thread-local, so no lock is needed and other threads keep their own pumps.
    t_pump = pump;
}

kyPlatformWindowProcedure kyPlatformMessageQueue::procedureOf(void* window)
{
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.windows.find(window);
    return found == registry.windows.end() ? nullptr : found->second.procedure;
}

bool kyPlatformMessageQueue::peek(kyPlatformMessage& message)
{
    // Runs before the lock is taken, because the pump posts and post locks. What it posts can be
    // returned by this same call.
    if (t_pump)
        t_pump();
    std::deque<kyPlatformMessage>& own = ownMessageQueue().messages();
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (own.empty())
        return false;
    message = own.front();
    own.pop_front();
    return true;
}

unsigned int kyPlatformMessageQueue::pending()
{
    // Pumps like peek, so asking for the count can itself add messages.
    if (t_pump)
        t_pump();
    std::deque<kyPlatformMessage>& own = ownMessageQueue().messages();
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return static_cast<unsigned int>(own.size());
}

long long kyPlatformMessageQueue::dispatch(const kyPlatformMessage& message)
{
    if (!message.window)
        return 0;
    kyPlatformWindowProcedure procedure = nullptr;
    {
        kyMessageQueueRegistry& registry = messageQueueRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Looked up at dispatch time, so a message queued before a window was registered again
        // goes to the new procedure.
        const auto found = registry.windows.find(message.window);
        if (found != registry.windows.end())
            procedure = found->second.procedure;
    }
    // Called without the lock: the procedure may post, register or pump.
    return procedure ? procedure(message.window, message.message, message.wParam, message.lParam) : 0;
}

void kyPlatformMessageQueue::registerWindow(void* window, kyPlatformWindowProcedure procedure)
{
    if (!window)
        return;
    // Makes the queue now, so that another thread's post finds it even before this thread first
    // reads, and does so ahead of the lock.
    ownMessageQueue();
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Registering from another thread redirects later messages only; those already queued stay
    // with the former thread.
    registry.windows[window] = kyMessageQueueWindow{procedure, currentThreadID()};
}

void kyPlatformMessageQueue::unregisterWindow(void* window)
{
    kyMessageQueueRegistry& registry = messageQueueRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // An unknown window is ignored. Queued messages are not searched for; dispatch finds no
    // procedure for them and returns 0.
    registry.windows.erase(window);
}
