#include "kyDistRemoteChannel.h"

#include "kyDistCurrentInstance.h"
#include "kyDistEncoderInterface.h"
#include "kyDistError.h"
#include "kyDistInternals.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistTransportInterface.h"
#include "kyDistTransportPipe.h"
#include "kyDistTransportTCP.h"
#include "kyDistTrigger.h"
#include "kyHostInfo.h"
#include "kyMessage.h"
#include "kySerializeString.h"
#include "kyThread.h"
#include "implementation/kyDistFrameReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

/// Puts value at out, most significant byte first (the protocol header's order).
inline void putBigEndian32(unsigned char* out, unsigned int value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

inline void putBigEndian16(unsigned char* out, unsigned short value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

// The library's message sender and debug level, shared with the transports.
using kyDistFrame::DEBUG_LEVEL;
using kyDistFrame::sender;
constexpr kyMessageLevel WARNING_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
constexpr kyMessageLevel NOTICE_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);

// Reliable delivery's rhythm (seconds) and limits.
constexpr double PUMP_INTERVAL = 0.01;
constexpr double REDUCER_INTERVAL = 0.5;
constexpr double HOUSEKEEPING_INTERVAL = 1.0;
constexpr double SYNC_INTERVAL = 3.0;
constexpr double ACCEPT_SILENCE = 1.0;
constexpr unsigned int MAX_REDUCER = 30;
constexpr unsigned int MAX_TRIES = 20;
constexpr unsigned int IDLE_WAIT_MS = 10;

// Channel numbers of the header.
enum : unsigned char {
    CHANNEL_INVALID = 0,
    CHANNEL_SERVER = 1,
    CHANNEL_SESSION = 2,
    CHANNEL_RESEND_REQUEST = 3,
    CHANNEL_INDEX_SYNC = 4,
    CHANNEL_BUFFER_INDEX_LIMIT = 5,
    CHANNEL_ACK_REQUEST = 6,
    CHANNEL_ACK = 7,
    CHANNEL_SHUTDOWN = 8,
    CHANNEL_INVALID_9 = 9,
    CHANNEL_HOST_REQUEST = 10,
    CHANNEL_HOST_REPLY = 11,
};

bool isForThisProcess(const kyDistInstanceID& destination)
{
    return destination.isNull() || destination == kyDistGetCurrentInstanceID() ||
           (destination.getProcessID() == 0 && destination.getMachineID() == kyDistGetCurrentMachineID());
}

/// The monotonic clock and a real sleep.
class MonotonicClock : public kyDistChannelClock
{
public:
    double seconds() override { return kyDistRemoteChannel::now(); }
    void wait(unsigned int milliseconds) override { kyThread::kyDelayFunction(milliseconds); }
};

std::shared_ptr<kyDistChannelClock> monotonicClock()
{
    static std::shared_ptr<kyDistChannelClock> clock = std::make_shared<MonotonicClock>();
    return clock;
}

/// Whether index a lies before b in the sender's running (wrapping) count.
bool before(unsigned int a, unsigned int b)
{
    return static_cast<int>(a - b) < 0;
}

/// The index after index: 0 is never a message's (the roll-over skips it).
unsigned int nextIndex(unsigned int index)
{
    return index + 1 == 0 ? 1 : index + 1;
}

unsigned int readLong(const unsigned char* data)
{
    return (static_cast<unsigned int>(data[0]) << 24) | (static_cast<unsigned int>(data[1]) << 16) |
           (static_cast<unsigned int>(data[2]) << 8) | data[3];
}

void writeLong(kyDistSerializeAdapterMemory& adapter, unsigned int value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    adapter.write(bytes, 4);
}

kyString textOf(const kyDistInstanceID& instance)
{
    return instance.asString();
}

} // namespace

kyDistDisposeRemoteMessage::kyDistDisposeRemoteMessage()
    : message(nullptr), index(0), lastFragment(0), fragments(0), lastTime(0)
{
}

kyDistDisposeRemoteMessage::~kyDistDisposeRemoteMessage()
{
    if (message)
        message->unref();
}

kyDistChannelClock::~kyDistChannelClock() = default;

kyDistRemoteChannel::kyDistRemoteChannel(unsigned int resendBufferSize)
    : m_sendIndex(0), m_reliable(resendBufferSize > 0), m_pendingCount(0), m_nextPumpTime(0), m_ringPosition(0),
      m_ringBase(1), m_ringFilled(false), m_rolledOver(false), m_lastHousekeeping(0), m_lastSync(0),
      m_requestResendReducer(1), m_resendRequestsReceived(0), m_lastReducerAdjustment(0), m_clock(monotonicClock()),
      m_open(false),
      m_transport(nullptr), m_encoder(nullptr), m_maxMessageFragments(DEFAULT_MAX_MESSAGE_FRAGMENTS),
      m_maxPartialMessages(DEFAULT_MAX_PARTIAL_MESSAGES), m_partialTimeout(DEFAULT_PARTIAL_TIMEOUT), m_lastPurge(0)
{
    m_payload.setHeaderSize(HEADER_SIZE);
    m_resendRing.setSize(resendBufferSize);
}

kyDistRemoteChannel::~kyDistRemoteChannel()
{
    close();
    delete m_transport;
    m_transport = nullptr;
    if (m_encoder)
        m_encoder->unref();
    m_encoder = nullptr;
    m_partialMessages.clear();
    m_incoming.clear();
    m_outgoing.clear();
    m_resendRing.setSize(0);
    m_senders.clear();
    m_resendList.clear();
}

void kyDistRemoteChannel::setSendIndex(unsigned int index)
{
    m_sendIndex = index;
    m_ringBase = index + 1;
    m_ringPosition = 0;
    m_ringFilled = false;
    for (unsigned int k = 0; k < m_resendRing.getSize(); ++k)
        m_resendRing[k] = nullptr;
}

void kyDistRemoteChannel::setClock(std::shared_ptr<kyDistChannelClock> clock)
{
    m_clock = clock ? std::move(clock) : monotonicClock();
}

double kyDistRemoteChannel::currentTime() const
{
    return m_clock->seconds();
}

