#ifndef KYDISTTRANSPORTTCP_H
#define KYDISTTRANSPORTTCP_H

#include "kyDistTransportInterface.h"
#include "kySocketAddress.h"
#include "kyThread.h"

#include <atomic>
#include <memory>
#include <vector>

class kyHostAddress;
class kySocket;
namespace kyDistFrame {
class Reader;
}

/// A remote channel's transport over one TCP connection, as a client that
/// connects to an address or as a server that listens on a port with an
/// accept thread of its own, takes exactly one peer and listens again when
/// that connection is lost (the operation that notices the loss restarts
/// the listening; no call is needed for the next peer).
///
/// Every send is one frame: the magic 0xBABBE1A0 and the payload length,
/// both most significant byte first, then the payload; receive returns one
/// frame, a frame longer than the caller's buffer over several calls (the
/// rest is kept, the socket is not read again until it is handed out).
/// useDistributionFraming(false) passes raw bytes both ways.
///
/// A frame header with another magic, or a length above the frame limit
/// (setMaxFrameLength, 64 KiB by default), closes the connection with error
/// 18 "Faulty message": the bytes behind a bad header cannot be read as the
/// next header. A server then listens again.
///
/// Failures return false (or -1 from receive) and set the calling thread's
/// last distribution error: 13 "Transport is already open." (a create
/// operation on an open transport, level 2; a server start with a listening
/// socket, level 3), 14 "Transport is already open and connected.", 15
/// "Transport is not open.", 16 "Transport is not connected (or not
/// open).", 18 "Faulty message", 19 "Transport operation would block" (send
/// with a full send buffer; nothing is sent, the connection stays), 20
/// "Failed to create socket.", 21 "Socket option is invalid or not
/// supported." (with "KEEPALIVE", "RECEIVE_BUFFER", "SEND_BUFFER" or
/// "REUSE_ADDR_PORT"), 22 "Failed to bind socket (interface address or port
/// is invalid)." (with "host:port"), 23 "Failed to send on socket.", 24
/// "Failed to receive on socket.", 25 "Socket connection was refused."
/// (with "host:port"), 26 "Socket connection was closed by peer.". The
/// accept thread reports only messages (sender "TolvaneDistribution").
///
/// The accept thread fills the connection only while there is none and
/// then ends itself; everything else runs on the caller's thread, which
/// must not close the transport while another thread uses it.
class KYREMOTEDISTRIBUTION_EXPORT kyDistTransportTCP : public kyDistTransportInterface, public kyThread
{
public:
    explicit kyDistTransportTCP(unsigned int sendBufferSize = 0x3FFFF, unsigned int receiveBufferSize = 0xFFFFF);
    /// A server's accept thread is stopped and waited for; the connection
    /// is closed.
    ~kyDistTransportTCP() override;

    /// Server set-up: listens on interface and port (all interfaces when
    /// the interface is not set; port 0 lets the system choose).
    bool createServer(unsigned short port, const kyHostAddress& interface);
    /// Client set-up: open connects to address.
    bool createClient(const kySocketAddress& address);
    /// Adopts a connected socket (the transport owns it from now on, also
    /// when this fails): open at once, as a client. A socket that is no
    /// longer active is deleted with error 26. On an open transport: error
    /// 13, the socket is not taken.
    bool createClient(kySocket* socket);

    bool open() override;
    void close() override;
    bool isOpen() const override;
    /// True while open with an active connection. A lost connection is
    /// closed when reconnect is set (a server then listens again).
    bool isConnected(bool reconnect) override;
    bool isServer() const { return m_server; }
    bool send(const unsigned char* data, unsigned int length) override;
    int receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs) override;
    /// The connection's socket; -1 while there is none.
    int getReceiveDescriptor() override;
    /// Whether bytes read ahead from the connection wait for receive.
    bool hasBufferedData() override;
    /// Marks the socket drained (see receive): the next look at an empty
    /// input buffer answers nothing without a read.
    void noteNothingReadable() override;
    /// With frames on: one read without waiting into the input buffer when
    /// it is empty (none while the socket is marked drained: that look uses
    /// the mark up, as receive's would).
    bool readAhead() override;
    /// While gathering, each send's frame is appended to the frames
    /// gathered (send returns true) and flushSends writes them in one go, as
    /// does a send that makes them reach 64 KiB, and turning gathering off.
    /// A failed write drops what was gathered and sets the error a send
    /// would have (19 with a full send buffer, 16, 23).
    void gatherSends(bool on) override;
    void flushSends() override;

    /// The address a client connects to, or the peer's after an accept.
    kySocketAddress getClientConnectAddress() const;
    /// A server's listen address; once open, the address actually bound.
    kySocketAddress getServerListenAddress() const;
    /// Frames on (the default) or raw bytes, for later calls.
    void useDistributionFraming(bool on);
    /// The longest frame payload receive takes (64 KiB by default).
    void setMaxFrameLength(unsigned int length);
    unsigned int getMaxFrameLength() const;

protected:
    /// Called on the accept thread once a peer has been accepted, with the
    /// new connection socket (owned by the transport). Does nothing here.
    virtual void onConnect(kySocket* socket);
    /// The accept loop.
    void process() override;

private:
    kyDistTransportTCP(const kyDistTransportTCP&) = delete;
    kyDistTransportTCP& operator=(const kyDistTransportTCP&) = delete;

    bool clientConnect();
    bool serverStart();
    void stopAccepting(bool wait);
    /// Closes and deletes the connection; a client is then closed, a server
    /// listens again.
    void connectionLost();
    /// Forgets the rest of a frame and the bytes read ahead (a new
    /// connection starts clean).
    void resetStream();
    /// One frame (or raw bytes) written at once.
    bool writeFrame(const unsigned char* data, unsigned int length);
    /// The connection when it is open, active and ready to send; else null
    /// with the error set.
    kySocket* readySocket();
    /// Writes size bytes of m_sendBuffer to the connection, with the
    /// checks and errors of send.
    bool writeOut(unsigned int size);
    /// Keep-alive and the two buffer sizes; the failing option's name, or
    /// null when all were set.
    const char* setConnectionOptions(kySocket* socket);

    bool m_open;
    bool m_server;
    unsigned int m_sendBufferSize;
    unsigned int m_receiveBufferSize;
    kySocketAddress m_connectAddress;
    std::atomic<kySocket*> m_connection;
    std::atomic<kySocket*> m_listening;
    kySocketAddress m_listenAddress;
    std::unique_ptr<kyDistFrame::Reader> m_reader;
    bool m_framing;
    /// One frame's bytes on their way out; grows to the longest frame sent.
    std::vector<unsigned char> m_sendBuffer;
    /// Bytes read from the connection ahead of the frames that hold them:
    /// m_input[m_inputStart, m_inputEnd) is still to be handed out.
    static constexpr unsigned int INPUT_BUFFER_SIZE = 64u * 1024u;
    /// Gathered frames are written once they reach this many bytes.
    static constexpr unsigned int GATHER_LIMIT = 64u * 1024u;
    /// Whether sends are gathered, and the frames gathered so far
    /// (m_sendBuffer[0, m_gathered)).
    bool m_gathering = false;
    unsigned int m_gathered = 0;
    std::vector<unsigned char> m_input;
    unsigned int m_inputStart;
    unsigned int m_inputEnd;
    /// The last read of the socket filled less than m_input: it had nothing
    /// more then (see SocketSource).
    bool m_inputDrained = false;
};

#endif
