#include "kyDistRemoteChannel.h"

#include "kyDistCurrentInstance.h"
#include "kyDistEncoderInterface.h"
#include "kyDistError.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistTransportInterface.h"
#include "kyDistTransportPipe.h"
#include "kyDistTransportTCP.h"
#include "kyHostInfo.h"
#include "kyMessage.h"
#include "kySerializeString.h"
#include "kyThread.h"
#include "implementation/kyDistFrameReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The library's message sender and debug level, shared with the transports.
using kyDistFrame::DEBUG_LEVEL;
using kyDistFrame::sender;
constexpr kyMessageLevel WARNING_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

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

kyDistRemoteChannel::kyDistRemoteChannel(unsigned int resendBufferSize)
    : m_sendIndex(0), m_reliable(resendBufferSize > 0), m_pendingCount(0), m_resendListLength(0), m_open(false),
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
    if (m_transport && m_reliable) {
        kyMessage::message(sender(), DEBUG_LEVEL, "Sending shutdown message");
        sendControl(CHANNEL_SHUTDOWN, kyDistInstanceID(), [](kyDistSerializeAdapterMemory&) {});
        kyThread::kyDelayFunction(100);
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
    const double time = now();
    if (time - m_lastPurge >= 1.0) {
        m_lastPurge = time;
        dropSilentPartials(time);
    }
}

unsigned int kyDistRemoteChannel::getPendingData()
{
    return m_outgoing.getSize() + m_pendingCount + m_resendListLength;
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

void kyDistRemoteChannel::writeHeaders(kyDistRemoteMessage* message, unsigned int index)
{
    const unsigned int count = message->getFragments().getSize();
    unsigned int k = 1;
    for (auto* node = message->getFragments().getFirstNode(); node; node = node->m_next, ++k) {
        kyDistSerializeMemoryData* fragment = node->m_item;
        if (!fragment)
            continue;
        m_header.setBuffer(fragment->getData());
        m_header.setVersion(kyDistProtocolMessageHeader::VERSION);
        // The channel byte is rebuilt from scratch: setChannel keeps the
        // priority bit and ORs the channel into what is there.
        fragment->getData()[1] = 0;
        m_header.setPrio(message->getPriority());
        m_header.setChannel(message->getMessageClass());
        m_header.setMessageType(message->getMessageType());
        m_header.setSenderProcessID(kyDistGetCurrentProcessID());
        m_header.setSenderMachineID(kyDistGetCurrentMachineID());
        m_header.setSenderIndex(index);
        m_header.setFragmentLength(static_cast<unsigned short>(fragment->getUsedLength()));
        m_header.setDestinationProcessID(message->getDestination().getProcessID());
        m_header.setDestinationMachineID(message->getDestination().getMachineID());
        m_header.setFragmentIndex(static_cast<unsigned short>(k));
        m_header.setFragments(static_cast<unsigned short>(count));
    }
    m_header.setBuffer(nullptr);
}

bool kyDistRemoteChannel::numberMessage(kyDistRemoteMessage* message)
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
    ++m_sendIndex;
    if (m_sendIndex == 0) {
        kyMessage::message(sender(), DEBUG_LEVEL,
                           messageClass == KY_DIST_REMOTE_MESSAGE_SERVER ? "Index roll over for server messages."
                                                                         : "Index roll over for session messages.");
        if (m_reliable)
            sendControl(CHANNEL_INDEX_SYNC, kyDistInstanceID(), [](kyDistSerializeAdapterMemory&) {});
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
    if (!numberMessage(message))
        return 0;
    return transmit(message, 1, 0);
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
        const double time = now();
        if (time - m_lastPurge >= std::min(1.0, m_partialTimeout)) {
            m_lastPurge = time;
            dropSilentPartials(time);
        }
    }
    if (dispatch(message, static_cast<unsigned int>(count)))
        m_receiveFragment = nullptr;
    return true;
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
    const kyDistInstanceID destination(m_header.getDestinationProcessID(), m_header.getDestinationMachineID());
    if (!isForThisProcess(destination))
        return false;
    if (m_header.getFragmentLength() != count)
        return false;
    switch (channel) {
    case CHANNEL_SERVER:
        receiveServer(message, count);
        return false;
    case CHANNEL_SESSION:
        return receiveSession(message);
    case CHANNEL_RESEND_REQUEST:
    case CHANNEL_INDEX_SYNC:
    case CHANNEL_BUFFER_INDEX_LIMIT:
        if (!m_reliable)
            kyMessage::message(sender(), KY_MESSAGE_FATAL,
                               "Channel transfer mode mismatch (reliable/best-effort). Reconfigure your system!");
        return false;
    case CHANNEL_ACK_REQUEST:
    case CHANNEL_ACK:
        // Acknowledgements belong to reliable delivery.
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
    const kyString error = m_payload.getError();
    m_payload.setStore(nullptr);
    if (!read) {
        kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED, KY_DIST_ERROR_LEVEL_WARNING, error);
        message = nullptr;
    }
}

bool kyDistRemoteChannel::receiveSession(kyRefPointer<kyDistRemoteMessage>& message)
{
    const unsigned int fragments = m_header.getFragments();
    const unsigned int k = m_header.getFragmentIndex();
    if (fragments == 0 || k == 0 || k > fragments)
        return false;
    const kyDistInstanceID from(m_header.getSenderProcessID(), m_header.getSenderMachineID());
    kyDistRemoteMessageSession* session = nullptr;
    if (fragments == 1) {
        session = new kyDistRemoteMessageSession(m_header.getMessageType());
        session->ref();
        session->setPriority(m_header.getPrio());
        session->getFragments().append(m_receiveFragment.get());
    } else {
        std::unique_ptr<kyDistDisposeRemoteMessage> done;
        if (!collect(from, m_header.getSenderIndex(), k, fragments, done)) {
            kyMessage::message(sender(), WARNING_LEVEL, "One or more messages were lost!");
            return false;
        }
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
        entry->message = new kyDistRemoteMessageSession(m_header.getMessageType());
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
    entry.message->getFragments().append(m_receiveFragment.get());
    entry.lastFragment = k;
    entry.lastTime = now();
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
    const kyString error = m_payload.getError();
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
}