bool kyDistRemoteChannel::getInstanceIndex(const kyDistInstanceID& sender, kyDistRemoteInstanceIndex& state) const
{
    SenderMap::const_iterator it = m_senders.find(sender);
    if (it == m_senders.end())
        return false;
    state = it->second;
    return true;
}

double kyDistRemoteChannel::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool kyDistRemoteChannel::setTransport(kyDistTransportInterface* transport, kyDistEncoderInterface* encoder)
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (m_transport || m_encoder) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_INSTALLED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!transport) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    m_transport = transport;
    m_encoder = encoder;
    unsigned int bufferSize = kyDistSerializeMemoryData::SIZE;
    if (m_encoder) {
        m_encoder->ref();
        m_encodedBuffer.reset(new unsigned char[ENCODED_BUFFER_SIZE]);
        bufferSize = ENCODED_BUFFER_SIZE;
    }
    // A stream transport hands a frame longer than the receive buffer out in
    // parts, none of which would be a fragment: such a frame is a fault of
    // the peer, and the transport's limit ends the connection instead.
    if (kyDistTransportTCP* tcp = dynamic_cast<kyDistTransportTCP*>(transport))
        tcp->setMaxFrameLength(bufferSize);
    else if (kyDistTransportPipe* pipe = dynamic_cast<kyDistTransportPipe*>(transport))
        pipe->setMaxFrameLength(bufferSize);
    return true;
}

bool kyDistRemoteChannel::open()
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!m_transport) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_NO_TRANSPORT, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!m_transport->open())
        return false;
    m_open = true;
    return true;
}

void kyDistRemoteChannel::close()
{
    if (!m_open)
        return;
    gather(false);
    if (m_transport && m_reliable) {
        kyMessage::message(sender(), DEBUG_LEVEL, "Sending shutdown message");
        sendControl(CHANNEL_SHUTDOWN, kyDistInstanceID(), [](kyDistSerializeAdapterMemory&) {});
        m_clock->wait(100);
    }
    if (m_transport)
        m_transport->close();
    m_open = false;
}

bool kyDistRemoteChannel::isOpen()
{
    return m_open;
}

unsigned int kyDistRemoteChannel::getProtocolHeaderSize()
{
    return HEADER_SIZE;
}

void kyDistRemoteChannel::onTick()
{
    // The pass's sends go out together, before anything here waits.
    if (m_gathering)
        m_transport->flushSends();
    const double time = currentTime();
    if (time - m_lastPurge >= 1.0) {
        m_lastPurge = time;
        dropSilentPartials(time);
    }
    if (!m_reliable)
        return;
    // The back-off: doubled after a half second with resend requests, halved
    // after a quiet one.
    if (time >= m_lastReducerAdjustment + REDUCER_INTERVAL) {
        if (m_resendRequestsReceived != 0)
            m_requestResendReducer = std::min(m_requestResendReducer * 2, MAX_REDUCER);
        else if (m_requestResendReducer > 1)
            m_requestResendReducer /= 2;
        m_resendRequestsReceived = 0;
        m_lastReducerAdjustment = time;
        if (m_requestResendReducer > 1)
            kyMessage::message(sender(), DEBUG_LEVEL, "requestResendReducer = %d",
                               static_cast<int>(m_requestResendReducer));
    }
    if (time - m_lastHousekeeping >= HOUSEKEEPING_INTERVAL)
        housekeeping(time);
    // Resends run to their end here, and what arrives meanwhile waits in the
    // incoming queue for receive.
    while (pump() && m_open) {
        kyRefPointer<kyDistRemoteMessage> message;
        if (m_gathering)
            m_transport->flushSends();
        if (!takeIn(message)) {
            m_clock->wait(IDLE_WAIT_MS);
            continue;
        }
        if (message.valid())
            m_incoming.append(message.get());
    }
}

unsigned int kyDistRemoteChannel::getPendingData()
{
    return m_outgoing.getSize() + m_pendingCount + static_cast<unsigned int>(m_resendList.size());
}

void kyDistRemoteChannel::setReassemblyLimits(unsigned int maxMessageFragments, unsigned int maxPartialMessages,
                                              double timeoutSeconds)
{
    m_maxMessageFragments = std::max(1u, maxMessageFragments);
    m_maxPartialMessages = std::max(1u, maxPartialMessages);
    m_partialTimeout = timeoutSeconds > 0 ? timeoutSeconds : 0;
}

void kyDistRemoteChannel::dropSilentPartials(double time)
{
    for (PartialMap::iterator it = m_partialMessages.begin(); it != m_partialMessages.end();) {
        if (time - it->second->lastTime > m_partialTimeout)
            it = m_partialMessages.erase(it);
        else
            ++it;
    }
}

// ---------------------------------------------------------------- sending

// Inline: numberMessage writes every sent message's headers.
inline void kyDistRemoteChannel::writeHeaders(kyDistRemoteMessage* message, unsigned int index)
{
    // Every field but the fragment's length and index is the same in each
    // fragment: the header is put together once, big-endian, and copied.
    const unsigned int count = message->getFragments().getSize();
    const kyDistInstanceID& destination = message->getDestination();
    unsigned char header[kyDistProtocolMessageHeader::SIZE];
    header[0] = kyDistProtocolMessageHeader::VERSION;
    // The priority bit, then the channel ORed over it, as setPrio and
    // setChannel leave the byte.
    header[1] = static_cast<unsigned char>((message->getPriority() ? 0x80 : 0) | message->getMessageClass());
    header[2] = message->getMessageType();
    // The sender: this process's instance, both ids from one look-up.
    const kyDistInstanceID& self = kyDistGetCurrentInstanceID();
    putBigEndian32(header + 3, self.getProcessID());
    putBigEndian32(header + 7, self.getMachineID());
    putBigEndian32(header + 11, index);
    putBigEndian32(header + 17, destination.getProcessID());
    putBigEndian32(header + 21, destination.getMachineID());
    putBigEndian16(header + 27, static_cast<unsigned short>(count));
    unsigned int k = 1;
    for (auto* node = message->getFragments().getFirstNode(); node; node = node->m_next, ++k) {
        kyDistSerializeMemoryData* fragment = node->m_item;
        if (!fragment)
            continue;
        unsigned char* data = fragment->getData();
        std::memcpy(data, header, kyDistProtocolMessageHeader::SIZE);
        putBigEndian16(data + 15, static_cast<unsigned short>(fragment->getUsedLength()));
        putBigEndian16(data + 25, static_cast<unsigned short>(k));
    }
}

