#ifndef KYDISTSESSIONSERVERTESTSUPPORT_H
#define KYDISTSESSIONSERVERTESTSUPPORT_H

// A session server between a session server engine on a channel that the
// test feeds and a replicated server engine on a hand-driven clock: both
// threads run for real; the test decides who the session's server is
// (its own copy through the clock, or an invented instance through its
// pings), feeds session messages from invented senders and reads what the
// session server hands the session and sends on the channel. Waits are on
// conditions with a deadline, never on sleeps.

#include "kyDistCurrentInstance.h"
#include "kyDistObject.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistServerTestSupport.h"
#include "kyDistSession.h"
#include "kyDistSessionMessage.h"
#include "kyDistSessionServer.h"
#include "kyDistSessionServerEngine.h"
#include "kyDistTransaction.h"
#include "kySerializeString.h"
#include "kyThread.h"
#include "kyTime.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kyDistSessionServerTestSupport {

constexpr unsigned int kHeaderSize = 29;
/// The replicated server ping and request numbers on the server channel.
constexpr unsigned int kPing = 1;
constexpr unsigned int kRequestSynchronize = 2;
constexpr unsigned int kEndSynchronize = 3;
constexpr unsigned int kRequestUpdate = 4;
constexpr unsigned int kEndUpdate = 5;

/// Waits until condition holds, at most seconds.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 20.0)
{
    const double end = kyTime::systemSeconds() + seconds;
    while (!condition()) {
        if (kyTime::systemSeconds() > end)
            return false;
        kyThread::kyDelayFunction(1);
    }
    return true;
}

/// A session channel that hands the engine what the test queued and keeps
/// what the engine sends. hold() stops the engine inside its next receive
/// until release(); flood() makes receive report consumed datagrams for
/// ever (control traffic that completes no message).
class SessionChannel : public kyDistRemoteChannelInterface
{
public:
    bool setTransport(kyDistTransportInterface*, kyDistEncoderInterface*) override { return true; }
    bool open() override
    {
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() override { return m_open; }
    /// What send keeps of a message.
    enum class Keep
    {
        /// A copy sharing the fragments.
        SHARED_FRAGMENTS,
        /// A copy with copies of the fragments' bytes: nothing of the
        /// message stays held, as after a TCP channel's send.
        COPIED_BYTES,
        /// The message itself, as a reliable channel's ring keeps it.
        MESSAGE,
    };
    void setKeep(Keep keep) { m_keep = keep; }
    int send(kyDistRemoteMessage* message) override
    {
        kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!session)
            return 0;
        if (m_keep == Keep::MESSAGE) {
            m_sent.push_back(session);
            return static_cast<int>(session->getFragments().getSize());
        }
        // A copy: the sender may change the original (a forward retargets it).
        kyRefPointer<kyDistRemoteMessageSession> copy(new kyDistRemoteMessageSession(*session));
        if (m_keep == Keep::COPIED_BYTES) {
            copy->getFragments().clear();
            for (auto* node = session->getFragments().getFirstNode(); node; node = node->m_next)
                copy->getFragments().append(
                    kyDistSerializeMemoryData::copyOf(node->m_item->getData(), node->m_item->getUsedLength()));
        }
        m_sent.push_back(copy);
        return static_cast<int>(session->getFragments().getSize());
    }
    bool receive(kyRefPointer<kyDistRemoteMessage>& message) override
    {
        message = nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_hold) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_hold; });
            m_held = false;
        }
        if (m_flood)
            return true;
        if (m_incoming.empty())
            return false;
        message = m_incoming.front();
        m_incoming.pop_front();
        return true;
    }
    unsigned int getProtocolHeaderSize() override { return kHeaderSize; }
    void onTick() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ticks;
        m_changed.notify_all();
    }
    unsigned int getPendingData() override { return m_pending; }

    void push(kyDistRemoteMessage* message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_incoming.push_back(message);
    }
    /// Hands the caller's reference over: it is let go under the channel's
    /// lock, as reference counts are not atomic and the engine's thread takes
    /// its own under that lock.
    template <class T>
    void push(kyRefPointer<T>&& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_incoming.push_back(message.get());
        message = nullptr;
    }
    std::vector<kyRefPointer<kyDistRemoteMessageSession>> sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<kyRefPointer<kyDistRemoteMessageSession>>(m_sent.begin(), m_sent.end());
    }
    std::size_t sentCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.size();
    }
    void clearSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }
    /// Waits until the engine has ended count more passes; false after 20 s.
    bool waitPasses(unsigned int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned long long target = m_ticks + count;
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ticks >= target; });
    }
    /// Stops the engine in its next receive; true once it waits there.
    bool hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hold = true;
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    void flood(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flood = on;
    }
    void setPending(unsigned int pending) { m_pending = pending; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<kyRefPointer<kyDistRemoteMessage>> m_incoming;
    std::deque<kyRefPointer<kyDistRemoteMessageSession>> m_sent;
    unsigned long long m_ticks = 0;
    bool m_hold = false;
    bool m_held = false;
    bool m_flood = false;
    std::atomic<bool> m_open{false};
    std::atomic<unsigned int> m_pending{0};
    std::atomic<Keep> m_keep{Keep::SHARED_FRAGMENTS};
};

