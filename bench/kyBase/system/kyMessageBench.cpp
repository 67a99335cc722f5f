// The message hub: the cost of a message the threshold stops (the common case
// for debug output left in code), and delivery to a counting receiver, plain
// and formatted, with snprintf into a buffer as the formatting peer.
#include "kyMessage.h"
#include "kyTrace.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

class CountingReceiver : public kyMessageReceiverInterface
{
public:
    CountingReceiver() { kyMessage::addMessageReceiver(this); }
    ~CountingReceiver() override
    {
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

} // namespace