bool kyDistRemoteChannel::numberMessage(kyDistRemoteMessage* message, bool newIndex)
{
    bool result = true;
    const unsigned char messageClass = message->getMessageClass();
    if (messageClass == KY_DIST_REMOTE_MESSAGE_SERVER) {
        // The server payload is the channel's to write: always one fresh
        // fragment behind the header gap.
        message->getFragments().clear();
        m_payload.setStore(&message->getFragments());
        kyDistRemoteMessageServer* server = dynamic_cast<kyDistRemoteMessageServer*>(message);
        if (server)
            server->writePayload(m_payload);
        else
            kyDistRemoteMessageServer().writePayload(m_payload);
        if (m_payload.hasError() || message->getFragments().getSize() != 1) {
            const kyString text = m_payload.hasError() ? m_payload.getError()
                                                       : kyString("Server payload does not fit in one fragment");
            kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_SERIALIZE_FAILED, KY_DIST_ERROR_LEVEL_WARNING, text);
            result = false;
        }
        m_payload.setStore(nullptr);
    } else if (messageClass != KY_DIST_REMOTE_MESSAGE_SESSION) {
        kyDistSetLastError(KY_DIST_ERROR_UNKNOWN_REMOTE_MESSAGE_CLASS, KY_DIST_ERROR_LEVEL_WARNING,
                           kyString::formatString("%u", static_cast<unsigned int>(messageClass)));
        return false;
    } else if (message->getFragments().isEmpty() || message->getFragments().getSize() > 0xFFFF) {
        // No fragment to send, or more than the header can count.
        kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_TOO_LONG, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!newIndex) {
        writeHeaders(message, m_sendIndex);
        return result;
    }
    ++m_sendIndex;
    if (m_sendIndex == 0) {
        kyMessage::message(sender(), DEBUG_LEVEL,
                           messageClass == KY_DIST_REMOTE_MESSAGE_SERVER ? "Index roll over for server messages."
                                                                         : "Index roll over for session messages.");
        if (m_reliable) {
            sendControl(CHANNEL_INDEX_SYNC, kyDistInstanceID(), [](kyDistSerializeAdapterMemory&) {});
            m_rolledOver = true;
        }
        m_sendIndex = 1;
    }
    writeHeaders(message, m_sendIndex);
    return result;
}

int kyDistRemoteChannel::transmit(kyDistRemoteMessage* message, unsigned int first, unsigned int count)
{
    int passed = 0;
    unsigned int k = 1;
    for (auto* node = message->getFragments().getFirstNode(); node; node = node->m_next, ++k) {
        if (k < first || !node->m_item)
            continue;
        if (count != 0 && static_cast<unsigned int>(passed) >= count)
            break;
        const kyDistSerializeMemoryData* fragment = node->m_item;
        if (!m_encoder) {
            m_transport->send(fragment->getData(), fragment->getUsedLength());
        } else {
            const unsigned int length = std::min(
                m_encoder->encode(fragment->getData(), static_cast<int>(fragment->getUsedLength()), m_coded),
                m_coded.getSize());
            // An encoder that fails (a compressor on data that does not
            // shrink) gives nothing to send: an empty unit is no fragment.
            if (length == 0)
                continue;
            m_transport->send(&m_coded[0], length);
        }
        ++passed;
    }
    return passed;
}

template <class Write>
void kyDistRemoteChannel::sendControl(unsigned char channel, const kyDistInstanceID& destination, Write&& write)
{
    kyRefPointer<kyDistRemoteMessage> control(new kyDistRemoteMessage(channel, 0));
    control->setDestination(destination);
    m_payload.setStore(&control->getFragments());
    write(m_payload);
    m_payload.setStore(nullptr);
    if (control->getFragments().getSize() != 1)
        return;
    writeHeaders(control.get(), m_sendIndex);
    transmit(control.get(), 1, 1);
}

int kyDistRemoteChannel::send(kyDistRemoteMessage* message)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return 0;
    }
    if (!message) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return 0;
    }
    // The caller keeps its reference; ours lasts while the message is used.
    kyRefPointer<kyDistRemoteMessage> hold(message);
    if (!m_reliable) {
        if (!numberMessage(message))
            return 0;
        return transmit(message, 1, 0);
    }
    if (message->getMessageClass() == KY_DIST_REMOTE_MESSAGE_SERVER && message->getMessageType() == 1) {
        // A server ping stands outside the numbered stream, held or not: it
        // goes out at once with the index of the last message sent and stays
        // out of the ring. Receivers never take a ping as the next message
        // (a ping passing the queue would otherwise cover a lost one), so a
        // ping with an index of its own would leave them a gap that no
        // resend could close.
        if (!numberMessage(message, false))
            return 0;
        return transmit(message, 1, 0);
    }
    if (m_pendingCount == 0 && m_outgoing.isEmpty()) {
        if (!numberForRing(message))
            return 0;
        const int sent = transmit(message, 1, 0);
        storeInRing(message);
        return sent;
    }
    m_outgoing.append(message);
    if (m_pendingCount != 0)
        return 0;
    // Only the queue held sending back: its oldest message goes now.
    kyRefPointer<kyDistRemoteMessage> first(m_outgoing.getFirst());
    m_outgoing.removeFirst();
    if (!numberForRing(first.get()))
        return 0;
    const int sent = transmit(first.get(), 1, 0);
    storeInRing(first.get());
    return sent;
}

// ------------------------------------------------------ reliable: sending

bool kyDistRemoteChannel::numberForRing(kyDistRemoteMessage* message)
{
    const unsigned int before = m_sendIndex;
    m_rolledOver = false;
    const bool numbered = numberMessage(message);
    if (m_rolledOver) {
        // Index 0 is skipped: its slot stays empty.
        storeInRing(nullptr);
        m_rolledOver = false;
    }
    if (!numbered && m_sendIndex != before)
        storeInRing(nullptr);
    return numbered;
}

