// A transaction built with four number attributes, made read-only and
// released, as a client builds one for every update it sends, with the
// class pools "kyDistTransaction" and "kyDistAttribute" enabled as the
// manager enables them. Peer: a std::shared_ptr to a std::unordered_map
// of the same names and values.
#include "kyBenchPair.h"
#include "kyDistAttribute.h"
#include "kyDistTransaction.h"
#include "kyRefPointer.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace {

const char* const kTransactionBenchNames[4] = {"position.x", "position.y", "speed", "heading"};

/// Enables a class pool for the benchmark's time and returns it to the state
/// of load (no blocks, off) afterwards.
class TransactionBenchPool
{
public:
    TransactionBenchPool(kyMemOptimizer& pool, unsigned int blocks) : m_pool(pool)
    {
        m_pool.tryResize(blocks);
        m_pool.enable();
    }
    ~TransactionBenchPool()
    {
        m_pool.disable(false);
        m_pool.tryResize(0);
    }

private:
    kyMemOptimizer& m_pool;
};

void BM_kyDistTransaction_BuildAndFree(benchmark::State& state)
{
    TransactionBenchPool transactions(kyMemBaseAlloc_kyDistTransaction::s_allocator_kyDistTransaction, 64);
    TransactionBenchPool attributes(kyMemBaseAlloc_kyDistAttribute::s_allocator_kyDistAttribute, 256);
    const kyString names[4] = {kyString(kTransactionBenchNames[0]), kyString(kTransactionBenchNames[1]),
                               kyString(kTransactionBenchNames[2]), kyString(kTransactionBenchNames[3])};
    unsigned long long count = 0;
    kyBenchPairTimer timer(state, "Transaction: 4 attributes built and freed", kyBenchSide::Ours);
    for (auto _ : state) {
        kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
        for (int i = 0; i < 4; ++i)
            transaction->setAttributeValue(names[i], kyDynamicType(1.5 * i));
        transaction->setReadOnly();
        count += transaction->getNumberOfAttributes();
    }
    timer.stop();
    if (count != 4ULL * state.iterations())
        state.SkipWithError("wrong transaction");
}
BENCHMARK(BM_kyDistTransaction_BuildAndFree);

struct PeerTransaction
{
    std::unordered_map<std::string, double> values;
    bool readOnly = false;
};

void BM_sharedMap_BuildAndFree(benchmark::State& state)
{
    const std::string names[4] = {kTransactionBenchNames[0], kTransactionBenchNames[1],
                                  kTransactionBenchNames[2], kTransactionBenchNames[3]};
    unsigned long long count = 0;
    kyBenchPairTimer timer(state, "Transaction: 4 attributes built and freed", kyBenchSide::Peer);
    for (auto _ : state) {
        auto transaction = std::make_shared<PeerTransaction>();
        for (int i = 0; i < 4; ++i)
            transaction->values[names[i]] = 1.5 * i;
        transaction->readOnly = true;
        count += transaction->values.size();
        benchmark::DoNotOptimize(transaction.get());
    }
    timer.stop();
    if (count != 4ULL * state.iterations())
        state.SkipWithError("wrong transaction");
}
BENCHMARK(BM_sharedMap_BuildAndFree);

} // namespace
