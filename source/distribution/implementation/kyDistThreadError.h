#ifndef KYDISTTHREADERROR_H
#define KYDISTTHREADERROR_H

#include "kyDistError.h"
#include "kyDistThreadSafeReference.h"

/// The holder of every thread's last distribution error. The process has one
/// at a time, created on first use with one reference and released by
/// kyDistClearAllErrors.
///
/// Each thread keeps its error in its own thread storage, so the error ends
/// with the thread: a new thread that the system hands the identifier of an
/// ended one starts with no error. An error belongs to the holder under
/// which it was last touched, known by the holder's serial number (unique
/// in the process's life): a thread that next asks under a newer holder
/// finds the no-error value, so releasing the holder drops every thread's
/// error at once without touching other threads' storage, and a call that
/// overlaps the release stays valid (it only uses the serial it read).
class kyDistThreadError : public kyDistThreadSafeReference
{
public:
    kyDistThreadError();
    ~kyDistThreadError() override;

    /// The calling thread's error under the current holder (created when
    /// there is none): the no-error value on the thread's first request and
    /// after a release.
    static kyDistError& threadError();
    /// Drops the process's reference to the current holder; the next request
    /// creates a new one.
    static void releaseAll();

    unsigned long long getSerial() const { return m_serial; }

private:
    kyDistThreadError(const kyDistThreadError&) = delete;
    kyDistThreadError& operator=(const kyDistThreadError&) = delete;

    /// The current holder's serial, created under the holder lock when there
    /// is none.
    static unsigned long long currentSerial();

    const unsigned long long m_serial;
};

#endif