void kyDistRemoteChannel::storeInRing(kyDistRemoteMessage* message)
{
    // A message waits in the ring for resends long after it went out: its
    // short fragments keep only their own length there, and their full
    // blocks go back to the thread for the next message.
    if (message) {
        for (auto* node = message->getFragments().getFirstNode(); node; node = node->m_next) {
            kyDistSerializeMemoryData* fragment = node->m_item;
            if (!fragment || fragment->getCapacity() != kyDistSerializeMemoryData::SIZE ||
                fragment->getUsedLength() > kyDistSerializeMemoryData::SIZE / 2)
                continue;
            kyDistSerializeMemoryData* shorter =
                kyDistSerializeMemoryData::copyOf(fragment->getData(), fragment->getUsedLength());
            shorter->ref();
            node->m_item = shorter;
            fragment->unref();
        }
    }
    const unsigned int size = m_resendRing.getSize();
    if (m_ringPosition >= size) {
        m_ringBase += size;
        m_ringPosition = 0;
    }
    m_resendRing[m_ringPosition] = message;
    ++m_ringPosition;
    if (m_ringPosition != size)
        return;
    // The ring is full: nothing more goes out until every known instance has
    // confirmed that it holds everything up to now.
    m_ringFilled = true;
    m_pendingCount = static_cast<unsigned int>(m_senders.size());
    for (SenderMap::value_type& entry : m_senders)
        entry.second.pending = true;
    for (SenderMap::value_type& entry : m_senders)
        sendControl(CHANNEL_ACK_REQUEST, entry.first, [](kyDistSerializeAdapterMemory&) {});
}

unsigned int kyDistRemoteChannel::oldestIndex() const
{
    // Slot k of the current cycle holds base + k, and the slots from the
    // position on still hold the previous cycle's base - size + k.
    // Before the ring first filled, the index before its first slot.
    if (!m_ringFilled)
        return m_ringBase - 1;
    return m_ringBase + m_ringPosition - m_resendRing.getSize();
}

void kyDistRemoteChannel::drainOutgoing(unsigned int budget)
{
    unsigned int sum = 0;
    while (!m_outgoing.isEmpty()) {
        kyRefPointer<kyDistRemoteMessage> message(m_outgoing.getFirst());
        m_outgoing.removeFirst();
        if (!numberForRing(message.get()))
            continue;
        const unsigned int sent = static_cast<unsigned int>(transmit(message.get(), 1, 0));
        storeInRing(message.get());
        if (m_pendingCount != 0)
            break;
        sum += sent;
        if (budget != 0 && sum >= budget)
            break;
    }
}

void kyDistRemoteChannel::sendBufferIndexLimit(const kyDistInstanceID& to, unsigned int index)
{
    sendControl(CHANNEL_BUFFER_INDEX_LIMIT, to,
                [index](kyDistSerializeAdapterMemory& adapter) { writeLong(adapter, index); });
    kyMessage::message(sender(), NOTICE_LEVEL, "Buffer index limit %d transmitted", static_cast<int>(index));
}

bool kyDistRemoteChannel::resendStep(kyDistResendRequestItem& item, unsigned int budget)
{
    int count = static_cast<int>(m_sendIndex - item.nextIndex + 1);
    if (count < 1) {
        kyMessage::message(sender(), WARNING_LEVEL, "Request of %d messages from %s, Index = %d, Fragment = %d ", count,
                           textOf(item.instance), static_cast<int>(item.nextIndex),
                           static_cast<int>(item.nextFragment));
        return true;
    }
    const unsigned int size = m_resendRing.getSize();
    const unsigned int oldest = oldestIndex();
    if (before(item.nextIndex, oldest)) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Resend request outside resend buffer. (%d entries, size = %d)",
                           static_cast<int>(oldest - item.nextIndex), static_cast<int>(size));
        sendBufferIndexLimit(item.instance, oldest);
        item.nextIndex = oldest;
        item.nextFragment = 1;
        // Counted from where the resend really starts: counted from the
        // request, the turns would run past the send index into the ring's
        // older slots.
        count = static_cast<int>(m_sendIndex - item.nextIndex + 1);
    }
    unsigned int sent = 0;
    int turns = 0;
    do {
        // Slot k holds base + k, or base - size + k from the previous cycle.
        int slot = static_cast<int>(item.nextIndex - m_ringBase);
        if (slot < 0)
            slot += static_cast<int>(size);
        kyDistRemoteMessage* message = nullptr;
        if (slot >= 0 && slot < static_cast<int>(size))
            message = m_resendRing[static_cast<unsigned int>(slot)].get();
        const unsigned int fragments = message ? message->getFragments().getSize() : 0;
        if (!message || item.nextFragment < 1 || item.nextFragment > fragments) {
            // An index never stored, or one whose message could not be
            // numbered: the receiver takes it as lost and goes on after it.
            if (!message)
                sendBufferIndexLimit(item.instance, item.nextIndex);
            item.nextFragment = 1;
            ++item.nextIndex;
        } else {
            const unsigned int passed = static_cast<unsigned int>(transmit(message, item.nextFragment, budget));
            // A fragment the encoder could not pass still counts as handed
            // on, so that the step cannot stall on it.
            const unsigned int advance = std::max(passed, std::min(budget, fragments - item.nextFragment + 1));
            item.nextFragment += advance;
            sent += advance;
            if (item.nextFragment > fragments) {
                item.nextFragment = 1;
                ++item.nextIndex;
            }
        }
    } while (sent < budget && ++turns < count && !before(m_sendIndex, item.nextIndex));
    return before(m_sendIndex, item.nextIndex);
}

