#ifndef KYBRIDGECALLBACKFAMILY_H
#define KYBRIDGECALLBACKFAMILY_H

// One family of host callbacks: the host's function pointer and the family's
// process-wide mutex. The setter stores the pointer under the mutex and the
// bridge holds the same mutex while it calls the host, so a callback is never
// replaced or removed while it runs and the calls of one family never overlap.
// A family lives in static storage of the export family's source file and is
// never destroyed (host threads may call in while the library unloads).

#include "kyBodyGuard.h"
#include "kyMutex.h"

template <class Callback>
class kyBridgeCallbackFamily
{
public:
    kyBridgeCallbackFamily() = default;
    kyBridgeCallbackFamily(const kyBridgeCallbackFamily&) = delete;
    kyBridgeCallbackFamily& operator=(const kyBridgeCallbackFamily&) = delete;

    /// Stores callback (null removes it); waits while a call is running.
    void set(Callback callback)
    {
        kyBodyGuard guard(m_mutex);
        m_callback = callback;
    }
    /// Stores callback and returns the one it replaces, in one hold of the
    /// mutex (for owners that must undo something outside the hold).
    Callback exchange(Callback callback)
    {
        kyBodyGuard guard(m_mutex);
        Callback previous = m_callback;
        m_callback = callback;
        return previous;
    }
    Callback get() const
    {
        kyBodyGuard guard(m_mutex);
        return m_callback;
    }
    /// Calls the host's callback with arguments under the mutex; false when
    /// none is set. The callback's own result, if any, is dropped.
    template <class... Arguments>
    bool call(Arguments... arguments)
    {
        kyBodyGuard guard(m_mutex);
        if (!m_callback)
            return false;
        m_callback(arguments...);
        return true;
    }
    /// The same, returning the callback's result, or whenNone without one.
    template <class Result, class... Arguments>
    Result callForResult(Result whenNone, Arguments... arguments)
    {
        kyBodyGuard guard(m_mutex);
        if (!m_callback)
            return whenNone;
        return m_callback(arguments...);
    }
    /// The family's mutex, for work that must not overlap a call.
    const kyMutex& mutex() const { return m_mutex; }

private:
    kyMutex m_mutex;
    Callback m_callback = nullptr;
};

#endif
