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

#include <list>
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

/// Where a channel takes its times from and how it waits. The default is a
/// monotonic clock and a real sleep, so a step of the wall clock neither
/// stalls resends nor drops peers; tests install a clock they drive.
class KYREMOTEDISTRIBUTION_EXPORT kyDistChannelClock
{
public:
    virtual ~kyDistChannelClock();
    /// Seconds since an arbitrary start; never decreasing.
    virtual double seconds() = 0;
    /// Waits that many milliseconds (the channel's idle waits).
    virtual void wait(unsigned int milliseconds) = 0;
};

/// What a reliable channel knows about one sender.
struct KYREMOTEDISTRIBUTION_EXPORT kyDistRemoteInstanceIndex
{
    /// When a fragment of this sender was last accepted or the state last
    /// reset (the channel's clock); 0 when created.
    double lastAcceptTime = 0;
    /// Sender index of the last message accepted in order.
    unsigned int lastIndex = 0;
    /// Highest sender index seen in any fragment of this sender.
    unsigned int highestIndex = 0;
    /// Fragment index of the last accepted fragment of that message.
    unsigned int lastFragment = 0;
    /// Fragment count of that message.
    unsigned int fragments = 0;
    /// 0 when no request is outstanding; counts resend requests and
    /// unanswered acknowledgement requests.
    unsigned int resendTries = 0;
    /// This instance has not yet confirmed what this channel sent before its
    /// ring filled.
    bool pending = false;
    /// An index sync below the last index came, and nothing was accepted
    /// since: the next such sync means the sender started over.
    bool lowSync = false;

    /// Whether the last message is complete.
    bool complete() const { return fragments <= 1 || lastFragment == fragments; }
};

/// A peer being served resends: the next message and fragment (1-based).
struct KYREMOTEDISTRIBUTION_EXPORT kyDistResendRequestItem
{
    kyDistInstanceID instance;
    unsigned int nextIndex = 0;
    unsigned int nextFragment = 1;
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
/// lost!"). A larger size makes a reliable channel: every message carries
/// its sender index and every fragment its place; receivers accept only the
/// next fragment of each sender and ask for the first missing one (channel
/// 3); the sender keeps its last messages in a resend ring and serves the
/// requests paced by a shared back-off (the reducer, 1 to 30); each time the
/// ring has filled once more the sender holds new messages in its outgoing
/// queue until every peer it knows has acknowledged its index (channels 6
/// and 7); a server ping (class 1, type 1) is no part of that numbered
/// stream: it goes out at once with the index of the last message sent and
/// stays out of the ring. The sender announces its index every 3 seconds
/// (channel 4), answers a request older than its ring with the oldest index
/// it still has (channel 5, "Data lost from instance %s" at the receiver)
/// and announces its shutdown (channel 8). A peer that leaves 21 requests unanswered, one a
/// second, is given up. onTick is the clock of all that: the owning engine
/// calls it regularly.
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
    /// How long an idle wait watches before it sleeps, and how soon after
    /// its start a wait must end for the next one to watch.
    static constexpr long long WATCH_NANOSECONDS = 20000;
    static constexpr long long SOON_NANOSECONDS = 50000;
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
    /// Drops partial messages of silent senders; on a reliable channel also
    /// the back-off, the housekeeping each second, the index sync and the
    /// resends (reading datagrams into the incoming queue while they last).
    void onTick() override;
    /// Outgoing queue + pending count + resend list (0 on a best-effort channel).
    unsigned int getPendingData() override;
    /// True at once while complete messages wait in the channel; otherwise
    /// wake's wait, ended early when the transport's receive descriptor
    /// becomes readable (where the transport offers one).
    /// The first call turns the transport's gathering on (see
    /// kyDistTransportInterface::gatherSends): the caller is an engine whose
    /// passes end in onTick, where the pass's sends are written together;
    /// this wait and close write what is gathered too.
    /// While the owner's last wait ended soon after it began (a burst), the
    /// next one first watches the trigger and the transport's read-ahead
    /// for up to WATCH_NANOSECONDS, yielding the processor between looks,
    /// before it sleeps.
    bool waitForData(kyDistTrigger& wake, unsigned int milliseconds) override;

    bool isReliable() const { return m_reliable; }
    unsigned int getResendBufferSize() const { return m_resendRing.getSize(); }
    /// The index given to the last numbered message.
    unsigned int getSendIndex() const { return m_sendIndex; }
    /// Sets it (tests of the roll-over; a channel re-created in place). The
    /// resend ring starts over after it, empty.
    void setSendIndex(unsigned int index);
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

    /// Installs the clock the channel's intervals and time-outs run on; null
    /// restores the monotonic clock.
    void setClock(std::shared_ptr<kyDistChannelClock> clock);
    /// The current time of the channel's clock.
    double currentTime() const;

    /// The reliable state, for the owner's diagnostics and the tests.
    unsigned int getRequestResendReducer() const { return m_requestResendReducer; }
    /// Fragments a resend step may pass on per pump pass.
    unsigned int getResendBudget() const { return 30 / m_requestResendReducer + 1; }
    /// Fragments the pump may release from the outgoing queue per pass.
    unsigned int getQueueBudget() const { return 9 / m_requestResendReducer + 1; }
    unsigned int getPendingCount() const { return m_pendingCount; }
    unsigned int getOutgoingCount() const { return m_outgoing.getSize(); }
    unsigned int getResendListLength() const { return static_cast<unsigned int>(m_resendList.size()); }
    unsigned int getKnownInstanceCount() const { return static_cast<unsigned int>(m_senders.size()); }
    /// The state kept for sender; false when there is none.
    bool getInstanceIndex(const kyDistInstanceID& sender, kyDistRemoteInstanceIndex& state) const;

private:
    kyDistRemoteChannel(const kyDistRemoteChannel&) = delete;
    kyDistRemoteChannel& operator=(const kyDistRemoteChannel&) = delete;

