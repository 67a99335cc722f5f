// An attribute update travelling between two processes over TCP on
// 127.0.0.1 and back, beside ZeroMQ PUB/SUB over tcp:// carrying the same
// name and value bytes the same way:
// - ours: this process serves the global session "bench" (session and
//   server channels on listening TCP transports); a writer client sets "x"
//   of "ping", the echo process (kyDistSessionBenchPeer) follows it and
//   writes each value to "x" of "pong", which a subscriber here follows.
//   One round trip: a request applied at the server, its result to the echo
//   process, the echo's request back to the server and the applied result
//   to the subscriber.
// - peer: a PUB socket here, the echo process's SUB and PUB, a SUB here.
// Latency: one value at a time, waiting for it to come back (the row's time
// is the round trip). Throughput: values posted back to back, waiting for
// the last one at the end.
#include "kyBenchPair.h"
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistPeerConversation.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistSessionServer.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kyThread.h"

#include <zmq.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

/// Keeps the last value it heard of.
class GlobalBenchSubscriber : public kyDistClientInterface
{
public:
    GlobalBenchSubscriber() : kyDistClientInterface(kyString("subscriber")) {}
    ~GlobalBenchSubscriber() override { uninitialize(false); }
    std::atomic<double> last{0.0};

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject*, kyDistSession*) override
    {
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk())
            last.store(data->getAttributeValue().getNumber(), std::memory_order_release);
    }
};

/// This process as the session's server, the echo process connected.
class GlobalBenchSetup
{
public:
    GlobalBenchSetup() : writer(kyString("writer"))
    {
        kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
        kyDistTransportTCP* serverTransport = new kyDistTransportTCP;
        const kyHostAddress loopback{kyString("127.0.0.1")};
        sessionTransport->createServer(0, loopback);
        serverTransport->createServer(0, loopback);
        kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(0));
        kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel(0));
        sessionChannel->setTransport(sessionTransport, nullptr);
        serverChannel->setTransport(serverTransport, nullptr);
        manager = kyDistManager::getManager(true, kyString(("GlobalBench" + std::to_string(++s_runs)).c_str()));
        manager->start(sessionChannel.get(), serverChannel.get());
        while (sessionTransport->getServerListenAddress().getPort() == 0 ||
               serverTransport->getServerListenAddress().getPort() == 0)
            kyThread::kyDelayFunction(1);
        writer.initialize(0.0, 3, true, manager.get());
        subscriber.initialize(0.0, 4, true, manager.get());
        session = manager->getSession(kyString("bench"), true, true, KY_DIST_SERVER_PRIORITY_HIGH);
        writer.joinSession(session, -1);
        subscriber.joinSession(session, -1);
        while (!session->getSessionServer()->isServer())
            kyThread::kyDelayFunction(10);
        for (const char* name : {"ping", "pong"}) {
            kyRefPointer<kyDistObject> object(new kyDistObject(kyString(name)));
            object->setAttributeValue(kyString("x"), kyDynamicType(0.0));
            writer.addObject(object, session, -1);
        }
        ping = session->waitForObject(kyString("ping"), 30);
        kyRefPointer<kyDistObject> pong = session->waitForObject(kyString("pong"), 30);
        subscriber.subscribeAttributeValue(kyString("x"), pong, false, -1);
        echo = std::make_unique<kyDistPeerConversation>(
            KY_DIST_SESSION_BENCH_PEER,
            std::vector<std::string>{"session", std::to_string(sessionTransport->getServerListenAddress().getPort()),
                                     std::to_string(serverTransport->getServerListenAddress().getPort())});
        ready = echo->answer(60000) == std::vector<std::string>{"ready"};
    }
    ~GlobalBenchSetup()
    {
        echo.reset();
        writer.uninitialize(false);
        subscriber.uninitialize(false);
        session = nullptr;
        manager->shutDown(false);
    }
    void post(double value) { writer.updateObject(kyString("x"), kyDynamicType(value), ping, 0); }
    void waitFor(double value) const
    {
        while (subscriber.last.load(std::memory_order_acquire) != value)
            std::this_thread::yield();
    }

    kyRefPointer<kyDistManager> manager;
    kyDistClientInterface writer;
    GlobalBenchSubscriber subscriber;
    kyRefPointer<kyDistSession> session;
    kyRefPointer<kyDistObject> ping;
    std::unique_ptr<kyDistPeerConversation> echo;
    bool ready = false;

private:
    static inline int s_runs = 0;
};

