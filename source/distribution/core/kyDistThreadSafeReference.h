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
    /// Always false.
    bool useDeepCopy() const override;

    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    /// A snapshot of the count.
    unsigned int getRef() const override;
};

#endif
