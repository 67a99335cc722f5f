// The last-error round trip of a failing call and its caller: set an error
// with a text, read it back and clear it. Peer: a thread_local record of code,
// level and std::string.
#include "kyBenchPair.h"
#include "kyDistError.h"

#include <string>

namespace {

void BM_kyDistLastError_SetGetClear(benchmark::State& state)
{
    const kyString text("client A");
    long long codes = 0;
    kyBenchPairTimer timer(state, "LastError: set, get with clear", kyBenchSide::Ours);
    for (auto _ : state) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING, text);
        codes += kyDistGetLastError(true).getErrorCode();
    }
    timer.stop();
    if (codes != 34LL * state.iterations() || kyDistGetLastError().hasError())
        state.SkipWithError("wrong error");
}
BENCHMARK(BM_kyDistLastError_SetGetClear)->Threads(1)->Threads(4);

struct PeerLastError
{
    int code = 0;
    int level = 1;
    bool hasText = false;
    std::string text;
};
thread_local PeerLastError t_peerLastError;

void BM_threadLocal_SetGetClear(benchmark::State& state)
{
    const std::string text("client A");
    long long codes = 0;
    kyBenchPairTimer timer(state, "LastError: set, get with clear", kyBenchSide::Peer);
    for (auto _ : state) {
        t_peerLastError = PeerLastError{34, 2, true, text};
        const PeerLastError copy = t_peerLastError;
        t_peerLastError = PeerLastError();
        codes += copy.code;
        benchmark::DoNotOptimize(copy.text.data());
    }
    timer.stop();
    if (codes != 34LL * state.iterations())
        state.SkipWithError("wrong error");
}
BENCHMARK(BM_threadLocal_SetGetClear)->Threads(1)->Threads(4);

} // namespace
