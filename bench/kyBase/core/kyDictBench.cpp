// kyDict against std::unordered_map: find, enter and remove with the same
// keys (text keys and 32-bit integer keys). The peer of kyString keys is the
// natural one, std::string keys with std::hash over the same texts; kyDict
// keeps its buckets and their order by the stored kyString hash, which
// collides often on such names (100,000 of them share 2,737 values), while
// its lookup index hashes the text. Each benchmark checks its result after
// the timed loop so the work cannot be dropped.
#include <benchmark/benchmark.h>

#include "kyBenchPair.h"
#include "kyDict.h"
#include "kyString.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

typedef kyCompareInterface<unsigned int> UIntKey;

const std::vector<kyString>& stringKeys(std::size_t n)
{
    static std::vector<kyString> keys;
    if (keys.size() != n) {
        keys.clear();
        keys.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            keys.emplace_back(("object/name_" + std::to_string(i * 7919 % 1000003)).c_str());
    }
    return keys;
}

/// The same texts as std::string, for the peer.
const std::vector<std::string>& stdStringKeys(std::size_t n)
{
    static std::vector<std::string> keys;
    if (keys.size() != n) {
        keys.clear();
        for (const kyString& key : stringKeys(n))
            keys.emplace_back(key.getString());
    }
    return keys;
}

const std::vector<unsigned int>& intKeys(std::size_t n)
{
    static std::vector<unsigned int> keys;
    if (keys.size() != n) {
        keys.clear();
        keys.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            keys.push_back(static_cast<unsigned int>(i * 2654435761u));
    }
    return keys;
}

std::vector<int>& items(std::size_t n)
{
    static std::vector<int> values;
    if (values.size() < n)
        values.resize(n);
    return values;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Key adaptors: the kyDict key type for each kind of key.
inline const kyString& dictKey(const kyString& k) { return k; }
inline UIntKey dictKey(unsigned int k) { return UIntKey(k); }

template <class Key>
const std::vector<Key>& keysFor(std::size_t n);
template <>
const std::vector<kyString>& keysFor<kyString>(std::size_t n) { return stringKeys(n); }
template <>
const std::vector<unsigned int>& keysFor<unsigned int>(std::size_t n) { return intKeys(n); }

/// The peer's keys: std::string for kyString rows.
template <class Key>
const auto& peerKeysFor(std::size_t n)
{
    if constexpr (std::is_same_v<Key, kyString>)
        return stdStringKeys(n);
    else
        return intKeys(n);
}

/// The row name of a pair: operation, key kind and entry count.
template <class Key>
std::string rowName(const char* operation, std::size_t n)
{
    return std::string("kyDict ") + operation + (std::is_same_v<Key, kyString> ? ", kyString keys, " : ", uint32 keys, ") +
           std::to_string(n);
}

/// The pair timer of a run that pauses timing around its set-up in every
/// iteration: only the spans between start() and stop() count, and their
/// sum is recorded for the ratio table when the run ends.
class PausedPairTimer
{
public:
    PausedPairTimer(benchmark::State& state, std::string row, kyBenchSide side)
        : m_state(state), m_row(std::move(row)), m_side(side)
    {
    }
    ~PausedPairTimer()
    {
        const long long iterations = static_cast<long long>(m_state.iterations());
        if (iterations > 0 && !m_state.error_occurred())
            kyBenchPairRecord(m_row, m_side, m_seconds / static_cast<double>(iterations), iterations);
    }
    PausedPairTimer(const PausedPairTimer&) = delete;
    PausedPairTimer& operator=(const PausedPairTimer&) = delete;

    void start() { m_start = std::chrono::steady_clock::now(); }
    void stop() { m_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    benchmark::State& m_state;
    std::string m_row;
    kyBenchSide m_side;
    std::chrono::steady_clock::time_point m_start;
    double m_seconds = 0;
};

template <class Key>
using DictOf = kyDict<std::conditional_t<std::is_same_v<Key, kyString>, kyString, UIntKey>, int>;
template <class Key>
using MapOf = std::conditional_t<std::is_same_v<Key, kyString>, std::unordered_map<std::string, int*>,
                                 std::unordered_map<unsigned int, int*>>;

// ---------------------------------------------------------------------------
// find: every key once per pass, in an order unlike the entry order.

template <class Key>
void BM_kyDict_Find(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = keysFor<Key>(n);
    auto& values = items(n);
    DictOf<Key> dict(10, true);
    for (std::size_t i = 0; i < n; ++i)
        dict.enter(dictKey(keys[i]), &values[i]);
    std::size_t found = 0;
    kyBenchPairTimer timer(state, rowName<Key>("find", n), kyBenchSide::Ours);
    for (auto _ : state) {
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t i = (j * 4099) % n;
            int* item = dict.find(dictKey(keys[i]));
            found += item == &values[i];
        }
        benchmark::ClobberMemory();
    }
    check(found == n * static_cast<std::size_t>(state.iterations()), "kyDict find");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
    state.counters["buckets"] = dict.getHashSize();
}

/// The peer's find pass, timed under row.
template <class Key>
void peerFind(benchmark::State& state, const std::string& row)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = peerKeysFor<Key>(n);
    auto& values = items(n);
    MapOf<Key> map;
    for (std::size_t i = 0; i < n; ++i)
        map.emplace(keys[i], &values[i]);
    std::size_t found = 0;
    kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
    for (auto _ : state) {
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t i = (j * 4099) % n;
            auto it = map.find(keys[i]);
            found += it != map.end() && it->second == &values[i];
        }
        benchmark::ClobberMemory();
    }
    check(found == n * static_cast<std::size_t>(state.iterations()), "unordered_map find");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
    state.counters["buckets"] = static_cast<double>(map.bucket_count());
}

