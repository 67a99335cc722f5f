#ifndef KYDISTREMOTECHANNEL_H
#define KYDISTREMOTECHANNEL_H

#include "kyArray.h"
#include "kyDistInstanceID.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistRemoteMessage.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyRemoteDistributionExport.h"

#include <map>
#include <memory>

class kyDistEncoderInterface;
class kyDistRemoteMessageSession;
class kyDistTransportInterface;

/// A session message being put together from its fragments, per sender.
/// The entry owns its message.
struct KYREMOTEDISTRIBUTION_EXPORT kyDistDisposeRemoteMessage
{
    kyDistDisposeRemoteMessage();
    ~kyDistDisposeRemoteMessage();

    kyDistRemoteMessageSession* message;
    /// The sender index of the message.
    unsigned int index;
    /// The fragment index of the last fragment appended (0 before the first).
    unsigned int lastFragment;
    /// The fragment count the first fragment announced; every later one
    /// must announce the same.
    unsigned int fragments;
    /// When the last fragment came (the channel's clock, seconds).
    double lastTime;

private:
    kyDistDisposeRemoteMessage(const kyDistDisposeRemoteMessage&) = delete;
    kyDistDisposeRemoteMessage& operator=(const kyDistDisposeRemoteMessage&) = delete;
};

/// The remote channel over a transport: it numbers the messages the
/// distribution engines hand it, writes the 29-byte header into each
/// fragment, passes the fragments through the optional encoder chain and
/// sends each as one datagram or frame; on the other side it reads one
/// datagram per receive call, decodes it, checks the version (20), the
/// destination (everybody, this process, or process 0 of this machine) and
/// the fragment length, and dispatches it by its channel number:
///
///     1      a server message (one fragment, payload read by the channel)
///     2      a session message, put together per sender from its fragments
///     3 to 7 the reliable channel's control messages (3, 4 and 5 on a
///            best-effort channel: "Channel transfer mode mismatch ...")
///     8      a peer's shutdown: it is forgotten
///     0, 9   "Invalid message type (%u)"
///     10     host-information request: answered on 11 with the host name
///     11+    ignored
///
/// A channel made with a resend buffer size of 0 is best effort: a lost or
/// reordered fragment loses its message ("One or more messages were
/// lost!"). A larger size makes a reliable channel; its resend ring is
/// made here, the resend work itself is not part of this class yet.
///
/// What a stranger can make the channel hold is bounded: a session message
/// announcing more fragments than getMaxMessageFragments is refused at its
/// first fragment, at most getMaxPartialMessages senders may have a message
/// under way (a first fragment from one more is refused), and a partial
/// message whose sender stays silent for getPartialTimeout seconds is
/// dropped. A received payload that ends inside a field is dropped with
/// error 10; nothing is thrown out of receive.
///
/// The channel owns its transport (deleted with the channel) and holds one
/// reference on the head of the encoder chain. It has no thread and no
/// lock: one thread at a time calls it. Failures answer false or 0 and set
/// the calling thread's last distribution error: 2 "Channel is already
/// open", 3 "Channel is not open", 4 "Channel has no transport", 5
/// "Transport is already installed", 9, 10, 11 and 60 "Invalid parameter.".
/// Messages go to kyMessage with the sender "TolvaneDistribution".
class KYREMOTEDISTRIBUTION_EXPORT kyDistRemoteChannel : public kyDistRemoteChannelInterface
{
public:
    /// The bytes the header takes at the start of every fragment.
    static constexpr unsigned int HEADER_SIZE = kyDistProtocolMessageHeader::SIZE;
    /// The encoded receive buffer (an encoded fragment may grow).
    static constexpr unsigned int ENCODED_BUFFER_SIZE = 2048;
    /// Defaults of the reassembly limits.
    static constexpr unsigned int DEFAULT_MAX_MESSAGE_FRAGMENTS = 4096;
    static constexpr unsigned int DEFAULT_MAX_PARTIAL_MESSAGES = 64;
    static constexpr double DEFAULT_PARTIAL_TIMEOUT = 5.0;

    /// 0 makes a best-effort channel, anything else a reliable one whose
    /// resend ring has that many slots.
    explicit kyDistRemoteChannel(unsigned int resendBufferSize = 0);
    /// Closes as close does, deletes the transport, releases the encoder.
    ~kyDistRemoteChannel() override;

    /// Installs the transport (owned by the channel from now on; a refused
    /// one stays the caller's) and the optional encoder chain, once and
    /// while closed. A TCP or pipe transport gets its frame limit
    /// set to the channel's receive buffer (1,024 bytes, 2,048 with an
    /// encoder), so a longer frame ends the connection instead of arriving
    /// in parts.
    bool setTransport(kyDistTransportInterface* transport, kyDistEncoderInterface* encoder) override;
    bool open() override;
    void close() override;
    bool isOpen() override;
    /// Numbers the message, writes its headers and sends every fragment;
    /// the number of fragments handed to the transport, 0 on failure.
    int send(kyDistRemoteMessage* message) override;
    /// A waiting complete message, or one datagram read and processed:
    /// false when nothing was read, true with a null message when the
    /// datagram completed nothing.
    bool receive(kyRefPointer<kyDistRemoteMessage>& message) override;
    /// Always 29.
    unsigned int getProtocolHeaderSize() override;
    /// Drops partial messages of silent senders.
    void onTick() override;
    /// Outgoing queue + pending count + resend list (0 on a best-effort channel).
    unsigned int getPendingData() override;

