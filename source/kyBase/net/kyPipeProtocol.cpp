/*
 * Turns the packets with which pipes meet, query and terminate into UDP datagrams and back. A
 * packet class names its fields in one order in write and read, in reverse order in pushBack, and
 * adds up their sizes in getDataSize, so a changed field touches all four. kySendPipeCommand
 * frames a packet with sync word, length and command in a stack buffer and sends it in one call.
 * kyReceivePipeCommand gathers bytes until such a frame is complete and hands over the raw packet
 * bytes, which a packet's read then decodes. Staged bytes do not outlive a receive call.
 */
#include "kyPipeProtocol.h"

#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kySocket.h"
#include "kyTime.h"

#include <cstring>

namespace {

void pipeProtocolWriteText(kySerializeAdapter* adapter, const kyString& text)
{
    kySerializeString wrapper(text, 0);
    wrapper.write(adapter);
}

/// A text up to its zero byte or the end of the data; empty when the
/// adapter holds nothing more.
kyString pipeProtocolReadText(kySerializeAdapter* adapter)
{
    // A packet that ends early still decodes: with only "a", zero, "b", zero present, a third and
    // fourth text come back empty instead of failing the read.
    if (adapter->length() == 0)
        return kyString();
    kySerializeString wrapper(0);
    wrapper.read(adapter);
    return wrapper.m_string;
}

// Each push lands in front of what the adapter already holds, which is why the pushBack methods go
// through their fields from last to first.
void pipeProtocolPushText(kySerializeAdapter* adapter, const kyString& text)
{
    kySerializeString wrapper(text, 0);
    wrapper.pushBack(adapter);
}

// T is deduced from the argument and sets the width on the wire, so the declared type of a member
// is part of the format: an unsigned short port takes 2 bytes, an unsigned int counter 4. Port
// 7000 (0x1B58) goes out as 1B 58.
template <class T>
void pipeProtocolWriteNumber(kySerializeAdapter* adapter, T value)
{
    kySerializeBinary<T> wrapper(value, true);
    wrapper.write(adapter);
}

/// Reads a number only when all its bytes are there.
template <class T>
bool pipeProtocolReadNumber(kySerializeAdapter* adapter, T& value)
{
    // Too few bytes leave both the adapter and value untouched; the caller sees the missing number
    // only through the result.
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> wrapper(value, true);
    wrapper.read(adapter);
    value = wrapper.getValue();
    return true;
}

template <class T>
void pipeProtocolPushNumber(kySerializeAdapter* adapter, T value)
{
    kySerializeBinary<T> wrapper(value, true);
    wrapper.pushBack(adapter);
}

// The extra byte is the terminating zero, so an empty text still takes 1 byte. This must agree
// with what pipeProtocolWriteText produces, because kySendPipeCommand compares the announced size
// with the bytes written.
unsigned int pipeProtocolTextSize(const kyString& text)
{
    return text.length() + 1u;
}

} // namespace

// --- kyPipeOpen --------------------------------------------------------------

kyPipeOpen::kyPipeOpen() : m_counter(0) {}

kyPipeOpen::kyPipeOpen(const kyString& pipeName, const kyString& openerID, const kyString& openerOptions,
                       unsigned int counter)
    : m_pipeName(pipeName), m_openerID(openerID), m_openerOptions(openerOptions), m_counter(counter)
{
}

void kyPipeOpen::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
    pipeProtocolWriteText(adapter, m_openerID);
    pipeProtocolWriteText(adapter, m_openerOptions);
    pipeProtocolWriteNumber(adapter, m_counter);
}

void kyPipeOpen::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
    m_openerID = pipeProtocolReadText(adapter);
    m_openerOptions = pipeProtocolReadText(adapter);
    // The result is dropped on purpose of leniency: an open request without a counter is still
    // usable, and a freshly constructed object then keeps counter 0.
    pipeProtocolReadNumber(adapter, m_counter);
}

void kyPipeOpen::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushNumber(adapter, m_counter);
    pipeProtocolPushText(adapter, m_openerOptions);
    pipeProtocolPushText(adapter, m_openerID);
    pipeProtocolPushText(adapter, m_pipeName);
}

// With a name of 3 characters, an id of 36 and no options this gives 4 + 37 + 1 + 4 = 46 bytes,
// which travel as a datagram of 53.
unsigned int kyPipeOpen::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName) + pipeProtocolTextSize(m_openerID) +
           pipeProtocolTextSize(m_openerOptions) + 4u;
}

// --- kyPipeAckServer ---------------------------------------------------------

