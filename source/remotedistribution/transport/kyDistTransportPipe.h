#ifndef KYDISTTRANSPORTPIPE_H
#define KYDISTTRANSPORTPIPE_H

#include "kyDistTransportInterface.h"
#include "kyPipe.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <memory>
#include <mutex>

namespace kyDistFrame {
class Reader;
}

/// A remote channel's transport over a kyPipe connection: a stream between
/// two processes that find each other by the pipe's name. The server side
/// waits on a thread of its own for a peer that opens the name and, once a
/// connection is lost (and noticed by isConnected, send or receive), waits
/// for the next one without any call; the client side opens the name in
/// open.
///
/// Every send is one frame: the magic 0x6A9919A0 and the payload length,
/// both most significant byte first, then the payload. A frame longer than
/// the caller's buffer is handed out over several receive calls. A frame
/// header with another magic, or a length above the frame limit
/// (setMaxFrameLength, 64 KiB by default), drops the connection with error
/// 18 "Faulty message".
///
/// Failures return false (or -1 from receive) and set the calling thread's
/// last distribution error: 14 "Transport is already open and connected."
/// (open on an open transport, both sides), 15 "Transport is not open.", 16
/// "Transport is not connected (or not open).", 17 "Failed to open/connect
/// transport." (a client whose open finds no server), 18 "Faulty message",
/// 27 "Failed to write data to pipe", 28 "Failed to read data from pipe".
///
/// The waiting and the connected pipe pass between the server's thread and
/// the caller's thread under a lock: the thread fills the connected pipe
/// only while there is none, the caller's thread alone empties it. close
/// must not run while another thread uses the transport.
class KYREMOTEDISTRIBUTION_EXPORT kyDistTransportPipe : public kyDistTransportInterface, public kyThread
{
public:
    kyDistTransportPipe(const kyString& name, bool server, kyPipeConnection kind);
    ~kyDistTransportPipe() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    /// True while open with a connected pipe. A lost connection is dropped:
    /// a server waits for the next peer, a client is closed.
    bool isConnected(bool reconnect) override;
    bool send(const unsigned char* data, unsigned int length) override;
    int receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs) override;

    bool isServer() const { return m_server; }
    const kyString& getPipeName() const { return m_name; }
    void setMaxFrameLength(unsigned int length);
    unsigned int getMaxFrameLength() const;

protected:
    /// The server's waiting loop.
    void process() override;

private:
    kyDistTransportPipe(const kyDistTransportPipe&) = delete;
    kyDistTransportPipe& operator=(const kyDistTransportPipe&) = delete;

    /// The connected pipe, or null.
    kyRefPointer<kyPipe> connected();
    /// Disconnects and drops the connected pipe; with only, just when that
    /// is still the connected pipe.
    void dropConnection(const kyPipe* only = nullptr);

    bool m_open;
    bool m_server;
    kyString m_name;
    kyPipeConnection m_kind;
    kyRefPointer<kyPipe> m_waiting;
    kyRefPointer<kyPipe> m_connected;
    std::mutex m_handover;
    std::unique_ptr<kyDistFrame::Reader> m_reader;
};

#endif
