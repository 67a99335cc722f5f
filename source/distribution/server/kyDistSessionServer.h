#ifndef KYDISTSESSIONSERVER_H
#define KYDISTSESSIONSERVER_H

#include "kyDistInstanceID.h"
#include "kyDistInstanceUpdate.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistServerMessage.h"
#include "kyDistSessionMessage.h"
#include "kyDistributionExport.h"
#include "kyDistributionFwd.h"
#include "kyList.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"

#include <atomic>
#include <deque>
#include <vector>

class kyDistRemoteMessageSession;
class kyDistServerEngine;
class kyDistServerImpl;
class kyDistSessionServerEngine;
enum kyDistServerPriority : signed char;

/// Keeps one global session's copies in step across instances. One instance
/// is the session's server: the one whose replicated server copy named
/// "ss_" + session name is active. Requests made on other instances travel
/// to it as session messages; at the server they go straight back to the
/// session, which applies them and hands back the accepted result (applied
/// flag set) to be broadcast to every instance. An instance that joins asks
/// the server for the session's objects (a synchronize) and receives them
/// one by one.
///
/// Threads: the session's operations, getPriorityMessage,
/// takeSessionMessages, getPendingCount and shutdown run on the manager
/// thread; step and handleReceived on the session server engine's thread,
/// which alone uses the adapter, the received list, the sending queue, the
/// update requests and the objects to send. The outgoing lock guards the
/// outgoing and priority outgoing queues; the incoming lock the incoming
/// and priority incoming queues and the server instance; never both at once.
///
/// A received message whose body does not parse is dropped with error 10
/// ("Failed to parse buffer to remote message.", reported and cleared) and
/// nothing of it is applied.
class KYDISTRIBUTION_EXPORT kyDistSessionServer
{
public:
    /// The session's server in its manager's engines: installs itself into
    /// the session server engine and a copy "ss_" + session name with
    /// priority into the replicated server engine (their results ignored).
    kyDistSessionServer(kyDistSession* session, kyDistServerPriority priority);
    /// The same with the engines given (null: not installed there).
    kyDistSessionServer(kyDistSession* session, kyDistServerPriority priority, kyDistSessionServerEngine* engine,
                        kyDistServerEngine* serverEngine);
    /// shutdown, then releases every queued message.
    ~kyDistSessionServer();

    // --- The session's operations (manager thread) ----------------------------
    /// Kind 0 with the event's high priority; always to the server queue.
    void sendEvent(kyDistEvent* event, const kyDistClientID& client);
    void addObject(kyDistObject* object, const kyDistClientID& client);
    void removeObject(kyDistObject* object, const kyDistClientID& client);
    void updateObject(kyDistTransaction* transaction, kyDistObject* object, const kyDistClientID& client);
    void removeAttributes(kyDistTransaction* transaction, kyDistObject* object, const kyDistClientID& client);
    void requestOwnership(const kyString& attribute, kyDistObject* object, const kyDistClientID& client);
    void dropOwnership(const kyString& attribute, kyDistObject* object, const kyDistClientID& client);
    void pullOwnership(const kyString& attribute, kyDistObject* object, const kyDistClientID& client);

    /// Takes message to be sent by the engine thread (priority messages
    /// first); wakes the engine for priority or when more than 100 wait.
    void sendServerMessage(kyDistSessionMessage* message);
    /// Takes message for the session to apply; a priority message wakes the
    /// manager.
    void sendSessionMessage(kyDistSessionMessage* message);
    /// The first priority message for the session (the caller owns it), or null.
    kyDistSessionMessage* getPriorityMessage();
    /// While a server is known: swaps list (empty) with the incoming queue
    /// and answers true. Before that the queue is left alone (false).
    bool takeSessionMessages(kyList<kyDistSessionMessage>*& list);
    /// Whether the incoming queue (not the priority one) holds messages,
    /// read without its lock: a message queued after the look wakes the
    /// session's thread.
    bool hasSessionMessages() const { return m_incomingCount.load(std::memory_order_seq_cst) != 0; }
    /// Whether this instance is the session's server.
    bool isServer() const { return m_isServer.load(std::memory_order_acquire); }
    /// The session's server; null while none is known.
    kyDistInstanceID getServerInstance() const;
    /// "ss_" + session name.
    kyString getServerName() const;
    /// Messages waiting to be sent, and the channel's pending data.
    unsigned int getPendingCount() const;
    /// Disposes of a message the session is done with: one the engine's
    /// thread made waits for that thread to delete it (after its pass's
    /// writes), any other is recycled here.
    void releaseMessage(kyDistSessionMessage* message);
    /// Recycles the messages made on this thread that the engine has sent
    /// (the session, after its pass's hand-overs).
    void deleteSentMessages();
    /// Leaves the server role and the engines: bounded waits (at most 20 s)
    /// while this instance is the server or transfers wait; then uninstalls
    /// from both engines. Safe to call twice.
    void shutdown();

