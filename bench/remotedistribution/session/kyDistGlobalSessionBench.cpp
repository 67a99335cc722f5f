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
// The same over multicast: this process on side A of a network namespace
// pair and the echo process on side B, ours over the default reliable
// multicast session and server channels, the peer ZeroMQ PUB/SUB over PGM
// multicast (epgm://). Needs root (namespaces); skipped otherwise.
// Latency: one value at a time, waiting for it to come back (the row's time
// is the round trip). Throughput: values posted back to back, waiting for
// the last one at the end.
// Both processes of both sides start from the allocator state of an
// application that has freed a large block (kyBenchSettleAllocator), and the
// throughput rows time a burst after one untimed burst of the same size: the
// posts outrun the engines, so a burst's messages wait all at once, and a
// fresh process faults that memory in page by page (about 30 us a fault on a
// virtual machine) while the same process's second burst finds it in place.
// The rows time the steady state of a process that sends bursts, on both
// sides alike; the counters "faults_here" and "faults_echo" give the page
// faults per value of the two processes in the timed burst.
#include "kyBenchHeap.h"
#include "kyBenchPair.h"
#include "kyDistChannelFactory.h"
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistPgmSide.h"
#include "kyDistPeerConversation.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistSessionServer.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kyThread.h"
#include "net/kyNetNamespace.h"

#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

namespace {

enum class Carrier
{
    TCP,
    Multicast
};

constexpr const char* kPgmForth = "239.213.7.24:47884";
constexpr const char* kPgmBack = "239.213.7.25:47885";
constexpr const char* kIp = "/usr/sbin/ip";

/// Spins until done() holds, at most a minute; whether it held.
template <typename Done>
bool spinUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done())
        if (std::chrono::steady_clock::now() > end)
            return false;
    return true;
}

/// CPU seconds of the clock (the process's, or the calling thread's).
double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// The CPU time the process's other threads (the library's engines,
/// manager and clients) spend while the benchmark thread posts and waits;
/// the benchmark thread's own spinning wait is left out. Steadier than the
/// wall time on a loaded machine.
class OtherThreadsCpu
{
public:
    OtherThreadsCpu() : m_process(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID)), m_thread(cpuSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
    /// Microseconds per iteration as the "threads_cpu_us" counter.
    void report(benchmark::State& state) const
    {
        const double others = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - m_process) -
                              (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m_thread);
        if (state.iterations() > 0)
            state.counters["threads_cpu_us"] = others * 1e6 / static_cast<double>(state.iterations());
    }

private:
    double m_process;
    double m_thread;
};

/// One thread's CPU nanoseconds and times run so far (the first and third
/// fields of its schedstat), keyed by thread id.
struct ThreadCpu
{
    long long ns = 0;
    long long runs = 0;
};

std::map<long, ThreadCpu> threadCpu(pid_t pid)
{
    std::map<long, ThreadCpu> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder)
        return threads;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        FILE* file = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!file)
            continue;
        ThreadCpu cpu;
        long long waited = 0;
        if (std::fscanf(file, "%lld %lld %lld", &cpu.ns, &waited, &cpu.runs) == 3)
            threads[std::atol(entry->d_name)] = cpu;
        std::fclose(file);
    }
    closedir(folder);
    return threads;
}

/// CPU nanoseconds of every thread of process pid so far (the first field of
/// each /proc/<pid>/task/<tid>/schedstat, nanosecond-exact where the clock
/// ticks of /proc/<pid>/stat are 10 ms); -1 when they cannot be read. A
/// thread that ends meanwhile takes its time with it: the echo process's
/// threads live as long as it does.
long long processCpuNs(pid_t pid)
{
    const std::map<long, ThreadCpu> threads = threadCpu(pid);
    if (threads.empty())
        return -1;
    long long total = 0;
    for (const auto& thread : threads)
        total += thread.second.ns;
    return total;
}

