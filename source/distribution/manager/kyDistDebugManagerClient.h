#ifndef KYDISTDEBUGMANAGERCLIENT_H
#define KYDISTDEBUGMANAGERCLIENT_H

#include "kyDistClientID.h"
#include "kyDistributionExport.h"
#include "kyReference.h"

/// A client of the manager as the debug client remembers it: its id and the
/// pool identifier it initialized with, replayed to a monitor that starts
/// after the client came.
class KYDISTRIBUTION_EXPORT kyDistDebugManagerClient : public kyReference
{
public:
    kyDistDebugManagerClient(const kyDistClientID& client, int poolId);
    ~kyDistDebugManagerClient() override;

    const kyDistClientID& getClientID() const { return m_client; }
    unsigned int getPoolId() const { return m_poolId; }

private:
    kyDistClientID m_client;
    unsigned int m_poolId;
};

#endif
