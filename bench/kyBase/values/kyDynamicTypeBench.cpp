// Dynamic values and attribute containers against a std::unordered_map of
// std::variant values: building a container of 10,000 mixed values (whole
// and fractional numbers, short and long texts, vec3, 64-bit integers),
// copying it, and writing and reading its serialized form (the peer writes
// a tag-length-value stream of the same content). Copying 10,000 single
// values measures the value itself. Each benchmark checks its result after
// the timed loop so the work cannot be dropped.
//
// The names "attribute/0" to "attribute/9999" give only 166 distinct values
// of kyString::hash (the stored hash function), so the container's buckets
// hold long runs of equal hashes and look-ups compare texts; the figures
// include that cost.
#include <benchmark/benchmark.h>

#include "kyBenchPair.h"
#include "kyDynamicType.h"
#include "kyDynamicTypeContainer.h"
#include "kySerializeAdapterMemory.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

constexpr unsigned int COUNT = 10000;
/// Buckets for the benchmark containers: callers with many attributes pass a larger hash size.
constexpr unsigned int HASH_SIZE = 4096;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::abort();
    }
}

const std::vector<kyString>& names()
{
    static std::vector<kyString> keys;
    if (keys.empty()) {
        for (unsigned int i = 0; i < COUNT; ++i)
            keys.emplace_back(("attribute/" + std::to_string(i)).c_str());
    }
    return keys;
}

kyDynamicType mixed(unsigned int i)
{
    switch (i % 6) {
    case 0:
        return kyDynamicType(static_cast<double>(i));
    case 1:
        return kyDynamicType(i * 0.37);
    case 2:
        return kyDynamicType("short");
    case 3:
        return kyDynamicType("a text that is longer than the inline store of a value");
    case 4:
        return kyDynamicType(kyVec3(1.0f, 2.0f, static_cast<float>(i)));
    default:
        return kyDynamicTypeInt64(static_cast<long long>(i) << 33);
    }
}

typedef std::variant<double, long long, std::string, std::array<float, 3>> Peer;
typedef std::unordered_map<std::string, Peer> PeerMap;

Peer peerMixed(unsigned int i)
{
    switch (i % 6) {
    case 0:
        return static_cast<double>(i);
    case 1:
        return i * 0.37;
    case 2:
        return std::string("short");
    case 3:
        return std::string("a text that is longer than the inline store of a value");
    case 4:
        return std::array<float, 3>{1.0f, 2.0f, static_cast<float>(i)};
    default:
        return static_cast<long long>(i) << 33;
    }
}

void buildContainer(kyDynamicTypeContainer& c)
{
    const std::vector<kyString>& keys = names();
    for (unsigned int i = 0; i < COUNT; ++i)
        c.setAttribute(keys[i], mixed(i));
}

PeerMap buildPeer()
{
    PeerMap map;
    map.reserve(COUNT);
    for (unsigned int i = 0; i < COUNT; ++i)
        map.emplace("attribute/" + std::to_string(i), peerMixed(i));
    return map;
}

/// Both sides of a build row run with the container's hash size as argument;
/// the peer ignores it.
std::string buildRow(const benchmark::State& state)
{
    return "container build, 10,000 values, hash size " + std::to_string(state.range(0));
}

void BM_kyDynamicTypeContainer_Build(benchmark::State& state)
{
    unsigned int n = 0;
    kyBenchPairTimer timer(state, buildRow(state), kyBenchSide::Ours);
    for (auto _ : state) {
        kyDynamicTypeContainer c(static_cast<unsigned int>(state.range(0)));
        buildContainer(c);
        n = c.getNumberOfAttributes();
        benchmark::DoNotOptimize(n);
    }
    check(n == COUNT, "container build");
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicTypeContainer_Build)->Arg(HASH_SIZE)->Arg(1)->Unit(benchmark::kMicrosecond);

