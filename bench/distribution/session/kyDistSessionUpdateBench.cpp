// An attribute value travelling from the client that changes it to a
// client subscribed to it, in one process:
// - ours: an immediate client updates one number attribute of an object in
//   a local session (a client message to the manager thread, the update
//   applied and one value notification queued), and the value subscriber's
//   callback runs on its own client thread (an immediate client as well):
//   two thread hand-offs.
// - peer: ZeroMQ PUB/SUB over inproc:// carrying the same name and value
//   bytes to a subscriber thread: one hand-off.
// Latency: one change at a time, waiting for the callback. Throughput:
// changes posted back to back, waiting for the last one at the end. Each
// run also gives the processor time per change of the whole process and of
// the threads other than the timing one, and latency runs the median, 90th
// and 99th percentile of the single changes.
#include "kyBenchHeap.h"
#include "kyBenchPair.h"
#include "kyDistClientInterface.h"
#include "kyDistManager.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistSession.h"
#include "kyDistTransaction.h"
#include "kyRefPointer.h"

#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

/// Processor time of the whole process and of the timing thread over a run,
/// its minor page faults per iteration ("faults"), and the spread of the
/// single latencies: the counters "process_cpu_us"
/// (every thread, per iteration), "others_cpu_us" (every thread but the
/// timing one, whose waiting loop is the same on both sides: what the
/// hand-offs cost, any watching of a wake-up included), and for latency
/// runs "p50_us", "p90_us" and "p99_us".
class UpdateBenchCpu
{
public:
    explicit UpdateBenchCpu(benchmark::State& state)
        : m_state(state), m_process(now(CLOCK_PROCESS_CPUTIME_ID)), m_thread(now(CLOCK_THREAD_CPUTIME_ID)),
          m_faults(kyBenchMinorFaults())
    {
    }
    /// Starts timing one latency.
    void begin() { m_begin = std::chrono::steady_clock::now(); }
    /// Ends timing the latency begun last.
    void end()
    {
        m_latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begin).count());
    }
    void stop()
    {
        const double process = now(CLOCK_PROCESS_CPUTIME_ID) - m_process;
        const double thread = now(CLOCK_THREAD_CPUTIME_ID) - m_thread;
        const double iterations = static_cast<double>(m_state.iterations() > 0 ? m_state.iterations() : 1);
        m_state.counters["process_cpu_us"] = process * 1e6 / iterations;
        m_state.counters["others_cpu_us"] = (process - thread) * 1e6 / iterations;
        m_state.counters["faults"] = static_cast<double>(kyBenchMinorFaults() - m_faults) / iterations;
        if (m_latencies.empty())
            return;
        std::sort(m_latencies.begin(), m_latencies.end());
        const std::size_t count = m_latencies.size();
        m_state.counters["p50_us"] = m_latencies[count / 2] * 1e6;
        m_state.counters["p90_us"] = m_latencies[count * 9 / 10] * 1e6;
        m_state.counters["p99_us"] = m_latencies[count * 99 / 100] * 1e6;
    }

private:
    static double now(clockid_t clock)
    {
        timespec time;
        clock_gettime(clock, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }

    benchmark::State& m_state;
    double m_process;
    double m_thread;
    long m_faults;
    std::chrono::steady_clock::time_point m_begin;
    std::vector<double> m_latencies;
};

const char* const kUpdateBenchAttribute = "speed";

/// Counts the values it receives and keeps their sum.
class UpdateBenchSubscriber : public kyDistClientInterface
{
public:
    UpdateBenchSubscriber() : kyDistClientInterface(kyString("subscriber")) {}
    ~UpdateBenchSubscriber() override { uninitialize(false); }
    std::atomic<unsigned long long> received{0};
    double sum = 0.0;

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject*, kyDistSession*) override
    {
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk())
            sum += data->getAttributeValue().getNumber();
        received.fetch_add(1, std::memory_order_release);
    }
};

/// A started manager, a writer and a subscriber joined to one session
/// holding an object whose attribute the subscriber follows.
class UpdateBenchSetup
{
public:
    /// A manager of its own for each run (name and run number).
    explicit UpdateBenchSetup(const std::string& name)
        : manager(kyDistManager::getManager(true, kyString((name + std::to_string(++s_runs)).c_str()))),
          writer(kyString("writer"))
    {
        manager->start();
        writer.initialize(0.0, 3, true, manager.get());
        // Immediate too: its client thread wakes for each notification
        // instead of collecting them for up to 10 ms.
        subscriber.initialize(0.0, 4, true, manager.get());
        session = manager->getSession(kyString("bench"), true);
        writer.joinSession(session, -1);
        subscriber.joinSession(session, -1);
        object = new kyDistObject(kyString("car"));
        object->setAttributeValue(kyString(kUpdateBenchAttribute), kyDynamicType(0.0));
        writer.addObject(object, session, -1);
        subscriber.subscribeAttributeValue(kyString(kUpdateBenchAttribute), object, false, -1);
    }
    ~UpdateBenchSetup()
    {
        writer.uninitialize(false);
        subscriber.uninitialize(false);
        manager->shutDown(false);
    }
    bool post(double value)
    {
        return writer.updateObject(kyString(kUpdateBenchAttribute), kyDynamicType(value), object, 0);
    }
    void waitFor(unsigned long long count) const
    {
        while (subscriber.received.load(std::memory_order_acquire) < count)
            std::this_thread::yield();
    }

