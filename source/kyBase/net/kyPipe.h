#ifndef KYPIPE_H
#define KYPIPE_H

#include "kyBaseExport.h"
#include "kyBatchManager.h"
#include "kyMutex.h"
#include "kyNotifyMaster.h"
#include "kyRecycledBuffer.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>

class kyHostAddress;
class kyPipe;
class kySerializeAdapterQueue;
class kySocket;
class kySocketAddress;
enum kyPipeCommand : unsigned int;

/// Which local network interfaces a pipe uses. Any other value behaves as
/// KY_PIPE_CONNECTION_LOCAL.
///
/// On this platform a datagram socket bound to one address misses broadcasts
/// to it, and a unicast to a port that several sockets share reaches only
/// one of them. So waiting creators bind their port-8101 sockets to a
/// broadcast address: 127.255.255.255 for LOCAL and for NIC with a loopback
/// interface, the interface's broadcast address for NIC with another
/// interface, the any address for BROADCAST; openers, terminators and
/// queries send to that broadcast address (also when the "dest" option
/// names a loopback address).
enum kyPipeConnection : unsigned int
{
    /// Datagrams and the TCP connection over the loopback address 127.0.0.1.
    KY_PIPE_CONNECTION_LOCAL = 0,
    /// Any local address; openers send to the broadcast address of the
    /// first interface that is up.
    KY_PIPE_CONNECTION_BROADCAST = 1,
    /// The interface address given with "nic".
    KY_PIPE_CONNECTION_NIC = 2
};

/// Received bytes as handed to subscribers: valid only during the call. A
/// null record (not a record with null bytes) means that the reader thread
/// has ended. With alloc receive data off, bytes is null and count is the
/// number of bytes pending on the pipe.
struct kyPipeData
{
    unsigned char* m_data;
    unsigned int m_count;
};

/// The subscriber side of a pipe's received data. Subscribe with
/// subscribe(pipe); the calls arrive on the pipe's reader thread, one
/// subscriber after another. A subscriber destroyed while a pipe may still
/// deliver calls leaveAllMasters() first thing in its own destructor.
class KYBASE_EXPORT kyPipeRecieveDataInterface
    : public kyNotifySlave<kyPipe, kyPipeRecieveDataInterface, kyPipeData*>
{
public:
    ~kyPipeRecieveDataInterface() override;

    /// Hands data on to onPipeRecieveData, a null record to onPipeTerminate.
    void onNotify(kyPipe* pipe, kyPipeData*& data, unsigned long long id) override;
    void onNotifyStatus(kyPipe* pipe, kyPipeRecieveDataInterface* slave, kyNotifyState state) override;

    /// Received bytes (see kyPipeData).
    virtual void onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count) = 0;
    /// The pipe's reader thread has ended.
    virtual void onPipeTerminate(kyPipe* pipe);
};

/// Admission hooks of the handshake. Both answer true by default.
class KYBASE_EXPORT kyPipeControlInterface
{
public:
    /// Asked by a creator before it answers an open request; false ignores it.
    virtual bool onPipeOpenRequest(const kyString& remotePipeID, const kyString& remoteOptions);
    /// Asked by an opener before it confirms a creator's answer; false ignores
    /// it (a bounded number of such refusals does not count as a try).
    virtual bool onPipeOpenAck(const kyString& remotePipeID, const kyString& remoteOptions);

protected:
    ~kyPipeControlInterface() = default;
};

