#include "kyDistThreadInterface.h"

kyDistThreadInterface::kyDistThreadInterface() : m_threadID(0)
{
}

kyDistThreadInterface::~kyDistThreadInterface()
{
}
