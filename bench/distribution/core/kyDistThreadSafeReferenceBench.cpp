// Taking and dropping a reference on a shared distribution object, on one
// thread and on four threads at once. Peer: copying and destroying a
// std::shared_ptr (an atomic count).
#include "kyBenchPair.h"
#include "kyDistThreadSafeReference.h"
#include "kyRefPointer.h"

#include <memory>

namespace {

class BenchShared : public kyDistThreadSafeReference
{
};

void BM_kyDistThreadSafeReference_RefUnref(benchmark::State& state)
{
    static BenchShared* shared = [] {
        BenchShared* object = new BenchShared;
        object->ref();
        return object;
    }();
    kyBenchPairTimer timer(state, "ThreadSafeReference: ref and unref", kyBenchSide::Ours);
    for (auto _ : state) {
        kyRefPointer<BenchShared> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
    timer.stop();
    if (shared->getRef() < 1)
        state.SkipWithError("count lost");
}
BENCHMARK(BM_kyDistThreadSafeReference_RefUnref)->Threads(1)->Threads(4);

void BM_sharedPtr_CopyDestroy(benchmark::State& state)
{
    static const std::shared_ptr<int> shared = std::make_shared<int>(1);
    kyBenchPairTimer timer(state, "ThreadSafeReference: ref and unref", kyBenchSide::Peer);
    for (auto _ : state) {
        std::shared_ptr<int> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
    timer.stop();
    if (shared.use_count() < 1)
        state.SkipWithError("count lost");
}
BENCHMARK(BM_sharedPtr_CopyDestroy)->Threads(1)->Threads(4);

} // namespace