template <class Key>
void BM_StdUnorderedMap_Find(benchmark::State& state)
{
    peerFind<Key>(state, rowName<Key>("find", static_cast<std::size_t>(state.range(0))));
}

// The floor of find with 32-bit keys: the least a look-up can do on the
// storage that kyDict's interface shows, walked through that interface on
// the same dictionary. Bucket hash mod hash size (the growth rule's 180,223
// buckets at 10^5 entries) is a kyList object of 48 bytes (getBucket), whose
// first node is that of a 56-byte entry block; the floor reads the bucket's
// first node, the entry's hash and key, and returns the item: no last-found
// cache, no second-match rule, nothing written. Timed alone, as the pair
// rows are, beside a run of the peer's find under the floor's row name:
// both sides then keep as much of their data in the caches as they can.
const char* const FIND_FLOOR_ROW = "kyDict find floor (walk of its buckets), uint32 keys, 100000";

void BM_kyDict_FindFloor(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = intKeys(n);
    auto& values = items(n);
    DictOf<unsigned int> dict(10, true);
    for (std::size_t i = 0; i < n; ++i)
        dict.enter(dictKey(keys[i]), &values[i]);
    typedef DictOf<unsigned int>::Bucket Bucket;
    const unsigned int buckets = dict.getHashSize();
    std::size_t found = 0;
    kyBenchPairTimer timer(state, FIND_FLOOR_ROW, kyBenchSide::Ours);
    for (auto _ : state) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = (j * 4099) % n;
            const unsigned int key = keys[i];
            int* item = nullptr;
            for (Bucket::Node* node = dict.getBucket(key % buckets)->getFirstNode(); node; node = node->m_next) {
                const kyDictEntry<UIntKey, int>* entry = node->m_item;
                if (entry->m_hash == key && entry->m_key == UIntKey(key)) {
                    item = entry->m_item;
                    break;
                }
            }
            found += item == &values[i];
        }
        benchmark::ClobberMemory();
    }
    check(found == n * static_cast<std::size_t>(state.iterations()), "kyDict find floor");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
    state.counters["buckets"] = buckets;
}
BENCHMARK(BM_kyDict_FindFloor)->Name("BM_kyDict_FindFloor/uint32")->Arg(100000);

