// The message hub: the cost of a message the threshold stops (the common case
// for debug output left in code), and delivery to a counting receiver, plain
// and formatted. The pairs measure ours against its peer in one run: an
// inline branch on a level variable for the filtered message, snprintf into a
// buffer plus the same receiver call for a delivered one.
#include "kyMessage.h"
#include "kyTrace.h"

#include "../kyBenchPair.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

class CountingReceiver : public kyMessageReceiverInterface
{
public:
    explicit CountingReceiver(bool registered = true) : m_registered(registered)
    {
        if (m_registered)
            kyMessage::addMessageReceiver(this);
    }
    ~CountingReceiver() override
    {
        if (!m_registered)
            return;
        kyMessage::removeMessageReceiver(this);
        kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
    }
    void onMessage(const kyString&, kyMessageLevel, const char* text) override
    {
        count.fetch_add(1, std::memory_order_relaxed);
        bytes += text[0];
    }
    std::atomic<long long> count{0};
    long long bytes = 0;

private:
    bool m_registered;
};

void checkCount(benchmark::State& state, long long count, long long expected)
{
    if (count != expected)
        state.SkipWithError("the receiver did not get every message it should");
}

void BM_kyMessage_Filtered(benchmark::State& state)
{
    CountingReceiver receiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    for (auto _ : state)
        kyMessage::message(KY_MESSAGE_DEBUG, "value %d", 42);
    checkCount(state, receiver.count.load(), 0);
}
BENCHMARK(BM_kyMessage_Filtered)->ThreadRange(1, 4);

void BM_kyTrace_Filtered(benchmark::State& state)
{
    CountingReceiver receiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    for (auto _ : state)
        kyTrace::TraceMessage("value %d", 42);
    checkCount(state, receiver.count.load(), 0);
}
BENCHMARK(BM_kyTrace_Filtered);

void BM_kyMessage_DeliverPlain(benchmark::State& state)
{
    CountingReceiver receiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    const kyString sender("Bench");
    for (auto _ : state)
        kyMessage::message(sender, KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, "a message of some forty characters");
    checkCount(state, receiver.count.load(), static_cast<long long>(state.iterations()));
}
BENCHMARK(BM_kyMessage_DeliverPlain);

void BM_kyMessage_DeliverFormatted(benchmark::State& state)
{
    CountingReceiver receiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    const kyString sender("Bench");
    const kyString name("node");
    long long i = 0;
    for (auto _ : state)
        kyMessage::message(sender, KY_MESSAGE_NOTICE, "loaded %s number %d in %f s", name, ++i, 0.25);
    checkCount(state, receiver.count.load(), static_cast<long long>(state.iterations()));
}
BENCHMARK(BM_kyMessage_DeliverFormatted);

void BM_kyMessage_DeliverThreads(benchmark::State& state)
{
    static CountingReceiver* receiver = nullptr;
    if (state.thread_index() == 0) {
        receiver = new CountingReceiver;
        kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    }
    const kyString sender("Bench");
    for (auto _ : state)
        kyMessage::message(sender, KY_MESSAGE_NOTICE | KY_MESSAGE_NO_FORMAT, "a message of some forty characters");
    if (state.thread_index() == 0) {
        state.counters["delivered"] = static_cast<double>(receiver->count.load());
        delete receiver;
    }
}
BENCHMARK(BM_kyMessage_DeliverThreads)->Threads(4);

void BM_snprintf_Formatted(benchmark::State& state)
{
    char buffer[128];
    long long i = 0;
    long long bytes = 0;
    for (auto _ : state) {
        bytes += std::snprintf(buffer, sizeof(buffer), "loaded %s number %lld in %f s", "node", ++i, 0.25);
        benchmark::DoNotOptimize(buffer);
    }
    if (bytes < static_cast<long long>(state.iterations()) * 20)
        state.SkipWithError("snprintf wrote less than expected");
}
BENCHMARK(BM_snprintf_Formatted);

// ---------------------------------------------------------------------------
// Pairs: ours and the peer timed in the same run.

