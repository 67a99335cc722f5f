/*
 * Carries the fields of a debug report and owns its client list.
 */
#include "kyDistDebugNotification.h"

kyDistDebugNotification::kyDistDebugNotification() : kyDistDebugNotification(static_cast<kyDistDebugMessageType>(0))
{
}

kyDistDebugNotification::kyDistDebugNotification(kyDistDebugMessageType type)
    : kyDistNotification(KY_DIST_NOTIFY_DEBUG, nullptr), m_type(type), m_classType(nullptr), m_clients(nullptr),
      m_poolId(0)
{
}

kyDistDebugNotification::~kyDistDebugNotification()
{
    delete m_clients;
    m_clients = nullptr;
}

void kyDistDebugNotification::setDebugClients(kyDistDebugClientList* clients)
{
    // Setting the list already held must change nothing, or the delete below would leave m_clients
    // pointing to freed memory.
    if (clients == m_clients)
        return;
    delete m_clients;
    m_clients = clients;
}