void BM_StdUnorderedMap_FindFloorPeer(benchmark::State& state) { peerFind<unsigned int>(state, FIND_FLOOR_ROW); }
BENCHMARK(BM_StdUnorderedMap_FindFloorPeer)->Name("BM_StdUnorderedMap_FindFloorPeer/uint32")->Arg(100000);

// A repeated lookup of one key: kyDict answers from its last-found entry.
template <class Key>
void BM_kyDict_FindSameKey(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = keysFor<Key>(n);
    auto& values = items(n);
    DictOf<Key> dict(10, true);
    for (std::size_t i = 0; i < n; ++i)
        dict.enter(dictKey(keys[i]), &values[i]);
    std::size_t found = 0;
    const std::size_t i = n / 2;
    for (auto _ : state) {
        int* item = dict.find(dictKey(keys[i]));
        benchmark::DoNotOptimize(item);
        found += item == &values[i];
    }
    check(found == static_cast<std::size_t>(state.iterations()), "kyDict find same key");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()));
}

template <class Key>
void BM_StdUnorderedMap_FindSameKey(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = peerKeysFor<Key>(n);
    auto& values = items(n);
    MapOf<Key> map;
    for (std::size_t i = 0; i < n; ++i)
        map.emplace(keys[i], &values[i]);
    std::size_t found = 0;
    const std::size_t i = n / 2;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it);
        found += it->second == &values[i];
    }
    check(found == static_cast<std::size_t>(state.iterations()), "unordered_map find same key");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()));
}

// ---------------------------------------------------------------------------
// enter: n entries into a new container, growth included.

template <class Key>
void BM_kyDict_Enter(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = keysFor<Key>(n);
    auto& values = items(n);
    std::size_t total = 0;
    kyBenchPairTimer timer(state, rowName<Key>("enter", n), kyBenchSide::Ours);
    for (auto _ : state) {
        DictOf<Key> dict(10, true);
        for (std::size_t i = 0; i < n; ++i)
            dict.enter(dictKey(keys[i]), &values[i]);
        total += dict.getSize();
    }
    check(total == n * static_cast<std::size_t>(state.iterations()), "kyDict enter");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

template <class Key>
void BM_StdUnorderedMap_Enter(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = peerKeysFor<Key>(n);
    auto& values = items(n);
    std::size_t total = 0;
    kyBenchPairTimer timer(state, rowName<Key>("enter", n), kyBenchSide::Peer);
    for (auto _ : state) {
        MapOf<Key> map;
        for (std::size_t i = 0; i < n; ++i)
            map.emplace(keys[i], &values[i]);
        total += map.size();
    }
    check(total == n * static_cast<std::size_t>(state.iterations()), "unordered_map enter");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// ---------------------------------------------------------------------------
// remove: every key of a full container (filling is not timed).

template <class Key>
void BM_kyDict_Remove(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = keysFor<Key>(n);
    auto& values = items(n);
    std::size_t removed = 0;
    PausedPairTimer timer(state, rowName<Key>("remove", n), kyBenchSide::Ours);
    for (auto _ : state) {
        state.PauseTiming();
        auto* dict = new DictOf<Key>(10, true);
        for (std::size_t i = 0; i < n; ++i)
            dict->enter(dictKey(keys[i]), &values[i]);
        state.ResumeTiming();
        timer.start();
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t i = (j * 4099) % n;
            removed += dict->remove(dictKey(keys[i])) == &values[i];
        }
        timer.stop();
        state.PauseTiming();
        check(dict->getSize() == 0, "kyDict emptied");
        delete dict;
        state.ResumeTiming();
    }
    check(removed == n * static_cast<std::size_t>(state.iterations()), "kyDict remove");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

template <class Key>
void BM_StdUnorderedMap_Remove(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = peerKeysFor<Key>(n);
    auto& values = items(n);
    std::size_t removed = 0;
    PausedPairTimer timer(state, rowName<Key>("remove", n), kyBenchSide::Peer);
    for (auto _ : state) {
        state.PauseTiming();
        auto* map = new MapOf<Key>;
        for (std::size_t i = 0; i < n; ++i)
            map->emplace(keys[i], &values[i]);
        state.ResumeTiming();
        timer.start();
        for (std::size_t j = 0; j < n; ++j) {
            std::size_t i = (j * 4099) % n;
            removed += map->erase(keys[i]);
        }
        timer.stop();
        state.PauseTiming();
        check(map->empty(), "unordered_map emptied");
        delete map;
        state.ResumeTiming();
    }
    check(removed == n * static_cast<std::size_t>(state.iterations()), "unordered_map remove");
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * n));
}