/// One end of a point-to-point byte stream between processes over one TCP
/// connection. The ends meet by name through UDP datagrams on port 8101
/// (see kyPipeProtocol.h): a creator waits under the name (connect with wait
/// set), an opener asks for it; the creator hands out a TCP port of a
/// process-wide pool (start 7000, range 1000, highest port first). Direct
/// pipes skip the datagrams: createPipe listens on a port, openPipe connects
/// to a host and port.
///
/// A pipe is a serialize adapter (reads and writes go over the connection)
/// and a thread (run) that reads what arrives and hands it to subscribers
/// (kyPipeRecieveDataInterface). A connect does not start the thread.
///
/// Failures of the connection procedures are a false result plus, where
/// listed, an error text (translated, sender "TolvaneSDK"): "Failed to
/// create pipe", "Failed to send pipe command", "Pipe was created but connect
/// failed", "Failed to connect to server pipe", "Pipe could not connect",
/// "Failed to create termination pipe". getError shows that text only while
/// the pipe is connected; an unconnected pipe answers "Lost Pipe Connection".
///
/// Locks: the pipe lock (re-entrant) guards the connection, the data path and
/// the stop flag; the port pool's lock is taken inside it, never the other
/// way round. The owner never runs two connection procedures of one pipe at
/// once (the reader thread's re-connect counts as one).
class KYBASE_EXPORT kyPipe : public kyThread,
                             public kyNotifyMaster<kyPipe, kyPipeRecieveDataInterface, kyPipeData*>,
                             public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// An unconnected pipe with a new pipe id (a GUID's text); the thread is
    /// not started. The control (may be null) is not owned.
    explicit kyPipe(kyPipeControlInterface* control = nullptr);
    /// Sets stop connecting, disconnects at once and stops the reader thread,
    /// waiting for it.
    ~kyPipe() override;

    using kySerializeAdapter::read;
    using kySerializeAdapter::write;

    /// A pipe is one end of a connection: reference pointers share it, never clone it.
    bool useDeepCopy() const override { return false; }

    // --- Connecting --------------------------------------------------------------

    /// A named pipe over one interface: false at once, changing nothing, when
    /// interfaceAddress is not a valid host address; else as the next form
    /// with KY_PIPE_CONNECTION_NIC and that address as the "nic" default.
    bool connect(const kyString& name, const kyString& interfaceAddress, bool wait, unsigned int retry,
                 const kyString& options);
    /// A named pipe: waits as creator (wait set) or opens as opener. The
    /// options are URL attributes: "retry" (tenths of a second; default the
    /// argument, at least 2), "auto" (re-connect from the reader thread),
    /// "nic" (interface; turns BROADCAST into NIC), "dest" (the host an
    /// opener sends to instead of the broadcast address). True when connected.
    bool connect(const kyString& name, bool wait, kyPipeConnection kind, unsigned int retry,
                 const kyString& options);
    /// Direct creator: listens on port (any local address) for retry tenths
    /// of a second and accepts one connection.
    bool createPipe(unsigned short port, unsigned int retry);
    /// Direct opener: connects to host at port, retrying every 20 ms for
    /// retry tenths of a second; bound to interfaceAddress (any when empty).
    bool openPipe(const kyString& host, unsigned short port, unsigned int retry, const kyString& interfaceAddress);
    /// Closes the connection, if any (graceful: waits until the peer has
    /// closed, at most a second); a named creator's port goes back to the pool.
    void disconnect(bool graceful);
    /// A waiting creator (and createPipe) of this pipe stops at its next
    /// check; the flag is never cleared.
    void stopConnecting();
    /// Broadcasts a terminate for name (empty: every waiting pipe) from a
    /// socket bound by this pipe's connection kind; true when it was sent.
    bool terminate(const kyString& name, const kyString& interfaceAddress);
    /// "name:id;" for every waiting pipe that answers a query within timeout
    /// tenths of a second, in the order of arrival. The query goes out from
    /// interfaceAddress (any address when empty) to its broadcast address.
    static kyString queryNamedPipe(const kyString& interfaceAddress, unsigned int timeout);

    // --- The port pool -----------------------------------------------------------

    static unsigned short getPortStart();
    static unsigned short getPortRange();
    /// False, changing nothing, once the pool has been filled.
    static bool setPortStart(unsigned short start);
    static bool setPortRange(unsigned short range);
    static bool hasAllocatedPorts();

    // --- Data path ---------------------------------------------------------------

    /// Whether the connection exists and is active; a connection found
    /// inactive (for a named pipe: the peer closed and every received byte
    /// has been read) is disconnected.
    bool isConnected() const;
    /// The bytes waiting on the connection (0 without one); a socket error
    /// or an inactive connection disconnects.
    unsigned int pendingBytes();
    /// Reads up to size bytes; without wait only when bytes are pending.
    /// A failed receive disconnects and gives 0.
    unsigned int readPipe(unsigned char* buffer, unsigned int size, bool wait);
    /// Writes count bytes; 0 without a connection, and after a failed send,
    /// which disconnects.
    unsigned int writePipe(const unsigned char* data, unsigned int count);
    /// Sleeps in poll until bytes arrive on the connection or the peer
    /// closes, at most milliseconds. False at once, without waiting, when
    /// there is no connection or another thread waits on it already.
    bool waitForData(unsigned int milliseconds);

    bool isActive() const override;
    /// Connected, or auto re-connect on: the stored error text is not empty.
    /// Not connected without auto re-connect: true.
    bool hasError() const override;
    kyString getError() const override;

    /// An empty hook called once per pass of the reader loop.
    virtual void sub_process();

    // --- Accessors ---------------------------------------------------------------

    const kyString& getPipeName() const { return m_pipeName; }
    const kyString& getPipeID() const { return m_pipeID; }
    const kyString& getRemotePipeID() const { return m_remotePipeID; }
    const kyString& getInterface() const { return m_interface; }
    const kyString& getDestination() const { return m_destination; }
    const unsigned short& getPipePort() const { return m_pipePort; }
    const bool& getDirectConnect() const { return m_directConnect; }
    bool getAutoReConnect() const { return m_autoReConnect.load(std::memory_order_relaxed); }
    const unsigned int& getRetry() const { return m_retry; }
    bool getAllocReceiveData() const { return m_allocReceiveData.load(std::memory_order_relaxed); }
    void setAllocReceiveData(const bool& on) { m_allocReceiveData.store(on, std::memory_order_relaxed); }
    /// The connection kind the last connect used (LOCAL before any).
    kyPipeConnection getConnectionKind() const { return static_cast<kyPipeConnection>(m_connectionKind); }