kyPipeAckServer::kyPipeAckServer() = default;

// The addressee's id comes before the sender's, here opener then creator. All arguments are
// strings, so a swapped pair compiles and only shows up when the ends compare ids.
kyPipeAckServer::kyPipeAckServer(const kyString& pipeName, const kyString& openerID, const kyString& creatorID,
                                 const kyString& creatorOptions)
    : m_pipeName(pipeName), m_openerID(openerID), m_creatorID(creatorID), m_creatorOptions(creatorOptions)
{
}

void kyPipeAckServer::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
    pipeProtocolWriteText(adapter, m_openerID);
    pipeProtocolWriteText(adapter, m_creatorID);
    pipeProtocolWriteText(adapter, m_creatorOptions);
}

// All four members are overwritten, with empty texts where data is missing, so a reused object
// keeps nothing of an earlier packet.
void kyPipeAckServer::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
    m_openerID = pipeProtocolReadText(adapter);
    m_creatorID = pipeProtocolReadText(adapter);
    m_creatorOptions = pipeProtocolReadText(adapter);
}

void kyPipeAckServer::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushText(adapter, m_creatorOptions);
    pipeProtocolPushText(adapter, m_creatorID);
    pipeProtocolPushText(adapter, m_openerID);
    pipeProtocolPushText(adapter, m_pipeName);
}

// The options share the datagram with the other texts: a name of 3 characters and two ids of 36
// take 78 bytes, which leaves room for options of at most 414 characters before kySendPipeCommand
// refuses the packet.
unsigned int kyPipeAckServer::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName) + pipeProtocolTextSize(m_openerID) + pipeProtocolTextSize(m_creatorID) +
           pipeProtocolTextSize(m_creatorOptions);
}

// --- kyPipeAckClient ---------------------------------------------------------

kyPipeAckClient::kyPipeAckClient() = default;

// The ids stand the other way round than in kyPipeAckServer, since this packet travels from opener
// to creator.
kyPipeAckClient::kyPipeAckClient(const kyString& pipeName, const kyString& creatorID, const kyString& openerID)
    : m_pipeName(pipeName), m_creatorID(creatorID), m_openerID(openerID)
{
}

void kyPipeAckClient::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
    pipeProtocolWriteText(adapter, m_creatorID);
    pipeProtocolWriteText(adapter, m_openerID);
}

void kyPipeAckClient::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
    m_creatorID = pipeProtocolReadText(adapter);
    m_openerID = pipeProtocolReadText(adapter);
}

void kyPipeAckClient::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushText(adapter, m_openerID);
    pipeProtocolPushText(adapter, m_creatorID);
    pipeProtocolPushText(adapter, m_pipeName);
}

unsigned int kyPipeAckClient::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName) + pipeProtocolTextSize(m_creatorID) + pipeProtocolTextSize(m_openerID);
}

// --- kyPipeOpenOK ------------------------------------------------------------

kyPipeOpenOK::kyPipeOpenOK() : m_port(0), m_hasPort(false) {}

// A port given here counts as present whatever its value, even 0; presence is tracked by m_hasPort
// and not by a special port number.
kyPipeOpenOK::kyPipeOpenOK(const kyString& pipeName, const kyString& openerID, const kyString& creatorID,
                           unsigned short port)
    : m_pipeName(pipeName), m_openerID(openerID), m_creatorID(creatorID), m_port(port), m_hasPort(true)
{
}

void kyPipeOpenOK::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
    pipeProtocolWriteText(adapter, m_openerID);
    pipeProtocolWriteText(adapter, m_creatorID);
    pipeProtocolWriteNumber(adapter, m_port);
}

void kyPipeOpenOK::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
    m_openerID = pipeProtocolReadText(adapter);
    m_creatorID = pipeProtocolReadText(adapter);
    // When the two port bytes are missing, m_port keeps its former value, so hasPort() has to be
    // checked before the port is used.
    m_hasPort = pipeProtocolReadNumber(adapter, m_port);
}

void kyPipeOpenOK::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushNumber(adapter, m_port);
    pipeProtocolPushText(adapter, m_creatorID);
    pipeProtocolPushText(adapter, m_openerID);
    pipeProtocolPushText(adapter, m_pipeName);
}

// The 2 stands for the unsigned short port and has to follow its type.
unsigned int kyPipeOpenOK::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName) + pipeProtocolTextSize(m_openerID) + pipeProtocolTextSize(m_creatorID) +
           2u;
}

// --- kyPipeServerInfo --------------------------------------------------------

