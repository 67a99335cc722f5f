/*
 * Builds closed remote channels: each factory makes a new transport, sets it up for multicast,
 * broadcast or TCP client use, and hands it to a new channel together with the optional encoder.
 * The general factory takes addresses as text and replaces unspecified ones first, while the two
 * default factories share one helper and differ in port and resend buffer size. An unsupported
 * kind yields null before anything is allocated. Nothing is opened here, so the caller still has
 * to call open on the result.
 */
#include "kyDistChannelFactory.h"

#include "kyDistRemoteChannel.h"
#include "kyDistTransportTCP.h"
#include "kyDistTransportUDP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"

namespace {

constexpr unsigned int SEND_BUFFER_SIZE = 0x3FFFF;
constexpr unsigned int RECEIVE_BUFFER_SIZE = 0xFFFFF;

/// The text, or the local host's dotted address for "" and "0.0.0.0".
kyString orLocalHost(const kyString& text)
{
    // The match is on the text alone, so another spelling of the unspecified address is passed on
    // unchanged.
    if (text.isEmpty() || text == kyString("0.0.0.0"))
        return kySocketAddress().getHostAddress().asString();
    return text;
}

kyDistRemoteChannel* channelOver(kyDistTransportInterface* transport, unsigned int resendBufferSize,
                                 kyDistEncoderInterface* encoder)
{
    // A size of 0 makes the channel best-effort; any larger size makes it reliable, with that many
    // slots for sent messages.
    kyDistRemoteChannel* channel = new kyDistRemoteChannel(resendBufferSize);
    // From here the channel owns the transport and deletes it in its destructor, while the encoder
    // only gains a reference.
    static_cast<kyDistRemoteChannelInterface*>(channel)->setTransport(transport, encoder);
    return channel;
}

kyDistRemoteChannel* defaultChannel(unsigned short port, unsigned int resendBufferSize, kyDistTransportType type,
                                    const kyHostAddress& interfaceAddress, kyDistEncoderInterface* encoder)
{
    // Checked before the transport is created, so a refused kind leaves nothing to release.
    if (type != KY_DIST_TRANSPORT_UDP_MULTICAST && type != KY_DIST_TRANSPORT_UDP_BROADCAST)
        return nullptr;
    kyDistTransportUDP* transport = new kyDistTransportUDP(SEND_BUFFER_SIZE, RECEIVE_BUFFER_SIZE);
    if (type == KY_DIST_TRANSPORT_UDP_BROADCAST)
        transport->createBroadcast(port, interfaceAddress);
    else
        transport->createMulticast(kySocketAddress(kyString(KY_DIST_DEFAULT_MULTICAST_GROUP), port), interfaceAddress);
    return channelOver(transport, resendBufferSize, encoder);
}

} // namespace

kyDistRemoteChannel* kyDistCreateChannel(unsigned int resendBufferSize, kyDistTransportType type,
                                         kyDistEncoderInterface* encoder, const kyString& address, unsigned short port,
                                         const kyString& interfaceAddress)
{
    const kyString addressText = orLocalHost(address);
    const kyString interfaceText = orLocalHost(interfaceAddress);
    kyDistTransportInterface* transport = nullptr;
    switch (type) {
    case KY_DIST_TRANSPORT_UDP_MULTICAST: {
        kyDistTransportUDP* udp = new kyDistTransportUDP(SEND_BUFFER_SIZE, RECEIVE_BUFFER_SIZE);
        udp->createMulticast(kySocketAddress(addressText, port), kyHostAddress(interfaceText));
        transport = udp;
        break;
    }
    case KY_DIST_TRANSPORT_UDP_BROADCAST: {
        kyDistTransportUDP* udp = new kyDistTransportUDP(SEND_BUFFER_SIZE, RECEIVE_BUFFER_SIZE);
        udp->createBroadcast(port, kyHostAddress(interfaceText));
        transport = udp;
        break;
    }
    case KY_DIST_TRANSPORT_TCP_CLIENT: {
        kyDistTransportTCP* tcp = new kyDistTransportTCP(SEND_BUFFER_SIZE, RECEIVE_BUFFER_SIZE);
        tcp->createClient(kySocketAddress(addressText, port));
        transport = tcp;
        break;
    }
    default:
        // No transport exists yet and the encoder has not been referenced, so returning here
        // leaves nothing to undo.
        return nullptr;
    }
    return channelOver(transport, resendBufferSize, encoder);
}

kyDistRemoteChannel* kyDistCreateDefaultServerChannel(unsigned char reliable, kyDistTransportType type,
                                                      const kyHostAddress& interfaceAddress,
                                                      kyDistEncoderInterface* encoder)
{
    // With 50 slots, storing the 50th message makes the channel hold further numbered messages
    // until every instance it knows has acknowledged.
    return defaultChannel(KY_DIST_DEFAULT_SERVER_PORT, reliable ? KY_DIST_DEFAULT_SERVER_RESEND_SIZE : 0, type,
                          interfaceAddress, encoder);
}

kyDistRemoteChannel* kyDistCreateDefaultSessionChannel(unsigned char reliable, kyDistTransportType type,
                                                       const kyHostAddress& interfaceAddress,
                                                       kyDistEncoderInterface* encoder)
{
    // The 5,000 slots let far more messages pass between such pauses and keep older ones available
    // for resending.
    return defaultChannel(KY_DIST_DEFAULT_SESSION_PORT, reliable ? KY_DIST_DEFAULT_SESSION_RESEND_SIZE : 0, type,
                          interfaceAddress, encoder);
}
