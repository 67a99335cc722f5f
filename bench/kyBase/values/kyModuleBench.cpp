// Dynamic events and module invocation: sendEvent to one and to ten
// listeners against a plain list of std::function observers called with the
// same ten values under a mutex; invokeModuleMethod (registry look-up by
// module name, name-to-identifier translation, the call through the invoke
// interface) against a name-keyed std::unordered_map of std::function taking
// std::any arguments (and, for scale, a direct call of the function). Each
// benchmark checks its result after the timed loop.
#include <benchmark/benchmark.h>

#include "kyBenchPair.h"
#include "kyDynamicEvent.h"
#include "kyModule.h"

#include <any>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

void moduleBenchCheck(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::abort();
    }
}

class kyModuleBenchListener : public kyDynamicEventNotifyInterface
{
public:
    void onDynamicEvent(kyDynamicEventInterface*, unsigned long long id, const kyDynamicType& a0,
                        const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                        const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                        const kyDynamicType&) override
    {
        sum += id + static_cast<unsigned long long>(a0.getNumber());
    }
    unsigned long long sum = 0;
};

/// The peer: observers in a vector, called in order under a mutex with the
/// event number and ten values copied once per send.
class kyModuleBenchPeerSource
{
public:
    typedef std::function<void(unsigned long long, const kyDynamicType*)> Observer;
    void add(Observer observer) { m_observers.push_back(std::move(observer)); }
    void send(unsigned long long id, const kyDynamicType& a0)
    {
        auto values = std::make_shared<std::vector<kyDynamicType>>(10);
        (*values)[0] = a0;
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const Observer& observer : m_observers)
            observer(id, values->data());
    }

private:
    std::mutex m_mutex;
    std::vector<Observer> m_observers;
};

void sendEventBench(benchmark::State& state, int listeners, const char* row)
{
    kyDynamicEventInterface sender;
    std::vector<std::unique_ptr<kyModuleBenchListener>> all;
    for (int i = 0; i < listeners; ++i) {
        all.push_back(std::make_unique<kyModuleBenchListener>());
        all.back()->subscribe(&sender);
    }
    const kyDynamicType value(2.0);
    unsigned long long sends = 0;
    {
        kyBenchPairTimer timer(state, row, kyBenchSide::Ours);
        for (auto _ : state) {
            sender.sendEvent(5, value);
            ++sends;
        }
    }
    for (auto& listener : all)
        moduleBenchCheck(listener->sum == sends * 7, "every listener saw every event");
}

void sendEventPeer(benchmark::State& state, int listeners, const char* row)
{
    kyModuleBenchPeerSource source;
    std::vector<unsigned long long> sums(static_cast<std::size_t>(listeners), 0);
    for (int i = 0; i < listeners; ++i)
        source.add([&sums, i](unsigned long long id, const kyDynamicType* values) {
            sums[static_cast<std::size_t>(i)] += id + static_cast<unsigned long long>(values[0].getNumber());
        });
    const kyDynamicType value(2.0);
    unsigned long long sends = 0;
    {
        kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
        for (auto _ : state) {
            source.send(5, value);
            ++sends;
        }
    }
    for (unsigned long long sum : sums)
        moduleBenchCheck(sum == sends * 7, "every observer saw every event");
}

void BM_kyDynamicEvent_SendOneListener(benchmark::State& state)
{
    sendEventBench(state, 1, "sendEvent, 1 listener");
}
void BM_kyDynamicEvent_SendOneListenerPeer(benchmark::State& state)
{
    sendEventPeer(state, 1, "sendEvent, 1 listener");
}
void BM_kyDynamicEvent_SendTenListeners(benchmark::State& state)
{
    sendEventBench(state, 10, "sendEvent, 10 listeners");
}
void BM_kyDynamicEvent_SendTenListenersPeer(benchmark::State& state)
{
    sendEventPeer(state, 10, "sendEvent, 10 listeners");
}
BENCHMARK(BM_kyDynamicEvent_SendOneListener);
BENCHMARK(BM_kyDynamicEvent_SendOneListenerPeer);
BENCHMARK(BM_kyDynamicEvent_SendTenListeners);
BENCHMARK(BM_kyDynamicEvent_SendTenListenersPeer);

/// The function the module's "add" method runs.
__attribute__((noinline)) double moduleBenchAdd(double a, double b)
{
    return a + b;
}

class kyModuleBenchModule : public kyModule
{
public:
    /// The module's method table, as a module keeps it: static names.
    static constexpr kyDynamicMethodName s_methods[] = {{"add", 1}};

    unsigned long long getMethodIID(const kyString& name) override { return kyFindMethodIID(name, s_methods); }
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&) override
    {
        if (id != 1)
            return kyDynamicTypeError("Not implemented");
        return kyDynamicType(moduleBenchAdd(a0.getNumber(), a1.getNumber()));
    }
    using kyModule::invokeMethod;
};

void BM_kyModule_InvokeModuleMethod(benchmark::State& state)
{
    kyModule::registerModuleInstance(new kyModuleBenchModule, "kyBenchModule", "BenchModule");
    const kyString module("kyBenchModule");
    const kyString method("add");
    const kyDynamicType a(1.0);
    const kyDynamicType b(2.0);
    double sum = 0;
    long long calls = 0;
    {
        kyBenchPairTimer timer(state, "invokeModuleMethod", kyBenchSide::Ours);
        for (auto _ : state) {
            sum += kyModule::invokeModuleMethod(module, method, a, b).getNumber();
            ++calls;
        }
    }
    moduleBenchCheck(sum == 3.0 * static_cast<double>(calls), "every call added");
    kyModule::getModule(module)->unLoad();
}

/// The peer: the method found by name in a std::unordered_map of
/// std::function taking std::any arguments and answering a std::any.
void BM_kyModule_InvokeModuleMethodPeer(benchmark::State& state)
{
    typedef std::function<std::any(const std::any&, const std::any&)> PeerMethod;
    std::unordered_map<std::string, PeerMethod> methods;
    methods.emplace("add", [](const std::any& x, const std::any& y) {
        return std::any(moduleBenchAdd(std::any_cast<double>(x), std::any_cast<double>(y)));
    });
    const std::string method("add");
    const std::any a(1.0);
    const std::any b(2.0);
    double sum = 0;
    long long calls = 0;
    {
        kyBenchPairTimer timer(state, "invokeModuleMethod", kyBenchSide::Peer);
        for (auto _ : state) {
            const auto found = methods.find(method);
            if (found != methods.end())
                sum += std::any_cast<double>(found->second(a, b));
            ++calls;
        }
    }
    moduleBenchCheck(sum == 3.0 * static_cast<double>(calls), "every call added");
}

/// For scale: a direct call of the function the method runs.
void BM_kyModule_InvokeModuleMethodDirect(benchmark::State& state)
{
    double a = 1.0;
    double b = 2.0;
    double sum = 0;
    long long calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        sum += moduleBenchAdd(a, b);
        ++calls;
    }
    moduleBenchCheck(sum == 3.0 * static_cast<double>(calls), "every call added");
}
BENCHMARK(BM_kyModule_InvokeModuleMethod);
BENCHMARK(BM_kyModule_InvokeModuleMethodPeer);
BENCHMARK(BM_kyModule_InvokeModuleMethodDirect);

} // namespace
