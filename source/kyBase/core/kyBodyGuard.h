#ifndef KYBODYGUARD_H
#define KYBODYGUARD_H

#include "kyBaseExport.h"
#include "kyMutex.h"
#include "kyReference.h"

/// Holds a mutex for the lifetime of the guard, so a lock scope follows a
/// block scope.
class KYBASE_EXPORT kyBodyGuard
{
public:
    explicit kyBodyGuard(const kyMutex& mutex) : m_mutex(&mutex) { m_mutex->waitLock(); }
    virtual ~kyBodyGuard() { m_mutex->unLock(); }

private:
    kyBodyGuard(const kyBodyGuard&);
    kyBodyGuard& operator=(const kyBodyGuard&);
    const kyMutex* m_mutex;
};

/// The reverse of kyBodyGuard: releases a mutex the caller holds (once) for
/// the lifetime of the guard and takes it again when the guard goes.
class KYBASE_EXPORT kyBodyGuardPause
{
public:
    explicit kyBodyGuardPause(const kyMutex& mutex) : m_mutex(&mutex) { m_mutex->unLock(); }
    virtual ~kyBodyGuardPause() { m_mutex->waitLock(); }

private:
    kyBodyGuardPause(const kyBodyGuardPause&);
    kyBodyGuardPause& operator=(const kyBodyGuardPause&);
    const kyMutex* m_mutex;
};

/// Counts the nesting depth of a recursive function in a caller's counter.
/// Leaving with a counter that is already 0 warns
/// "RECURSIVE MISMATCH ! Left recursion with zero recursion count." and leaves it at 0.
class KYBASE_EXPORT kyRecursiveBodyGuard
{
public:
    explicit kyRecursiveBodyGuard(volatile unsigned int& counter) : m_counter(&counter) { *m_counter = *m_counter + 1; }
    virtual ~kyRecursiveBodyGuard();

    unsigned int getRecursionDepth() const { return *m_counter; }

private:
    kyRecursiveBodyGuard(const kyRecursiveBodyGuard&);
    kyRecursiveBodyGuard& operator=(const kyRecursiveBodyGuard&);
    volatile unsigned int* m_counter;
};

/// A reference-counted guard: the mutex stays held for as long as a
/// kyRefPointer to the guard lives. Copies of such pointers share the guard
/// (its copy mode is not 0), and the guard itself cannot be copied: a copy
/// would release a hold it never took.
class KYBASE_EXPORT kyRefBodyGuard : public kyReference
{
public:
    explicit kyRefBodyGuard(const kyMutex& mutex) : m_mutex(&mutex)
    {
        m_copyMode = 1;
        m_mutex->waitLock();
    }
    /// Releases the mutex; the base destructor then checks that no references remain.
    ~kyRefBodyGuard() override { m_mutex->unLock(); }

    kyRefBodyGuard(const kyRefBodyGuard&) = delete;
    kyRefBodyGuard& operator=(const kyRefBodyGuard&) = delete;

private:
    const kyMutex* m_mutex;
};

#endif
