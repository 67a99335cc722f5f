#ifndef KYREFERENCE_H
#define KYREFERENCE_H

#include "kyBaseExport.h"
#include "kyMemory.h"
#include "kyType.h"
#include "implementation/kyReferenceCount.h"

#include <atomic>

class kyMutex;

/// Base of all reference-counted objects: a plain (non-atomic) use count and a
/// copy mode. A new object has count 0; unref of the last reference deletes it.
/// Copy mode 0 asks for deep copies (useDeepCopy answers true); any other value
/// asks that copies share the object.
class KYBASE_EXPORT kyReference : public kyTypeInterface, public kySharedMemory
{
    KY_DECLARE_TYPE()

public:
    kyReference() : m_count(0), m_copyMode(0) {}
    /// The copy starts unreferenced and takes the copy mode.
    kyReference(const kyReference& other) : kyTypeInterface(), kySharedMemory(), m_count(0), m_copyMode(other.m_copyMode) {}
    /// Copies only the copy mode; the count is untouched.
    kyReference& operator=(const kyReference& other)
    {
        m_copyMode = other.m_copyMode;
        return *this;
    }
    /// Destroying an object that is still referenced is a fatal error (see
    /// checkNoReferences); inline, so that the destructor chains of derived
    /// classes make no call.
    virtual ~kyReference()
    {
        if (m_count != 0) [[unlikely]]
            checkNoReferences();
    }

    /// A new object copied from this one; classes that may be deep-copied override it.
    virtual kyReference* clone() const;
    virtual void setCopyMode(const kyCopyMode& mode) { m_copyMode = mode; }
    const kyCopyMode& getCopyMode() const { return m_copyMode; }
    virtual bool useDeepCopy() const { return m_copyMode == 0; }

    virtual void ref() { ++m_count; }
    virtual void unref();
    /// Decrements without deleting and returns the new count.
    virtual unsigned int unrefNoDelete();
    /// Deletes the object when it is unreferenced; returns whether it did.
    virtual bool checkDelete();
    /// Whether the cleanup machinery may release the object.
    virtual bool releaseRefs() { return true; }
    virtual unsigned int getRef() const { return m_count; }

    // The work of this class's own ref, unref and useDeepCopy, inline, for
    // callers that know the object's class keeps them (kyRefPointer checks
    // the run-time type): the same count, the same deletion and fatal error
    // (the last reference and a zero count go through unref itself).
    void inlineRef() { ++m_count; }
    void inlineUnref()
    {
        if (kyReferenceImplementation::decrementUnlessLast(m_count)) [[likely]]
            return;
        kyReference::unref();
    }
    bool inlineUseDeepCopy() const { return m_copyMode == 0; }

protected:
    /// Raises kyFatalError with message as the format and text as its argument.
    [[noreturn]] static void throwFatalException(const char* message, const char* text);
    /// The check every reference-counted destructor makes.
    void checkNoReferences() const;

    // Reference counting under a mutex, for classes whose count shares a lock
    // with other state (kyThreadSafeReference, dictionaries guarded as a whole).
    void lockedRef(const kyMutex& mutex);
    void lockedUnref(const kyMutex& mutex);
    unsigned int lockedUnrefNoDelete(const kyMutex& mutex);
    bool lockedCheckDelete(const kyMutex& mutex);
    unsigned int lockedGetRef(const kyMutex& mutex) const;

    // Reference counting with atomic operations on the count, for classes
    // whose objects many threads reference and release without a common lock
    // (scene-graph nodes and states): no mutex per object, the same fatal
    // errors as the plain operations.
    void atomicRef() { std::atomic_ref<unsigned int>(m_count).fetch_add(1, std::memory_order_relaxed); }
    void atomicUnref();
    unsigned int atomicUnrefNoDelete();
    bool atomicCheckDelete();
    unsigned int atomicGetRef() const
    {
        return std::atomic_ref<unsigned int>(const_cast<unsigned int&>(m_count)).load(std::memory_order_acquire);
    }

    unsigned int m_count;
    kyCopyMode m_copyMode;
};

/// A class that exists only as a type record.
class KYBASE_EXPORT kyRefListData
{
    KY_DECLARE_ROOT_TYPE()

public:
    virtual ~kyRefListData() = default;
};

#endif
