#include "kyDistRemoteChannelInterface.h"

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
