// A render and swap record pair from a window-sync master to the receiver's
// swap event, beside a plain UDP ping-pong (a 20-byte datagram sent and
// echoed back by a thread blocked in recv) over the same veth pair between
// two network namespaces (side A sends, side B receives), and beside a plain
// like-for-like path (udpHandOff): the same two datagrams to a thread blocked
// in recv, at the receiver's priority, that hands the second one on to the
// waiting thread through a std::condition_variable. The namespaces are
// made once, by the tests' helper, and need root; without them both rows are
// skipped with the helper's reason. Every wait is bounded: a record or a
// datagram that does not arrive within a second ends its row with an error
// instead of a hang.
#include "kyEvent.h"
#include "kyWindowSync.h"
#include "kyWindowSyncControl.h"
#include "net/kyNetNamespace.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

const unsigned short kSyncBenchPort = 2537;
const unsigned short kSyncBenchPingPort = 2538;
const unsigned short kSyncBenchHandOffPort = 2539;
// The longest wait for one record pair or one echo.
const std::chrono::milliseconds kSyncBenchPatience(1000);

/// The namespace pair both rows share, made on first use, with the calling
/// thread moved into side A for the object's lifetime and back into its own
/// namespace afterwards (the master looks up the broadcast address of the
/// interfaces it sees, so it must send from inside side A). pair() is null,
/// and the row skipped with the reason, when either cannot be done.
class kySyncBenchSides
{
public:
    explicit kySyncBenchSides(benchmark::State& state)
    {
        static std::unique_ptr<kyNetNamespacePair> shared(new kyNetNamespacePair);
        if (!shared->ready()) {
            state.SkipWithError(("skipped: " + shared->why()).c_str());
            return;
        }
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/var/run/netns/" + shared->name(kyNetNamespacePair::A)).c_str(),
                                  O_RDONLY | O_CLOEXEC);
        m_inside = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
        if (m_inside)
            m_pair = shared.get();
        else
            state.SkipWithError("skipped: the benchmark thread cannot enter the sending namespace");
    }
    ~kySyncBenchSides()
    {
        if (m_inside)
            ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0)
            ::close(m_home);
    }
    kySyncBenchSides(const kySyncBenchSides&) = delete;
    kySyncBenchSides& operator=(const kySyncBenchSides&) = delete;
    const kyNetNamespacePair* pair() const { return m_pair; }

private:
    const kyNetNamespacePair* m_pair = nullptr;
    int m_home = -1;
    bool m_inside = false;
};

/// The hand-off of the like-for-like peer: an event as a plain program makes
/// it, a mutex, a condition variable and a count of fires, with the kyEvent
/// calls the waiter below makes (the caller holds the lock when it waits).
class kySyncBenchPlainEvent
{
public:
    void waitLock() { m_lock.lock(); }
    void unLock() { m_lock.unlock(); }
    bool wait(unsigned int milliseconds, bool /*alreadyLocked*/)
    {
        std::unique_lock<std::mutex> held(m_lock, std::adopt_lock);
        const unsigned long long seen = m_fires;
        return m_fired.wait_for(held, std::chrono::milliseconds(milliseconds), [&] { return m_fires != seen; });
    }
    void fire()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_fires;
        }
        m_fired.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_fired;
    unsigned long long m_fires = 0;
};

/// A thread that waits on an event over and over, each wait bounded. The
/// benchmark arms it (returns once the thread sleeps inside its wait, so a
/// fire after that wakes it) and then waits for that wait's end, also
/// bounded. An event keeps no fired state, so the waiter must be inside its
/// wait before the records go out.
template <class Event> class kySyncBenchWaiter
{
public:
    explicit kySyncBenchWaiter(Event* event) : m_event(event)
    {
        m_thread = std::thread([this] {
            while (!m_quit) {
                m_event->waitLock();
                m_armed = true;
                const bool fired = m_event->wait(static_cast<unsigned int>(kSyncBenchPatience.count()), true);
                m_armed = false;
                m_lastFired = fired;
                m_rounds.fetch_add(1);
            }
        });
    }
    ~kySyncBenchWaiter()
    {
        m_quit = true;
        // The thread leaves its wait on a fire or after at most one patience.
        m_event->fire();
        m_thread.join();
    }
    kySyncBenchWaiter(const kySyncBenchWaiter&) = delete;
    kySyncBenchWaiter& operator=(const kySyncBenchWaiter&) = delete;

    /// True once the thread sleeps in a wait; false when it does not start
    /// one within two patiences.
    bool arm()
    {
        const auto deadline = std::chrono::steady_clock::now() + kSyncBenchPatience * 2;
        while (!m_armed) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        // The thread gives the event's lock up only inside its wait.
        m_event->waitLock();
        m_seenRounds = m_rounds.load();
        m_event->unLock();
        return true;
    }
    /// True when the armed wait ended by a fire; false when it timed out or
    /// did not end within two patiences.
    bool fired()
    {
        const auto deadline = std::chrono::steady_clock::now() + kSyncBenchPatience * 2;
        while (m_rounds.load() == m_seenRounds) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return m_lastFired;
    }

private:
    Event* m_event;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_lastFired{false};
    std::atomic<long long> m_rounds{0};
    long long m_seenRounds = 0;
};