/// The peer of a filtered message: a level variable and an inline branch in
/// front of an out-of-line delivery.
std::atomic<kyMessageLevel> g_peerThreshold{KY_MESSAGE_NOTICE};
long long g_peerDelivered = 0;

__attribute__((noinline)) void peerDeliver(kyMessageLevel, const char* format, int value)
{
    g_peerDelivered += format[0] + value;
}

inline void peerMessage(kyMessageLevel level, const char* format, int value)
{
    if (level >= g_peerThreshold.load(std::memory_order_relaxed)) [[unlikely]]
        peerDeliver(level, format, value);
}

/// Both sides take a level written in the code, as messages do, and a format
/// and an argument the compiler cannot see; the memory clobber after each
/// message makes every one load its threshold again, so that neither side's
/// loop folds into one test.
void BM_Pair_MessageFiltered(benchmark::State& state)
{
    CountingReceiver receiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    // Set at run time like ours: a threshold never written is a constant to
    // the compiler, and its test folds away.
    kyMessageLevel threshold = KY_MESSAGE_NOTICE;
    benchmark::DoNotOptimize(threshold);
    g_peerThreshold.store(threshold, std::memory_order_relaxed);
    const char* format = "value %d";
    int value = 42;
    kyBenchPair::run(
        state, 20000,
        [&] {
            benchmark::DoNotOptimize(format);
            benchmark::DoNotOptimize(value);
            kyMessage::message(KY_MESSAGE_DEBUG, format, value);
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(format);
            benchmark::DoNotOptimize(value);
            peerMessage(KY_MESSAGE_DEBUG, format, value);
            benchmark::ClobberMemory();
        });
    checkCount(state, receiver.count.load() + g_peerDelivered, 0);
}
BENCHMARK(BM_Pair_MessageFiltered);

/// Delivery of a formatted message to one receiver against snprintf into a
/// buffer followed by the same receiver call.
void BM_Pair_MessageDeliverFormatted(benchmark::State& state)
{
    CountingReceiver receiver;
    CountingReceiver peerReceiver(false);
    kyMessageReceiverInterface* peerTarget = &peerReceiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    const kyString sender("Bench");
    const kyString name("node");
    long long i = 0;
    long long j = 0;
    char buffer[256];
    kyBenchPair::run(
        state, 200, [&] { kyMessage::message(sender, KY_MESSAGE_NOTICE, "loaded %s number %d in %f s", name, ++i, 0.25); },
        [&] {
            std::snprintf(buffer, sizeof(buffer), "loaded %s number %lld in %f s", "node", ++j, 0.25);
            peerTarget->onMessage(sender, KY_MESSAGE_NOTICE, buffer);
        });
    checkCount(state, receiver.count.load(), i);
    checkCount(state, peerReceiver.count.load(), j);
}
BENCHMARK(BM_Pair_MessageDeliverFormatted);

/// The same with strings and integers only (no floating-point conversion).
void BM_Pair_MessageDeliverText(benchmark::State& state)
{
    CountingReceiver receiver;
    CountingReceiver peerReceiver(false);
    kyMessageReceiverInterface* peerTarget = &peerReceiver;
    kyMessage::setMessageLevel(KY_MESSAGE_NOTICE);
    const kyString sender("Bench");
    const kyString name("scene/objects/node");
    long long i = 0;
    long long j = 0;
    char buffer[256];
    kyBenchPair::run(
        state, 200, [&] { kyMessage::message(sender, KY_MESSAGE_NOTICE, "node %s has %d children", name, ++i); },
        [&] {
            std::snprintf(buffer, sizeof(buffer), "node %s has %lld children", "scene/objects/node", ++j);
            peerTarget->onMessage(sender, KY_MESSAGE_NOTICE, buffer);
        });
    checkCount(state, receiver.count.load(), i);
    checkCount(state, peerReceiver.count.load(), j);
}
BENCHMARK(BM_Pair_MessageDeliverText);

} // namespace
