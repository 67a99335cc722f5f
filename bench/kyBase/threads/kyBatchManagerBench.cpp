// Throughput of tiny work items: kyBatchManager (4 workers, round robin,
// each item a reference-counted object released on the deferred-deletion
// thread) against the standard peer, a plain pool of 4 std::threads
// sharing one queue of std::function under a mutex.
#include "kyBatchManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int ITEMS = 10000;
const unsigned int WORKERS = 4;

// Does the least work that can still be checked: one relaxed increment. The counter is held by
// reference and must outlive every item that may still run.
class TinyItem : public kyBatchWork
{
public:
    explicit TinyItem(std::atomic<long long>& done) : m_done(done) {}
    void work() override { m_done.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<long long>& m_done;
};

void BM_kyBatchManager_TinyItems(benchmark::State& state)
{
    kyRefPointer<kyBatchManager> manager(new kyBatchManager(WORKERS));
    std::atomic<long long> done{0};
    bool complete = true;
    for (auto _ : state) {
        for (int i = 0; i < ITEMS; ++i)
            manager->addWork(new TinyItem(done), true, KY_BATCH_WORK_ROUND_ROBIN);
        // The wait stands to the left of &&, so it is still carried out after an earlier round has
        // failed, while one failure keeps the result false.
        complete = manager->wait(60000, 0) && complete;
    }
    if (!complete || done != static_cast<long long>(state.iterations()) * ITEMS)
        state.SkipWithError("items were lost");
    state.SetItemsProcessed(state.iterations() * ITEMS);
}
// The items run on other threads, so wall time is used; the calling thread's CPU time would miss
// them.
BENCHMARK(BM_kyBatchManager_TinyItems)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A plain pool: one queue, one mutex, one condition variable.
class PlainPool
{
public:
    explicit PlainPool(unsigned int threads)
    {
        for (unsigned int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    // The flag is set under the mutex, so a worker about to sleep cannot miss the wake-up. Workers
    // leave only once the queue is empty, so tasks already queued still run before the joins
    // return.
    ~PlainPool()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // The pending count rises under the same lock as the push, so a waiter cannot see a queued
    // task that is not counted.
    void add(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.push_back(std::move(task));
            ++m_pending;
        }
        m_work.notify_one();
    }
    void waitAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // A stop request alone is not enough to leave; what remains in the queue is worked off
            // first.
            if (m_stop && m_queue.empty())
                return;
            std::function<void()> task = std::move(m_queue.front());
            m_queue.pop_front();
            // The task runs without the lock, otherwise the workers would take turns instead of
            // running in parallel.
            lock.unlock();
            task();
            lock.lock();
            // Counted down only after the task has returned. With one task running and none queued
            // the count is still 1, so waitAll() keeps waiting although the queue is empty.
            if (--m_pending == 0)
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    long long m_pending = 0;
    bool m_stop = false;
    // Declared last, so that the mutex, conditions and queue exist before the first worker starts
    // using them.
    std::vector<std::thread> m_threads;
};

void BM_stdThreadPool_TinyItems(benchmark::State& state)
{
    PlainPool pool(WORKERS);
    std::atomic<long long> done{0};
    for (auto _ : state) {
        for (int i = 0; i < ITEMS; ++i)
            pool.add([&done] { done.fetch_add(1, std::memory_order_relaxed); });
        pool.waitAll();
    }
    if (done != static_cast<long long>(state.iterations()) * ITEMS)
        state.SkipWithError("items were lost");
    state.SetItemsProcessed(state.iterations() * ITEMS);
}
BENCHMARK(BM_stdThreadPool_TinyItems)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
