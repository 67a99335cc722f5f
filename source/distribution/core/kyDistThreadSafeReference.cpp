#include "kyDistThreadSafeReference.h"

kyDistThreadSafeReference::kyDistThreadSafeReference()
{
}

kyDistThreadSafeReference::kyDistThreadSafeReference(const kyDistThreadSafeReference& other)
    : kyReference(other)
{
}

kyDistThreadSafeReference& kyDistThreadSafeReference::operator=(const kyDistThreadSafeReference& other)
{
    kyReference::operator=(other);
    return *this;
}

kyDistThreadSafeReference::~kyDistThreadSafeReference()
{
    // The count check is the base destructor's.
}

kyReference* kyDistThreadSafeReference::clone() const
{
    return nullptr;
}

void kyDistThreadSafeReference::lastUnref(unsigned int before)
{
    if (before == 1) {
        delete this;
        return;
    }
    // The count was 0: restored, then the base class's atomic unref finds it
    // at 0 again and raises its fatal error with its own text.
    std::atomic_ref<unsigned int>(m_count).fetch_add(1, std::memory_order_relaxed);
    atomicUnref();
}