    const kyString& getSessionName() const { return m_sessionName; }
    kyDistSession* getSession() const { return m_session; }
    /// Whether the session server engine has entered this server.
    bool isInstalled() const { return m_installed.load(std::memory_order_acquire); }

    // --- Engine thread ------------------------------------------------------------
    /// One bounded piece of work; whether more waits.
    bool step();
    /// Disposes of the messages made on this thread that the session is done
    /// with (kept for reuse, see recycleEngineMessage).
    void deleteReleasedMessages();
    /// Handles one message routed here; false when it cannot be handled yet
    /// (it needs forwarding and no server is known).
    bool handleReceived(kyDistRemoteMessageSession* message);
    /// Appends message to the received list.
    void appendReceived(kyDistRemoteMessageSession* message);
    /// Handles one notification of the replicated server copy: the server
    /// instance, instances that left, transfer requests.
    void handleNotification(const kyDistServerMessage& notification);

private:
    friend class kyDistSessionServerEngine;
    kyDistSessionServer(const kyDistSessionServer&) = delete;
    kyDistSessionServer& operator=(const kyDistSessionServer&) = delete;

    typedef kyList<kyDistSessionMessage> MessageList;

    /// A request of kind for object by client (with the object's name when named).
    kyDistSessionMessage* request(unsigned int kind, kyDistObject* object, const kyDistClientID& client, bool named);
    /// An ownership request of kind for attribute of object by client.
    kyDistSessionMessage* ownershipRequest(unsigned int kind, const kyString& attribute, kyDistObject* object,
                                           const kyDistClientID& client);
    /// A record for a message of kind made on the session's side: a spare
    /// one when there is one (its client is set by the caller), else new.
    kyDistSessionMessage* makeMessage(unsigned int kind);
    /// Disposes of a record made on the session's side: kept as a spare for
    /// makeMessage, up to SPARE_MESSAGES of them, else deleted. A record
    /// kept lets go of its object, event and transaction at once, as a
    /// deleted one does, and keeps its text buffers (a burst's requests
    /// name the same object and client: no allocation for their texts).
    void recycle(kyDistSessionMessage* message);
    /// Tries to take the spare list (false when another thread has it: the
    /// caller makes or deletes the record itself then).
    bool holdSpares() { return !m_sparesBusy.exchange(true, std::memory_order_acquire); }
    void releaseSpares() { m_sparesBusy.store(false, std::memory_order_release); }
    /// Queues a request: to the session at the server, else out.
    void queueRequest(kyDistSessionMessage* message);
    /// Sends one local message: the channel's count, 0 when not sent, -1
    /// when it went back to the session instead (not to be deleted).
    int sendLocal(kyDistSessionMessage* message);
    /// Writes and sends a session message of type; the channel's count.
    int sendRemote(kyDistSessionMessage* message, unsigned char type, const kyDistInstanceID& destination,
                   const kyDistClientID& client);
    /// Adds message to a list of messages waiting for their own thread to
    /// delete them (any thread; no lock).
    static void retire(std::atomic<kyDistSessionMessage*>& list, kyDistSessionMessage* message);
    /// Deletes every message of list.
    static void deleteRetired(std::atomic<kyDistSessionMessage*>& list);
    /// Drains queue while the channel's counts stay below limit; whether
    /// the limit was reached.
    bool sendQueue(MessageList& queue, bool locked, unsigned int limit);
    /// Re-handles message as type.
    bool retype(kyDistRemoteMessageSession* message, unsigned char type);
    /// Sends message on to the server; false while none is known.
    bool forward(kyDistRemoteMessageSession* message);
    /// The body parsers: a local message of kind from message, delivered to
    /// the session; handled (dropped with error 10 when the body is bad).
    bool receiveEvent(kyDistRemoteMessageSession* message);
    bool receiveObject(kyDistRemoteMessageSession* message, unsigned int kind);
    bool receiveTransaction(kyDistRemoteMessageSession* message, unsigned int kind);
    bool receiveName(kyDistRemoteMessageSession* message, unsigned int kind);
    bool receiveOwnership(kyDistRemoteMessageSession* message, unsigned int kind);
    /// Points the adapter at message's body; false (error 10) when it cannot.
    bool openBody(kyDistRemoteMessageSession* message);
    /// Reports error 10 with the adapter's error for message and answers true
    /// (the message is handled: dropped).
    bool dropUnparsed(kyDistRemoteMessageSession* message);
    kyDistSessionMessage* receivedMessage(kyDistRemoteMessageSession* message, unsigned int kind);
    /// Gives a received message to the session (engine thread): while step
    /// handles its received messages, a message without priority waits in
    /// the hand-over list, and the step queues them all at once (one lock,
    /// and one wake of the session's thread when its queue was empty);
    /// otherwise, and for a priority message (after those waiting), at once.
    void deliver(kyDistSessionMessage* message);
    /// Queues the hand-over list's messages for the session, in their order.
    void handOver();
    /// Appends count messages without priority to the session's queue under
    /// one hold of its lock, waking the manager when the queue was empty and
    /// reporting heavy load when the queue passes HEAVY_LOAD.
    void queueForSession(kyDistSessionMessage* const* messages, std::size_t count);
    /// A record for a message of kind made on the engine thread: a spare one
    /// when there is one, else new; marked as made by the engine.
    kyDistSessionMessage* makeEngineMessage(unsigned int kind);
    /// Disposes of a record made on the engine thread, on the engine thread:
    /// kept for makeEngineMessage, up to SPARE_ENGINE_MESSAGES of them, else
    /// deleted. As recycle does, it lets go of its object, event and
    /// transaction at once and keeps its text buffers.
    void recycleEngineMessage(kyDistSessionMessage* message);
    /// recycleEngineMessage for every message of list.
    void recycleRetired(std::atomic<kyDistSessionMessage*>& list);
    /// The transaction to restore a received one into, held by the kept
    /// list: the oldest kept one once nothing else holds it, else a new one
    /// (kept while fewer than KEPT_TRANSACTIONS are).
    kyDistTransaction* receivedTransaction();

