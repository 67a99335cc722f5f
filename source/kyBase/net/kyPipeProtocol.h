#ifndef KYPIPEPROTOCOL_H
#define KYPIPEPROTOCOL_H

#include "kyBaseExport.h"
#include "kySerializeData.h"
#include "kyString.h"

class kySerializeAdapter;
class kySocket;
class kySocketAddress;

/// The commands of the datagrams with which pipe ends meet, are discovered
/// and are told to stop waiting.
enum kyPipeCommand : unsigned int
{
    KY_PIPE_COMMAND_OPEN = 0,
    KY_PIPE_COMMAND_ACK_SERVER = 1,
    KY_PIPE_COMMAND_ACK_CLIENT = 2,
    KY_PIPE_COMMAND_OPEN_OK = 3,
    KY_PIPE_COMMAND_TERMINATE = 4,
    KY_PIPE_COMMAND_QUERY = 5,
    KY_PIPE_COMMAND_SERVER_INFO = 6
};

/// The UDP port on which waiting pipe ends listen.
constexpr unsigned short KY_PIPE_COMMAND_PORT = 8101;
/// The first four bytes of every datagram (most significant byte first).
constexpr unsigned int KY_PIPE_SYNC_WORD = 0xAB36F3E8u;
/// The longest datagram a sender builds.
constexpr unsigned int KY_PIPE_MAX_DATAGRAM = 500;
/// The largest length field a receiver takes (its staging buffer).
constexpr unsigned int KY_PIPE_MAX_LENGTH = 512;

// Every packet writes its texts as bytes followed by a zero byte and its
// number most significant byte first. A text is read up to its zero byte or
// the end of the data, and stays empty when no data is left; a number is
// read only when all its bytes are there, else the member keeps its value.
// pushBack returns the packet to the front of an adapter: the number first
// (also when it was missing on reading), then the texts from last to first.

/// Open request of an opener: pipe name, the opener's pipe id and options,
/// and the opener's attempt counter.
class KYBASE_EXPORT kyPipeOpen : public kySerializeData
{
public:
    kyPipeOpen();
    kyPipeOpen(const kyString& pipeName, const kyString& openerID, const kyString& openerOptions,
               unsigned int counter);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_pipeName;
    kyString m_openerID;
    kyString m_openerOptions;
    unsigned int m_counter;
};

/// A creator's answer to an open request: pipe name, the opener's id, the
/// creator's id and options.
class KYBASE_EXPORT kyPipeAckServer : public kySerializeData
{
public:
    kyPipeAckServer();
    kyPipeAckServer(const kyString& pipeName, const kyString& openerID, const kyString& creatorID,
                    const kyString& creatorOptions);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_pipeName;
    kyString m_openerID;
    kyString m_creatorID;
    kyString m_creatorOptions;
};

/// The opener's confirmation: pipe name, the creator's id, the opener's id.
class KYBASE_EXPORT kyPipeAckClient : public kySerializeData
{
public:
    kyPipeAckClient();
    kyPipeAckClient(const kyString& pipeName, const kyString& creatorID, const kyString& openerID);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_pipeName;
    kyString m_creatorID;
    kyString m_openerID;
};

/// The creator's last answer: pipe name, the opener's id, the creator's id
/// and the TCP port to connect to. hasPort() tells whether the port was
/// there when the packet was read.
class KYBASE_EXPORT kyPipeOpenOK : public kySerializeData
{
public:
    kyPipeOpenOK();
    kyPipeOpenOK(const kyString& pipeName, const kyString& openerID, const kyString& creatorID,
                 unsigned short port);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    bool hasPort() const { return m_hasPort; }

    kyString m_pipeName;
    kyString m_openerID;
    kyString m_creatorID;
    unsigned short m_port;

private:
    bool m_hasPort;
};

/// A waiting creator's answer to a query: its pipe name and pipe id.
class KYBASE_EXPORT kyPipeServerInfo : public kySerializeData
{
public:
    kyPipeServerInfo();
    kyPipeServerInfo(const kyString& pipeName, const kyString& pipeID);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_pipeName;
    kyString m_pipeID;
};

/// Tells waiting creators of that name (every creator for an empty name) to
/// stop waiting.
class KYBASE_EXPORT kyPipeTerminate : public kySerializeData
{
public:
    kyPipeTerminate();
    explicit kyPipeTerminate(const kyString& pipeName);
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString m_pipeName;
};

/// Sends one datagram: the sync word, the length L (packet size + 1), the
/// command and the packet (none for null). False, with nothing sent, when
/// the socket has an error or the datagram would be longer than
/// KY_PIPE_MAX_DATAGRAM bytes; false also when not all of it went out.
KYBASE_EXPORT bool kySendPipeCommand(kySocket& socket, const kySocketAddress& to, kyPipeCommand command,
                                     kySerializeData* packet);

/// Receives one datagram within limit tenths of a second: from gets its
/// source, command its command, and payload (when not null) is flushed and
/// filled with the packet bytes. Bytes before a sync word, and datagrams
/// whose length field is 0 or above KY_PIPE_MAX_LENGTH, are slid over one
/// byte at a time. The wait sleeps in poll on the socket. False when the
/// limit passes, on a socket error, or when a take fails.
KYBASE_EXPORT bool kyReceivePipeCommand(kySocket& socket, kySocketAddress& from, kyPipeCommand& command,
                                        unsigned int limit, kySerializeAdapter* payload);

#endif
