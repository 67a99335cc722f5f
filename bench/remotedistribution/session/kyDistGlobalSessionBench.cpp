// Attribute updates of a global session between two processes over TCP on
// 127.0.0.1, beside ZeroMQ PUB/SUB over tcp:// on 127.0.0.1 carrying
// messages of the same size, in interleaved batches (kyBenchPair::run: the
// "ratio" counter is ours / ZeroMQ).
//
// This process serves the session "bench" (server priority 1): its client
// updates attribute x of the object "ping"; the other process (this
// executable again, started with KY_GLOBAL_SESSION_BENCH_CHILD set) has a
// value subscriber of ping.x whose callback makes its client set y of the
// object "pong" to the same value, and this process's value subscriber of
// pong.y sees it come back. ZeroMQ does the same with a PUB/SUB pair each
// way, the other process echoing every message.
// - Latency: one update there and back; counters give the one-way latency
//   (half the round trip) in microseconds of each.
// - Throughput: 100 updates in a row, each echoed, until the last echo is
//   back; counters give updates per second of each.
#include "kyBenchPair.h"
#include "kyDistChannelFactory.h"
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistSessionServer.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"
#include "kyThread.h"

#include <zmq.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr const char* kChildVariable = "KY_GLOBAL_SESSION_BENCH_CHILD";
constexpr int kBurst = 100;
/// Values are fixed-width numbers, so that every update has the same size.
constexpr int kValueDigits = 12;
/// ZeroMQ carries messages of an update's session message size: prefix
/// ("bench", "ping", the client's name, two ids) and one attribute.
constexpr std::size_t kZmqBytes = 56;
constexpr double kWaitSeconds = 30.0;

std::string valueText(long long value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%0*lld", kValueDigits, value);
    return text;
}

/// A client whose value subscriptions store the last value of one
/// attribute as a number, and which may echo it into another object.
class BenchClient : public kyDistClientInterface
{
public:
    explicit BenchClient(const char* name) : kyDistClientInterface(kyString(name)) {}
    ~BenchClient() override { uninitialize(false); }

    std::atomic<long long> last{-1};
    /// The object whose attribute y the callback sets (the other process).
    kyRefPointer<kyDistObject> echo;

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject*, kyDistSession*) override
    {
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk()) {
            const long long value = std::atoll(data->getAttributeValue().getString().getString());
            if (echo.valid())
                updateObject(kyString("y"), kyDynamicType(kyString(valueText(value).c_str())), echo, 0);
            last.store(value, std::memory_order_release);
        }
    }
};

bool waitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

kyRefPointer<kyDistObject> waitForObject(const kyRefPointer<kyDistSession>& session, const char* name)
{
    return session->waitForObject(kyString(name), static_cast<int>(kWaitSeconds));
}

/// The other process: joins the session over the given ports, echoes ping.x
/// into pong.y and every ZeroMQ message back, until its standard input ends.
int runChild()
{
    const char* ports = std::getenv(kChildVariable);
    unsigned int sessionPort = 0, serverPort = 0, zmqOut = 0, zmqBack = 0;
    if (!ports || std::sscanf(ports, "%u %u %u %u", &sessionPort, &serverPort, &zmqOut, &zmqBack) != 4)
        return 2;
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("benchchild"));
    const kyString loopback("127.0.0.1");
    kyRefPointer<kyDistRemoteChannel> sessionChannel(kyDistCreateChannel(
        0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr, loopback, static_cast<unsigned short>(sessionPort), kyString()));
    kyRefPointer<kyDistRemoteChannel> serverChannel(kyDistCreateChannel(
        0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr, loopback, static_cast<unsigned short>(serverPort), kyString()));
    BenchClient client("echo");
    if (!manager->start(sessionChannel.get(), serverChannel.get()) || !client.initialize(0.0, 3, false, manager.get()))
        return 3;
    kyRefPointer<kyDistSession> session =
        manager->getSession(kyString("bench"), true, true, KY_DIST_SERVER_PRIORITY_NORMAL);
    if (!session.valid() || !client.joinSession(session))
        return 4;
    kyRefPointer<kyDistObject> ping = waitForObject(session, "ping");
    kyRefPointer<kyDistObject> pong(new kyDistObject(kyString("pong")));
    pong->setAttributeValue(kyString("y"), kyDynamicType(kyString(valueText(-1).c_str())));
    if (!ping.valid() || !client.addObject(pong, session))
        return 5;
    pong = waitForObject(session, "pong");
    client.echo = pong;
    if (!pong.valid() || !client.subscribeAttributeValue(kyString("x"), ping, false))
        return 6;

    void* context = zmq_ctx_new();
    void* sub = zmq_socket(context, ZMQ_SUB);
    void* pub = zmq_socket(context, ZMQ_PUB);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    const int timeout = 100;
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_connect(sub, ("tcp://127.0.0.1:" + std::to_string(zmqOut)).c_str());
    zmq_connect(pub, ("tcp://127.0.0.1:" + std::to_string(zmqBack)).c_str());
    std::atomic<bool> running{true};
    std::thread echoer([&] {
        char buffer[1024];
        while (running.load()) {
            const int got = zmq_recv(sub, buffer, sizeof(buffer), 0);
            if (got > 0)
                zmq_send(pub, buffer, static_cast<std::size_t>(got), 0);
        }
    });
    std::puts("ready");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof(line), stdin)) {
    }
    running.store(false);
    echoer.join();
    zmq_close(sub);
    zmq_close(pub);
    zmq_ctx_term(context);
    client.uninitialize(false);
    session = nullptr;
    manager->shutDown();
    return 0;
}