protected:
    /// The reader thread body.
    void process() override;

    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

private:
    kyPipe(const kyPipe&) = delete;
    kyPipe& operator=(const kyPipe&) = delete;

    bool connectNamed(const kyString& name, bool wait, kyPipeConnection kind, unsigned int retry,
                      const kyString& options, const kyString& interfaceDefault);
    /// The creator procedure.
    bool waitForConnection();
    // Its steps; each false ends the procedure with a false result.
    /// A terminate for every pipe or for this name ends the wait (true); a
    /// query is answered (a failed answer ends it too).
    bool endsWait(kySocket& udp, kySerializeAdapterQueue& payload, kyPipeCommand command,
                  const kySocketAddress& from, bool reportFailure);
    /// Waits for an open request for this name that the control and the
    /// opener record admit.
    bool receiveOpenRequest(kySocket& udp, kySerializeAdapterQueue& payload, kySocketAddress& openerAddress);
    /// Answers the request with an ack server and waits up to eleven
    /// receives for the opener's ack client.
    bool awaitAckClient(kySocket& udp, kySerializeAdapterQueue& payload, const kySocketAddress& openerAddress,
                        kySocketAddress& clientAddress, bool& acknowledged);
    /// Listens on a port of the pool (the next one when a port is taken).
    bool listenOnPoolPort(kySocket& listener, unsigned short& port);
    /// Accepts the connection of the expected host within the retry time.
    bool acceptOpener(kySocket& listener, unsigned short port, const kyHostAddress& expected);
    /// The opener procedure (also the reader thread's re-connect).
    bool requestConnection();
    // Its steps.
    /// Asks for the creator of this name (up to eleven counted tries):
    /// opened when its open ok came; false when the procedure ends at once.
    bool askCreator(kySocket& udp, const kySocketAddress& target, bool onReader, kySocketAddress& creatorAddress,
                    bool& opened);
    /// Waits up to eleven receives for the open ok of creatorHost and takes
    /// the creator's port from it.
    bool receiveOpenOK(kySocket& udp, kySerializeAdapterQueue& payload, const kyHostAddress& creatorHost,
                       kySocketAddress& creatorAddress);
    /// Connects to the creator's port within the retry time.
    bool connectToCreator(const kySocketAddress& creatorAddress, bool onReader);
    bool isStopConnecting() const;
    /// Stores a finished connection under the pipe lock.
    void setConnection(kySocket* connection);
    /// Sleeps up to milliseconds in short steps, ending early when the thread
    /// is asked to stop.
    void readerSleep(unsigned int milliseconds);

    kyString m_pipeName;
    kyString m_pipeID;
    kyString m_remotePipeID;
    kyString m_interface;
    kyString m_destination;
    unsigned short m_pipePort;
    bool m_directConnect;
    std::atomic<bool> m_autoReConnect;
    unsigned int m_retry;
    std::atomic<bool> m_allocReceiveData;
    kySocket* m_connection;
    bool m_creator;
    unsigned char m_connectionKind;
    kyString m_options;
    kyPipeControlInterface* m_control;
    unsigned int m_openCounter;
    bool m_stopConnecting;

    /// The pipe lock.
    mutable kyMutex m_pipeLock;
    /// The connection a thread waits on without the pipe lock (waitForData:
    /// the reader thread, or a reader of the adapter). A disconnect meanwhile
    /// only detaches it (m_readerOrphan); the waiter closes and deletes it
    /// when its wait ends, so no socket is closed under a thread that waits
    /// on it.
    kySocket* m_readerSocket;
    bool m_readerOrphan;
    bool m_readerOrphanGraceful;
    /// Set while the reader thread runs a re-connect, which then also ends
    /// on a stop.
    std::atomic<unsigned int> m_readerThreadID;
};

/// A queued write: a batch thread writes the buffer's bytes to the pipe
/// (the count written is dropped). Holds a reference to the pipe.
class KYBASE_EXPORT kyPipeWriter : public kyBatchWork
{
    KY_DECLARE_TYPE()

public:
    kyPipeWriter();
    ~kyPipeWriter() override;

    void work() override;

    void setPipe(kyPipe* pipe) { m_pipe = pipe; }
    kyPipe* getPipe() const { return m_pipe.get(); }
    /// The bytes to write: their count is the array's size.
    kyDynamicArray<unsigned char>& getBuffer() { return m_buffer.getData(); }

private:
    kyRecycledBuffer m_buffer;
    kyRefPointer<kyPipe> m_pipe;
};

#endif
