#ifndef KYTHREADSAFEREFERENCE_H
#define KYTHREADSAFEREFERENCE_H

#include "kyMutex.h"
#include "kyReference.h"

/// A kyReference whose count changes are atomic: the base of objects whose
/// references are taken and released by several threads without a common
/// lock. The last release calls checkDelete (which classes may override),
/// and checkDelete reads the count again before it deletes.
class KYBASE_EXPORT kyThreadSafeReference : public kyReference
{
public:
    kyThreadSafeReference() = default;
    kyThreadSafeReference(const kyThreadSafeReference& other) = default;
    kyThreadSafeReference& operator=(const kyThreadSafeReference& other) = default;
    ~kyThreadSafeReference() override;

    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;
};

#endif
