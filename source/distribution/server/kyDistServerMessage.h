#ifndef KYDISTSERVERMESSAGE_H
#define KYDISTSERVERMESSAGE_H

#include "kyDistInstanceID.h"
#include "kyDistributionExport.h"

/// What a kyDistServerMessage says: notifications from a replicated server
/// implementation to its owner, and requests from the owner to it.
enum kyDistServerMessageType : unsigned int {
    /// To the owner: a new instance (its instance and status).
    KY_DIST_SERVER_NEW_INSTANCE = 1,
    /// To the owner: an instance left (it sent status 5).
    KY_DIST_SERVER_INSTANCE_LEFT = 2,
    /// To the owner: an instance stopped answering (its last status).
    KY_DIST_SERVER_INSTANCE_TIMEOUT = 3,
    /// To the owner: the active instance changed (null instance, status 0: none).
    KY_DIST_SERVER_ACTIVE_INSTANCE = 4,
    /// To the owner: the own status changed (own instance and status).
    KY_DIST_SERVER_OWN_STATUS = 5,
    /// To the implementation: begin the shut-down.
    KY_DIST_SERVER_BEGIN_SHUTDOWN = 6,
    /// To the owner: an instance asks for the state (synchronize).
    KY_DIST_SERVER_SYNCHRONIZE_REQUESTED = 7,
    /// To the owner: an instance asks for an update.
    KY_DIST_SERVER_UPDATE_REQUESTED = 8,
    /// To the implementation: the synchronize to an instance is done.
    KY_DIST_SERVER_END_SYNCHRONIZE = 9,
    /// To the implementation: the update to an instance is done.
    KY_DIST_SERVER_END_UPDATE = 10,
};

/// One notification or request between a replicated server implementation
/// and its owner.
class KYDISTRIBUTION_EXPORT kyDistServerMessage
{
public:
    kyDistServerMessage() : m_type(0), m_status(0) {}
    kyDistServerMessage(unsigned int type, const kyDistInstanceID& instance, unsigned int status)
        : m_type(type), m_instance(instance), m_status(status)
    {
    }

    unsigned int getType() const { return m_type; }
    const kyDistInstanceID& getInstance() const { return m_instance; }
    unsigned int getStatus() const { return m_status; }

private:
    unsigned int m_type;
    kyDistInstanceID m_instance;
    unsigned int m_status;
};

#endif