/// With KY_BENCH_THREAD_TABLE set, the throughput rows print each thread's
/// CPU time and times run per value over the timed burst, in both
/// processes, threads in the order they were made (lower ids first).
class ThreadTable
{
public:
    explicit ThreadTable(pid_t echo)
        : m_on(std::getenv("KY_BENCH_THREAD_TABLE") != nullptr), m_echo(echo),
          m_here(m_on ? threadCpu(getpid()) : std::map<long, ThreadCpu>{}),
          m_there(m_on ? threadCpu(echo) : std::map<long, ThreadCpu>{})
    {
    }
    void report(long long values) const
    {
        if (!m_on || values <= 0)
            return;
        print("here", m_here, threadCpu(getpid()), values);
        print("echo", m_there, threadCpu(m_echo), values);
    }

private:
    static void print(const char* side, const std::map<long, ThreadCpu>& before,
                      const std::map<long, ThreadCpu>& after, long long values)
    {
        int index = 0;
        for (const auto& [tid, cpu] : after) {
            const auto was = before.find(tid);
            const ThreadCpu start = was == before.end() ? ThreadCpu{} : was->second;
            std::fprintf(stderr, "thread %s #%d tid %ld: %.2f us, %.3f runs per value\n", side, index++, tid,
                         static_cast<double>(cpu.ns - start.ns) * 1e-3 / static_cast<double>(values),
                         static_cast<double>(cpu.runs - start.runs) / static_cast<double>(values));
        }
    }

    bool m_on;
    pid_t m_echo;
    std::map<long, ThreadCpu> m_here;
    std::map<long, ThreadCpu> m_there;
};

/// The echo process's CPU time per iteration over the timed loop
/// ("echo_cpu_us"): its library threads (ours) or its ZeroMQ threads (the
/// peer), all of them, as it spins on nothing.
class EchoCpu
{
public:
    explicit EchoCpu(pid_t echo) : m_echo(echo), m_start(processCpuNs(echo)) {}
    void report(benchmark::State& state) const
    {
        const long long now = processCpuNs(m_echo);
        if (state.iterations() > 0 && now >= 0 && m_start >= 0)
            state.counters["echo_cpu_us"] = static_cast<double>(now - m_start) * 1e-3 / static_cast<double>(state.iterations());
    }

private:
    pid_t m_echo;
    long long m_start;
};

/// Minor page faults per iteration over the timed loop, in this process
/// ("faults_here") and in the echo process ("faults_echo").
class RunFaults
{
public:
    explicit RunFaults(pid_t echo) : m_echo(echo), m_here(kyBenchMinorFaults()), m_there(kyBenchMinorFaults(echo)) {}
    void report(benchmark::State& state) const
    {
        if (state.iterations() <= 0)
            return;
        const double iterations = static_cast<double>(state.iterations());
        state.counters["faults_here"] = static_cast<double>(kyBenchMinorFaults() - m_here) / iterations;
        const long there = kyBenchMinorFaults(m_echo);
        if (there >= 0 && m_there >= 0)
            state.counters["faults_echo"] = static_cast<double>(there - m_there) / iterations;
    }

private:
    pid_t m_echo;
    long m_here;
    long m_there;
};

/// With KY_BENCH_CALLGRIND_BURST set, both processes running under
/// callgrind (--separate-threads=yes), the throughput rows count
/// instructions over the timed burst alone: callgrind_control zeroes every
/// thread's counts before it and dumps them after it, in both processes.
class BurstInstructions
{
public:
    explicit BurstInstructions(pid_t echo) : m_echo(echo), m_on(std::getenv("KY_BENCH_CALLGRIND_BURST") != nullptr)
    {
        control("-z");
    }
    void stop()
    {
        control("-d");
        m_on = false;
    }

private:
    void control(const char* option) const
    {
        if (!m_on)
            return;
        for (const pid_t pid : {getpid(), m_echo}) {
            const std::string command =
                std::string("callgrind_control ") + option + " " + std::to_string(pid) + " > /dev/null";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "callgrind_control %s %d failed\n", option, static_cast<int>(pid));
        }
    }

    pid_t m_echo;
    bool m_on;
};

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

/// This process as the session's server, the echo process connected: over
/// TCP on 127.0.0.1, or over multicast from side A of a namespace pair to
/// the echo process on side B.
class GlobalBenchSetup
{
public:
    explicit GlobalBenchSetup(Carrier carrier) : writer(kyString("writer"))
    {
        if (carrier == Carrier::TCP) {
            start(carrier);
            return;
        }
        pair = std::make_unique<kyNetNamespacePair>();
        if (!pair->ready()) {
            why = pair->why();
            return;
        }
        // The manager's threads, started on a thread in side A, open their
        // sockets there.
        pair->run(kyNetNamespacePair::A, [&] { start(carrier); });
    }

