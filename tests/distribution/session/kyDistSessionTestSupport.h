#ifndef KYDISTSESSIONTESTSUPPORT_H
#define KYDISTSESSIONTESTSUPPORT_H

// Helpers of the session tests: a client that records every notification it
// receives (kind, object or event, attribute values), polling with a
// deadline that also pumps the custom thread, and a started manager that
// shuts down at the end of its scope.

#include "kyDistClientInterface.h"
#include "kyDistClientThreadPool.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistNotification.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistSession.h"
#include "kyThread.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kyDistSessionTestSupport {

/// One notification as a client saw it.
struct Seen
{
    int kind;
    /// The object's name, or the event's "tag" attribute.
    std::string name;
    /// The run-time type of the object or event.
    kyType* type;
    /// The notification set as (name, value text) pairs.
    std::vector<std::pair<std::string, std::string>> values;
    unsigned int thread;
};

/// A client that records what its callbacks saw.
class Recorder : public kyDistClientInterface
{
public:
    explicit Recorder(const std::string& name) : kyDistClientInterface(kyString(name.c_str())) {}
    ~Recorder() override { uninitialize(false); }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }
    std::vector<Seen> seen(int kind)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Seen> found;
        for (const Seen& one : m_seen)
            if (one.kind == kind)
                found.push_back(one);
        return found;
    }
    std::size_t count(int kind) { return seen(kind).size(); }
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen.size();
    }
    void forget()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.clear();
    }

protected:
    void onEvent(kyDistEvent* event) override
    {
        record(KY_DIST_NOTIFY_EVENT, event->getAttributeString(kyString("tag")).getString(), event->getType(), nullptr);
    }
    void onNewObject(kyDistObject* object, kyDistSession*) override { recordObject(KY_DIST_NOTIFY_NEW_OBJECT, object, nullptr); }
    void onRemoveObject(kyDistObject* object, kyDistSession*) override
    {
        recordObject(KY_DIST_NOTIFY_REMOVE_OBJECT, object, nullptr);
    }
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession*) override
    {
        recordObject(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, object, &set);
    }
    void onNewAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession*) override
    {
        recordObject(KY_DIST_NOTIFY_NEW_ATTRIBUTES, object, &set);
    }
    void onOwnershipGained(const kyString& attribute, kyDistObject* object, kyDistSession*) override
    {
        record(KY_DIST_NOTIFY_OWNERSHIP_GAINED, std::string(object->getName().getString()) + "." + attribute.getString(),
               object->getType(), nullptr);
    }
    void onRemoveAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession*) override
    {
        recordObject(KY_DIST_NOTIFY_REMOVE_ATTRIBUTES, object, &set);
    }
    void onOwnershipLost(const kyString& attribute, kyDistObject* object, kyDistSession*) override
    {
        record(KY_DIST_NOTIFY_OWNERSHIP_LOST, std::string(object->getName().getString()) + "." + attribute.getString(),
               object->getType(), nullptr);
    }
    /// Recorded with one value: ("by", the asking client's name).
    void onOwnershipRequest(const kyString& attribute, kyDistObject* object, const kyDistClientID& by,
                            kyDistSession*) override
    {
        record(KY_DIST_NOTIFY_OWNERSHIP_REQUEST,
               std::string(object->getName().getString()) + "." + attribute.getString(), object->getType(), nullptr,
               by.getName().getString());
    }
    void onRemoveSession(kyDistSession* session) override
    {
        record(KY_DIST_NOTIFY_REMOVE_SESSION, session->getName().getString(), nullptr, nullptr);
    }

private:
    void recordObject(int kind, kyDistObject* object, const kyDistNotificationSet* set)
    {
        record(kind, object->getName().getString(), object->getType(), set);
    }
    void record(int kind, const std::string& name, kyType* type, const kyDistNotificationSet* set,
                const char* by = nullptr)
    {
        Seen one{kind, name, type, {}, kyThread::getThreadID()};
        if (by)
            one.values.emplace_back("by", by);
        if (set) {
            kyDistNotificationSetIterator walk(*set);
            while (kyDistNotificationData* data = walk())
                one.values.emplace_back(data->getAttributeName().getString(),
                                        data->getAttributeValue().getString().getString());
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back(one);
    }

    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

/// A started manager of its own name, shut down at the end of the scope.
class Manager
{
public:
    explicit Manager(const char* name) : m_manager(kyDistManager::getManager(true, kyString(name)))
    {
        EXPECT_TRUE(m_manager->start());
    }
    ~Manager() { m_manager->shutDown(false); }

    kyDistManager* get() const { return m_manager.get(); }
    kyDistManager* operator->() const { return m_manager.get(); }
    /// Pumps the custom-thread clients on the calling thread until condition
    /// holds, at most seconds.
    bool waitUntil(const std::function<bool()>& condition, double seconds = 10.0)
    {
        const double end = kyTime::systemSeconds() + seconds;
        for (;;) {
            m_manager->processCustomThreadClients(false);
            if (condition())
                return true;
            if (kyTime::systemSeconds() > end)
                return false;
            kyThread::kyDelayFunction(1);
        }
    }

private:
    kyRefPointer<kyDistManager> m_manager;
};

/// Initializes client on manager (client thread 3), creates the session
/// and joins client to it; null when a step failed.
inline kyRefPointer<kyDistSession> joinNewSession(Manager& manager, kyDistClientInterface& client, const char* name)
{
    if (!client.initialize(0.0, 3, false, manager.get()))
        return kyRefPointer<kyDistSession>();
    kyRefPointer<kyDistSession> session = manager->getSession(kyString(name), true);
    if (!session.valid() || !client.joinSession(session, -1))
        return kyRefPointer<kyDistSession>();
    return session;
}

/// Every notification queued to client before this call has been delivered
/// when it returns: an invoke goes behind them in the client's queue.
inline void drain(kyDistClientInterface& client, Manager& manager)
{
    if (client.getPoolIdentifier() == kyDistClientThreadPool::CUSTOM_THREAD) {
        while (client.getPendingData(false) != 0)
            manager->processCustomThreadClients(false);
        return;
    }
    client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), true);
}

/// An object of class T named name with the given number attributes, added
/// by client to session (waiting for the manager thread).
template <class T>
kyRefPointer<kyDistObject> addObject(kyDistClientInterface& client, const kyRefPointer<kyDistSession>& session,
                                     const char* name,
                                     std::initializer_list<std::pair<const char*, double>> attributes = {})
{
    kyRefPointer<kyDistObject> object(new T(kyString(name)));
    for (const auto& attribute : attributes)
        object->setAttributeValue(kyString(attribute.first), kyDynamicType(attribute.second));
    EXPECT_TRUE(client.addObject(object, session, -1)) << name;
    return object;
}

/// The names of seen, in order.
inline std::vector<std::string> names(const std::vector<Seen>& seen)
{
    std::vector<std::string> found;
    for (const Seen& one : seen)
        found.push_back(one.name);
    return found;
}

} // namespace kyDistSessionTestSupport

#endif
