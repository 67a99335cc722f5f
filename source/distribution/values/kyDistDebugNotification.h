#ifndef KYDISTDEBUGNOTIFICATION_H
#define KYDISTDEBUGNOTIFICATION_H

#include "kyDistClientID.h"
#include "kyDistNotification.h"
#include "kyDistributionExport.h"
#include "kyRefData.h"
#include "kyRefList.h"
#include "kyString.h"

class kyType;

/// What a debug report tells the debug monitor; the low byte is the type of
/// the monitor's message.
enum kyDistDebugMessageType : unsigned int {
    KY_DIST_DEBUG_CLIENT_INITIALIZED = 3,
    KY_DIST_DEBUG_CLIENT_UNINITIALIZED = 4,
    KY_DIST_DEBUG_CLIENT_JOINED = 7,
    KY_DIST_DEBUG_CLIENT_RESIGNED = 8,
    KY_DIST_DEBUG_OWNERSHIP = 12,
    KY_DIST_DEBUG_SUBSCRIBE_SESSIONS = 15,
    KY_DIST_DEBUG_UNSUBSCRIBE_SESSIONS = 16,
    KY_DIST_DEBUG_SUBSCRIBE_EVENTS = 17,
    KY_DIST_DEBUG_UNSUBSCRIBE_EVENTS = 18,
    KY_DIST_DEBUG_SUBSCRIBE_OBJECTS = 19,
    KY_DIST_DEBUG_UNSUBSCRIBE_OBJECTS = 20,
    KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTES = 21,
    KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTES = 22,
    KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE = 23,
    KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTE_VALUE = 24,
};

/// A list of client ids, each reference-counted.
typedef kyRefList<kyRefData<kyDistClientID, kyReference>> kyDistDebugClientList;

/// A debug report (notification kind 13) that the manager thread and the
/// sessions queue to the debug client about other clients: the notification's
/// client id names the client the report is about; the fields below say
/// what happened and where. Empty strings, a null class type and a null
/// client list are not set. Comes from the notification pool.
class KYDISTRIBUTION_EXPORT kyDistDebugNotification : public kyDistNotification
{
public:
    /// Kind 13, type 0, nothing set.
    kyDistDebugNotification();
    explicit kyDistDebugNotification(kyDistDebugMessageType type);
    /// Deletes the client list.
    ~kyDistDebugNotification() override;

    kyDistDebugMessageType getDebugMessageType() const { return m_type; }
    void setDebugMessageType(kyDistDebugMessageType type) { m_type = type; }
    const kyString& getDebugSessionName() const { return m_sessionName; }
    void setDebugSessionName(const kyString& name) { m_sessionName = name; }
    const kyString& getDebugObjectName() const { return m_objectName; }
    void setDebugObjectName(const kyString& name) { m_objectName = name; }
    const kyString& getDebugAttributeName() const { return m_attributeName; }
    void setDebugAttributeName(const kyString& name) { m_attributeName = name; }
    kyType* getDebugClassType() const { return m_classType; }
    void setDebugClassType(kyType* type) { m_classType = type; }
    /// The client list; the notification takes clients over (deleting any
    /// list it held before).
    kyDistDebugClientList* getDebugClients() const { return m_clients; }
    void setDebugClients(kyDistDebugClientList* clients);
    unsigned int getDebugPoolId() const { return m_poolId; }
    void setDebugPoolId(unsigned int poolId) { m_poolId = poolId; }

private:
    kyDistDebugMessageType m_type;
    kyString m_sessionName;
    kyString m_objectName;
    kyString m_attributeName;
    kyType* m_classType;
    kyDistDebugClientList* m_clients;
    unsigned int m_poolId;
};

#endif