typedef std::function<void(kyDistSerializeAdapterMemory&)> BodyWriter;

/// A session message as the channel delivers it: type, the prefix of
/// session, name and client, the body body writes, sender from, destination
/// to, the priority bit; the prefix read back and the body position set.
inline kyRefPointer<kyDistRemoteMessageSession> received(unsigned char type, const char* session, const char* name,
                                                         const kyDistClientID& client, const kyDistInstanceID& from,
                                                         const kyDistInstanceID& to, const BodyWriter& body,
                                                         bool priority = false)
{
    kyRefPointer<kyDistRemoteMessageSession> message(
        new kyDistRemoteMessageSession(kyString(session), KY_DIST_REMOTE_MESSAGE_SESSION, type));
    message->setName(kyString(name));
    message->setClient(client);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kHeaderSize);
    adapter.setStore(&message->getFragments());
    message->writePrefix(adapter);
    if (body)
        body(adapter);
    adapter.setStore(nullptr);
    kyRefPointer<kyDistRemoteMessageSession> delivered(new kyDistRemoteMessageSession(type));
    for (kyRefList<kyDistSerializeMemoryData>::Node* node = message->getFragments().getFirstNode(); node;
         node = node->m_next)
        delivered->getFragments().append(node->m_item);
    adapter.setStore(&delivered->getFragments());
    EXPECT_TRUE(delivered->readPrefix(adapter));
    adapter.setStore(nullptr);
    delivered->setSender(from);
    delivered->setDestination(to);
    delivered->setPriority(priority ? 1 : 0);
    return delivered;
}

/// A session message of type whose payload (prefix and body) is payload,
/// cut into fragments behind the header gap; null when its prefix does not
/// parse (the channel drops those).
inline kyRefPointer<kyDistRemoteMessageSession> fromPayload(unsigned char type, const std::vector<unsigned char>& payload)
{
    kyRefPointer<kyDistRemoteMessageSession> message(new kyDistRemoteMessageSession(type));
    const std::size_t room = kyDistSerializeMemoryData::SIZE - kHeaderSize;
    std::size_t pos = 0;
    do {
        const std::size_t take = std::min(room, payload.size() - pos);
        kyDistSerializeMemoryData* fragment = new kyDistSerializeMemoryData;
        if (take)
            std::memcpy(fragment->getData() + kHeaderSize, payload.data() + pos, take);
        fragment->setUsedLength(static_cast<unsigned int>(kHeaderSize + take));
        message->getFragments().append(fragment);
        pos += take;
    } while (pos < payload.size());
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kHeaderSize);
    adapter.setStore(&message->getFragments());
    const bool read = message->readPrefix(adapter);
    adapter.setStore(nullptr);
    return read ? message : kyRefPointer<kyDistRemoteMessageSession>();
}

/// Body writers of the stored forms.
inline BodyWriter objectBody(kyDistObject* object)
{
    kyRefPointer<kyDistObject> held(object);
    return [held](kyDistSerializeAdapterMemory& adapter) { EXPECT_TRUE(held->store(&adapter)); };
}
inline BodyWriter transactionBody(const char* name, double value)
{
    kyRefPointer<kyDistTransaction> held(new kyDistTransaction(kyString(name), kyDynamicType(value)));
    return [held](kyDistSerializeAdapterMemory& adapter) { EXPECT_TRUE(held->store(&adapter)); };
}
inline BodyWriter textBody(const char* text)
{
    const kyString held(text);
    return [held](kyDistSerializeAdapterMemory& adapter) { kySerializeString(held).write(&adapter); };
}
inline BodyWriter bytesBody(std::vector<unsigned char> bytes)
{
    return [bytes](kyDistSerializeAdapterMemory& adapter) {
        if (!bytes.empty())
            adapter.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    };
}