bool kyDistRemoteChannel::pump()
{
    // With nothing to resend and the queue empty or held for acknowledgements
    // a pass would pass nothing on: none is started, so that it does not
    // push back the pass that follows the last acknowledgement, which
    // releases the queue at once instead of up to 10 ms later. The spacing of
    // the passes that do send stays at least 10 ms.
    if (m_resendList.empty() && (m_outgoing.isEmpty() || m_pendingCount != 0))
        return false;
    const double time = currentTime();
    if (time >= m_nextPumpTime) {
        const unsigned int resendBudget = getResendBudget();
        for (std::list<kyDistResendRequestItem>::iterator it = m_resendList.begin(); it != m_resendList.end();) {
            if (resendStep(*it, resendBudget)) {
                kyMessage::message(sender(), DEBUG_LEVEL, "Resend finished to %s", textOf(it->instance));
                it = m_resendList.erase(it);
            } else {
                ++it;
            }
        }
        if (m_pendingCount == 0 && m_resendList.empty())
            drainOutgoing(getQueueBudget());
        m_nextPumpTime = time + PUMP_INTERVAL;
    }
    return !m_resendList.empty();
}

void kyDistRemoteChannel::housekeeping(double time)
{
    m_lastHousekeeping = time;
    for (SenderMap::iterator it = m_senders.begin(); it != m_senders.end();) {
        const kyDistInstanceID& instance = it->first;
        kyDistRemoteInstanceIndex& state = it->second;
        // The tries as the pass found them: the request of the 21st pass
        // gets its second before the instance is given up.
        if (state.resendTries <= MAX_TRIES) {
            bool counted = false;
            if ((state.highestIndex != state.lastIndex || !state.complete()) &&
                time > state.lastAcceptTime + ACCEPT_SILENCE) {
                requestResend(instance, state);
                ++state.resendTries;
                counted = true;
            }
            if (state.pending) {
                if (!kyDistInternals::kyDistProcessPendingInstance(instance, this)) {
                    sendControl(CHANNEL_ACK_REQUEST, instance, [](kyDistSerializeAdapterMemory&) {});
                    if (!counted)
                        ++state.resendTries;
                } else {
                    kyMessage::message(sender(), NOTICE_LEVEL, "Removing channel instance %s", textOf(instance));
                    dropInstance(it++);
                    continue;
                }
            }
        } else {
            kyMessage::message(sender(), WARNING_LEVEL, "Could not get data (timeout) from instance %s",
                               textOf(instance));
            kyMessage::message(sender(), NOTICE_LEVEL, "Time from last accept = %d",
                               static_cast<int>(time - state.lastAcceptTime));
            dropInstance(it++);
            continue;
        }
        ++it;
    }
    if (time - m_lastSync >= SYNC_INTERVAL) {
        sendControl(CHANNEL_INDEX_SYNC, kyDistInstanceID(), [](kyDistSerializeAdapterMemory&) {});
        m_lastSync = time;
    }
}

void kyDistRemoteChannel::dropInstance(SenderMap::iterator it)
{
    if (it->second.pending && m_pendingCount > 0)
        --m_pendingCount;
    m_partialMessages.erase(it->first);
    m_senders.erase(it);
}

// -------------------------------------------------------------- receiving

bool kyDistRemoteChannel::receive(kyRefPointer<kyDistRemoteMessage>& message)
{
    message = nullptr;
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!m_incoming.isEmpty()) {
        kyRefPointer<kyDistRemoteMessage> first(m_incoming.getFirst());
        m_incoming.removeFirst();
        message = first;
        return true;
    }
    return takeIn(message);
}

bool kyDistRemoteChannel::takeIn(kyRefPointer<kyDistRemoteMessage>& message)
{
    if (!m_receiveFragment.valid())
        m_receiveFragment = new kyDistSerializeMemoryData;
    kyDistSerializeMemoryData* fragment = m_receiveFragment.get();
    int count;
    if (!m_encoder) {
        count = m_transport->receive(fragment->getData(), kyDistSerializeMemoryData::SIZE, 0);
        if (count > static_cast<int>(kyDistSerializeMemoryData::SIZE))
            return false;
    } else {
        count = m_transport->receive(m_encodedBuffer.get(), ENCODED_BUFFER_SIZE, 0);
        if (count > static_cast<int>(ENCODED_BUFFER_SIZE))
            return false;
        if (count > 0) {
            const unsigned int decoded =
                std::min(m_encoder->decode(m_encodedBuffer.get(), count, m_coded), m_coded.getSize());
            if (decoded > kyDistSerializeMemoryData::SIZE) {
                kyMessage::message(sender(), KY_MESSAGE_FATAL, "Dedcoded data is larger than buffer");
                return false;
            }
            if (decoded > 0)
                std::memcpy(fragment->getData(), &m_coded[0], decoded);
            count = static_cast<int>(decoded);
        }
    }
    if (count < 1)
        return false;
    fragment->setUsedLength(static_cast<unsigned int>(count));
    if (!m_partialMessages.empty()) {
        const double time = currentTime();
        if (time - m_lastPurge >= std::min(1.0, m_partialTimeout)) {
            m_lastPurge = time;
            dropSilentPartials(time);
        }
    }
    m_receiveKept = false;
    dispatch(message, static_cast<unsigned int>(count));
    if (m_receiveKept)
        m_receiveFragment = nullptr;
    return true;
}

kyDistSerializeMemoryData* kyDistRemoteChannel::keepReceived()
{
    // Most datagrams are far shorter than a fragment, and a burst of them
    // waits at the receiver all at once: each keeps its own length only.
    const unsigned int used = m_receiveFragment->getUsedLength();
    if (used > kyDistSerializeMemoryData::SIZE / 2) {
        m_receiveKept = true;
        return m_receiveFragment.get();
    }
    return kyDistSerializeMemoryData::copyOf(m_receiveFragment->getData(), used);
}

