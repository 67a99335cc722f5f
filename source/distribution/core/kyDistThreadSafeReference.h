#ifndef KYDISTTHREADSAFEREFERENCE_H
#define KYDISTTHREADSAFEREFERENCE_H

#include "kyDistributionExport.h"
#include "kyReference.h"

/// Base of the distribution library's shared objects (managers, sessions,
/// objects, events, transactions, messages, notifications) and of the
/// transports' encoders: a kyReference whose count changes by atomic
/// operations, since these objects pass between application, client and
/// manager threads (each update takes and drops several references on each
/// of them, so the count takes no lock).
///
/// Such objects are never copied behind the owner's back: clone answers null
/// unless a class overrides it, and useDeepCopy is always false, so
/// kyRefPointer copies and reference containers share the object. The last
/// unref deletes the object on the thread that drops it. It has no type
/// record of its own.
class KYDISTRIBUTION_EXPORT kyDistThreadSafeReference : public kyReference
{
public:
    kyDistThreadSafeReference();
    /// A copy starts unreferenced with the other's copy mode.
    kyDistThreadSafeReference(const kyDistThreadSafeReference& other);
    kyDistThreadSafeReference& operator=(const kyDistThreadSafeReference& other);
    ~kyDistThreadSafeReference() override;

    /// Null: a class that can be copied overrides it.
    kyReference* clone() const override;

    // The counting is final and inline: a call through a pointer to any of
    // these classes (a record's reference pointer, a reference list) is an
    // atomic operation on the count, not a virtual call, and the same work
    // as the virtual one (calls through kyReference still reach it).
    /// Always false.
    bool useDeepCopy() const final { return false; }
    void ref() final { atomicRef(); }
    void unref() final
    {
        // The release half orders this thread's use of the object before the
        // deletion on whichever thread drops the last reference; the acquire
        // half makes the other threads' uses visible to the deleting one.
        const unsigned int before =
            std::atomic_ref<unsigned int>(m_count).fetch_sub(1, std::memory_order_acq_rel);
        if (before > 1) [[likely]]
            return;
        lastUnref(before);
    }
    unsigned int unrefNoDelete() final { return atomicUnrefNoDelete(); }
    bool checkDelete() final { return atomicCheckDelete(); }
    /// A snapshot of the count.
    unsigned int getRef() const final { return atomicGetRef(); }

private:
    /// After unref's decrement from before (0 or 1): deletes the object the
    /// last reference left, or restores a count that was already 0 and
    /// raises the fatal error.
    [[gnu::noinline]] void lastUnref(unsigned int before);
};

#endif
