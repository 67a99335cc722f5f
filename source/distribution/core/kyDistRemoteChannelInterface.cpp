/*
 * Supplies what a channel inherits when it implements only the pure virtual functions: no
 * housekeeping, no pending traffic and a plain wait.
 */
#include "kyDistRemoteChannelInterface.h"

#include "kyDistTrigger.h"

KY_DEFINE_TYPE(kyDistRemoteChannelInterface, kyReference);

kyDistRemoteChannelInterface::kyDistRemoteChannelInterface()
{
}

kyDistRemoteChannelInterface::~kyDistRemoteChannelInterface()
{
}

void kyDistRemoteChannelInterface::onTick()
{
}

unsigned int kyDistRemoteChannelInterface::getPendingData()
{
    return 0;
}

bool kyDistRemoteChannelInterface::waitForData(kyDistTrigger& wake, unsigned int milliseconds)
{
    // Arriving channel data does not end this wait early.
    return wake.wait(milliseconds);
}