void BM_kyDistGlobalSession_UpdateRoundTrip(benchmark::State& state)
{
    GlobalBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the echo process did not join");
        return;
    }
    double sent = 0.0;
    kyBenchPairTimer timer(state, "Global session over TCP: update round trip", kyBenchSide::Ours);
    for (auto _ : state) {
        setup.post(++sent);
        setup.waitFor(sent);
    }
    timer.stop();
}
BENCHMARK(BM_kyDistGlobalSession_UpdateRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_UpdateThroughput(benchmark::State& state)
{
    GlobalBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the echo process did not join");
        return;
    }
    double sent = 0.0;
    kyBenchPairTimer timer(state, "Global session over TCP: updates back and forth, throughput", kyBenchSide::Ours);
    for (auto _ : state)
        setup.post(++sent);
    setup.waitFor(sent);
    timer.stop();
}
BENCHMARK(BM_kyDistGlobalSession_UpdateThroughput)->UseRealTime()->Iterations(2000);

/// A PUB and a SUB socket here on ports the system chooses, the echo
/// process between them.
class ZmqEchoSetup
{
public:
    ZmqEchoSetup()
        : m_context(zmq_ctx_new()), m_pub(zmq_socket(m_context, ZMQ_PUB)), m_sub(zmq_socket(m_context, ZMQ_SUB))
    {
        int unlimited = 0;
        zmq_setsockopt(m_pub, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
        zmq_setsockopt(m_sub, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
        zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
        zmq_bind(m_pub, "tcp://127.0.0.1:*");
        zmq_bind(m_sub, "tcp://127.0.0.1:*");
        m_echo = std::make_unique<kyDistPeerConversation>(
            KY_DIST_SESSION_BENCH_PEER, std::vector<std::string>{"zmq", std::to_string(port(m_pub)),
                                                                 std::to_string(port(m_sub))});
        ready = m_echo->answer(60000) == std::vector<std::string>{"ready"};
        // Subscriptions reach the publishers asynchronously: send until one
        // value comes back, then drain.
        int timeout = 10;
        zmq_setsockopt(m_sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        for (int i = 0; ready && i < 1000; ++i) {
            publish(-1.0);
            if (receive() == -1.0)
                break;
        }
        while (receive() != -2.0) {
        }
        timeout = -1;
        zmq_setsockopt(m_sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~ZmqEchoSetup()
    {
        zmq_send(m_pub, "", 0, 0);
        m_echo.reset();
        int linger = 0;
        zmq_setsockopt(m_pub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_sub, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(m_pub);
        zmq_close(m_sub);
        zmq_ctx_term(m_context);
    }
    void publish(double value)
    {
        char bytes[16] = "x";
        std::memcpy(bytes + 2, &value, sizeof(value));
        zmq_send(m_pub, bytes, 2 + sizeof(value), 0);
    }
    /// The next value back; -2 when none came in time.
    double receive()
    {
        char bytes[64];
        const int length = zmq_recv(m_sub, bytes, sizeof(bytes), 0);
        double value = -2.0;
        if (length >= static_cast<int>(2 + sizeof(value)))
            std::memcpy(&value, bytes + 2, sizeof(value));
        return value;
    }
    void waitFor(double value)
    {
        while (receive() != value) {
        }
    }

    bool ready = false;

private:
    static int port(void* socket)
    {
        char endpoint[256];
        std::size_t size = sizeof(endpoint);
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        const char* colon = std::strrchr(endpoint, ':');
        return colon ? std::atoi(colon + 1) : 0;
    }

    void* m_context;
    void* m_pub;
    void* m_sub;
    std::unique_ptr<kyDistPeerConversation> m_echo;
};

void BM_kyDistGlobalSession_UpdateRoundTripPeer(benchmark::State& state)
{
    ZmqEchoSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    double sent = 0.0;
    kyBenchPairTimer timer(state, "Global session over TCP: update round trip", kyBenchSide::Peer);
    for (auto _ : state) {
        setup.publish(++sent);
        setup.waitFor(sent);
    }
    timer.stop();
}
BENCHMARK(BM_kyDistGlobalSession_UpdateRoundTripPeer)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_UpdateThroughputPeer(benchmark::State& state)
{
    ZmqEchoSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    double sent = 0.0;
    kyBenchPairTimer timer(state, "Global session over TCP: updates back and forth, throughput", kyBenchSide::Peer);
    for (auto _ : state)
        setup.publish(++sent);
    setup.waitFor(sent);
    timer.stop();
}
BENCHMARK(BM_kyDistGlobalSession_UpdateThroughputPeer)->UseRealTime()->Iterations(2000);

} // namespace
