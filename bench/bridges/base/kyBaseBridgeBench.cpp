// A value handle's round trip through the exports, as a host makes it:
// create a "num" value, take it with Reference_ref, read it back with
// DynamicType_getNumber, release it with Reference_unref. Peer: the same
// work on the base library's classes, called directly (a kyRefData holder of
// a kyDynamicType, ref, getNumber, unref): what the flat interface costs on
// top. A second pair: a text result through the exports against the base
// library's own wide text of the same string.
#include "kyBenchPair.h"
#include "kyBridgeDynamicType.h"
#include "kyBridgeReference.h"
#include "kyDynamicType.h"
#include "kyRefData.h"

namespace {

void BM_kyBaseBridge_ValueRoundTrip(benchmark::State& state)
{
    double sum = 0;
    double next = 0;
    kyBenchPairTimer timer(state, "value round trip (create, ref, getNumber, unref)", kyBenchSide::Ours);
    for (auto _ : state) {
        kyBridgeHandle value = DynamicType_create_num(next);
        Reference_ref(value);
        sum += DynamicType_getNumber(value);
        Reference_unref(value);
        next += 1;
    }
    timer.stop();
    const double n = static_cast<double>(state.iterations());
    if (sum != n * (n - 1) / 2)
        state.SkipWithError("wrong sum");
}
BENCHMARK(BM_kyBaseBridge_ValueRoundTrip);

void BM_kyRefData_ValueRoundTrip(benchmark::State& state)
{
    typedef kyRefData<kyDynamicType, kyReference> Holder;
    double sum = 0;
    double next = 0;
    kyBenchPairTimer timer(state, "value round trip (create, ref, getNumber, unref)", kyBenchSide::Peer);
    for (auto _ : state) {
        Holder* value = new Holder(kyDynamicType(next));
        benchmark::DoNotOptimize(value);
        value->ref();
        sum += value->getNumber();
        value->unref();
        next += 1;
    }
    timer.stop();
    const double n = static_cast<double>(state.iterations());
    if (sum != n * (n - 1) / 2)
        state.SkipWithError("wrong sum");
}
BENCHMARK(BM_kyRefData_ValueRoundTrip);

void BM_kyBaseBridge_StringResult(benchmark::State& state)
{
    kyBridgeHandle value = DynamicType_create_str(u"a text of some forty characters, in UTF-16");
    Reference_ref(value);
    unsigned long long units = 0;
    kyBenchPairTimer timer(state, "text result (42 characters)", kyBenchSide::Ours);
    for (auto _ : state) {
        const char16_t* text = DynamicType_getString(value);
        units += text[41];
    }
    timer.stop();
    Reference_unref(value);
    if (units != static_cast<unsigned long long>(state.iterations()) * u'6')
        state.SkipWithError("wrong text");
}
BENCHMARK(BM_kyBaseBridge_StringResult);

void BM_kyString_WideString(benchmark::State& state)
{
    const kyDynamicType value(kyString("a text of some forty characters, in UTF-16"));
    unsigned long long units = 0;
    kyBenchPairTimer timer(state, "text result (42 characters)", kyBenchSide::Peer);
    for (auto _ : state) {
        const char16_t* text = value.getString().getWideString();
        units += text[41];
    }
    timer.stop();
    if (units != static_cast<unsigned long long>(state.iterations()) * u'6')
        state.SkipWithError("wrong text");
}
BENCHMARK(BM_kyString_WideString);

} // namespace