    void requestUpdate(const kyDistInstanceID& instance, unsigned int type);
    /// Hands over up to 10 objects or starts the next transfer; whether more waits.
    bool transferStep();
    void endTransfer();

    MessageList* m_outgoing;
    MessageList* m_sending;
    mutable kyMutex m_outgoingLock;
    std::deque<kyRefPointer<kyDistRemoteMessageSession>> m_received;
    /// The messages for the session that step's received messages gave,
    /// queued together at the step's end (engine thread), and whether
    /// step is collecting them.
    std::vector<kyDistSessionMessage*> m_handOver;
    bool m_collecting = false;
    /// The transactions received messages were restored into, oldest first
    /// (engine thread): each is restored into again once the session is
    /// done with it, instead of making and deleting one per message. Those
    /// of bodies above KEPT_BODY_BYTES are not kept.
    ///
    /// A ring over a vector, each element holding one reference: the oldest
    /// becoming the newest (the usual reuse) moves the ring's start and
    /// changes no reference count.
    class KeptTransactions
    {
    public:
        KeptTransactions() = default;
        ~KeptTransactions();
        KeptTransactions(const KeptTransactions&) = delete;
        KeptTransactions& operator=(const KeptTransactions&) = delete;
        std::size_t size() const { return m_ring.size(); }
        /// The i-th oldest (i below size()).
        kyDistTransaction* at(std::size_t i) const { return m_ring[index(i)]; }
        /// The i-th oldest becomes the newest, the oldest taking its place.
        void renew(std::size_t i);
        /// Keeps transaction (taking a reference) as the newest.
        void add(kyDistTransaction* transaction);
        /// The oldest goes (its reference released), transaction (referenced)
        /// is kept as the newest.
        void replaceOldest(kyDistTransaction* transaction);
        /// The newest goes (its reference released).
        void dropNewest();