    void start(Carrier carrier)
    {
        kyRefPointer<kyDistRemoteChannel> sessionChannel;
        kyRefPointer<kyDistRemoteChannel> serverChannel;
        kyDistTransportTCP* sessionTransport = nullptr;
        kyDistTransportTCP* serverTransport = nullptr;
        if (carrier == Carrier::TCP) {
            sessionTransport = new kyDistTransportTCP;
            serverTransport = new kyDistTransportTCP;
            const kyHostAddress loopback{kyString("127.0.0.1")};
            sessionTransport->createServer(0, loopback);
            serverTransport->createServer(0, loopback);
            sessionChannel = new kyDistRemoteChannel(0);
            serverChannel = new kyDistRemoteChannel(0);
            sessionChannel->setTransport(sessionTransport, nullptr);
            serverChannel->setTransport(serverTransport, nullptr);
        } else {
            const kyHostAddress side{kyString(kyNetNamespacePair::ADDRESS_A)};
            sessionChannel = kyDistCreateDefaultSessionChannel(1, KY_DIST_TRANSPORT_UDP_MULTICAST, side, nullptr);
            serverChannel = kyDistCreateDefaultServerChannel(1, KY_DIST_TRANSPORT_UDP_MULTICAST, side, nullptr);
            if (!sessionChannel.valid() || !serverChannel.valid()) {
                why = "the default multicast channels could not be made";
                return;
            }
        }
        manager = kyDistManager::getManager(true, kyString(("GlobalBench" + std::to_string(++s_runs)).c_str()));
        if (!manager->start(sessionChannel.get(), serverChannel.get())) {
            why = "the manager did not start";
            return;
        }
        if (sessionTransport)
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
        if (sessionTransport)
            echo = std::make_unique<kyDistPeerConversation>(
                KY_DIST_SESSION_BENCH_PEER,
                std::vector<std::string>{"session", std::to_string(sessionTransport->getServerListenAddress().getPort()),
                                         std::to_string(serverTransport->getServerListenAddress().getPort())});
        else
            echo = std::make_unique<kyDistPeerConversation>(
                kIp, std::vector<std::string>{"netns", "exec", pair->name(kyNetNamespacePair::B),
                                              KY_DIST_SESSION_BENCH_PEER, "multicast", kyNetNamespacePair::ADDRESS_B});
        if (echo->answer(60000) != std::vector<std::string>{"ready"})
            why = "the echo process did not join";
    }
    ~GlobalBenchSetup()
    {
        echo.reset();
        writer.uninitialize(false);
        subscriber.uninitialize(false);
        session = nullptr;
        if (manager.valid())
            manager->shutDown(false);
    }
    void post(double value) { writer.updateObject(kyString("x"), kyDynamicType(value), ping, 0); }
    bool waitFor(double value) const
    {
        return spinUntil([&] {
            std::this_thread::yield();
            return subscriber.last.load(std::memory_order_acquire) == value;
        });
    }

    std::unique_ptr<kyNetNamespacePair> pair; // first made, last gone
    kyRefPointer<kyDistManager> manager;
    kyDistClientInterface writer;
    GlobalBenchSubscriber subscriber;
    kyRefPointer<kyDistSession> session;
    kyRefPointer<kyDistObject> ping;
    std::unique_ptr<kyDistPeerConversation> echo;
    std::string why;

private:
    static inline int s_runs = 0;
};

const char* rowName(Carrier carrier, bool latency)
{
    if (carrier == Carrier::TCP)
        return latency ? "Global session over TCP: update round trip"
                       : "Global session over TCP: updates back and forth, throughput";
    return latency ? "Global session over multicast: update round trip"
                   : "Global session over multicast: updates back and forth, throughput";
}

