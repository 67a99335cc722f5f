// The channel tests' peer program: one remote channel driven by lines on
// standard input, answering one line each on standard output.
//   open <kind> <address> <port> <interface> <key>
//                       kyDistCreateChannel (kind 0 multicast, 1 broadcast,
//                       2 TCP client); key 0: no encoder, else the keyed
//                       scrambler with that key
//   server <port> <interface> <key>
//                       a TCP server transport under a channel
//   session <interface> [reliable]
//                       kyDistCreateDefaultSessionChannel over multicast
//                       (best effort unless reliable is 1, no encoder)
//   ring <size>         the resend buffer size of the next open or server
//   faults <loss> <duplicate> <reorder> <seed>
//                       the next channel's transport passes what it sends
//                       through these seeded faults (the test transport's)
//   send <fragments> <seed>
//                       a session message of that many fragments whose body
//                       is made from seed
//   receive <ms>        waits up to ms for a message
//   sendmany <count>    sends messages 0 to count - 1 (message k has 1 + k % 5
//                       fragments, its number as name and a body made from
//                       it), driving the channel, and goes on serving resends
//                       until the next line comes; answers then
//   collect <last> <ms> receives, driving the channel, until message last
//                       came or ms passed
//   debug               lets every message of the library through (stderr)
//   stop                ends a sendmany (no answer of its own)
//   quit
// Answers: "ok <process id> <machine id>", "error <text>", "sent <n>",
// "message <fragments> <body bytes> <body hash> <sender machine id>",
// "none", "sent <count> <pending data>", "collected <messages> <first> <errors>"
// (errors: messages out of order, twice, or with a wrong body).
#include "kyDistChannelFactory.h"
#include "kyDistChannelTestSupport.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistError.h"
#include "kyDistRemoteChannel.h"
#include "kyDistTestTransport.h"
#include "kyDistTransportTCP.h"
#include "kyDistTransportUDP.h"
#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kySocketAddress.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace kyDistChannelTestSupport;

