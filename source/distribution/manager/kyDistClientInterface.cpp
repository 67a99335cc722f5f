#include "kyDistClientInterface.h"

kyDistClientInterface::kyDistClientInterface(const kyString& name) : m_id(name)
{
}

kyDistClientInterface::kyDistClientInterface(const kyDistClientInterface& other) : m_id(other.m_id)
{
}

kyDistClientInterface::~kyDistClientInterface()
{
}