    kyRefPointer<kyDistManager> manager;
    kyDistClientInterface writer;
    UpdateBenchSubscriber subscriber;
    kyRefPointer<kyDistSession> session;
    kyRefPointer<kyDistObject> object;

private:
    static inline int s_runs = 0;
};

void BM_kyDistSession_UpdateLatency(benchmark::State& state)
{
    UpdateBenchSetup setup("UpdateLatency");
    unsigned long long sent = 0;
    kyBenchPairTimer timer(state, "Session: attribute update to a subscriber, latency", kyBenchSide::Ours);
    UpdateBenchCpu cpu(state);
    for (auto _ : state) {
        cpu.begin();
        setup.post(static_cast<double>(++sent));
        setup.waitFor(sent);
        cpu.end();
    }
    timer.stop();
    cpu.stop();
}
BENCHMARK(BM_kyDistSession_UpdateLatency);

void BM_kyDistSession_UpdateThroughput(benchmark::State& state)
{
    UpdateBenchSetup setup("UpdateThroughput");
    unsigned long long sent = 0;
    kyBenchPairTimer timer(state, "Session: attribute updates to a subscriber, throughput", kyBenchSide::Ours);
    UpdateBenchCpu cpu(state);
    for (auto _ : state) {
        setup.post(static_cast<double>(++sent));
    }
    setup.waitFor(sent);
    timer.stop();
    cpu.stop();
}
BENCHMARK(BM_kyDistSession_UpdateThroughput);

/// A PUB socket on inproc:// and a subscriber thread that decodes each
/// message (name, 0 byte, 8 value bytes); an empty message stops it.
class UpdateBenchPeer
{
public:
    explicit UpdateBenchPeer(const char* endpoint)
        : m_context(zmq_ctx_new()), m_pub(zmq_socket(m_context, ZMQ_PUB)), m_sub(zmq_socket(m_context, ZMQ_SUB))
    {
        int unlimited = 0;
        zmq_setsockopt(m_pub, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
        zmq_setsockopt(m_sub, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
        zmq_bind(m_pub, endpoint);
        zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(m_sub, endpoint);
        m_thread = std::thread([this] { receive(); });
        // The subscription reaches the publisher asynchronously: send
        // priming messages (a negative value) until one arrives. Those still
        // on their way when it does are not counted: counted, they put the
        // timed messages behind them, and a latency wait could end on the
        // message before its own (timing the throughput instead).
        while (m_primed.load(std::memory_order_acquire) == 0) {
            publish(-1.0);
            std::this_thread::yield();
        }
    }
    ~UpdateBenchPeer()
    {
        zmq_send(m_pub, "", 0, 0);
        m_thread.join();
        zmq_close(m_pub);
        zmq_close(m_sub);
        zmq_ctx_term(m_context);
    }
    void publish(double value)
    {
        char bytes[32];
        const std::size_t nameLength = std::strlen(kUpdateBenchAttribute) + 1;
        std::memcpy(bytes, kUpdateBenchAttribute, nameLength);
        std::memcpy(bytes + nameLength, &value, sizeof(value));
        zmq_send(m_pub, bytes, nameLength + sizeof(value), 0);
    }
    void waitFor(unsigned long long count) const
    {
        while (received.load(std::memory_order_acquire) < count)
            std::this_thread::yield();
    }

    std::atomic<unsigned long long> received{0};
    double sum = 0.0;

private:
    void receive()
    {
        char bytes[64];
        for (;;) {
            const int length = zmq_recv(m_sub, bytes, sizeof(bytes), 0);
            if (length <= 0)
                return;
            const std::string name(bytes);
            double value = 0.0;
            if (name.size() + 1 + sizeof(value) <= static_cast<std::size_t>(length))
                std::memcpy(&value, bytes + name.size() + 1, sizeof(value));
            if (value < 0.0) {
                m_primed.fetch_add(1, std::memory_order_release);
                continue;
            }
            sum += value;
            received.fetch_add(1, std::memory_order_release);
        }
    }

    void* m_context;
    void* m_pub;
    void* m_sub;
    std::thread m_thread;
    std::atomic<unsigned long long> m_primed{0};
};

void BM_kyDistSession_UpdateLatencyPeer(benchmark::State& state)
{
    UpdateBenchPeer peer("inproc://ky-update-latency");
    unsigned long long sent = 0;
    kyBenchPairTimer timer(state, "Session: attribute update to a subscriber, latency", kyBenchSide::Peer);
    UpdateBenchCpu cpu(state);
    for (auto _ : state) {
        cpu.begin();
        peer.publish(static_cast<double>(++sent));
        peer.waitFor(sent);
        cpu.end();
    }
    timer.stop();
    cpu.stop();
}
BENCHMARK(BM_kyDistSession_UpdateLatencyPeer);

void BM_kyDistSession_UpdateThroughputPeer(benchmark::State& state)
{
    UpdateBenchPeer peer("inproc://ky-update-throughput");
    unsigned long long sent = 0;
    kyBenchPairTimer timer(state, "Session: attribute updates to a subscriber, throughput", kyBenchSide::Peer);
    UpdateBenchCpu cpu(state);
    for (auto _ : state) {
        peer.publish(static_cast<double>(++sent));
    }
    peer.waitFor(sent);
    timer.stop();
    cpu.stop();
}
BENCHMARK(BM_kyDistSession_UpdateThroughputPeer);

} // namespace