namespace {

unsigned int hashOf(const Bytes& bytes)
{
    unsigned int hash = 2166136261u;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

unsigned int lengthOf(unsigned int k)
{
    return (1 + k % 5) * 995 - 200;
}

/// Whether a line waits on standard input.
bool lineWaiting()
{
    if (std::cin.rdbuf()->in_avail() > 0)
        return true;
    pollfd fd = {0, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

/// Hands the channel's waiting traffic in and ticks it; whether anything came.
bool drive(kyDistRemoteChannel& channel, std::vector<kyRefPointer<kyDistRemoteMessage>>* messages)
{
    bool any = false;
    kyRefPointer<kyDistRemoteMessage> message;
    while (channel.receive(message)) {
        any = true;
        if (message.valid() && messages)
            messages->push_back(message);
    }
    channel.onTick();
    return any;
}

/// The library's messages go to standard error: standard output carries
/// the answers alone.
class ErrorStreamReceiver : public kyMessageReceiverInterface
{
public:
    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override
    {
        std::cerr << kyDistRemoteChannel::now() << " " << sender.getString() << " " << std::hex << static_cast<int>(level) << std::dec << " "
                  << (text ? text : "") << std::endl;
    }
};

} // namespace

int main()
{
    ErrorStreamReceiver errors;
    kyMessage::addMessageReceiver(&errors);
    kyRefPointer<kyDistRemoteChannel> channel;
    kyRefPointer<kyDistDefaultEncoder> encoder;
    unsigned int ring = 0;
    bool faulty = false;
    kyDistTestTransportSupport::FaultPlan plan;
    // The transport as the faults wrap it, when they are set.
    auto wrap = [&](kyDistTransportInterface* transport) -> kyDistTransportInterface* {
        if (!faulty)
            return transport;
        return new kyDistTestTransportSupport::FaultyTransport(transport, plan);
    };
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
            if (command == "open" && !(faulty && kind == 2)) {
                channel = kyDistCreateChannel(ring, static_cast<kyDistTransportType>(kind), encoder.get(),
                                              kyString(address.c_str()), static_cast<unsigned short>(port),
                                              kyString(interface.c_str()));
            } else {
                kyDistTransportTCP* tcp = new kyDistTransportTCP;
                if (command == "open")
                    tcp->createClient(kySocketAddress(kyString(address.c_str()), static_cast<unsigned short>(port)));
                else
                    tcp->createServer(static_cast<unsigned short>(port), kyHostAddress(kyString(interface.c_str())));
                // The channel sets the frame limit of a TCP transport it
                // sees; wrapped, it does not see it.
                tcp->setMaxFrameLength(encoder.valid() ? 2048 : 1024);
                channel = new kyDistRemoteChannel(ring);
                channel->setTransport(wrap(tcp), encoder.get());
            }
            if (channel.valid() && channel->open())
                std::cout << "ok " << kyDistGetCurrentProcessID() << " " << kyDistGetCurrentMachineID() << std::endl;
            else
                std::cout << "error " << kyDistGetLastError(true).getErrorString().getString() << std::endl;
        } else if (command == "session") {
            std::string interface;
            int reliable = 0;
            in >> interface >> reliable;
            if (!faulty) {
                channel = kyDistCreateDefaultSessionChannel(static_cast<unsigned char>(reliable),
                                                            KY_DIST_TRANSPORT_UDP_MULTICAST,
                                                            kyHostAddress(kyString(interface.c_str())), nullptr);
            } else {
                // The default session channel, its transport wrapped.
                kyDistTransportUDP* udp = new kyDistTransportUDP(0x3FFFF, 0xFFFFF);
                udp->createMulticast(kySocketAddress(kyString(KY_DIST_DEFAULT_MULTICAST_GROUP),
                                                     KY_DIST_DEFAULT_SESSION_PORT),
                                     kyHostAddress(kyString(interface.c_str())));
                channel = new kyDistRemoteChannel(reliable ? KY_DIST_DEFAULT_SESSION_RESEND_SIZE : 0);
                channel->setTransport(wrap(udp), nullptr);
            }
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
        } else if (command == "ring") {
            in >> ring;
            std::cout << "ok" << std::endl;
        } else if (command == "faults") {
            in >> plan.loss >> plan.duplicate >> plan.reorder >> plan.seed;
            faulty = true;
            std::cout << "ok" << std::endl;
        } else if (command == "sendmany" && channel.valid()) {
            unsigned int count = 0;
            in >> count;
            unsigned int next = 0;
            while (!lineWaiting()) {
                bool busy = false;
                if (next < count && channel->getOutgoingCount() < 32) {
                    channel->send(sessionMessage(body(lengthOf(next), next), std::to_string(next)).get());
                    ++next;
                    busy = true;
                }
                busy = drive(*channel, nullptr) || busy;
                if (!busy)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::cout << "sent " << next << " " << channel->getPendingData() << std::endl;
        } else if (command == "collect" && channel.valid()) {
            unsigned int last = 0;
            unsigned int ms = 0;
            in >> last >> ms;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            unsigned int received = 0;
            unsigned int errors = 0;
            long long first = -1;
            long long expected = -1;
            bool done = false;
            std::vector<kyRefPointer<kyDistRemoteMessage>> messages;
            while (!done && std::chrono::steady_clock::now() < end) {
                messages.clear();
                if (!drive(*channel, &messages))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (const kyRefPointer<kyDistRemoteMessage>& message : messages) {
                    kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message.get());
                    if (!session) {
                        ++errors;
                        continue;
                    }
                    const unsigned int k = static_cast<unsigned int>(std::stoul(session->getName().getString()));
                    if (first < 0)
                        first = expected = k;
                    if (static_cast<long long>(k) != expected || bodyOf(*session) != body(lengthOf(k), k))
                        ++errors;
                    expected = static_cast<long long>(k) + 1;
                    ++received;
                    if (k == last) {
                        done = true;
                        break;
                    }
                }
            }
            std::cout << "collected " << received << " " << first << " " << errors << std::endl;
        } else if (command == "debug") {
            // Every message of the library, the internal ones included.
            kyMessage::setMessageLevel(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
            std::cout << "ok" << std::endl;
        } else if (command == "stop") {
            // Ends a sendmany; nothing to answer.
        } else if (command == "quit") {
            break;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    if (channel.valid())
        channel->close();
    channel = nullptr;
    kyMessage::removeMessageReceiver(&errors);
    return 0;
}
