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

bool kyDistThreadSafeReference::useDeepCopy() const
{
    return false;
}

void kyDistThreadSafeReference::ref()
{
    atomicRef();
}

void kyDistThreadSafeReference::unref()
{
    // The thread whose decrement takes the count to 0 deletes the object.
    atomicUnref();
}

unsigned int kyDistThreadSafeReference::unrefNoDelete()
{
    return atomicUnrefNoDelete();
}

bool kyDistThreadSafeReference::checkDelete()
{
    return atomicCheckDelete();
}

unsigned int kyDistThreadSafeReference::getRef() const
{
    return atomicGetRef();
}