/// Child mode is chosen before main: the executable started again with the
/// variable set does the other process's part and ends.
const bool kChildRan = [] {
    if (std::getenv(kChildVariable))
        std::_Exit(runChild());
    return false;
}();

/// This process's side: the serving manager, its client, the objects, the
/// ZeroMQ sockets, and the child process.
struct Setup
{
    kyRefPointer<kyDistManager> manager;
    std::unique_ptr<BenchClient> client;
    kyRefPointer<kyDistSession> session;
    kyRefPointer<kyDistObject> ping;
    void* context = nullptr;
    void* pub = nullptr;
    void* sub = nullptr;
    pid_t child = -1;
    FILE* toChild = nullptr;
    std::string why;
    long long next = 0;

    Setup()
    {
        (void)kChildRan;
        const kyHostAddress loopback(127, 0, 0, 1);
        kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
        kyDistTransportTCP* serverTransport = new kyDistTransportTCP;
        kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel);
        kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel);
        manager = kyDistManager::getManager(true, kyString("benchserver"));
        client.reset(new BenchClient("driver"));
        if (!sessionTransport->createServer(0, loopback) || !serverTransport->createServer(0, loopback) ||
            !sessionChannel->setTransport(sessionTransport, nullptr) ||
            !serverChannel->setTransport(serverTransport, nullptr) ||
            !manager->start(sessionChannel.get(), serverChannel.get()) ||
            !client->initialize(0.0, 3, false, manager.get())) {
            why = "the serving manager did not start";
            return;
        }
        unsigned short sessionPort = 0;
        unsigned short serverPort = 0;
        waitFor([&] {
            sessionPort = sessionTransport->getServerListenAddress().getPort();
            serverPort = serverTransport->getServerListenAddress().getPort();
            return sessionPort != 0 && serverPort != 0;
        });
        session = manager->getSession(kyString("bench"), true, true, KY_DIST_SERVER_PRIORITY_HIGH);
        if (!session.valid() || !client->joinSession(session)) {
            why = "no global session";
            return;
        }
        // This process serves the session (a lone copy of priority 1 takes
        // the active role after 4 s) before the object is made.
        if (!waitFor([&] { return session->getSessionServer()->isServer(); })) {
            why = "this process did not become the session's server";
            return;
        }
        ping = new kyDistObject(kyString("ping"));
        ping->setAttributeValue(kyString("x"), kyDynamicType(kyString(valueText(-1).c_str())));
        if (!client->addObject(ping, session) || !(ping = waitForObject(session, "ping")).valid()) {
            why = "ping was not added";
            return;
        }

        context = zmq_ctx_new();
        pub = zmq_socket(context, ZMQ_PUB);
        sub = zmq_socket(context, ZMQ_SUB);
        zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
        const int timeout = 30000;
        zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        zmq_bind(pub, "tcp://127.0.0.1:*");
        zmq_bind(sub, "tcp://127.0.0.1:*");
        const unsigned int zmqOut = boundPort(pub);
        const unsigned int zmqBack = boundPort(sub);

        int toPeer[2];
        int fromPeer[2];
        if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) {
            why = "no pipes";
            return;
        }
        const std::string ports = std::to_string(sessionPort) + " " + std::to_string(serverPort) + " " +
                                  std::to_string(zmqOut) + " " + std::to_string(zmqBack);
        child = ::fork();
        if (child == 0) {
            ::dup2(toPeer[0], 0);
            ::dup2(fromPeer[1], 1);
            ::close(toPeer[1]);
            ::close(fromPeer[0]);
            ::setenv(kChildVariable, ports.c_str(), 1);
            ::execl("/proc/self/exe", "kyRemoteDistributionBench", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        toChild = ::fdopen(toPeer[1], "w");
        FILE* fromChild = ::fdopen(fromPeer[0], "r");
        char line[64] = {0};
        const bool ready = std::fgets(line, sizeof(line), fromChild) && std::strncmp(line, "ready", 5) == 0;
        std::fclose(fromChild);
        kyRefPointer<kyDistObject> pong = waitForObject(session, "pong");
        if (!ready || !pong.valid() || !client->subscribeAttributeValue(kyString("y"), pong, false)) {
            why = "the other process did not join";
            return;
        }
        // ZeroMQ's subscriptions take a moment to reach the publisher: echo
        // until one comes back.
        char probe[kZmqBytes] = {0};
        char back[1024];
        const int shortWait = 100;
        zmq_setsockopt(sub, ZMQ_RCVTIMEO, &shortWait, sizeof(shortWait));
        bool echoed = false;
        for (int k = 0; k < 300 && !echoed; ++k) {
            zmq_send(pub, probe, sizeof(probe), 0);
            echoed = zmq_recv(sub, back, sizeof(back), 0) > 0;
        }
        while (zmq_recv(sub, back, sizeof(back), 0) > 0) {
        }
        zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        if (!echoed)
            why = "ZeroMQ did not echo";
    }
    ~Setup()
    {
        if (toChild)
            std::fclose(toChild);
        if (child > 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        if (pub)
            zmq_close(pub);
        if (sub)
            zmq_close(sub);
        if (context)
            zmq_ctx_term(context);
        if (client)
            client->uninitialize(false);
        session = nullptr;
        ping = nullptr;
        if (manager.valid())
            manager->shutDown();
    }

    static unsigned int boundPort(void* socket)
    {
        char endpoint[256] = {0};
        std::size_t size = sizeof(endpoint);
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        const char* colon = std::strrchr(endpoint, ':');
        return colon ? static_cast<unsigned int>(std::atoi(colon + 1)) : 0;
    }

    /// count updates of ping.x; true once the last came back as pong.y.
    bool ours(int count)
    {
        long long value = 0;
        for (int k = 0; k < count; ++k) {
            value = next++;
            client->updateObject(kyString("x"), kyDynamicType(kyString(valueText(value).c_str())), ping, 0);
        }
        return waitFor([&] { return client->last.load(std::memory_order_acquire) == value; });
    }
    /// count messages out; true once as many came back.
    bool peer(int count)
    {
        char message[kZmqBytes] = {0};
        char back[1024];
        for (int k = 0; k < count; ++k)
            zmq_send(pub, message, sizeof(message), 0);
        for (int k = 0; k < count; ++k)
            if (zmq_recv(sub, back, sizeof(back), 0) <= 0)
                return false;
        return true;
    }
};

Setup* setup()
{
    static Setup* made = new Setup();
    static const int cleaned = std::atexit([] { delete made; });
    (void)cleaned;
    return made;
}

void runPair(benchmark::State& state, int count)
{
    Setup* side = setup();
    if (!side->why.empty()) {
        state.SkipWithError(side->why.c_str());
        return;
    }
    bool failed = false;
    kyBenchPair::run(
        state, 1, [&] { failed = failed || !side->ours(count); }, [&] { failed = failed || !side->peer(count); });
    if (failed)
        state.SkipWithError("a round did not come back within 30 seconds");
}

void BM_kyDistGlobalSession_Latency(benchmark::State& state)
{
    runPair(state, 1);
    state.counters["ours_one_way_us"] = state.counters["ours_ns"] / 2e3;
    state.counters["zmq_one_way_us"] = state.counters["peer_ns"] / 2e3;
}

void BM_kyDistGlobalSession_Throughput(benchmark::State& state)
{
    runPair(state, kBurst);
    state.counters["ours_updates_per_s"] = kBurst * 1e9 / state.counters["ours_ns"];
    state.counters["zmq_updates_per_s"] = kBurst * 1e9 / state.counters["peer_ns"];
}

} // namespace

BENCHMARK(BM_kyDistGlobalSession_Latency)->UseRealTime();
BENCHMARK(BM_kyDistGlobalSession_Throughput)->UseRealTime();
