/*
 * Keeps a client's id and pool number together as one reference-counted record.
 */
#include "kyDistDebugManagerClient.h"

kyDistDebugManagerClient::kyDistDebugManagerClient(const kyDistClientID& client, int poolId)
    : m_client(client), m_poolId(static_cast<unsigned int>(poolId))
{
}

kyDistDebugManagerClient::~kyDistDebugManagerClient()
{
}
