// Two processes sharing a global session over TCP on 127.0.0.1.
//
//   kyGlobalSession mover
//       listens for the other process (ports chosen by the system, printed
//       as "ports <session port> <server port>"), adds the object "ball" to
//       the global session "demo" and moves it: its attribute "x" goes from
//       1 to 10, a tenth of a second apart. It ends once the printer has
//       said that it saw the last position (its object "seen").
//   kyGlobalSession printer <session port> <server port>
//       connects to the mover, waits for "ball" and prints every position it
//       is told of ("ball at <x>") until the last one, then says so.
//
// Each process runs a distribution manager whose session channel and
// server channel are remote channels over a TCP transport: the mover's
// transports listen, the printer's connect. The mover's session has the
// higher priority, so it becomes the session's server.
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"
#include "kyThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double LAST_POSITION = 10.0;

/// The client of each process; the printer's prints the positions it hears of.
class Watcher : public kyDistClientInterface
{
public:
    Watcher() : kyDistClientInterface(kyString("watcher")) {}
    ~Watcher() override { uninitialize(false); }
    std::atomic<bool> sawLast{false};

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession*) override
    {
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk()) {
            const double x = data->getAttributeValue().getNumber();
            std::printf("%s at %g\n", object->getName().getString(), x);
            std::fflush(stdout);
            if (x == LAST_POSITION)
                sawLast = true;
        }
    }
};

/// A manager started with both channels over TCP: listening transports
/// when ports is null, else transports that connect to ports[0] and ports[1].
kyRefPointer<kyDistManager> startManager(const unsigned short* ports, kyDistTransportTCP*& sessionTransport,
                                         kyDistTransportTCP*& serverTransport)
{
    sessionTransport = new kyDistTransportTCP;
    serverTransport = new kyDistTransportTCP;
    const kyString loopback("127.0.0.1");
    if (!ports) {
        sessionTransport->createServer(0, kyHostAddress(loopback));
        serverTransport->createServer(0, kyHostAddress(loopback));
    } else {
        sessionTransport->createClient(kySocketAddress(loopback, ports[0]));
        serverTransport->createClient(kySocketAddress(loopback, ports[1]));
    }
    kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(0));
    kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel(0));
    sessionChannel->setTransport(sessionTransport, nullptr);
    serverChannel->setTransport(serverTransport, nullptr);
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("example"));
    if (!manager->start(sessionChannel.get(), serverChannel.get()))
        return kyRefPointer<kyDistManager>();
    return manager;
}

int mover()
{
    kyDistTransportTCP* sessionTransport = nullptr;
    kyDistTransportTCP* serverTransport = nullptr;
    kyRefPointer<kyDistManager> manager = startManager(nullptr, sessionTransport, serverTransport);
    if (!manager.valid())
        return 1;
    // The engines open the channels (and so start listening) on their threads.
    for (int i = 0; i < 1000 && (sessionTransport->getServerListenAddress().getPort() == 0 ||
                                 serverTransport->getServerListenAddress().getPort() == 0);
         ++i)
        kyThread::kyDelayFunction(10);
    std::printf("ports %u %u\n", sessionTransport->getServerListenAddress().getPort(),
                serverTransport->getServerListenAddress().getPort());
    std::fflush(stdout);

    Watcher client;
    kyRefPointer<kyDistSession> session =
        manager->getSession(kyString("demo"), true, true, KY_DIST_SERVER_PRIORITY_HIGH);
    int result = 1;
    if (session.valid() && client.initialize(0.0, 3, false, manager.get()) && client.joinSession(session)) {
        kyRefPointer<kyDistObject> ball(new kyDistObject(kyString("ball")));
        ball->setAttributeValue(kyString("x"), kyDynamicType(0.0));
        client.addObject(ball, session);
        // The session's own copy of the ball is the one to move.
        kyRefPointer<kyDistObject> shared = session->waitForObject(kyString("ball"), 30);
        for (double x = 1.0; shared.valid() && x <= LAST_POSITION; x += 1.0) {
            client.updateObject(kyString("x"), kyDynamicType(x), shared);
            kyThread::kyDelayFunction(100);
        }
        // The printer adds "seen" once it heard of the last position.
        if (session->waitForObject(kyString("seen"), 60).valid())
            result = 0;
        client.resignSession(session);
    }
    session = nullptr;
    client.uninitialize(false);
    manager->shutDown(false);
    return result;
}

int printer(unsigned short sessionPort, unsigned short serverPort)
{
    const unsigned short ports[2] = {sessionPort, serverPort};
    kyDistTransportTCP* sessionTransport = nullptr;
    kyDistTransportTCP* serverTransport = nullptr;
    kyRefPointer<kyDistManager> manager = startManager(ports, sessionTransport, serverTransport);
    if (!manager.valid())
        return 1;
    Watcher client;
    kyRefPointer<kyDistSession> session =
        manager->getSession(kyString("demo"), true, true, KY_DIST_SERVER_PRIORITY_NORMAL);
    int result = 1;
    if (session.valid() && client.initialize(0.0, 3, false, manager.get()) && client.joinSession(session)) {
        kyRefPointer<kyDistObject> ball = session->waitForObject(kyString("ball"), 60);
        if (ball.valid() && client.subscribeAttributeValue(kyString("x"), ball, true)) {
            for (int i = 0; i < 6000 && !client.sawLast; ++i)
                kyThread::kyDelayFunction(10);
        }
        if (client.sawLast) {
            std::printf("saw the last position\n");
            std::fflush(stdout);
            client.addObject(kyRefPointer<kyDistObject>(new kyDistObject(kyString("seen"))), session);
            // Back from the mover, which serves the session: it has it too.
            if (session->waitForObject(kyString("seen"), 30).valid())
                result = 0;
        }
        client.resignSession(session);
    }
    session = nullptr;
    client.uninitialize(false);
    manager->shutDown(false);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "mover") == 0)
        return mover();
    if (argc == 4 && std::strcmp(argv[1], "printer") == 0)
        return printer(static_cast<unsigned short>(std::atoi(argv[2])), static_cast<unsigned short>(std::atoi(argv[3])));
    std::fprintf(stderr, "usage: kyGlobalSession mover | printer <session port> <server port>\n");
    return 2;
}