/// The body of a sent message read back by reader (positioned after the prefix).
inline bool readBody(kyDistRemoteMessageSession& message,
                     const std::function<bool(kyDistSerializeAdapterMemory&)>& reader)
{
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kHeaderSize);
    adapter.setStore(&message.getFragments());
    kyRefPointer<kyDistRemoteMessageSession> copy(new kyDistRemoteMessageSession(message.getMessageType()));
    const bool read = copy->readPrefix(adapter) && reader(adapter);
    EXPECT_EQ(copy->getSessionName(), message.getSessionName());
    return read;
}

/// A session server of a local session on the test's two engines.
class SessionRig
{
public:
    explicit SessionRig(kyDistManager* manager, const char* name = "shared",
                 kyDistServerPriority priority = KY_DIST_SERVER_PRIORITY_HIGH)
        : m_session(new kyDistSession(manager, kyString(name), false, priority)), m_channel(new SessionChannel),
          m_engine(m_channel.get())
    {
        EXPECT_TRUE(m_engine.run(false));
        EXPECT_TRUE(waitFor([this] { return m_engine.isRunning(); }));
        m_server.reset(new kyDistSessionServer(m_session.get(), priority, &m_engine, &m_servers.engine()));
    }
    ~SessionRig()
    {
        m_server.reset();
        m_engine.stop(true);
        m_session->close();
        drop(m_taken);
    }
    SessionRig(const SessionRig&) = delete;
    SessionRig& operator=(const SessionRig&) = delete;

    kyDistSessionServer& server() { return *m_server; }
    kyDistSession& session() { return *m_session; }
    SessionChannel& channel() { return *m_channel; }
    kyDistSessionServerEngine& engine() { return m_engine; }
    kyDistServerTestSupport::Rig& servers() { return m_servers; }

    /// This instance's copy becomes active (the election after start-up).
    void becomeServer()
    {
        m_servers.advance(4.5);
        ASSERT_TRUE(waitFor([this] { return m_server->isServer(); }));
    }
    /// The invented instance other announces itself as the active copy.
    void otherServer(const kyDistInstanceID& other)
    {
        m_servers.deliver(kPing, other, KY_DIST_SERVER_STATUS_ACTIVE, 1, serverName().c_str());
        ASSERT_TRUE(waitFor([this, other] { return m_server->getServerInstance() == other; }));
        ASSERT_FALSE(m_server->isServer());
    }
    std::string serverName() const { return m_server->getServerName().getString(); }

    /// Everything the session server has handed the session so far
    /// (priority messages first), as the session would take it; the rig
    /// owns the records.
    std::vector<kyDistSessionMessage*> take()
    {
        std::vector<kyDistSessionMessage*> found;
        while (kyDistSessionMessage* message = m_server->getPriorityMessage()) {
            m_taken.push_back(message);
            found.push_back(message);
        }
        kyList<kyDistSessionMessage>* list = new kyList<kyDistSessionMessage>;
        if (m_server->takeSessionMessages(list)) {
            while (kyDistSessionMessage* message = list->removeFirst()) {
                m_taken.push_back(message);
                found.push_back(message);
            }
        }
        delete list;
        return found;
    }
    /// Waits until the session was handed count messages in all; those.
    std::vector<kyDistSessionMessage*> takeAtLeast(std::size_t count)
    {
        std::vector<kyDistSessionMessage*> all;
        waitFor([&] {
            for (kyDistSessionMessage* message : take())
                all.push_back(message);
            return all.size() >= count;
        });
        return all;
    }
    /// Hands message (one taken) back as the session does once it is done with it.
    void release(kyDistSessionMessage* message)
    {
        m_taken.erase(std::remove(m_taken.begin(), m_taken.end(), message), m_taken.end());
        m_server->releaseMessage(message);
    }
    /// Waits until count messages were sent; those.
    std::vector<kyRefPointer<kyDistRemoteMessageSession>> sentAtLeast(std::size_t count)
    {
        waitFor([&] { return m_channel->sentCount() >= count; });
        return m_channel->sent();
    }
    /// Lets the session server engine run two whole passes.
    void settle() { ASSERT_TRUE(m_channel->waitPasses(2)); }

private:
    static void drop(std::vector<kyDistSessionMessage*>& messages)
    {
        for (kyDistSessionMessage* message : messages)
            delete message;
        messages.clear();
    }

    kyRefPointer<kyDistSession> m_session;
    kyRefPointer<SessionChannel> m_channel;
    kyDistSessionServerEngine m_engine;
    kyDistServerTestSupport::Rig m_servers;
    std::unique_ptr<kyDistSessionServer> m_server;
    std::vector<kyDistSessionMessage*> m_taken;
};

} // namespace kyDistSessionServerTestSupport

#endif
