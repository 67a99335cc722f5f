#ifndef KYTCPCONNECTIONSERVER_H
#define KYTCPCONNECTIONSERVER_H

#include "kyBaseExport.h"
#include "kyBatchManager.h"
#include "kyEvent.h"
#include "kyHostAddress.h"
#include "kyMutex.h"
#include "kyNameInterface.h"
#include "kyRecycledBuffer.h"
#include "kyRefPointer.h"
#include "kySocket.h"
#include "kyThread.h"
#include "kyThreadSafeReference.h"

#include <atomic>
#include <vector>

class kySocketAddress;
class kyTcpConnectionServer;

/// The server side of one TCP connection: a thread that polls its socket
/// and hands every received block to onData. A prototype configured by the
/// application is cloned by kyTcpConnectionServer once per accepted
/// connection; the clone runs, the prototype never does.
///
/// Connection loop: onInitialize; then, pass after pass, the bytes the
/// socket has pending are received in one call (so the receive never
/// blocks) into a buffer that grows in steps of 1000 bytes, the data event
/// fires and onData gets them (valid only during the call); a pass with
/// nothing pending, or that took every byte pending, waits at most 10 ms
/// for the socket to become readable (so bytes are taken as soon as they
/// arrive) unless the boost flag is set; whether the peer has closed is
/// asked only after a wait found the socket readable with nothing pending
/// (an end of stream or an error reads as readable). The loop ends
/// when the socket is gone, closed by the peer or failed, or the thread was
/// asked to stop; then onFinalize runs and the connection leaves its
/// server's list (its final release then happens on the deallocator thread).
///
/// The socket lock guards the socket and is held across each receive and
/// each send, never across a hook; send may be called from any thread.
/// The parent pointer is no reference: the server clears it before it goes.
/// A concrete connection calls endConnection() first in its destructor, so
/// that its thread has left before its members go.
class KYBASE_EXPORT kyTcpConnectionInterface : public kyThreadSafeReference, public kyThread, public kyNameInterface
{
    KY_DECLARE_TYPE()

public:
    /// No name, boost off, no socket, no parent.
    kyTcpConnectionInterface();
    /// Takes other's thread settings, name, boost flag and parent pointer;
    /// new locks and data event; no socket.
    kyTcpConnectionInterface(const kyTcpConnectionInterface& other);
    kyTcpConnectionInterface& operator=(const kyTcpConnectionInterface&) = delete;
    /// Asks the thread to stop and waits for it, closes the socket and
    /// leaves the parent's list if a parent is still set.
    ~kyTcpConnectionInterface() override;

    /// A new connection of the same class (copy-constructed).
    kyReference* clone() const override = 0;
    /// Connections are threads: pointer copies share them.
    bool useDeepCopy() const override { return false; }

    /// Takes ownership of socket (an earlier one is closed and deleted),
    /// gives it a system receive buffer of 1,000,000 bytes and keep-alive,
    /// and starts the connection thread.
    void runConnection(kySocket* socket);
    /// Closes (without draining) and deletes the held socket, if any.
    void cleanSocket();
    /// Sends under the socket lock: the bytes sent, negative on failure, -1
    /// without a socket.
    int send(const unsigned char* data, unsigned int length);

    /// Under the parent lock: with remove set and a parent present, leaves
    /// that parent's list first; then stores server (it does not join
    /// server's list).
    void setParentServer(kyTcpConnectionServer* server, bool remove);
    kyTcpConnectionServer* getParentServer();

    const bool& getBoostConnection() const { return m_boost; }
    void setBoostConnection(const bool& on) { m_boost = on; }

    /// Time-outs of the connection, in seconds (0: none): idle closes it
    /// when nothing has been received for that long; request closes it when
    /// a request, begun by the first byte received after the last answer,
    /// has not been answered (requestDone) in that time, so that a client
    /// sending a request slowly holds no connection for long. 30 and 30 at
    /// start; a server gives its own to each connection it accepts.
    void setTimeouts(double idle, double request);
    double getIdleTimeout() const { return m_idleTimeout; }
    double getRequestTimeout() const { return m_requestTimeout; }
    /// Seconds since the last receive (or since the connection started).
    double getIdleSeconds() const;

    /// Fires the data event (the loop does so before each onData).
    void triggerGotData();
    /// Takes the data event's lock: check the condition, then waitForData.
    void lockTrigger();
    /// Waits at most milliseconds for the data event (locked: the caller
    /// holds the lock from lockTrigger); returns with the lock released,
    /// true when woken.
    bool waitForData(unsigned int milliseconds, bool locked);

protected:
    /// The bytes of one receive; from is the peer.
    virtual void onData(kySocketAddress& from, unsigned char* data, unsigned int length) = 0;
    /// On the connection thread before its first poll.
    virtual void onInitialize() {}
    /// After each poll.
    virtual void onProcess() {}
    /// After the loop, before the connection leaves its server's list.
    virtual void onFinalize() {}

    /// The connection loop.
    void process() override;
    /// The request being received has been answered: the request time-out
    /// waits for the next one.
    void requestDone();
    /// Asks the connection thread to stop and waits until it has ended (at
    /// once when called on that thread).
    void endConnection();

