#ifndef KYTHREADSAFEREFERENCE_H
#define KYTHREADSAFEREFERENCE_H

#include "kyMutex.h"
#include "kyReference.h"

/// A kyReference whose count changes are guarded by its own recursive mutex:
/// the base of objects whose references are taken and released by several threads.
class KYBASE_EXPORT kyThreadSafeReference : public kyReference
{
public:
    kyThreadSafeReference() : m_mutex(true) {}
    kyThreadSafeReference(const kyThreadSafeReference& other) : kyReference(other), m_mutex(other.m_mutex) {}
    kyThreadSafeReference& operator=(const kyThreadSafeReference& other)
    {
        kyReference::operator=(other);
        m_mutex = other.m_mutex;
        return *this;
    }
    ~kyThreadSafeReference() override;

    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override;
    bool checkDelete() override;
    unsigned int getRef() const override;

private:
    kyMutex m_mutex;
};

#endif