    /// Turns the transport's gathering of sends on or off (off writes what
    /// is gathered).
    void gather(bool on);

    typedef std::map<kyDistInstanceID, std::unique_ptr<kyDistDisposeRemoteMessage>> PartialMap;
    typedef std::map<kyDistInstanceID, kyDistRemoteInstanceIndex> SenderMap;

    /// What the order check made of a fragment.
    enum class Order { Drop, InOrder, NotInOrder };

    /// Writes a server payload (class 1), takes the next index (the current
    /// one when newIndex is false) and writes the headers; false for an
    /// unknown class (no index taken) or a payload that did not fit (index
    /// taken).
    bool numberMessage(kyDistRemoteMessage* message, bool newIndex = true);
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
    /// The fragment a message keeps of the datagram in the receive fragment:
    /// a short one is copied into a fragment of its own length and the
    /// receive fragment stays for the next datagram; a long one is handed
    /// over whole (m_receiveKept).
    kyDistSerializeMemoryData* keepReceived();
    void receiveServer(kyRefPointer<kyDistRemoteMessage>& message, unsigned int count);
    bool receiveSession(kyRefPointer<kyDistRemoteMessage>& message, Order order);
    /// Appends the receive fragment to the sender's partial message; the
    /// completed message when the fragment was the last, via complete.
    bool collect(const kyDistInstanceID& sender, unsigned int index, unsigned int fragment, unsigned int fragments,
                 std::unique_ptr<kyDistDisposeRemoteMessage>& done);
    /// Reads the session prefix; false (error 10) when it is cut short.
    bool complete(kyDistRemoteMessageSession* session, kyRefPointer<kyDistRemoteMessage>& message);
    void hostInformation(unsigned char channel);
    /// Forgets everything kept about a peer.
    void forget(const kyDistInstanceID& sender);

    // Reliable delivery.
    /// The order check of the fragment under the header view.
    Order checkOrder(const kyDistInstanceID& from);
    /// The sender's state after an accepted fragment of channel 1 or 2.
    void accepted(const kyDistInstanceID& from, unsigned int fragment, unsigned int fragments);
    void requestResend(const kyDistInstanceID& from, kyDistRemoteInstanceIndex& state);
    void receiveResendRequest(const kyDistInstanceID& from, unsigned int count);
    void receiveBufferIndexLimit(const kyDistInstanceID& from, unsigned int count);
    void receiveAcknowledgement(const kyDistInstanceID& from, unsigned int count);
    void sendBufferIndexLimit(const kyDistInstanceID& to, unsigned int index);
    /// Numbers message for the ring: a message whose numbering took an index
    /// without success leaves an empty slot, and so does the skipped index 0
    /// of a roll-over, so that slot k keeps holding index base + k.
    bool numberForRing(kyDistRemoteMessage* message);
    /// Puts message (null: an empty slot) in the ring; its fragments of
    /// half a fragment or less are replaced by copies of their own length.
    void storeInRing(kyDistRemoteMessage* message);
    /// The oldest index the ring can still serve.
    unsigned int oldestIndex() const;
    /// Releases queued messages until budget fragments went out; 0 for all.
    void drainOutgoing(unsigned int budget);
    /// One resend pass for item; true when the resend is finished.
    bool resendStep(kyDistResendRequestItem& item, unsigned int budget);
    /// Resends and releases queued messages every 10 ms (no pass starts
    /// while there is nothing to send); whether resends are still under way.
    bool pump();
    void housekeeping(double time);
    void dropInstance(SenderMap::iterator it);
    /// waitForData's watch: true once the trigger fires or bytes wait in the
    /// transport within WATCH_NANOSECONDS.
    bool watchForData(kyDistTrigger& wake);

    kyDistProtocolMessageHeader m_header;
    kyDistSerializeAdapterMemory m_payload;
    PartialMap m_partialMessages;
    kyRefList<kyDistRemoteMessage> m_incoming;
    kyRefList<kyDistRemoteMessage> m_outgoing;
    unsigned int m_sendIndex;
    bool m_reliable;
    kyArray<kyRefPointer<kyDistRemoteMessage>> m_resendRing;
    unsigned int m_pendingCount;
    SenderMap m_senders;
    std::list<kyDistResendRequestItem> m_resendList;
    double m_nextPumpTime;
    unsigned int m_ringPosition;
    unsigned int m_ringBase;
    bool m_ringFilled;
    bool m_rolledOver;
    double m_lastHousekeeping;
    double m_lastSync;
    unsigned int m_requestResendReducer;
    unsigned int m_resendRequestsReceived;
    double m_lastReducerAdjustment;
    std::shared_ptr<kyDistChannelClock> m_clock;
    bool m_open;
    /// Whether the transport gathers sends (from the first waitForData
    /// until close).
    bool m_gathering = false;
    /// Whether the next idle wait first watches for data (see waitForData).
    bool m_watchNext = false;
    kyDistTransportInterface* m_transport;
    kyDistEncoderInterface* m_encoder;
    kyRefPointer<kyDistSerializeMemoryData> m_receiveFragment;
    /// Whether a message took the receive fragment itself (keepReceived).
    bool m_receiveKept = false;
    std::unique_ptr<unsigned char[]> m_encodedBuffer;
    kyArray<unsigned char> m_coded;
    unsigned int m_maxMessageFragments;
    unsigned int m_maxPartialMessages;
    double m_partialTimeout;
    double m_lastPurge;
};

#endif
