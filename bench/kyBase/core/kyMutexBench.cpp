// Uncontended lock/unlock of kyMutex against std::recursive_mutex, the
// standard peer with the same recursion rule, and a read hold of
// kyReadWriteMutex against std::shared_mutex.
#include "kyMutex.h"
#include "kyReadWriteMutex.h"

#include "../kyBenchPair.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

// Measures what taking and releasing a lock costs when no other thread wants it, for kyMutex
// beside std::recursive_mutex and for a read hold of kyReadWriteMutex beside std::shared_mutex.
// Each timed body increments a plain counter while it holds the lock. The single benchmarks pass
// that counter to this function, which expects one increment per iteration, while the paired ones
// hand both bodies to kyBenchPair::run and compare the two counters with each other. The locks are
// local to each benchmark function, so separate benchmarks never share one.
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
        // The second guard takes a mutex this thread already holds, which works only with a
        // recursive lock. Both guards end with the loop body, inner before outer, so the next
        // iteration starts with the mutex free.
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
        // Only a successful try may be followed by unLock. A failed try leaves the counter one
        // short, which checkCount then reports.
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
        // The standard lets try_lock fail even on a free mutex; such a failure would also show up
        // as a missing increment.
        if (mutex.try_lock()) {
            ++count;
            mutex.unlock();
        }
    }
    benchmark::DoNotOptimize(count);
    checkCount(state, count);
}
BENCHMARK(BM_stdRecursiveMutex_TryLockUnlock);

// ---------------------------------------------------------------------------
// Pairs: ours and the peer timed in the same run.

void BM_Pair_MutexLockUnlock(benchmark::State& state)
{
    kyMutex mutex;
    std::recursive_mutex peer;
    long long ours = 0;
    long long theirs = 0;
    kyBenchPair::run(
        state, 5000,
        [&] {
            mutex.waitLock();
            ++ours;
            mutex.unLock();
        },
        [&] {
            peer.lock();
            ++theirs;
            peer.unlock();
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
    // There is no comparison with the iteration count here, because run decides how often the
    // bodies execute. The check needs it to call both equally often.
    if (ours != theirs)
        state.SkipWithError("the guarded counters differ");
}
BENCHMARK(BM_Pair_MutexLockUnlock);

/// The same while a second thread exists (parked for the whole run): neither
/// side can then take the C library's single-thread shortcut.
void BM_Pair_MutexLockUnlockWithSecondThread(benchmark::State& state)
{
    // These three are declared before the thread because its lambda refers to them; they must live
    // until the join below.
    std::mutex parkLock;
    std::condition_variable park;
    bool done = false;
    std::thread parked([&] {
        std::unique_lock<std::mutex> guard(parkLock);
        // The predicate is tested before the first wait and after each wakeup. A spurious wakeup
        // therefore does not end the thread, and a flag set before the wait began is not missed.
        // The thread never touches the measured locks, so they stay uncontended.
        park.wait(guard, [&] { return done; });
    });
    kyMutex mutex;
    std::recursive_mutex peer;
    long long ours = 0;
    long long theirs = 0;
    kyBenchPair::run(
        state, 5000,
        [&] {
            mutex.waitLock();
            ++ours;
            mutex.unLock();
        },
        [&] {
            peer.lock();
            ++theirs;
            peer.unlock();
        });
    {
        // Setting the flag under parkLock keeps it from changing between the thread's test and its
        // wait, where the notification would be lost. The block ends before notify_one, so the
        // woken thread need not wait for the lock.
        std::lock_guard<std::mutex> guard(parkLock);
        done = true;
    }
    park.notify_one();
    // Destroying a std::thread that is still joinable terminates the program, so the join must
    // come before the function returns.
    parked.join();
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
    if (ours != theirs)
        state.SkipWithError("the guarded counters differ");
}
BENCHMARK(BM_Pair_MutexLockUnlockWithSecondThread);

void BM_Pair_MutexNestedLockUnlock(benchmark::State& state)
{
    kyMutex mutex;
    std::recursive_mutex peer;
    long long ours = 0;
    long long theirs = 0;
    kyBenchPair::run(
        state, 5000,
        [&] {
            kyBodyGuard outer(mutex);
            kyBodyGuard inner(mutex);
            ++ours;
        },
        [&] {
            std::lock_guard<std::recursive_mutex> outer(peer);
            std::lock_guard<std::recursive_mutex> inner(peer);
            ++theirs;
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
    if (ours != theirs)
        state.SkipWithError("the guarded counters differ");
}
BENCHMARK(BM_Pair_MutexNestedLockUnlock);

/// A read hold of the reader/writer lock (the message lock's path) against
/// std::shared_mutex.
void BM_Pair_ReadLockUnlock(benchmark::State& state)
{
    kyReadWriteMutex lock;
    std::shared_mutex peer;
    long long ours = 0;
    long long theirs = 0;
    kyBenchPair::run(
        state, 5000,
        [&] {
            // A read hold does not keep out other readers, so the plain increment is correct only
            // while a single thread runs this body.
            kyBodyReadGuard guard(lock);
            ++ours;
        },
        [&] {
            std::shared_lock<std::shared_mutex> guard(peer);
            ++theirs;
        });
    benchmark::DoNotOptimize(ours);
    benchmark::DoNotOptimize(theirs);
    if (ours != theirs)
        state.SkipWithError("the guarded counters differ");
}
BENCHMARK(BM_Pair_ReadLockUnlock);

} // namespace
