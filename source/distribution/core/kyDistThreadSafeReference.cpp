#include "kyDistThreadSafeReference.h"

kyDistThreadSafeReference::kyDistThreadSafeReference() : m_mutex(true)
{
}

kyDistThreadSafeReference::kyDistThreadSafeReference(const kyDistThreadSafeReference& other)
    : kyReference(other), m_mutex(true)
{
}

kyDistThreadSafeReference& kyDistThreadSafeReference::operator=(const kyDistThreadSafeReference& other)
{
    kyReference::operator=(other);
    return *this;
}

kyDistThreadSafeReference::~kyDistThreadSafeReference()
{
    // The mutex member goes after this body; the count check is the base
    // destructor's.
}

kyReference* kyDistThreadSafeReference::clone() const
{
    return nullptr;
}

bool kyDistThreadSafeReference::useDeepCopy() const
{
    return false;
}

void kyDistThreadSafeReference::ref()
{
    lockedRef(m_mutex);
}

void kyDistThreadSafeReference::unref()
{
    // Decrements under the mutex; the deletion runs after its release and
    // reads the count again under it, so a reference taken meanwhile keeps
    // the object.
    lockedUnref(m_mutex);
}

unsigned int kyDistThreadSafeReference::unrefNoDelete()
{
    return lockedUnrefNoDelete(m_mutex);
}

bool kyDistThreadSafeReference::checkDelete()
{
    // Under the mutex too: a count read without it would race with another
    // thread's ref.
    return lockedCheckDelete(m_mutex);
}

unsigned int kyDistThreadSafeReference::getRef() const
{
    return lockedGetRef(m_mutex);
}
