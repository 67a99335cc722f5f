#ifndef KYPIPESERVER_H
#define KYPIPESERVER_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyMutex.h"
#include "kyPipe.h"
#include "kyRecycledBuffer.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyString.h"
#include "kyThread.h"

#include <atomic>
#include <deque>

/// One packet a pipe server received (or, with echo, wrote itself): the
/// source pipe (null for the server's own bytes) and a copy of the bytes.
class KYBASE_EXPORT kyPipePacket : public kyReference
{
public:
    kyPipePacket(kyPipe* source, const unsigned char* data, unsigned int length);
    ~kyPipePacket() override;

    /// Shared between the queue and the reader, never copied.
    bool useDeepCopy() const override { return false; }

    kyPipe* getSource() const { return m_source.get(); }
    const unsigned char* getData() { return m_data->getData(); }
    unsigned int getSize() { return m_data->getSize(); }

private:
    kyRefPointer<kyPipe> m_source;
    kyRecycledBuffer m_data;
};

/// The many-client end of the pipes: listens under one pipe name on a
/// thread of its own (run starts it), accepts any number of clients and
/// keeps one kyPipe per client. As an adapter, reading yields in arrival
/// order the packets any client sent, and writing sends to every client.
///
/// Options (URL attributes given to the constructor, and handed to every
/// connect): "timeout" (seconds a blocking read waits, default 5),
/// "blocking" (reads wait for a packet), "echo" (what is written is also
/// queued for reading), and the pipe's own ("nic", "retry" ...). With relay
/// on (the default) bytes from one client are written to every other client.
///
/// Accepted pipes stay listed until a purge finds their thread ended: purges
/// run only at accepts that bring a counter (random start 0-7, plus one per
/// accept, modulo 10) to 0, and only when a pipe reported its end.
///
/// Locks: the queue lock (the packets) before the list lock (pipes, the
/// connecting pipe, the flags); the receive hook and writes release the
/// queue lock before taking the list lock. The list lock is held while
/// relaying and writing to the pipes, never while a pipe's notifications are
/// applied.
class KYBASE_EXPORT kyPipeServer : public kyThread,
                                   public kyPipeRecieveDataInterface,
                                   public kyPipeControlInterface,
                                   public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// Reads the options; relay is on; the thread is not started.
    kyPipeServer(const kyString& name, const kyString& options, bool allocReceiveData);
    /// Stops with waiting, then releases the pipes and packets.
    ~kyPipeServer() override;

    using kySerializeAdapter::read;
    using kySerializeAdapter::write;

    /// A server is one listening end: reference pointers share it.
    bool useDeepCopy() const override { return false; }

    /// Ends the accept loop: the connecting pipe is told to stop and a
    /// terminate datagram for the name wakes a wait for a client; then the
    /// server leaves the notifications of the pipes that still run (they stay
    /// connected and listed until the server goes).
    void stop(bool wait = false) override;

    /// Relay: bytes from one client go to every other client.
    void doEchoPipeData(bool on);

    bool getBlockingRead() const { return m_blockingRead.load(std::memory_order_relaxed); }
    void setBlockingRead(const bool& on) { m_blockingRead.store(on, std::memory_order_relaxed); }
    bool getEcho() const { return m_echo.load(std::memory_order_relaxed); }
    void setEcho(const bool& on) { m_echo.store(on, std::memory_order_relaxed); }
    bool getAllocReceiveData() const { return m_allocReceiveData.load(std::memory_order_relaxed); }
    void setAllocReceiveData(const bool& on) { m_allocReceiveData.store(on, std::memory_order_relaxed); }
    double getBlockingTimeout() const { return m_blockingTimeout.load(std::memory_order_relaxed); }
    void setBlockingTimeout(const double& seconds) { m_blockingTimeout.store(seconds, std::memory_order_relaxed); }
    const kyString& getPipeServerName() const { return m_name; }
    const kyString& getOptions() const { return m_options; }
    /// The pipes listed now (also ended ones not purged yet).
    unsigned int getPipeCount() const;
    /// Clients accepted so far (counted once the accept, and any purge it
    /// brought, is done).
    unsigned int getAcceptedCount() const;
    /// Whether a purge is asked for (a pipe reported its end since the last one).
    bool getPipeTerminated() const;
    /// Bytes in queued packets (not the packet being read).
    unsigned int getQueuedBytes() const;

    /// True while any listed pipe is active.
    bool isActive() const override;

    // --- Notifications of the pipes (on each pipe's thread) -------------------------

    void onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count) override;
    void onPipeTerminate(kyPipe* pipe) override;

protected:
    /// The accept loop.
    void process() override;

    /// Queues a packet of source's bytes (source may be null).
    void addPackage(kyPipe* source, const unsigned char* data, unsigned int length);
    /// Makes the next queued packet the current one; waits for one as a
    /// blocking read does (blocking set, within the time-out, while active).
    void takePacket();

    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

    /// Guards the pipes, the connecting pipe and the flags.
    mutable kyMutex m_listLock;
    kyRefList<kyPipe> m_pipes;

private:
    kyPipeServer(const kyPipeServer&) = delete;
    kyPipeServer& operator=(const kyPipeServer&) = delete;

    /// takePacket for a caller that holds the queue lock exactly once.
    void takePacketLocked();
    bool cursorExhausted() const { return !m_current.valid() || m_cursor >= m_current->getSize(); }

    std::atomic<bool> m_blockingRead;
    std::atomic<bool> m_echo;
    std::atomic<bool> m_allocReceiveData;
    std::atomic<double> m_blockingTimeout;
    kyString m_name;
    kyString m_options;

    kyPipe* m_connecting;
    unsigned int m_accepted;
    bool m_pipeTerminated;
    bool m_relayData;

    /// The queue lock (the event's own lock) and the wake of a waiting read.
    mutable kyEvent m_queueEvent;
    std::deque<kyRefPointer<kyPipePacket>> m_packets;
    unsigned int m_queuedBytes;
    kyRefPointer<kyPipePacket> m_current;
    unsigned int m_cursor;
};

#endif