// Steady state: remove one key and enter it again, with kyDict's entry and
// bucket-node recycling on (no allocation per cycle).
template <class Key>
void BM_kyDict_RemoveEnterCycle(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = keysFor<Key>(n);
    auto& values = items(n);
    DictOf<Key> dict(10, true);
    dict.setRecycleEntries(true);
    dict.setBucketNodeRecycling(true);
    for (std::size_t i = 0; i < n; ++i)
        dict.enter(dictKey(keys[i]), &values[i]);
    std::size_t j = 0, ok = 0;
    kyBenchPairTimer timer(state, rowName<Key>("remove+enter cycle", n), kyBenchSide::Ours);
    for (auto _ : state) {
        std::size_t i = (j++ * 4099) % n;
        ok += dict.remove(dictKey(keys[i])) == &values[i];
        dict.enter(dictKey(keys[i]), &values[i]);
    }
    check(ok == static_cast<std::size_t>(state.iterations()) && dict.getSize() == n, "kyDict cycle");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()));
}

template <class Key>
void BM_StdUnorderedMap_RemoveEnterCycle(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& keys = peerKeysFor<Key>(n);
    auto& values = items(n);
    MapOf<Key> map;
    for (std::size_t i = 0; i < n; ++i)
        map.emplace(keys[i], &values[i]);
    std::size_t j = 0, ok = 0;
    kyBenchPairTimer timer(state, rowName<Key>("remove+enter cycle", n), kyBenchSide::Peer);
    for (auto _ : state) {
        std::size_t i = (j++ * 4099) % n;
        ok += map.erase(keys[i]);
        map.emplace(keys[i], &values[i]);
    }
    check(ok == static_cast<std::size_t>(state.iterations()) && map.size() == n, "unordered_map cycle");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()));
}

} // namespace

#define KY_DICT_BENCH(name, Key, label)                                                 \
    BENCHMARK_TEMPLATE(BM_kyDict_##name, Key)->Name("BM_kyDict_" #name "/" label)       \
        ->Arg(1000)->Arg(100000);                                                       \
    BENCHMARK_TEMPLATE(BM_StdUnorderedMap_##name, Key)                                  \
        ->Name("BM_StdUnorderedMap_" #name "/" label)->Arg(1000)->Arg(100000);

KY_DICT_BENCH(Find, kyString, "kyString")
KY_DICT_BENCH(Find, unsigned int, "uint32")
KY_DICT_BENCH(FindSameKey, kyString, "kyString")
KY_DICT_BENCH(FindSameKey, unsigned int, "uint32")
KY_DICT_BENCH(Enter, kyString, "kyString")
KY_DICT_BENCH(Enter, unsigned int, "uint32")
KY_DICT_BENCH(Remove, kyString, "kyString")
KY_DICT_BENCH(Remove, unsigned int, "uint32")
KY_DICT_BENCH(RemoveEnterCycle, kyString, "kyString")
KY_DICT_BENCH(RemoveEnterCycle, unsigned int, "uint32")