bool kyDistRemoteChannel::dispatch(kyRefPointer<kyDistRemoteMessage>& message, unsigned int count)
{
    // Shorter than a header: there is no header to read.
    if (count < HEADER_SIZE)
        return false;
    m_header.setBuffer(m_receiveFragment->getData());
    if (m_header.getVersion() != kyDistProtocolMessageHeader::VERSION)
        return false;
    const kyDistInstanceID from(m_header.getSenderProcessID(), m_header.getSenderMachineID());
    const unsigned char channel = m_header.getChannel();
    if (channel > CHANNEL_INVALID_9) {
        hostInformation(channel);
        return false;
    }
    // A damaged datagram is dropped before it can count in the order of its
    // sender: taken as received, it would leave the receiver asking for the
    // rest of a message it never started.
    if (m_header.getFragmentLength() != count)
        return false;
    Order order = Order::NotInOrder;
    if (m_reliable) {
        order = checkOrder(from);
        if (order == Order::Drop)
            return false;
    }
    const kyDistInstanceID destination(m_header.getDestinationProcessID(), m_header.getDestinationMachineID());
    if (!isForThisProcess(destination)) {
        if (order == Order::InOrder) {
            // Another process's message counts as received here.
            SenderMap::iterator it = m_senders.find(from);
            if (it != m_senders.end()) {
                it->second.lastIndex = m_header.getSenderIndex();
                it->second.resendTries = 0;
                it->second.lastFragment = it->second.fragments = m_header.getFragments();
            }
        }
        return false;
    }
    switch (channel) {
    case CHANNEL_SERVER:
        receiveServer(message, count);
        // A server ping passes the sender's queue out of order: it tells
        // nothing about which messages arrived.
        if (m_reliable && order == Order::InOrder)
            accepted(from, m_header.getFragmentIndex(), 1);
        return false;
    case CHANNEL_SESSION:
        return receiveSession(message, order);
    case CHANNEL_RESEND_REQUEST:
    case CHANNEL_INDEX_SYNC:
    case CHANNEL_BUFFER_INDEX_LIMIT:
        if (!m_reliable)
            kyMessage::message(sender(), KY_MESSAGE_FATAL,
                               "Channel transfer mode mismatch (reliable/best-effort). Reconfigure your system!");
        else if (channel == CHANNEL_RESEND_REQUEST)
            receiveResendRequest(from, count);
        else if (channel == CHANNEL_BUFFER_INDEX_LIMIT)
            receiveBufferIndexLimit(from, count);
        return false;
    case CHANNEL_ACK_REQUEST: {
        // Answered on a best-effort channel too, so that reliable peers do
        // not wait for it.
        // The last message counts only when it is complete: a sender told
        // otherwise would let its ring forget the rest of it.
        SenderMap::const_iterator it = m_senders.find(from);
        unsigned int last = m_header.getSenderIndex();
        if (it != m_senders.end())
            last = it->second.complete() ? it->second.lastIndex : it->second.lastIndex - 1;
        sendControl(CHANNEL_ACK, from, [last](kyDistSerializeAdapterMemory& adapter) { writeLong(adapter, last); });
        return false;
    }
    case CHANNEL_ACK:
        if (m_reliable)
            receiveAcknowledgement(from, count);
        return false;
    case CHANNEL_SHUTDOWN:
        kyMessage::message(sender(), DEBUG_LEVEL, "Shutdown message received from %d.",
                           static_cast<int>(from.getProcessID()));
        forget(from);
        return false;
    default:
        kyMessage::message(sender(), WARNING_LEVEL, "Invalid message type (%u)",
                           static_cast<unsigned int>(m_header.getMessageType()));
        return false;
    }
}

void kyDistRemoteChannel::receiveServer(kyRefPointer<kyDistRemoteMessage>& message, unsigned int count)
{
    kyDistRemoteMessageServer* server = new kyDistRemoteMessageServer(m_header.getMessageType());
    message = server;
    server->setSender(kyDistInstanceID(m_header.getSenderProcessID(), m_header.getSenderMachineID()));
    server->setDestination(kyDistInstanceID(m_header.getDestinationProcessID(), m_header.getDestinationMachineID()));
    server->setPriority(m_header.getPrio());
    // Read over this one fragment alone: the payload ends at its length.
    kyRefList<kyDistSerializeMemoryData> one;
    one.append(m_receiveFragment.get());
    m_receiveFragment->setUsedLength(count);
    m_payload.setStore(&one);
    const bool read = server->readPayload(m_payload);
    // The adapter's error is read under its lock: only when there is one.
    const kyString error = read ? kyString() : m_payload.getError();
    m_payload.setStore(nullptr);
    if (!read) {
        kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED, KY_DIST_ERROR_LEVEL_WARNING, error);
        message = nullptr;
    }
}

bool kyDistRemoteChannel::receiveSession(kyRefPointer<kyDistRemoteMessage>& message, Order order)
{
    const unsigned int fragments = m_header.getFragments();
    const unsigned int k = m_header.getFragmentIndex();
    if (fragments == 0 || k == 0 || k > fragments)
        return false;
    const kyDistInstanceID from(m_header.getSenderProcessID(), m_header.getSenderMachineID());
    kyDistRemoteMessageSession* session = nullptr;
    if (fragments == 1) {
        // A kept record's short fragment takes the datagram's bytes where
        // they fit: no fragment is made and released for the message.
        bool filled = false;
        session = kyDistRemoteMessageSession::make(m_header.getMessageType(), m_receiveFragment->getData(),
                                                   m_receiveFragment->getUsedLength(), filled);
        session->ref();
        session->setPriority(m_header.getPrio());
        if (!filled)
            session->getFragments().append(keepReceived());
        if (m_reliable)
            accepted(from, k, fragments);
    } else {
        std::unique_ptr<kyDistDisposeRemoteMessage> done;
        if (!collect(from, m_header.getSenderIndex(), k, fragments, done)) {
            if (!m_reliable) {
                kyMessage::message(sender(), WARNING_LEVEL, "One or more messages were lost!");
            } else if (order == Order::InOrder) {
                // The message under way is gone (dropped as silent, or
                // refused): ask for it again from its first fragment.
                SenderMap::iterator it = m_senders.find(from);
                if (it != m_senders.end()) {
                    it->second.lastIndex = m_header.getSenderIndex();
                    it->second.lastFragment = 0;
                    it->second.fragments = fragments;
                }
            }
            return false;
        }
        if (m_reliable)
            accepted(from, k, fragments);
        if (!done)
            return true;
        session = done->message;
        done->message = nullptr;
    }
    return complete(session, message);
}