    kyMutex m_socketLock;
    kySocket* m_socket;

private:
    /// Held by the loop while it waits for the socket to become readable,
    /// and by whoever replaces or deletes the socket (before the socket
    /// lock), so that the wait never blocks a send.
    kyMutex m_pollLock;
    bool m_boost;
    kyMutex m_parentLock;
    kyRefPointer<kyEvent> m_dataEvent;
    kyTcpConnectionServer* m_parent;
    double m_idleTimeout;
    double m_requestTimeout;
    /// System seconds of the last receive, and of the first byte of the
    /// request not yet answered (negative: none).
    std::atomic<double> m_lastData;
    std::atomic<double> m_requestStart;
};

/// A queued send of an HTTP connection: one block of bytes and a reference
/// to the connection that sends them, which stays alive until the writer
/// has run. After its send the writer hands its reference to the
/// deallocator thread, so a connection is never destroyed on the worker
/// thread that sends its replies.
class KYBASE_EXPORT kyTcpConnectionWriter : public kyBatchWork
{
public:
    /// Copies length bytes of data.
    kyTcpConnectionWriter(kyTcpConnectionInterface* connection, const unsigned char* data, unsigned int length);
    ~kyTcpConnectionWriter() override;

    /// Sends the bytes through the connection (the result is not used).
    void work() override;

private:
    kyRecycledBuffer m_buffer;
    kyRefPointer<kyTcpConnectionInterface> m_connection;
};

/// A multi-connection TCP server: the server thread listens on (interface,
/// port) and, for every accepted connection, clones the prototype
/// connection, names the clone after the peer's address, lists it and runs
/// it on a thread of its own.
///
/// A failed socket, bind or listen ends the server thread with the error
/// kept (getListenError); a failing accept is tried again after 10 ms, so a
/// broken listener never spins. Connections past getMaxConnections() (1000
/// at first) and connections that arrive without a prototype are closed at
/// once. stop() wakes the blocked accept by shutting the listening
/// socket's receiving side down and always waits for the server thread.
///
/// Destruction stops the server, detaches every listed connection, stops
/// and waits for each and hands them to the deallocator thread.
class KYBASE_EXPORT kyTcpConnectionServer : public kyThreadSafeReference, public kyThread
{
public:
    /// The any address (kyHostAddress(0u)) as interface binds every interface;
    /// port 0 lets the system choose (see getListenPort).
    kyTcpConnectionServer(unsigned short port, const kyHostAddress& iface);
    ~kyTcpConnectionServer() override;

    bool useDeepCopy() const override { return false; }

    /// Replaces port and interface for the next start of the accept loop;
    /// a running listener keeps its socket. Always true.
    bool open(unsigned short port, const kyHostAddress& iface);
    /// Stops a running server and waits for its thread, whatever wait says.
    void stop(bool wait = false) override;

    void setConnection(const kyRefPointer<kyTcpConnectionInterface>& prototype);
    const kyRefPointer<kyTcpConnectionInterface>& getConnection() const { return m_prototype; }
    const unsigned short& getPort() const { return m_port; }
    const kyHostAddress& getInterface() const { return m_interface; }

    /// Listed connections (those ending but not yet removed included).
    unsigned int getActiveConnections();
    /// Hands connection to the deallocator thread and removes it from the
    /// list; false (nothing changed) when it is not listed.
    bool removeConnection(kyTcpConnectionInterface* connection);

    /// The most connections listed at once. A client arriving when the list
    /// is full takes the place of the connection idle longest, when that one
    /// has been idle a second or more; otherwise it is closed on arrival.
    void setMaxConnections(unsigned int maximum);
    unsigned int getMaxConnections();

    /// The time-outs each accepted connection gets (see
    /// kyTcpConnectionInterface::setTimeouts); 30 and 30 seconds at start.
    void setConnectionTimeouts(double idle, double request);

    /// Waits at most milliseconds until the accept loop listens (true) or
    /// has failed to (false).
    bool waitForListening(unsigned int milliseconds);
    /// The port the listener is bound to (the system's choice for port 0);
    /// 0 while not listening.
    unsigned short getListenPort();
    /// The error that ended the last start of the accept loop (socket,
    /// bind or listen); KY_SOCKET_ERROR_NONE when it listened.
    kySocketError getListenError();

protected:
    /// After each accepted connection has been started (list lock held).
    virtual void onNewConnection(kyTcpConnectionInterface* connection);

    /// The accept loop.
    void process() override;

private:
    /// The listening state: none yet, listening, or failed.
    enum ListenState : int { LISTEN_NONE = 0, LISTEN_ON = 1, LISTEN_FAILED = 2 };
    void setListenState(ListenState state, kySocketError error, unsigned short port);

    unsigned short m_port;
    kyHostAddress m_interface;
    kyRefPointer<kyTcpConnectionInterface> m_prototype;
    std::vector<kyTcpConnectionInterface*> m_connections;
    kyMutex m_listLock;
    unsigned int m_maxConnections;
    double m_idleTimeout;
    double m_requestTimeout;

    /// Guards m_listener; stop shuts its receiving side down under it.
    kyMutex m_listenerLock;
    kySocket* m_listener;
    /// Fired on every change of the listening state; its lock guards the three fields.
    kyRefPointer<kyEvent> m_listenEvent;
    ListenState m_listenState;
    kySocketError m_listenError;
    unsigned short m_listenPort;
};

#endif
