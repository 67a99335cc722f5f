// A render and swap record pair from a master to a receiver's swap event,
// beside a plain UDP ping-pong (a datagram sent and echoed back by a thread
// blocked in recv) over the same veth pair between two network namespaces
// the benchmark creates. Both rows need root (ip netns); without it they
// are skipped.
#include "kyEvent.h"
#include "kyWindowSync.h"
#include "kyWindowSyncControl.h"
#include "net/kyNetNamespace.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned short kBenchSyncPort = 2537;
const unsigned short kBenchPingPort = 2538;

/// A thread that waits on the receiver's swap event over and over; the
/// benchmark loop knows when it is inside its wait (it holds the event's
/// lock until then) and when a fire woke it.
class kyBenchSwapWaiter
{
public:
    explicit kyBenchSwapWaiter(kyEvent* event) : m_event(event)
    {
        m_thread = std::thread([this] {
            while (!m_quit) {
                m_event->waitLock();
                m_armed = true;
                m_event->wait(1000, true);
                m_woken.fetch_add(1);
            }
            m_done = true;
        });
    }
    ~kyBenchSwapWaiter()
    {
        m_quit = true;
        while (!m_done) {
            m_event->fire();
            std::this_thread::yield();
        }
        m_thread.join();
    }
    /// Returns once the waiter sleeps in its wait.
    void armed()
    {
        while (!m_armed.exchange(false))
            std::this_thread::yield();
        m_event->waitLock();
        m_event->unLock();
    }
    long long woken() const { return m_woken.load(); }

private:
    kyEvent* m_event;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_armed{false};
    std::atomic<long long> m_woken{0};
};

void BM_kySystem_SyncRecordPair(benchmark::State& state)
{
    kyNetNamespacePair pair;
    if (!pair.ready()) {
        state.SkipWithError(pair.why().c_str());
        return;
    }
    std::unique_ptr<kyWindowSync> receiver(new kyWindowSync(0, 0, kBenchSyncPort));
    pair.run(kyNetNamespacePair::B, [&] { receiver->run(); });
    std::unique_ptr<kyWindowSyncControl> master(new kyWindowSyncControl(0, kBenchSyncPort));
    pair.run(kyNetNamespacePair::A, [&] { master->swapBuffers(); }); // opens its socket in A
    kyBenchSwapWaiter waiter(receiver->getSwapEvent());
    // Until the receiver listens, records are lost: send until one arrives.
    for (;;) {
        waiter.armed();
        const long long before = waiter.woken();
        master->swapBuffers();
        for (int i = 0; i < 20000 && waiter.woken() == before; ++i)
            std::this_thread::yield();
        if (waiter.woken() != before)
            break;
    }
    for (auto _ : state) {
        waiter.armed();
        const long long before = waiter.woken();
        master->startRender(1.0);
        master->swapBuffers();
        while (waiter.woken() == before)
            ;
    }
    master.reset();
    receiver.reset();
}

void BM_udp_SyncRecordPair(benchmark::State& state)
{
    kyNetNamespacePair pair;
    if (!pair.ready()) {
        state.SkipWithError(pair.why().c_str());
        return;
    }
    int echo = -1, ping = -1;
    pair.run(kyNetNamespacePair::B, [&] {
        echo = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kBenchPingPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(echo, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    });
    pair.run(kyNetNamespacePair::A, [&] { ping = ::socket(AF_INET, SOCK_DGRAM, 0); });
    std::thread echoer([echo] {
        unsigned char buffer[1000];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                return;
            ::sendto(echo, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBenchPingPort);
    ::inet_pton(AF_INET, kyNetNamespacePair::ADDRESS_B, &to.sin_addr);
    unsigned char datagram[20] = {0x66, 0xAA, 0x9E, 0xF3};
    for (auto _ : state) {
        ::sendto(ping, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        benchmark::DoNotOptimize(::recv(ping, datagram, sizeof(datagram), 0));
    }
    ::shutdown(echo, SHUT_RD);
    echoer.join();
    ::close(echo);
    ::close(ping);
}

} // namespace

BENCHMARK(BM_kySystem_SyncRecordPair)->UseRealTime();
BENCHMARK(BM_udp_SyncRecordPair)->UseRealTime();