kyPipeServerInfo::kyPipeServerInfo() = default;

kyPipeServerInfo::kyPipeServerInfo(const kyString& pipeName, const kyString& pipeID)
    : m_pipeName(pipeName), m_pipeID(pipeID)
{
}

void kyPipeServerInfo::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
    pipeProtocolWriteText(adapter, m_pipeID);
}

void kyPipeServerInfo::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
    m_pipeID = pipeProtocolReadText(adapter);
}

void kyPipeServerInfo::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushText(adapter, m_pipeID);
    pipeProtocolPushText(adapter, m_pipeName);
}

unsigned int kyPipeServerInfo::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName) + pipeProtocolTextSize(m_pipeID);
}

// --- kyPipeTerminate ---------------------------------------------------------

kyPipeTerminate::kyPipeTerminate() = default;

kyPipeTerminate::kyPipeTerminate(const kyString& pipeName) : m_pipeName(pipeName) {}

void kyPipeTerminate::write(kySerializeAdapter* adapter)
{
    pipeProtocolWriteText(adapter, m_pipeName);
}

// A terminate with no packet bytes at all reads as the empty name, the same as one that carries
// just a zero byte, and so addresses every waiting creator.
void kyPipeTerminate::read(kySerializeAdapter* adapter)
{
    m_pipeName = pipeProtocolReadText(adapter);
}

void kyPipeTerminate::pushBack(kySerializeAdapter* adapter)
{
    pipeProtocolPushText(adapter, m_pipeName);
}

unsigned int kyPipeTerminate::getDataSize(kySerializeAdapter*) const
{
    return pipeProtocolTextSize(m_pipeName);
}

// --- Sending and receiving -----------------------------------------------------

bool kySendPipeCommand(kySocket& socket, const kySocketAddress& to, kyPipeCommand command, kySerializeData* packet)
{
    if (socket.hasSocketError())
        return false;
    // The size is needed before anything is written, because the length field precedes the packet.
    // Seven bytes come first (4 sync, 2 length, 1 command), which leaves at most 493 for the
    // packet.
    const unsigned int packetSize = packet ? packet->getDataSize(nullptr) : 0u;
    // A datagram that does not fit the sender's buffer is refused whole.
    if (packetSize > KY_PIPE_MAX_DATAGRAM - 7u)
        return false;
    unsigned char buffer[KY_PIPE_MAX_DATAGRAM];
    kySerializeAdapterMemory memory(buffer, sizeof(buffer));
    pipeProtocolWriteNumber(&memory, KY_PIPE_SYNC_WORD);
    // The length counts the command byte too, so a bare command has length 1 and 0 is never sent.
    // It is at most 494, so the cast loses nothing, and the unsigned short type makes the field
    // two bytes wide.
    const unsigned short length = static_cast<unsigned short>(packetSize + 1u);
    pipeProtocolWriteNumber(&memory, length);
    memory.write(static_cast<unsigned char>(command));
    if (packet)
        packet->write(&memory);
    const unsigned int total = length + 6u;
    // Catches a packet whose getDataSize and write disagree. Sent anyway, its length field would
    // make the receiver wait for bytes that never come or take the surplus for the start of the
    // next datagram.
    if (memory.getCurrentPos() != total)
        return false;
    return socket.sendTo(to, buffer, total) == static_cast<int>(total);
}

namespace {

/// The bytes of one receive call, collected until a whole datagram is there.
struct PipeCommandStaging
{
    // The largest fill asked for is 6 + 512 = 518 bytes, which fits into these 520.
    unsigned char bytes[KY_PIPE_MAX_LENGTH + 8];
    unsigned int count = 0;

