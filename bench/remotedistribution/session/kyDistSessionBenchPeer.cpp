// The echo side of the global-session benchmark, a process of its own:
//   kyDistSessionBenchPeer session <session port> <server port>
//       a manager whose channels connect over TCP to 127.0.0.1 on those
//       ports, a client joined to the global session "bench" that follows
//       attribute "x" of object "ping" and writes every value it hears of to
//       "x" of object "pong".
//   kyDistSessionBenchPeer multicast <interface address>
//       the same client, the manager's channels the default reliable
//       multicast session and server channels on that interface.
//   kyDistSessionBenchPeer zmq <pub port> <sub port>
//       a ZeroMQ SUB socket connected to tcp://127.0.0.1:<pub port> whose
//       every message goes back unchanged through a PUB socket connected to
//       tcp://127.0.0.1:<sub port>; an empty message ends it.
//   kyDistSessionBenchPeer epgm <interface address> <in group> <out group>
//       the same over ZeroMQ PUB/SUB on PGM multicast (epgm://): what the
//       SUB socket reads from <in group> goes back to <out group>.
// Prints "ready" once it echoes; ends when its standard input closes.
// Every form starts from the allocator state of an application that has
// freed a large block, as the benchmark process does (kyBenchHeap.h).
#include "kyBenchHeap.h"
#include "kyDistChannelFactory.h"
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistPgmSide.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

class Echo : public kyDistClientInterface
{
public:
    Echo() : kyDistClientInterface(kyString("echo")) {}
    ~Echo() override { uninitialize(false); }
    kyRefPointer<kyDistObject> pong;

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject*, kyDistSession*) override
    {
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk())
            updateObject(kyString("x"), data->getAttributeValue(), pong, 0);
    }
};

/// Echoes in the global session "bench" over the manager's channels.
int session(kyDistRemoteChannel* sessionChannel, kyDistRemoteChannel* serverChannel)
{
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("echo"));
    if (!sessionChannel || !serverChannel || !manager->start(sessionChannel, serverChannel))
        return 1;
    Echo echo;
    kyRefPointer<kyDistSession> shared = manager->getSession(kyString("bench"), true, true);
    if (!shared.valid() || !echo.initialize(0.0, 3, true, manager.get()) || !echo.joinSession(shared))
        return 1;
    kyRefPointer<kyDistObject> ping = shared->waitForObject(kyString("ping"), 60);
    echo.pong = shared->waitForObject(kyString("pong"), 60);
    if (!ping.valid() || !echo.pong.valid() || !echo.subscribeAttributeValue(kyString("x"), ping, false))
        return 1;
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    echo.resignSession(shared);
    shared = nullptr;
    echo.uninitialize(false);
    manager->shutDown(false);
    return 0;
}

int sessionOverTCP(unsigned short sessionPort, unsigned short serverPort)
{
    const kyString loopback("127.0.0.1");
    kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
    kyDistTransportTCP* serverTransport = new kyDistTransportTCP;
    sessionTransport->createClient(kySocketAddress(loopback, sessionPort));
    serverTransport->createClient(kySocketAddress(loopback, serverPort));
    kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(0));
    kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel(0));
    sessionChannel->setTransport(sessionTransport, nullptr);
    serverChannel->setTransport(serverTransport, nullptr);
    return session(sessionChannel.get(), serverChannel.get());
}

int sessionOverMulticast(const char* interface)
{
    const kyHostAddress address{kyString(interface)};
    kyRefPointer<kyDistRemoteChannel> sessionChannel =
        kyDistCreateDefaultSessionChannel(1, KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
    kyRefPointer<kyDistRemoteChannel> serverChannel =
        kyDistCreateDefaultServerChannel(1, KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
    return session(sessionChannel.get(), serverChannel.get());
}

int pgmEcho(const char* interface, const char* in, const char* out)
{
    PgmSide side(interface, out, in);
    if (!side.ready)
        return 1;
    std::cout << "ready" << std::endl;
    // Echoes until the standard input has a line or closes.
    zmq_pollitem_t items[2] = {{side.sub, 0, ZMQ_POLLIN, 0}, {nullptr, 0, ZMQ_POLLIN, 0}};
    char bytes[256];
    for (;;) {
        if (zmq_poll(items, 2, -1) < 0 || (items[1].revents & ZMQ_POLLIN))
            break;
        const int length = zmq_recv(side.sub, bytes, sizeof(bytes), ZMQ_DONTWAIT);
        if (length > 0)
            zmq_send(side.pub, bytes, static_cast<std::size_t>(length), 0);
    }
    return 0;
}

int zmqEcho(unsigned short pubPort, unsigned short subPort)
{
    void* context = zmq_ctx_new();
    void* in = zmq_socket(context, ZMQ_SUB);
    void* out = zmq_socket(context, ZMQ_PUB);
    // Values come back to back: no queue limit drops any (the benchmark's own sockets have none either).
    const int unlimited = 0;
    zmq_setsockopt(in, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
    zmq_setsockopt(out, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
    zmq_setsockopt(in, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(in, ("tcp://127.0.0.1:" + std::to_string(pubPort)).c_str());
    zmq_connect(out, ("tcp://127.0.0.1:" + std::to_string(subPort)).c_str());
    std::cout << "ready" << std::endl;
    char bytes[256];
    for (;;) {
        const int length = zmq_recv(in, bytes, sizeof(bytes), 0);
        if (length <= 0)
            break;
        zmq_send(out, bytes, static_cast<std::size_t>(length), 0);
    }
    zmq_close(in);
    zmq_close(out);
    zmq_ctx_term(context);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    kyBenchSettleAllocator();
    if (argc == 3 && std::strcmp(argv[1], "multicast") == 0)
        return sessionOverMulticast(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "epgm") == 0)
        return pgmEcho(argv[2], argv[3], argv[4]);
    if (argc != 4)
        return 2;
    const unsigned short a = static_cast<unsigned short>(std::atoi(argv[2]));
    const unsigned short b = static_cast<unsigned short>(std::atoi(argv[3]));
    if (std::strcmp(argv[1], "session") == 0)
        return sessionOverTCP(a, b);
    if (std::strcmp(argv[1], "zmq") == 0)
        return zmqEcho(a, b);
    return 2;
}