/// The peer's build, timed under row.
void peerBuild(benchmark::State& state, const std::string& row)
{
    kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
    for (auto _ : state) {
        PeerMap map = buildPeer();
        benchmark::DoNotOptimize(map);
        if (map.size() != COUNT)
            state.SkipWithError("peer build");
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}

void BM_kyDynamicTypeContainer_BuildPeer(benchmark::State& state) { peerBuild(state, buildRow(state)); }
BENCHMARK(BM_kyDynamicTypeContainer_BuildPeer)->Arg(HASH_SIZE)->Arg(1)->Unit(benchmark::kMicrosecond);

/// A value in a reference-counted holder of its own, as a container keeps
/// each of its values: callers hold on to the holder (the container
/// iterator's currentItem, events), so it lives apart from the container.
struct PeerHolder
{
    explicit PeerHolder(Peer&& v) : value(std::move(v)) {}
    virtual ~PeerHolder() = default;
    int count = 1;
    Peer value;
};

/// The floor of the build: the peer's build with each value in its own
/// counted holder, allocated when the name is new and freed with the map.
/// Timed alone, as the pair rows are, beside a run of the peer's build under
/// the floor's row name.
const char* const BUILD_FLOOR_ROW = "container build floor (a counted holder per value), 10,000 values";

void BM_kyDynamicTypeContainer_BuildFloor(benchmark::State& state)
{
    std::size_t built = 0;
    kyBenchPairTimer timer(state, BUILD_FLOOR_ROW, kyBenchSide::Ours);
    for (auto _ : state) {
        std::unordered_map<std::string, PeerHolder*> map;
        map.reserve(COUNT);
        for (unsigned int i = 0; i < COUNT; ++i) {
            auto [at, added] = map.try_emplace("attribute/" + std::to_string(i), nullptr);
            if (added)
                at->second = new PeerHolder(peerMixed(i));
            else
                at->second->value = peerMixed(i);
        }
        benchmark::DoNotOptimize(map);
        built += map.size();
        for (auto& [name, holder] : map) {
            if (--holder->count == 0)
                delete holder;
        }
    }
    check(built == COUNT * static_cast<std::size_t>(state.iterations()), "container build floor");
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicTypeContainer_BuildFloor)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicTypeContainer_BuildFloorPeer(benchmark::State& state) { peerBuild(state, BUILD_FLOOR_ROW); }
BENCHMARK(BM_kyDynamicTypeContainer_BuildFloorPeer)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicTypeContainer_Copy(benchmark::State& state)
{
    kyDynamicTypeContainer source(HASH_SIZE);
    buildContainer(source);
    unsigned int n = 0;
    for (auto _ : state) {
        kyDynamicTypeContainer copy(source);
        n = copy.getNumberOfAttributes();
        benchmark::DoNotOptimize(n);
    }
    check(n == COUNT, "container copy");
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicTypeContainer_Copy)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicTypeContainer_CopyPeer(benchmark::State& state)
{
    const PeerMap source = buildPeer();
    for (auto _ : state) {
        PeerMap copy(source);
        benchmark::DoNotOptimize(copy);
        if (copy.size() != COUNT)
            state.SkipWithError("peer copy");
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicTypeContainer_CopyPeer)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicTypeContainer_Write(benchmark::State& state)
{
    kyDynamicTypeContainer source(HASH_SIZE);
    buildContainer(source);
    const unsigned int size = source.getDataSize(nullptr);
    std::vector<unsigned char> buffer(size);
    unsigned int written = 0;
    for (auto _ : state) {
        kySerializeAdapterMemory adapter(buffer.data(), size);
        source.write(&adapter);
        written = adapter.getCurrentPos();
        benchmark::DoNotOptimize(buffer.data());
    }
    check(written == size, "container write");
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(size));
}
BENCHMARK(BM_kyDynamicTypeContainer_Write)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicTypeContainer_Read(benchmark::State& state)
{
    kyDynamicTypeContainer source(HASH_SIZE);
    buildContainer(source);
    const unsigned int size = source.getDataSize(nullptr);
    std::vector<unsigned char> buffer(size);
    kySerializeAdapterMemory out(buffer.data(), size);
    source.write(&out);
    unsigned int n = 0;
    for (auto _ : state) {
        kyDynamicTypeContainer back(HASH_SIZE);
        kySerializeAdapterMemory adapter(buffer.data(), size);
        back.read(&adapter);
        n = back.getNumberOfAttributes();
        benchmark::DoNotOptimize(n);
    }
    check(n == COUNT, "container read");
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(size));
}
BENCHMARK(BM_kyDynamicTypeContainer_Read)->Unit(benchmark::kMicrosecond);

/// The peer's stream: per entry the name with a zero, a tag byte, a one-byte length and the payload.
void writePeer(const PeerMap& map, std::vector<unsigned char>& out)
{
    out.clear();
    for (const auto& [name, value] : map) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(value.index()));
        std::visit(
            [&out](const auto& v) {
                typedef std::decay_t<decltype(v)> V;
                if constexpr (std::is_same_v<V, std::string>) {
                    out.push_back(static_cast<unsigned char>(v.size()));
                    out.insert(out.end(), v.begin(), v.end());
                } else {
                    unsigned char bytes[sizeof(V)];
                    std::memcpy(bytes, &v, sizeof(V));
                    out.push_back(static_cast<unsigned char>(sizeof(V)));
                    out.insert(out.end(), bytes, bytes + sizeof(V));
                }
            },
            value);
    }
}

void BM_kyDynamicTypeContainer_WritePeer(benchmark::State& state)
{
    const PeerMap source = buildPeer();
    std::vector<unsigned char> buffer;
    writePeer(source, buffer);
    buffer.reserve(buffer.size());
    for (auto _ : state) {
        writePeer(source, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    check(buffer.size() > COUNT * 4, "peer write");
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(buffer.size()));
}
BENCHMARK(BM_kyDynamicTypeContainer_WritePeer)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicType_Copy(benchmark::State& state)
{
    std::vector<kyDynamicType> source;
    for (unsigned int i = 0; i < COUNT; ++i)
        source.push_back(mixed(i));
    std::vector<kyDynamicType> copy;
    for (auto _ : state) {
        copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
    check(copy.size() == COUNT && copy[3] == source[3], "value copy");
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicType_Copy)->Unit(benchmark::kMicrosecond);

void BM_kyDynamicType_CopyPeer(benchmark::State& state)
{
    std::vector<Peer> source;
    for (unsigned int i = 0; i < COUNT; ++i)
        source.push_back(peerMixed(i));
    std::vector<Peer> copy;
    for (auto _ : state) {
        copy = source;
        benchmark::DoNotOptimize(copy.data());
    }
    check(copy.size() == COUNT && copy[3] == source[3], "peer value copy");
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_kyDynamicType_CopyPeer)->Unit(benchmark::kMicrosecond);

} // namespace