bool kyDistRemoteChannel::collect(const kyDistInstanceID& from, unsigned int index, unsigned int k,
                                  unsigned int fragments, std::unique_ptr<kyDistDisposeRemoteMessage>& done)
{
    PartialMap::iterator it = m_partialMessages.find(from);
    if (it == m_partialMessages.end()) {
        if (k != 1 || fragments > m_maxMessageFragments || m_partialMessages.size() >= m_maxPartialMessages)
            return false;
        std::unique_ptr<kyDistDisposeRemoteMessage> entry(new kyDistDisposeRemoteMessage);
        entry->message = kyDistRemoteMessageSession::make(m_header.getMessageType());
        entry->message->ref();
        entry->message->setPriority(m_header.getPrio());
        entry->index = index;
        entry->fragments = fragments;
        it = m_partialMessages.emplace(from, std::move(entry)).first;
    }
    kyDistDisposeRemoteMessage& entry = *it->second;
    if (index != entry.index || k != entry.lastFragment + 1 || fragments != entry.fragments) {
        m_partialMessages.erase(it);
        return false;
    }
    entry.message->getFragments().append(keepReceived());
    entry.lastFragment = k;
    entry.lastTime = currentTime();
    if (k == fragments) {
        done = std::move(it->second);
        m_partialMessages.erase(it);
    }
    return true;
}

bool kyDistRemoteChannel::complete(kyDistRemoteMessageSession* session, kyRefPointer<kyDistRemoteMessage>& message)
{
    // The caller's pointer takes over the one reference session comes with.
    message = session;
    session->unref();
    session->setSender(kyDistInstanceID(m_header.getSenderProcessID(), m_header.getSenderMachineID()));
    session->setDestination(kyDistInstanceID(m_header.getDestinationProcessID(), m_header.getDestinationMachineID()));
    m_payload.setStore(&session->getFragments());
    const bool read = session->readPrefix(m_payload);
    const kyString error = read ? kyString() : m_payload.getError();
    m_payload.setStore(nullptr);
    if (!read) {
        kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED, KY_DIST_ERROR_LEVEL_WARNING, error);
        message = nullptr;
    }
    return true;
}

void kyDistRemoteChannel::hostInformation(unsigned char channel)
{
    if (channel != CHANNEL_HOST_REQUEST)
        return;
    const kyDistInstanceID destination(m_header.getDestinationProcessID(), m_header.getDestinationMachineID());
    if (!destination.isNull() && destination != kyDistGetCurrentInstanceID())
        return;
    const kyDistInstanceID asker(m_header.getSenderProcessID(), m_header.getSenderMachineID());
    const kyString hostName = getHostInfo().name;
    sendControl(CHANNEL_HOST_REPLY, asker,
                [&hostName](kyDistSerializeAdapterMemory& adapter) { kySerializeString(hostName).write(&adapter); });
    kyMessage::message(sender(), DEBUG_LEVEL, "Replying host information.");
}

void kyDistRemoteChannel::forget(const kyDistInstanceID& peer)
{
    m_partialMessages.erase(peer);
    SenderMap::iterator it = m_senders.find(peer);
    if (it == m_senders.end())
        return;
    dropInstance(it);
    kyMessage::message(sender(), DEBUG_LEVEL, "Instance %s removed", textOf(peer));
}

// ---------------------------------------------------- reliable: receiving

kyDistRemoteChannel::Order kyDistRemoteChannel::checkOrder(const kyDistInstanceID& from)
{
    const unsigned int index = m_header.getSenderIndex();
    const unsigned int k = m_header.getFragmentIndex();
    const unsigned char channel = m_header.getChannel();
    const bool ordered = (channel == CHANNEL_SERVER || channel == CHANNEL_SESSION || channel == CHANNEL_INDEX_SYNC) &&
                         m_header.getMessageType() != 1;
    SenderMap::iterator it = m_senders.find(from);
    if (it == m_senders.end()) {
        if (k != 1)
            return Order::Drop;
        kyDistRemoteInstanceIndex& state = m_senders[from];
        state.lastIndex = state.highestIndex = index;
        state.lastFragment = 1;
        state.fragments = m_header.getFragments();
        kyMessage::message(sender(), DEBUG_LEVEL, "New instance %d : %d, Idx = %d",
                           static_cast<int>(from.getMachineID()), static_cast<int>(from.getProcessID()),
                           static_cast<int>(index));
        if (index == 0)
            return Order::Drop;
        return ordered ? Order::InOrder : Order::NotInOrder;
    }
    kyDistRemoteInstanceIndex& state = it->second;
    if (before(state.highestIndex, index))
        state.highestIndex = index;
    if (state.resendTries != 0)
        state.resendTries = 1;
    if (!ordered)
        return Order::NotInOrder;
    if (channel == CHANNEL_INDEX_SYNC && (index == 0 || before(index, state.lastIndex))) {
        // The sync of a roll-over (index 0) starts the count over. A sync
        // below the last index is taken as a start-over only when a second
        // one follows without anything accepted between: a single one is
        // most likely an old sync overtaken by newer messages, and starting
        // over on it would deliver those messages twice.
        if (index == 0 || state.lowSync) {
            state.lastIndex = state.highestIndex = index;
            state.lastFragment = 1;
            state.fragments = 1;
            state.resendTries = 0;
            state.lowSync = false;
            state.lastAcceptTime = currentTime();
            m_partialMessages.erase(from);
        } else {
            state.lowSync = true;
        }
        return Order::Drop;
    }
    if (before(index, state.lastIndex))
        return Order::Drop;
    if (index == state.lastIndex && k <= state.lastFragment)
        return Order::Drop;
    if (state.complete() ? index == nextIndex(state.lastIndex)
                         : (index == state.lastIndex && k == state.lastFragment + 1))
        return Order::InOrder;
    // A gap.
    if (state.resendTries == 0) {
        const kyDistInstanceID destination(m_header.getDestinationProcessID(), m_header.getDestinationMachineID());
        if (index == nextIndex(state.lastIndex) && state.complete() && !isForThisProcess(destination)) {
            // The next message is another process's: what of it was lost
            // is not needed here.
            state.lastIndex = index;
            state.lastFragment = state.fragments = m_header.getFragments();
        } else {
            requestResend(from, state);
            state.resendTries = 1;
        }
    }
    return Order::Drop;
}

