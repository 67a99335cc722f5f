#include "kyLibReference.h"

#include "platform/kyPlatformLibrary.h"

kyLibReference::kyLibReference(void* handle) : m_handle(handle) {}

kyLibReference::~kyLibReference()
{
    kyPlatformFreeLibrary(m_handle);
}

kyReference* kyLibReference::clone() const
{
    return const_cast<kyLibReference*>(this);
}