    // Needs at least one staged byte, as count - 1 would wrap at 0. The remaining bytes are kept
    // because a real sync word may begin among them.
    void dropFirst()
    {
        std::memmove(bytes, bytes + 1, count - 1);
        --count;
    }
};

// kyReceivePipeCommand turns both outcomes other than PIPE_COMMAND_FILLED into false.
enum PipeCommandFill
{
    PIPE_COMMAND_FILLED,
    PIPE_COMMAND_TIMED_OUT,
    PIPE_COMMAND_FAILED
};

/// Brings the staged bytes up to want, taking what the socket has and
/// sleeping in poll while it has nothing; the limit counts from start.
PipeCommandFill pipeCommandFill(kySocket& socket, kySocketAddress& from, PipeCommandStaging& staging,
                                unsigned int want, double start, double limitSeconds)
{
    while (staging.count < want) {
        if (socket.hasSocketError())
            return PIPE_COMMAND_FAILED;
        unsigned int pending = socket.bufferGetPendingBytes();
        if (socket.hasSocketError())
            return PIPE_COMMAND_FAILED;
        if (pending == 0) {
            // The limit ends only a wait: bytes already there are always
            // taken, so that a datagram whose head arrived in time is never
            // cut in two by the limit.
            const double passed = kyTime::systemSeconds() - start;
            // The start time is that of the whole receive, so the head, the packet and any skipped
            // foreign bytes share one limit instead of each getting a new one.
            if (passed > limitSeconds)
                return PIPE_COMMAND_TIMED_OUT;
            double left = (limitSeconds - passed) * 1000.0;
            // Waits last at most 20 ms, so errors and the limit are looked at regularly, and at
            // least 1 ms, so the last fraction does not become a busy loop. With a limit of 0.1 s
            // and 0.095 s passed, about 5 ms are left and become the slice.
            const unsigned int slice = left >= 20.0 ? 20u : left < 1.0 ? 1u : static_cast<unsigned int>(left);
            if (!socket.isReadyToReceive(slice))
                continue;
            pending = socket.bufferGetPendingBytes();
            if (pending == 0) {
                // An empty datagram: taken so that the socket stops being readable.
                unsigned char none[1];
                // Left in place, the empty datagram would make each following poll return at once
                // and the loop would spin until the limit.
                if (socket.bufferReceiveFrom(from, none, 1) < 0)
                    return PIPE_COMMAND_FAILED;
                continue;
            }
        }
        const unsigned int need = want - staging.count;
        // Never takes more than is wanted, so the staging ends exactly at the end of a frame and
        // the bytes of a following datagram stay with the socket for the next call.
        const unsigned int take = pending < need ? pending : need;
        const int got = socket.bufferReceiveFrom(from, staging.bytes + staging.count, take);
        if (got < 0) {
            if (socket.getSocketError() == KY_SOCKET_ERROR_MESSAGE_TRUNCATED) {
                // A datagram too long for the socket's buffer is dropped as foreign bytes.
                socket.clearSocketError();
                // The error has to be cleared before going on, since the check at the top of the
                // loop would otherwise end the receive. The limit keeps running.
                continue;
            }
            return PIPE_COMMAND_FAILED;
        }
        staging.count += static_cast<unsigned int>(got);
    }
    return PIPE_COMMAND_FILLED;
}

} // namespace

bool kyReceivePipeCommand(kySocket& socket, kySocketAddress& from, kyPipeCommand& command, unsigned int limit,
                          kySerializeAdapter* payload)
{
    if (socket.hasSocketError())
        return false;
    const double start = kyTime::systemSeconds();
    // Tenths of a second become seconds: 5 gives 0.5. With 0, bytes already pending are still
    // taken, and the call ends soon after nothing is left.
    const double limitSeconds = limit * 0.1;
    PipeCommandStaging staging;
    for (;;) {
        // After a dropped byte five are still staged, so this fetches just one more and the header
        // is tested again one position further on.
        if (pipeCommandFill(socket, from, staging, 6, start, limitSeconds) != PIPE_COMMAND_FILLED)
            return false;
        const unsigned char* b = staging.bytes;
        // Put together byte by byte, so the result does not depend on the byte order of the
        // machine.
        const unsigned int sync = (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
                                  (static_cast<unsigned int>(b[2]) << 8) | b[3];
        const unsigned int length = (static_cast<unsigned int>(b[4]) << 8) | b[5];
        // A length of 0 has no command, and one above the staging buffer
        // cannot be taken: both are slid over like foreign bytes.
        if (sync != KY_PIPE_SYNC_WORD || length == 0 || length > KY_PIPE_MAX_LENGTH) {
            // Example: 00 AB 36 F3 E8 00 is no header; without its first byte and with a next byte
            // 05 it becomes the sync word with length 5, and the fill below then asks for 11
            // bytes.
            staging.dropFirst();
            continue;
        }
        if (pipeCommandFill(socket, from, staging, 6 + length, start, limitSeconds) != PIPE_COMMAND_FILLED)
            return false;
        // The enum has a fixed underlying type, so a byte without an enumerator is still a valid
        // value and reaches the caller as it came.
        command = static_cast<kyPipeCommand>(staging.bytes[6]);
        if (payload) {
            payload->flush();
            // The length includes the command at index 6, so the packet starts at index 7 and is
            // one byte shorter; a bare command has nothing to write.
            if (length > 1)
                payload->write(staging.bytes + 7, length - 1);
        }
        return true;
    }
}