    private:
        std::size_t index(std::size_t i) const
        {
            const std::size_t at = m_start + i;
            return at < m_ring.size() ? at : at - m_ring.size();
        }
        std::vector<kyDistTransaction*> m_ring;
        std::size_t m_start = 0;
    };
    KeptTransactions m_receivedTransactions;
    MessageList* m_incoming;
    mutable kyMutex m_incomingLock;
    MessageList m_priorityOutgoing;
    MessageList m_priorityIncoming;
    kyDistSerializeAdapterMemory m_adapter;
    /// The record sendRemote wrote last (engine thread), written again for
    /// the next message when nothing else holds it.
    kyRefPointer<kyDistRemoteMessageSession> m_sentRecord;
    kyDistSessionServerEngine* m_engine;
    kyString m_sessionName;
    kyDistSession* m_session;
    kyDistServerImpl* m_implementation;
    kyDistServerEngine* m_serverEngine;
    kyRefPointer<kyDistManager> m_manager;
    std::vector<kyDistServerMessage> m_notifications;
    kyDistInstanceID m_serverInstance;
    std::deque<kyDistInstanceUpdate> m_updateRequests;
    std::atomic<unsigned int> m_updateRequestCount;
    kyDistInstanceID m_updatingInstance;
    unsigned int m_updateType;
    std::atomic<bool> m_transferring;
    std::deque<kyRefPointer<kyDistObject>> m_objectsToSend;
    std::atomic<bool> m_installed;
    /// Set by the engine when it refused the server (its name is taken).
    std::atomic<bool> m_refused;
    std::atomic<bool> m_isServer;
    std::atomic<bool> m_active;
    bool m_shutDown;
    /// Messages one thread is done with, waiting for the thread that made
    /// them to delete them: the engine's sent messages made on the manager
    /// thread, and the session's applied messages made on the engine thread.
    /// Memory freed on another thread than its own takes its allocator
    /// arena's lock against the thread that allocates there.
    std::atomic<kyDistSessionMessage*> m_sentByEngine;
    std::atomic<kyDistSessionMessage*> m_doneBySession;
    /// The lengths of the incoming and the priority incoming queue, set
    /// under their lock and read without it.
    std::atomic<unsigned int> m_incomingCount;
    std::atomic<unsigned int> m_priorityIncomingCount;
    /// Spare records of messages made on the session's side (linked through
    /// their retired links), taken and given back on the thread that runs
    /// the session's operations; the flag keeps another thread out.
    static constexpr unsigned int SPARE_MESSAGES = 4096;
    /// Records kept for reuse, linked through their retired links, up to a
    /// limit; those still kept go with the list.
    class SpareMessages
    {
    public:
        explicit SpareMessages(unsigned int limit) : m_limit(limit) {}
        ~SpareMessages();
        SpareMessages(const SpareMessages&) = delete;
        SpareMessages& operator=(const SpareMessages&) = delete;
        /// A kept record, or null.
        kyDistSessionMessage* take();
        /// Keeps message unless the limit is reached; false then.
        bool keep(kyDistSessionMessage* message);

    private:
        kyDistSessionMessage* m_top = nullptr;
        unsigned int m_count = 0;
        const unsigned int m_limit;
    };
    SpareMessages m_spares{SPARE_MESSAGES};
    std::atomic<bool> m_sparesBusy;
    /// Spare records of messages made on the engine thread (received
    /// messages for the session, gone instances), used by the engine thread
    /// alone: every received message costs one.
    static constexpr unsigned int SPARE_ENGINE_MESSAGES = 1024;
    SpareMessages m_engineSpares{SPARE_ENGINE_MESSAGES};
};

#endif
