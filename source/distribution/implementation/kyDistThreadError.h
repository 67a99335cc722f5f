#ifndef KYDISTTHREADERROR_H
#define KYDISTTHREADERROR_H

#include "kyDistError.h"
#include "kyDistThreadSafeReference.h"

/// The holder of every thread's last distribution error. The process has one
/// at a time (created on first use with one reference, released by
/// kyDistClearAllErrors); a caller holds a reference for the length of its
/// call, so releasing the holder meanwhile leaves that call valid.
///
/// Each thread keeps its error in its own thread storage, so the error ends
/// with the thread: a new thread that the system hands the identifier of an
/// ended one starts with no error. An error belongs to the holder under
/// which it was last touched: when the thread next asks a newer holder, it
/// finds the no-error value, so releasing the holder drops every thread's
/// error at once without touching other threads' storage.
class kyDistThreadError : public kyDistThreadSafeReference
{
public:
    kyDistThreadError();
    ~kyDistThreadError() override;

    /// The calling thread's error under this holder (the no-error value on
    /// the thread's first request).
    kyDistError& getThreadError() const;

    /// The current holder with one reference for the caller (created when
    /// there is none). Under the process-wide holder lock.
    static kyDistThreadError* acquire();
    /// Drops the process's reference to the current holder; the next acquire
    /// creates a new one. Under the process-wide holder lock.
    static void releaseAll();

private:
    kyDistThreadError(const kyDistThreadError&) = delete;
    kyDistThreadError& operator=(const kyDistThreadError&) = delete;

    /// Unique in the process's life; thread errors carry the serial of the
    /// holder they belong to.
    const unsigned long long m_serial;
};

#endif