void globalRoundTrip(benchmark::State& state, Carrier carrier)
{
    kyBenchSettleAllocator();
    GlobalBenchSetup setup(carrier);
    if (!setup.why.empty()) {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    double sent = 0.0;
    bool arrived = true;
    const RunFaults faults(setup.echo->pid());
    kyBenchPairTimer timer(state, rowName(carrier, true), kyBenchSide::Ours);
    for (auto _ : state) {
        setup.post(++sent);
        if (!setup.waitFor(sent)) {
            arrived = false;
            break;
        }
    }
    if (!arrived)
        state.SkipWithError("an update did not come back within a minute");
    timer.stop();
    faults.report(state);
}

void globalThroughput(benchmark::State& state, Carrier carrier)
{
    kyBenchSettleAllocator();
    GlobalBenchSetup setup(carrier);
    if (!setup.why.empty()) {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    double sent = 0.0;
    // One burst of the same size first, untimed (see the file's head).
    for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i)
        setup.post(++sent);
    if (!setup.waitFor(sent)) {
        state.SkipWithError("the untimed burst did not come back within a minute");
        return;
    }
    const OtherThreadsCpu cpu;
    const EchoCpu echoCpu(setup.echo->pid());
    const RunFaults faults(setup.echo->pid());
    const ThreadTable threads(setup.echo->pid());
    BurstInstructions instructions(setup.echo->pid());
    kyBenchPairTimer timer(state, rowName(carrier, false), kyBenchSide::Ours);
    for (auto _ : state)
        setup.post(++sent);
    if (!setup.waitFor(sent))
        state.SkipWithError("the last update did not come back within a minute");
    timer.stop();
    instructions.stop();
    threads.report(state.iterations());
    cpu.report(state);
    echoCpu.report(state);
    faults.report(state);
}

void BM_kyDistGlobalSession_UpdateRoundTrip(benchmark::State& state)
{
    globalRoundTrip(state, Carrier::TCP);
}
BENCHMARK(BM_kyDistGlobalSession_UpdateRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_UpdateThroughput(benchmark::State& state)
{
    globalThroughput(state, Carrier::TCP);
}
BENCHMARK(BM_kyDistGlobalSession_UpdateThroughput)->UseRealTime()->Iterations(2000);

void BM_kyDistGlobalSession_MulticastUpdateRoundTrip(benchmark::State& state)
{
    globalRoundTrip(state, Carrier::Multicast);
}
BENCHMARK(BM_kyDistGlobalSession_MulticastUpdateRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_MulticastUpdateThroughput(benchmark::State& state)
{
    globalThroughput(state, Carrier::Multicast);
}
BENCHMARK(BM_kyDistGlobalSession_MulticastUpdateThroughput)->UseRealTime()->Iterations(2000);

/// A PUB and a SUB socket here, the echo process between them: over
/// tcp:// on ports the system chooses, or over epgm:// from side A of a
/// namespace pair to the echo process on side B.
class ZmqEchoSetup
{
public:
    explicit ZmqEchoSetup(Carrier carrier)
    {
        if (carrier == Carrier::TCP) {
            m_context = zmq_ctx_new();
            m_pub = zmq_socket(m_context, ZMQ_PUB);
            m_sub = zmq_socket(m_context, ZMQ_SUB);
            int unlimited = 0;
            zmq_setsockopt(m_pub, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
            zmq_setsockopt(m_sub, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
            zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
            zmq_bind(m_pub, "tcp://127.0.0.1:*");
            zmq_bind(m_sub, "tcp://127.0.0.1:*");
            m_echo = std::make_unique<kyDistPeerConversation>(
                KY_DIST_SESSION_BENCH_PEER, std::vector<std::string>{"zmq", std::to_string(port(m_pub)),
                                                                     std::to_string(port(m_sub))});
        } else {
            m_pair = std::make_unique<kyNetNamespacePair>();
            if (!m_pair->ready()) {
                why = m_pair->why();
                return;
            }
            // The context's I/O thread, made on a thread in side A, stays there.
            m_pair->run(kyNetNamespacePair::A,
                        [&] { m_pgm = std::make_unique<PgmSide>(kyNetNamespacePair::ADDRESS_A, kPgmForth, kPgmBack); });
            if (!m_pgm || !m_pgm->ready) {
                why = "an epgm socket could not be opened";
                return;
            }
            m_pub = m_pgm->pub;
            m_sub = m_pgm->sub;
            m_echo = std::make_unique<kyDistPeerConversation>(
                kIp, std::vector<std::string>{"netns", "exec", m_pair->name(kyNetNamespacePair::B),
                                              KY_DIST_SESSION_BENCH_PEER, "epgm", kyNetNamespacePair::ADDRESS_B,
                                              kPgmForth, kPgmBack});
        }
        if (m_echo->answer(60000) != std::vector<std::string>{"ready"}) {
            why = "the echo process did not start";
            return;
        }
        // Subscriptions (and PGM's joins) complete asynchronously: send until
        // one value comes back, then drain.
        int timeout = 10;
        zmq_setsockopt(m_sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        bool echoed = false;
        for (int i = 0; !echoed && i < 1000; ++i) {
            publish(-1.0);
            echoed = receive() == -1.0;
        }
        while (receive() != -2.0) {
        }
        // Waits for a value give up after a minute, as our side's do.
        timeout = 60000;
        zmq_setsockopt(m_sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
        if (!echoed)
            why = "nothing came back from the echo process";
    }
    ~ZmqEchoSetup()
    {
        if (m_echo && !m_pgm)
            zmq_send(m_pub, "", 0, 0);
        m_echo.reset();
        if (m_pgm) {
            m_pgm.reset();
            return;
        }
        if (!m_context)
            return;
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
    /// False when nothing came for a minute before value.
    bool waitFor(double value)
    {
        for (;;) {
            const double received = receive();
            if (received == value)
                return true;
            if (received == -2.0)
                return false;
        }
    }

    pid_t echoPid() const { return m_echo ? m_echo->pid() : -1; }

    std::string why;

private:
    static int port(void* socket)
    {
        char endpoint[256];
        std::size_t size = sizeof(endpoint);
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        const char* colon = std::strrchr(endpoint, ':');
        return colon ? std::atoi(colon + 1) : 0;
    }

    std::unique_ptr<kyNetNamespacePair> m_pair; // first made, last gone
    std::unique_ptr<PgmSide> m_pgm;
    void* m_context = nullptr;
    void* m_pub = nullptr;
    void* m_sub = nullptr;
    std::unique_ptr<kyDistPeerConversation> m_echo;
};

void peerRoundTrip(benchmark::State& state, Carrier carrier)
{
    kyBenchSettleAllocator();
    ZmqEchoSetup setup(carrier);
    if (!setup.why.empty()) {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    double sent = 0.0;
    bool arrived = true;
    const RunFaults faults(setup.echoPid());
    kyBenchPairTimer timer(state, rowName(carrier, true), kyBenchSide::Peer);
    for (auto _ : state) {
        setup.publish(++sent);
        if (!setup.waitFor(sent)) {
            arrived = false;
            break;
        }
    }
    if (!arrived)
        state.SkipWithError("a value did not come back within a minute");
    timer.stop();
    faults.report(state);
}

void peerThroughput(benchmark::State& state, Carrier carrier)
{
    kyBenchSettleAllocator();
    ZmqEchoSetup setup(carrier);
    if (!setup.why.empty()) {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    double sent = 0.0;
    // One burst of the same size first, untimed (see the file's head).
    for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i)
        setup.publish(++sent);
    if (!setup.waitFor(sent)) {
        state.SkipWithError("the untimed burst did not come back within a minute");
        return;
    }
    const OtherThreadsCpu cpu;
    const EchoCpu echoCpu(setup.echoPid());
    const RunFaults faults(setup.echoPid());
    kyBenchPairTimer timer(state, rowName(carrier, false), kyBenchSide::Peer);
    for (auto _ : state)
        setup.publish(++sent);
    if (!setup.waitFor(sent))
        state.SkipWithError("the last value did not come back within a minute");
    timer.stop();
    cpu.report(state);
    echoCpu.report(state);
    faults.report(state);
}

void BM_kyDistGlobalSession_UpdateRoundTripPeer(benchmark::State& state)
{
    peerRoundTrip(state, Carrier::TCP);
}
BENCHMARK(BM_kyDistGlobalSession_UpdateRoundTripPeer)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_UpdateThroughputPeer(benchmark::State& state)
{
    peerThroughput(state, Carrier::TCP);
}
BENCHMARK(BM_kyDistGlobalSession_UpdateThroughputPeer)->UseRealTime()->Iterations(2000);

void BM_kyDistGlobalSession_MulticastUpdateRoundTripPeer(benchmark::State& state)
{
    peerRoundTrip(state, Carrier::Multicast);
}
BENCHMARK(BM_kyDistGlobalSession_MulticastUpdateRoundTripPeer)->UseRealTime()->MinTime(2.0);

void BM_kyDistGlobalSession_MulticastUpdateThroughputPeer(benchmark::State& state)
{
    peerThroughput(state, Carrier::Multicast);
}
BENCHMARK(BM_kyDistGlobalSession_MulticastUpdateThroughputPeer)->UseRealTime()->Iterations(2000);

} // namespace