void BM_kySystem_SyncRecordPair(benchmark::State& state)
{
    kySyncBenchSides sides(state);
    const kyNetNamespacePair* pair = sides.pair();
    if (!pair)
        return;
    std::unique_ptr<kyWindowSync> receiver(new kyWindowSync(0, 0, kSyncBenchPort));
    pair->run(kyNetNamespacePair::B, [&] { receiver->run(); });
    kyWindowSyncControl master(0, kSyncBenchPort);
    {
        kySyncBenchWaiter<kyEvent> waiter(receiver->getSwapEvent());
        // Records sent before the receiver's socket is bound are lost: send
        // swap records until one arrives, for at most five seconds.
        bool through = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!through && std::chrono::steady_clock::now() < deadline) {
            if (!waiter.arm())
                break;
            master.swapBuffers();
            through = waiter.fired();
        }
        if (!through) {
            state.SkipWithError("no record reached the receiver in the other namespace");
        } else {
            for (auto _ : state) {
                if (!waiter.arm()) {
                    state.SkipWithError("the swap event's waiter did not come back");
                    break;
                }
                master.startRender(1.0);
                master.swapBuffers();
                if (!waiter.fired()) {
                    state.SkipWithError("a record pair did not reach the receiver within a second");
                    break;
                }
            }
        }
    }
    receiver.reset(); // shuts its receive down and stops its thread
}

/// A datagram socket made inside a side's namespace, with a receive
/// time-out; -1 when it cannot be made.
int syncBenchSocket(const kyNetNamespacePair& pair, kyNetNamespacePair::Side side, std::chrono::milliseconds timeout)
{
    int handle = -1;
    pair.run(side, [&] { handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    if (handle < 0)
        return -1;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return handle;
}

/// The plain rows' two sockets: the receiving one in side B bound to port
/// (it wakes every 100 ms to see whether its thread should stop) and the
/// sending one in side A; false, with the row skipped, when either cannot be
/// made.
bool syncBenchSocketPair(benchmark::State& state, const kyNetNamespacePair& pair, unsigned short port,
                         int& receiving, int& sending)
{
    receiving = syncBenchSocket(pair, kyNetNamespacePair::B, std::chrono::milliseconds(100));
    sending = syncBenchSocket(pair, kyNetNamespacePair::A, kSyncBenchPatience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (receiving >= 0 && sending >= 0 &&
        ::bind(receiving, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    state.SkipWithError("the plain row's sockets cannot be made");
    if (receiving >= 0)
        ::close(receiving);
    if (sending >= 0)
        ::close(sending);
    return false;
}

/// Side B's address on port, where the plain rows send.
sockaddr_in syncBenchTarget(unsigned short port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, kyNetNamespacePair::ADDRESS_B, &to.sin_addr);
    return to;
}

/// Ends a plain row: stops its receiving thread (shutting the receive down
/// ends a blocked recv) and closes both sockets.
void syncBenchEnd(std::atomic<bool>& quit, std::thread& thread, int receiving, int sending)
{
    quit = true;
    ::shutdown(receiving, SHUT_RD);
    thread.join();
    ::close(receiving);
    ::close(sending);
}

void BM_udp_SyncRecordPair(benchmark::State& state)
{
    kySyncBenchSides sides(state);
    const kyNetNamespacePair* pair = sides.pair();
    int echo = -1, ping = -1;
    if (!pair || !syncBenchSocketPair(state, *pair, kSyncBenchPingPort, echo, ping))
        return;
    std::atomic<bool> quit{false};
    std::thread echoer([echo, &quit] {
        unsigned char buffer[1000];
        while (!quit) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n =
                ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
                ::sendto(echo, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    sockaddr_in to = syncBenchTarget(kSyncBenchPingPort);
    unsigned char datagram[20] = {0x66, 0xAA, 0x9E, 0xF3};
    for (auto _ : state) {
        if (::sendto(ping, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0 ||
            ::recv(ping, datagram, sizeof(datagram), 0) <= 0) {
            state.SkipWithError("a ping was not echoed within a second");
            break;
        }
    }
    syncBenchEnd(quit, echoer, echo, ping);
}

void BM_udpHandOff_SyncRecordPair(benchmark::State& state)
{
    kySyncBenchSides sides(state);
    const kyNetNamespacePair* pair = sides.pair();
    int listen = -1, send = -1;
    if (!pair || !syncBenchSocketPair(state, *pair, kSyncBenchHandOffPort, listen, send))
        return;
    kySyncBenchPlainEvent swapEvent;
    std::atomic<bool> quit{false};
    // The receiving thread runs at the window-sync receiver's nice value (5,
    // below normal) and fires on the 12-byte datagram, as the receiver fires
    // its swap event on a swap record.
    std::thread receiver([listen, &quit, &swapEvent] {
        ::setpriority(PRIO_PROCESS, 0, 5);
        unsigned char buffer[1000];
        while (!quit) {
            const ssize_t n = ::recv(listen, buffer, sizeof(buffer), 0);
            if (n == 12)
                swapEvent.fire();
        }
    });
    {
        kySyncBenchWaiter<kySyncBenchPlainEvent> waiter(&swapEvent);
        sockaddr_in to = syncBenchTarget(kSyncBenchHandOffPort);
        unsigned char render[20] = {0x66, 0xAA, 0x9E, 0xF3, 0, 0, 0, 0, 0, 0, 0, 2};
        unsigned char swap[12] = {0x66, 0xAA, 0x9E, 0xF3, 0, 0, 0, 0, 0, 0, 0, 1};
        for (auto _ : state) {
            if (!waiter.arm()) {
                state.SkipWithError("the hand-off's waiter did not come back");
                break;
            }
            if (::sendto(send, render, sizeof(render), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0 ||
                ::sendto(send, swap, sizeof(swap), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0 ||
                !waiter.fired()) {
                state.SkipWithError("a datagram pair was not handed on within a second");
                break;
            }
        }
    }
    syncBenchEnd(quit, receiver, listen, send);
}

} // namespace

BENCHMARK(BM_kySystem_SyncRecordPair)->UseRealTime();
BENCHMARK(BM_udp_SyncRecordPair)->UseRealTime();
BENCHMARK(BM_udpHandOff_SyncRecordPair)->UseRealTime();