void kyDistRemoteChannel::accepted(const kyDistInstanceID& from, unsigned int fragment, unsigned int fragments)
{
    SenderMap::iterator it = m_senders.find(from);
    if (it == m_senders.end())
        return;
    kyDistRemoteInstanceIndex& state = it->second;
    state.lastIndex = m_header.getSenderIndex();
    state.lastFragment = fragment;
    state.fragments = fragments;
    state.resendTries = 0;
    state.lowSync = false;
    state.lastAcceptTime = currentTime();
}

void kyDistRemoteChannel::requestResend(const kyDistInstanceID& from, kyDistRemoteInstanceIndex& state)
{
    const unsigned int index = state.complete() ? nextIndex(state.lastIndex) : state.lastIndex;
    const unsigned int fragment = state.complete() ? 1 : state.lastFragment + 1;
    sendControl(CHANNEL_RESEND_REQUEST, from, [index, fragment](kyDistSerializeAdapterMemory& adapter) {
        writeLong(adapter, index);
        const unsigned char bytes[2] = {static_cast<unsigned char>(fragment >> 8),
                                        static_cast<unsigned char>(fragment)};
        adapter.write(bytes, 2);
    });
    kyMessage::message(sender(), DEBUG_LEVEL, "Requesting resend from %d : %d", static_cast<int>(index),
                       static_cast<int>(fragment));
    m_requestResendReducer = std::min(m_requestResendReducer + 1, MAX_REDUCER);
}

void kyDistRemoteChannel::receiveResendRequest(const kyDistInstanceID& from, unsigned int count)
{
    if (count < HEADER_SIZE + 6)
        return;
    const unsigned char* payload = m_receiveFragment->getData() + HEADER_SIZE;
    const unsigned int index = readLong(payload);
    const unsigned int fragment = std::max(1u, (static_cast<unsigned int>(payload[4]) << 8) | payload[5]);
    std::list<kyDistResendRequestItem>::iterator it =
        std::find_if(m_resendList.begin(), m_resendList.end(),
                     [&from](const kyDistResendRequestItem& item) { return item.instance == from; });
    if (it != m_resendList.end()) {
        kyMessage::message(sender(), DEBUG_LEVEL, "Restarting resend %d : %d -> %d : %d",
                           static_cast<int>(it->nextIndex), static_cast<int>(it->nextFragment),
                           static_cast<int>(index), static_cast<int>(fragment));
    } else {
        it = m_resendList.insert(m_resendList.end(), kyDistResendRequestItem());
        it->instance = from;
        kyMessage::message(sender(), DEBUG_LEVEL, "Resending from %d : %d", static_cast<int>(index),
                           static_cast<int>(fragment));
    }
    it->nextIndex = index;
    it->nextFragment = fragment;
    ++m_resendRequestsReceived;
}

void kyDistRemoteChannel::receiveBufferIndexLimit(const kyDistInstanceID& from, unsigned int count)
{
    if (count < HEADER_SIZE + 4)
        return;
    const unsigned int limit = readLong(m_receiveFragment->getData() + HEADER_SIZE);
    SenderMap::iterator it = m_senders.find(from);
    if (it == m_senders.end() || !before(it->second.lastIndex, limit))
        return;
    kyMessage::message(sender(), KY_MESSAGE_FATAL, "Data lost from instance %s", textOf(from));
    kyDistRemoteInstanceIndex& state = it->second;
    state.lastIndex = state.highestIndex = limit;
    state.fragments = 1;
    state.resendTries = 0;
    state.lastFragment = 1;
    state.lastAcceptTime = currentTime();
    // The message under way, if any, will not be completed.
    m_partialMessages.erase(from);
}

void kyDistRemoteChannel::receiveAcknowledgement(const kyDistInstanceID& from, unsigned int count)
{
    if (count < HEADER_SIZE + 4)
        return;
    const unsigned int last = readLong(m_receiveFragment->getData() + HEADER_SIZE);
    SenderMap::iterator it = m_senders.find(from);
    if (last != m_sendIndex || it == m_senders.end() || !it->second.pending)
        return;
    it->second.pending = false;
    if (m_pendingCount > 0)
        --m_pendingCount;
}

void kyDistRemoteChannel::gather(bool on)
{
    if (m_gathering == on || !m_transport)
        return;
    m_gathering = on;
    m_transport->gatherSends(on);
}

bool kyDistRemoteChannel::waitForData(kyDistTrigger& wake, unsigned int milliseconds)
{
    if (!m_open || !m_transport)
        return wake.wait(milliseconds);
    // An owner that waits here runs passes that each end in onTick: from
    // now on the sends of a pass are gathered and written there together.
    gather(true);
    m_transport->flushSends();
    if (!m_incoming.isEmpty() || m_transport->hasBufferedData())
        return true;
    // A fired trigger ends the wait before any look at the descriptor (as
    // waitReadable would): what the transport knows of its socket since its
    // last read stays good for the next pass.
    if (wake.isFired())
        return true;
    // Going to sleep costs this thread a trip through the scheduler and the
    // thread or peer that ends the sleep a wake (each several microseconds,
    // more where the processor went idle). In a burst, where the last wait
    // ended soon after it began, the next piece of work is most likely that
    // close again: it is watched for a short while first.
    const auto start = std::chrono::steady_clock::now();
    if (m_watchNext && watchForData(wake))
        return true;
    const int descriptor = m_transport->getReceiveDescriptor();
    const bool woken = wake.waitReadable(descriptor, milliseconds);
    m_watchNext = woken && std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(SOON_NANOSECONDS);
    if (woken)
        return true;
    // The time ran out with the descriptor unreadable: the pass after the
    // wait need not read it (data arriving meanwhile ends the next wait at
    // once).
    if (descriptor >= 0)
        m_transport->noteNothingReadable();
    return false;
}

bool kyDistRemoteChannel::watchForData(kyDistTrigger& wake)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(WATCH_NANOSECONDS);
    do {
        // Another thread ready to run (the one about to fire the trigger,
        // often) gets the processor meanwhile.
        kyThread::kyDelayFunction(0);
        if (wake.isFired() || m_transport->readAhead())
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}
