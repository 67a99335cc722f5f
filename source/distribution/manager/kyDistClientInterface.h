#ifndef KYDISTCLIENTINTERFACE_H
#define KYDISTCLIENTINTERFACE_H

#include "kyDistClientID.h"
#include "kyDistributionExport.h"

/// The application's handle on a distribution manager: it derives from this
/// class, gives the client a name and receives notifications through its
/// callbacks.
///
/// So far the client holds its identity, which the distributed values
/// compare with their owners and waiting clients; attaching to a manager,
/// the requests and the notification callbacks come with the manager.
class KYDISTRIBUTION_EXPORT kyDistClientInterface
{
public:
    /// The client name in this process (kyDistClientID(name)).
    explicit kyDistClientInterface(const kyString& name);
    /// The other client's name and instance: both clients have the same identity.
    kyDistClientInterface(const kyDistClientInterface& other);
    virtual ~kyDistClientInterface();

    /// The client's name and instance.
    const kyDistClientID& getID() const { return m_id; }
    const kyString& getName() const { return m_id.getName(); }

private:
    kyDistClientInterface& operator=(const kyDistClientInterface&) = delete;

    kyDistClientID m_id;
};

#endif
