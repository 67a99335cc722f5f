/*
 * Starts with identifier 0 and idle-only waiting off; derived classes change both.
 */
#include "kyDistThreadInterface.h"

kyDistThreadInterface::kyDistThreadInterface() : m_threadID(0), m_waitsOnlyWhenIdle(false)
{
}

kyDistThreadInterface::~kyDistThreadInterface()
{
}
