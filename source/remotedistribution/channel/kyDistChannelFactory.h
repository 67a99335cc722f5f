#ifndef KYDISTCHANNELFACTORY_H
#define KYDISTCHANNELFACTORY_H

#include "kyRemoteDistributionExport.h"
#include "kyString.h"

class kyDistEncoderInterface;
class kyDistRemoteChannel;
class kyHostAddress;

/// The transport a factory sets up under its channel.
enum kyDistTransportType : int {
    KY_DIST_TRANSPORT_UDP_MULTICAST = 0,
    KY_DIST_TRANSPORT_UDP_BROADCAST = 1,
    KY_DIST_TRANSPORT_TCP_CLIENT = 2,
};

/// The default ports and group of the distribution engines' channels.
constexpr unsigned short KY_DIST_DEFAULT_SERVER_PORT = 1122;
constexpr unsigned short KY_DIST_DEFAULT_SESSION_PORT = 2211;
#define KY_DIST_DEFAULT_MULTICAST_GROUP "234.5.6.7"
/// The resend buffer sizes of the default channels when reliable.
constexpr unsigned int KY_DIST_DEFAULT_SERVER_RESEND_SIZE = 50;
constexpr unsigned int KY_DIST_DEFAULT_SESSION_RESEND_SIZE = 5000;

/// A closed channel with a new transport of kind: UDP multicast to address
/// and port sent on interface, UDP broadcast on port from interface (the
/// address is not used), or a TCP client of address and port (the
/// interface is not used). An empty or "0.0.0.0" address or interface
/// stands for the local host address. Null for any other kind. Set-up
/// failures of the transport show when the channel is opened. The encoder
/// chain stays the caller's; the channel holds one reference on its head.
KYREMOTEDISTRIBUTION_EXPORT kyDistRemoteChannel* kyDistCreateChannel(unsigned int resendBufferSize,
                                                                     kyDistTransportType type,
                                                                     kyDistEncoderInterface* encoder,
                                                                     const kyString& address, unsigned short port,
                                                                     const kyString& interfaceAddress);
/// The replicated server engine's channel: UDP multicast to "234.5.6.7" or
/// broadcast, port 1122, on interface; reliable (resend buffer 50) when
/// reliable is not 0. Null for any other kind (TCP included).
KYREMOTEDISTRIBUTION_EXPORT kyDistRemoteChannel* kyDistCreateDefaultServerChannel(unsigned char reliable,
                                                                                  kyDistTransportType type,
                                                                                  const kyHostAddress& interfaceAddress,
                                                                                  kyDistEncoderInterface* encoder);
/// The session server engine's channel: as the server channel on port
/// 2211, resend buffer 5,000 when reliable.
KYREMOTEDISTRIBUTION_EXPORT kyDistRemoteChannel* kyDistCreateDefaultSessionChannel(unsigned char reliable,
                                                                                   kyDistTransportType type,
                                                                                   const kyHostAddress& interfaceAddress,
                                                                                   kyDistEncoderInterface* encoder);

#endif
