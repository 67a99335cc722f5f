#include "kyDistThreadSafeReference.h"

#include "implementation/kyReferenceTexts.h"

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
    // The count was 0: restored, as the base class's atomic unref does,
    // before the fatal error.
    std::atomic_ref<unsigned int>(m_count).fetch_add(1, std::memory_order_relaxed);
    throwFatalException(kyReferenceTexts::UNREF_ZERO, "");
}
