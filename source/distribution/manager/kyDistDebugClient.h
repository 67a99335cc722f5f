#ifndef KYDISTDEBUGCLIENT_H
#define KYDISTDEBUGCLIENT_H

#include "kyDistClientInterface.h"
#include "kyDistDebugManagerClient.h"
#include "kyDistributionExport.h"
#include "kyRefList.h"
#include "kyRefPointer.h"

#include <atomic>
#include <memory>

class kyPipe;
class kySerializeAdapterMemory;

/// The client of debug mode: it joins every session of its manager,
/// subscribes to everything there and reports what happens, together with
/// the debug reports the manager and the sessions queue to it, to a monitor
/// program over the pipe "ky_dist_dbg".
///
/// Every message, both ways, is a frame: u32 total length (the 5 header
/// bytes included, most significant byte first), one type byte, the body.
/// Once the manager installed it (run), each tick (1 s) connects when there
/// is no connection (then sends type 0) and reads at most one control
/// message: 1 starts the reports (sessions subscribed, type 25 unique-string
/// tables, type 3 for every remembered client), 2 stops them, which hands
/// over to a fresh debug client; so does a monitor lost while started.
///
/// All callbacks and ticks run on the client's own client thread (pool
/// 912294); the buffer is used only there. The manager owns the client: it
/// deletes it once it was removed and its dispatch has returned.
class KYDISTRIBUTION_EXPORT kyDistDebugClient : public kyDistClientInterface
{
public:
    /// The client "DebugClient", initialized as a client of manager (tick
    /// 1.0 s, pool 912294, not immediate), its pipe unconnected.
    explicit kyDistDebugClient(kyDistManager* manager);
    ~kyDistDebugClient() override;

    /// Lets the ticks connect and report; the manager calls it when it
    /// installs the client.
    void run();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    /// Whether the monitor asked for reports.
    bool isStarted() const { return m_started.load(std::memory_order_acquire); }
    /// Whether the client has ended (shut down or handed over): the manager
    /// may delete it once its dispatch returned.
    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

    /// The pipe's name, "ky_dist_dbg".
    static const kyString& getPipeName();
    /// The size of the message buffer (no frame is longer) and the pool
    /// identifier of the client's own thread. Enumerators, so that no
    /// object of the library is shared between loaded copies and the
    /// library can still be unloaded.
    enum : unsigned int { kBufferSize = 2000000, kPoolIdentifier = 912294 };

protected:
    void onClientTick() override;
    void onEvent(kyDistEvent* event) override;
    void onNewObject(kyDistObject* object, kyDistSession* session) override;
    void onRemoveObject(kyDistObject* object, kyDistSession* session) override;
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession* session) override;
    void onNewAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession* session) override;
    void onRemoveAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession* session) override;
    void onNewSession(kyDistSession* session) override;
    void onRemoveSession(kyDistSession* session) override;
    void onSystemShutdown() override;
    void onDebugMessage(kyDistDebugNotification* report) override;

private:
    kyDistDebugClient(const kyDistDebugClient&) = delete;
    kyDistDebugClient& operator=(const kyDistDebugClient&) = delete;

    /// Starts a message: the adapter at the start of the buffer, past the
    /// 5 header bytes.
    void beginMessage();
    /// Writes the header over the first 5 bytes and the frame to the pipe;
    /// a body that did not fit into the buffer is dropped with a warning.
    void sendMessage(unsigned char type);
    void writeByte(unsigned char value);
    void writeU16(unsigned int value);
    void writeU32(unsigned int value);
    void writeString(const kyString& text);
    void writeClientID(const kyDistClientID& client);
    void writeSet(const kyDistNotificationSet& set, bool values);
    /// Type 13 (names and values) or 14 (names) for set of object.
    void sendSet(unsigned char type, const kyDistNotificationSet& set, kyDistObject* object, kyDistSession* session);
    /// The type 25 messages: every unique string from 500 up, split into
    /// messages that fit the buffer; none when there is none.
    void sendUniqueStrings();
    void sendReplay();
    /// Reads and handles one control message (bytes of an overlong one
    /// left on the pipe are skipped first).
    void readControl();
    void handleControl(unsigned char type);
    void start();
    /// Ends this client and asks its manager for a fresh one.
    void handOver();

    kyRefPointer<kyPipe> m_pipe;
    std::atomic<bool> m_started;
    std::atomic<bool> m_running;
    std::atomic<bool> m_ended;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::unique_ptr<kySerializeAdapterMemory> m_adapter;
    const unsigned int m_processID;
    /// Bytes of an overlong control message still to be skipped.
    unsigned int m_skip;
    kyRefList<kyDistDebugManagerClient> m_clients;
};

#endif