    bool isReliable() const { return m_reliable; }
    unsigned int getResendBufferSize() const { return m_resendRing.getSize(); }
    /// The index given to the last numbered message.
    unsigned int getSendIndex() const { return m_sendIndex; }
    /// Sets it (tests of the roll-over; a channel re-created in place).
    void setSendIndex(unsigned int index) { m_sendIndex = index; }
    kyDistTransportInterface* getTransport() const { return m_transport; }
    kyDistEncoderInterface* getEncoder() const { return m_encoder; }

    /// Reassembly limits (see the class comment). A fragment count of 0 or
    /// a partial count of 0 is taken as 1.
    void setReassemblyLimits(unsigned int maxMessageFragments, unsigned int maxPartialMessages, double timeoutSeconds);
    unsigned int getMaxMessageFragments() const { return m_maxMessageFragments; }
    unsigned int getMaxPartialMessages() const { return m_maxPartialMessages; }
    double getPartialTimeout() const { return m_partialTimeout; }
    /// The senders with a message under way.
    unsigned int getPartialMessageCount() const { return static_cast<unsigned int>(m_partialMessages.size()); }
    /// Drops the partial messages whose last fragment came more than the
    /// time-out before now (seconds of the channel's clock, see now()).
    void dropSilentPartials(double now);
    /// The channel's clock: seconds of a monotonic clock.
    static double now();

private:
    kyDistRemoteChannel(const kyDistRemoteChannel&) = delete;
    kyDistRemoteChannel& operator=(const kyDistRemoteChannel&) = delete;

    typedef std::map<kyDistInstanceID, std::unique_ptr<kyDistDisposeRemoteMessage>> PartialMap;

    /// Writes a server payload (class 1), takes the next index and writes
    /// the headers; false for an unknown class (no index taken) or a
    /// payload that did not fit (index taken).
    bool numberMessage(kyDistRemoteMessage* message);
    /// Writes the header of every fragment with sender index index.
    void writeHeaders(kyDistRemoteMessage* message, unsigned int index);
    /// Sends fragments first (1-based) on, at most count of them (0: all).
    int transmit(kyDistRemoteMessage* message, unsigned int first, unsigned int count);
    /// A one-fragment control message of channel to destination with the
    /// current send index; payload is written by the caller's function.
    template <class Write>
    void sendControl(unsigned char channel, const kyDistInstanceID& destination, Write&& write);
    /// Reads and dispatches one datagram.
    bool takeIn(kyRefPointer<kyDistRemoteMessage>& message);
    /// Whether the fragment was kept by a message.
    bool dispatch(kyRefPointer<kyDistRemoteMessage>& message, unsigned int count);
    void receiveServer(kyRefPointer<kyDistRemoteMessage>& message, unsigned int count);
    bool receiveSession(kyRefPointer<kyDistRemoteMessage>& message);
    /// Appends the receive fragment to the sender's partial message; the
    /// completed message when the fragment was the last, via complete.
    bool collect(const kyDistInstanceID& sender, unsigned int index, unsigned int fragment, unsigned int fragments,
                 std::unique_ptr<kyDistDisposeRemoteMessage>& done);
    /// Reads the session prefix; false (error 10) when it is cut short.
    bool complete(kyDistRemoteMessageSession* session, kyRefPointer<kyDistRemoteMessage>& message);
    void hostInformation(unsigned char channel);
    /// Forgets everything kept about a peer.
    void forget(const kyDistInstanceID& sender);

    kyDistProtocolMessageHeader m_header;
    kyDistSerializeAdapterMemory m_payload;
    PartialMap m_partialMessages;
    kyRefList<kyDistRemoteMessage> m_incoming;
    kyRefList<kyDistRemoteMessage> m_outgoing;
    unsigned int m_sendIndex;
    bool m_reliable;
    kyArray<kyRefPointer<kyDistRemoteMessage>> m_resendRing;
    unsigned int m_pendingCount;
    unsigned int m_resendListLength;
    bool m_open;
    kyDistTransportInterface* m_transport;
    kyDistEncoderInterface* m_encoder;
    kyRefPointer<kyDistSerializeMemoryData> m_receiveFragment;
    std::unique_ptr<unsigned char[]> m_encodedBuffer;
    kyArray<unsigned char> m_coded;
    unsigned int m_maxMessageFragments;
    unsigned int m_maxPartialMessages;
    double m_partialTimeout;
    double m_lastPurge;
};

#endif
