// Uncontended lock/unlock of kyMutex against std::recursive_mutex, the
// standard peer with the same recursion rule.
#include "kyMutex.h"

#include <benchmark/benchmark.h>

#include <mutex>

namespace {

void checkCount(benchmark::State& state, long long count)
{
    if (count != static_cast<long long>(state.iterations()))
        state.SkipWithError("the guarded counter lost increments");
}

void BM_kyMutex_LockUnlock(benchmark::State& state)
{
    kyMutex mutex;
    long long count = 0;
    for (auto _ : state) {
        mutex.waitLock();
        ++count;
        mutex.unLock();
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_kyMutex_LockUnlock);

void BM_stdRecursiveMutex_LockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    long long count = 0;
    for (auto _ : state) {
        mutex.lock();
        ++count;
        mutex.unlock();
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_stdRecursiveMutex_LockUnlock);

/// A second, nested hold: the path of code that calls locked helpers.
void BM_kyMutex_NestedLockUnlock(benchmark::State& state)
{
    kyMutex mutex;
    long long count = 0;
    for (auto _ : state) {
        kyBodyGuard outer(mutex);
        kyBodyGuard inner(mutex);
        ++count;
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_kyMutex_NestedLockUnlock);

void BM_stdRecursiveMutex_NestedLockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    long long count = 0;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> outer(mutex);
        std::lock_guard<std::recursive_mutex> inner(mutex);
        ++count;
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_stdRecursiveMutex_NestedLockUnlock);

void BM_kyMutex_TryLockUnlock(benchmark::State& state)
{
    kyMutex mutex;
    long long count = 0;
    for (auto _ : state) {
        if (mutex.tryLock()) {
            ++count;
            mutex.unLock();
        }
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_kyMutex_TryLockUnlock);

void BM_stdRecursiveMutex_TryLockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    long long count = 0;
    for (auto _ : state) {
        if (mutex.try_lock()) {
            ++count;
            mutex.unlock();
        }
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_stdRecursiveMutex_TryLockUnlock);

} // namespace
