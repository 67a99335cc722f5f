/*
 * Supplies neutral defaults for a transport: no descriptor to wait on (-1), nothing buffered or
 * read ahead, and send gathering that does nothing.
 */
#include "kyDistTransportInterface.h"

kyDistTransportInterface::kyDistTransportInterface()
{
}

// Takes nothing from the source, and assignment likewise leaves the target as it was.
kyDistTransportInterface::kyDistTransportInterface(const kyDistTransportInterface&)
{
}

kyDistTransportInterface& kyDistTransportInterface::operator=(const kyDistTransportInterface&)
{
    return *this;
}

kyDistTransportInterface::~kyDistTransportInterface()
{
}

int kyDistTransportInterface::getReceiveDescriptor()
{
    return -1;
}

bool kyDistTransportInterface::hasBufferedData()
{
    return false;
}

void kyDistTransportInterface::noteNothingReadable()
{
}

void kyDistTransportInterface::gatherSends(bool)
{
}

void kyDistTransportInterface::flushSends()
{
}

bool kyDistTransportInterface::readAhead()
{
    return false;
}
