#ifndef KYSERIALIZEADAPTERTCP_H
#define KYSERIALIZEADAPTERTCP_H

#include "kyBaseExport.h"
#include "kyMutex.h"
#include "kySerializeAdapter.h"
#include "kySocket.h"

#include <memory>

class kyNetChunkQueue;

/// The byte stream of "tcp:" URLs: one outgoing TCP connection. Writes send
/// bytes on it; reads return the received bytes in order as one stream.
///
/// URL: tcp:host[:port][?options], port 6800 by default, leading and trailing
/// "/" ignored. Options: "blocking" (reads wait, yes by default), "timeout"
/// (longest wait of one read for data, seconds, 5 by default), "nic" (the
/// local interface to bind) and "no_nic" (bind none). The interface is, the
/// first that applies: none with "no_nic", the nicAddress property, the
/// option "nic", the key TOLVANE_HTTP_NIC.
///
/// Opening connects without blocking and waits at most 3 seconds. Failures
/// are error texts: "Missing IP adress %s" (URL), "Unable to bind IP adress
/// %s:%d on iface:%s" (host, port, interface), "Unable to connect IP adress
/// %s" (URL; no answer within 3 seconds), "%s when connecting to IP adress %s
/// and bind to %s" (socket error text, URL, local address). URLs in these
/// texts show a password as "***". The constructor reports a failed open to
/// the caller as "Failed to open TCP url '%s'" and error value 4.
///
/// A blocking read waits (asleep, not spinning) until data, the end of the
/// stream or the time-out; a time-out closes the connection, and the peer's
/// orderly close ends the stream without an error. Received bytes wait in a
/// queue of received blocks; up to maxFetchPackets socket receives are done
/// per check. Readers and writers may run on different threads.
class KYBASE_EXPORT kySerializeAdapterTCP : public kySerializeAdapter
{
    KY_DECLARE_TYPE()
public:
    kySerializeAdapterTCP(const kyString& url, kySerializeAction action, unsigned long long flags,
                          const kyString& password, kyString* errorText = nullptr,
                          kySerializeAdapterError* errorType = nullptr);
    ~kySerializeAdapterTCP() override;

    /// (Re)opens the connection from a URL; false with an error text.
    bool openURL(const kyString& url);
    /// Flushes, then closes the connection without draining; reads then
    /// return nothing.
    void close();
    /// Moves what the socket has received into the queue without waiting.
    void checkPacket();
    /// Waits at most milliseconds until the socket has bytes to receive (or
    /// the peer closed); false when none came. Bytes already queued do not
    /// count: a poller that left an unfinished frame waits for the rest.
    bool waitForData(unsigned int milliseconds);

    bool isActive() const override;
    /// The error text, or else the socket's error (copied into the text).
    bool hasError() const override;

    KY_PROPERTY(unsigned short, Port, m_port)
    KY_PROPERTY(kyString, AttributeString, m_attributeString)
    KY_PROPERTY(kyString, Address, m_address)
    KY_PROPERTY(kyString, NicAddress, m_nicAddress)
    KY_PROPERTY(kyString, UnicastAddress, m_unicastAddress)
    KY_PROPERTY(unsigned char, BlockingRead, m_blockingRead)
    KY_PROPERTY(double, BlockingTimeout, m_blockingTimeout)
    KY_PROPERTY(unsigned int, MaxFetchPackets, m_maxFetchPackets)

    /// The longest a connect may take, in seconds.
    static constexpr double CONNECT_TIMEOUT = 3.0;
    /// The system receive buffer of a connection, in bytes.
    static constexpr unsigned int SOCKET_RECEIVE_BUFFER = 1000000;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    /// Makes the next block current, waiting as blockingRead and
    /// blockingTimeout say; false when none came.
    bool takePacket();

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;
    bool hasData_imp() override;

private:
    kySerializeAdapterTCP(const kySerializeAdapterTCP&) = delete;
    bool connectTo(const kyString& url, const kyString& interface);
    /// The peer closed or the connection failed: what is queued stays readable.
    void endOfStream();

    unsigned short m_port;
    kyString m_attributeString;
    kyString m_address;
    kyString m_nicAddress;
    kyString m_unicastAddress;
    unsigned char m_blockingRead;
    double m_blockingTimeout;
    unsigned int m_maxFetchPackets;
    std::unique_ptr<kyNetChunkQueue> m_queue;
    /// hasError and isActive are const but may record the socket's state.
    mutable kySocket m_socket;
    kyMutex m_writeLock;
};

#endif
