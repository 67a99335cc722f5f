// The channel tests' peer program: one remote channel driven by lines on
// standard input, answering one line each on standard output.
//   open <kind> <address> <port> <interface> <key>
//                       kyDistCreateChannel (kind 0 multicast, 1 broadcast,
//                       2 TCP client); key 0: no encoder, else the keyed
//                       scrambler with that key
//   server <port> <interface> <key>
//                       a TCP server transport under a channel
//   session <interface> kyDistCreateDefaultSessionChannel over multicast
//                       (best effort, no encoder)
//   send <fragments> <seed>
//                       a session message of that many fragments whose body
//                       is made from seed
//   receive <ms>        waits up to ms for a message
//   quit
// Answers: "ok <process id> <machine id>", "error <text>", "sent <n>",
// "message <fragments> <body bytes> <body hash> <sender machine id>",
// "none".
#include "kyDistChannelFactory.h"
#include "kyDistChannelTestSupport.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistError.h"
#include "kyDistRemoteChannel.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"

#include <iostream>
#include <sstream>
#include <string>

using namespace kyDistChannelTestSupport;

namespace {

unsigned int hashOf(const Bytes& bytes)
{
    unsigned int hash = 2166136261u;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

} // namespace

int main()
{
    kyRefPointer<kyDistRemoteChannel> channel;
    kyRefPointer<kyDistDefaultEncoder> encoder;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open" || command == "server") {
            int kind = 2;
            std::string address = "-";
            std::string interface;
            unsigned int port = 0;
            unsigned int key = 0;
            if (command == "open")
                in >> kind >> address >> port >> interface >> key;
            else
                in >> port >> interface >> key;
            if (key != 0)
                encoder = new kyDistDefaultEncoder(key);
            if (command == "open") {
                channel = kyDistCreateChannel(0, static_cast<kyDistTransportType>(kind), encoder.get(),
                                              kyString(address.c_str()), static_cast<unsigned short>(port),
                                              kyString(interface.c_str()));
            } else {
                kyDistTransportTCP* server = new kyDistTransportTCP;
                server->createServer(static_cast<unsigned short>(port), kyHostAddress(kyString(interface.c_str())));
                channel = new kyDistRemoteChannel;
                channel->setTransport(server, encoder.get());
            }
            if (channel.valid() && channel->open())
                std::cout << "ok " << kyDistGetCurrentProcessID() << " " << kyDistGetCurrentMachineID() << std::endl;
            else
                std::cout << "error " << kyDistGetLastError(true).getErrorString().getString() << std::endl;
        } else if (command == "session") {
            std::string interface;
            in >> interface;
            channel = kyDistCreateDefaultSessionChannel(0, KY_DIST_TRANSPORT_UDP_MULTICAST,
                                                        kyHostAddress(kyString(interface.c_str())), nullptr);
            if (channel.valid() && channel->open())
                std::cout << "ok " << kyDistGetCurrentProcessID() << " " << kyDistGetCurrentMachineID() << std::endl;
            else
                std::cout << "error " << kyDistGetLastError(true).getErrorString().getString() << std::endl;
        } else if (command == "send" && channel.valid()) {
            unsigned int fragments = 1;
            unsigned int seed = 0;
            in >> fragments >> seed;
            const unsigned int length = fragments * 995 - 27 - 100;
            std::cout << "sent " << channel->send(sessionMessage(body(length, seed)).get()) << std::endl;
        } else if (command == "receive" && channel.valid()) {
            unsigned int ms = 0;
            in >> ms;
            kyRefPointer<kyDistRemoteMessage> message = receiveOne(*channel, ms);
            kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message.get());
            if (!session) {
                std::cout << "none" << std::endl;
                continue;
            }
            const Bytes bytes = bodyOf(*session);
            std::cout << "message " << session->getFragments().getSize() << " " << bytes.size() << " "
                      << hashOf(bytes) << " " << session->getSender().getMachineID() << std::endl;
        } else if (command == "quit") {
            break;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    if (channel.valid())
        channel->close();
    return 0;
}
