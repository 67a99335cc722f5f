#include "kyDistSession.h"

#include "kyDistClientID.h"
#include "kyDistClientInterface.h"
#include "kyDistError.h"
#include "kyDistObject.h"

#include <algorithm>

KY_DEFINE_TYPE(kyDistSession, kyReference);

kyDistSession::kyDistSession(const kyString& name)
    : kyDistSession(nullptr, name, false, KY_DIST_SERVER_PRIORITY_NORMAL)
{
}

kyDistSession::kyDistSession(kyDistManager* manager, const kyString& name, bool global,
                             kyDistServerPriority priority)
    : m_name(name), m_manager(manager), m_global(global), m_priority(priority), m_closed(false),
      m_debugClient(nullptr)
{
}

kyDistSession::~kyDistSession()
{
}

unsigned int kyDistSession::getNumberOfClients() const
{
    m_clientLock.waitLock();
    const unsigned int count = static_cast<unsigned int>(m_clients.size());
    m_clientLock.unLock();
    return count;
}

bool kyDistSession::isJoined(const kyDistClientInterface* client) const
{
    m_clientLock.waitLock();
    const bool joined = std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
    m_clientLock.unLock();
    return joined;
}

bool kyDistSession::evaluate(kyDistObject*, kyDistEvaluatorType, kyDistTransaction*)
{
    return true;
}

bool kyDistSession::evaluate(kyDistEvent*)
{
    return true;
}

kyRefPointer<kyDistObject> kyDistSession::findObject(const kyString&) const
{
    return kyRefPointer<kyDistObject>();
}

kyRefPointer<kyDistObject> kyDistSession::waitForObject(const kyString& name, unsigned int) const
{
    return findObject(name);
}

bool kyDistSession::joinClient(kyDistClientInterface* client)
{
    m_clientLock.waitLock();
    for (kyDistClientInterface* joined : m_clients) {
        if (joined->getID() == client->getID()) {
            m_clientLock.unLock();
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_DEBUG, client->getName());
            return false;
        }
    }
    m_clients.push_back(client);
    m_clientLock.unLock();
    return true;
}

bool kyDistSession::resignClient(kyDistClientInterface* client)
{
    m_clientLock.waitLock();
    const auto found = std::find(m_clients.begin(), m_clients.end(), client);
    const bool joined = found != m_clients.end();
    if (joined)
        m_clients.erase(found);
    m_clientLock.unLock();
    if (!joined)
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_JOINED, KY_DIST_ERROR_LEVEL_DEBUG, client->getName());
    return joined;
}

bool kyDistSession::hasPendingData() const
{
    return false;
}

void kyDistSession::getQueueInfo(kyRefList<kyDistQueueInfo>&, unsigned int) const
{
}

bool kyDistSession::processSessionMessages()
{
    return false;
}

void kyDistSession::setDebugClient(kyDistClientInterface* client)
{
    m_debugClient = client;
}

void kyDistSession::close()
{
    m_clientLock.waitLock();
    m_clients.clear();
    m_clientLock.unLock();
    m_debugClient = nullptr;
    m_closed.store(true, std::memory_order_release);
}

bool kyDistSession::refuse() const
{
    kyDistSetLastError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_DEBUG, m_name);
    return false;
}

bool kyDistSession::sendEvent(kyDistEvent*, const kyDistClientID&) { return refuse(); }
bool kyDistSession::addObject(kyDistObject*, const kyDistClientID&) { return refuse(); }
bool kyDistSession::removeObject(kyDistObject*, const kyDistClientID&) { return refuse(); }
bool kyDistSession::subscribeObjects(kyDistClientInterface*, kyType*, bool) { return refuse(); }
bool kyDistSession::unsubscribeObjects(kyDistClientInterface*, kyType*) { return refuse(); }
bool kyDistSession::subscribeEvents(kyDistClientInterface*, kyType*) { return refuse(); }
bool kyDistSession::unsubscribeEvents(kyDistClientInterface*, kyType*) { return refuse(); }
bool kyDistSession::subscribeAttributes(kyDistObject*, kyDistClientInterface*, bool) { return refuse(); }
bool kyDistSession::unsubscribeAttributes(kyDistObject*, kyDistClientInterface*) { return refuse(); }
bool kyDistSession::subscribeAttributeValue(const kyString&, kyDistObject*, kyDistClientInterface*, bool)
{
    return refuse();
}
bool kyDistSession::subscribeAttributeValue(kyDistTransaction*, kyDistObject*, kyDistClientInterface*, bool)
{
    return refuse();
}
bool kyDistSession::unsubscribeAttributeValue(const kyString&, kyDistObject*, kyDistClientInterface*)
{
    return refuse();
}
bool kyDistSession::updateObject(kyDistObject*, kyDistTransaction*, const kyDistClientID&) { return refuse(); }
bool kyDistSession::removeAttributes(kyDistTransaction*, kyDistObject*, const kyDistClientID&) { return refuse(); }
bool kyDistSession::requestOwnership(const kyString&, kyDistObject*, kyDistClientInterface*) { return refuse(); }
bool kyDistSession::dropOwnership(const kyString&, kyDistObject*, kyDistClientInterface*) { return refuse(); }
bool kyDistSession::pullOwnership(const kyString&, kyDistObject*, kyDistClientInterface*) { return refuse(); }
