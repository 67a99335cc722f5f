// Reading a generated Performer binary file of 10^5 geometry sets (each a
// triangle strip of 8 vertices with per-vertex normals from lists of its
// own, one shared state, under 1000 geodes of one root group, about 43 MB)
// with the pfb manager from memory. No reader of the format exists among the
// peers, so the rows report figures of their own: MB/s and geosets/s of one
// load, and the loads of 1, 4 and 8 threads sharing the one manager (its
// mutex lets one load run at a time). Each run checks the geosets it read.
#include "kyDbManager_pfb.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyPfbTestWriter.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kPfbBenchGeoSets = 100000;
constexpr unsigned int kPfbBenchGeodes = 1000;

const std::vector<unsigned char>& pfbBenchFile()
{
    static const std::vector<unsigned char> bytes = [] {
        kyPfbTest::Writer out(true, 26);
        size_t at = out.begin(3, 1);
        out.words({3, 8, 2, 0});
        out.end(at);
        at = out.begin(4, 1);
        out.list(1, {8});
        out.end(at);
        at = out.begin(5, static_cast<int32_t>(kPfbBenchGeoSets));
        for (unsigned int g = 0; g < kPfbBenchGeoSets; ++g) {
            out.i32(8);
            out.words({0, 0});
            const float x = static_cast<float>(g % 1000), y = static_cast<float>(g / 1000);
            for (unsigned int k = 0; k < 8; ++k)
                out.floats({x + 0.1f * static_cast<float>(k / 2), y + 0.1f * static_cast<float>(k % 2),
                            std::sin(x * 0.01f + static_cast<float>(k))});
        }
        out.end(at);
        at = out.begin(7, static_cast<int32_t>(kPfbBenchGeoSets));
        for (unsigned int g = 0; g < kPfbBenchGeoSets; ++g) {
            out.i32(8);
            out.words({0, 0});
            for (unsigned int k = 0; k < 8; ++k)
                out.floats({0.0f, 0.0f, 1.0f});
        }
        out.end(at);
        at = out.begin(10, static_cast<int32_t>(kPfbBenchGeoSets));
        for (unsigned int g = 0; g < kPfbBenchGeoSets; ++g) {
            kyPfbTest::GeoSet set;
            set.type = 1;
            set.lengths = 0;
            set.attributes[0][1] = static_cast<int32_t>(g);
            set.attributes[2][0] = 1;
            set.attributes[2][1] = static_cast<int32_t>(g);
            set.state = 0;
            set.write(out, 26);
        }
        out.end(at);
        at = out.begin(12, static_cast<int32_t>(kPfbBenchGeodes) + 1);
        std::vector<uint32_t> children = {kPfbBenchGeodes};
        for (unsigned int n = 1; n <= kPfbBenchGeodes; ++n)
            children.push_back(n);
        out.node(5, children, 4, "root");
        const unsigned int perGeode = kPfbBenchGeoSets / kPfbBenchGeodes;
        for (unsigned int n = 0; n < kPfbBenchGeodes; ++n) {
            std::vector<uint32_t> sets = {perGeode};
            for (unsigned int k = 0; k < perGeode; ++k)
                sets.push_back(n * perGeode + k);
            out.node(2, sets);
        }
        out.end(at);
        return out.bytes;
    }();
    return bytes;
}

kyDbManager_pfb* pfbBenchManager()
{
    static kyDbManager_pfb* manager = [] {
        auto* made = new kyDbManager_pfb();
        made->ref();
        return made;
    }();
    return manager;
}

unsigned int pfbBenchGeoSetsOf(kyNode* root)
{
    unsigned int count = 0;
    kyGroup* group = static_cast<kyGroup*>(root);
    for (unsigned int n = 0; n < group->getNumberOfNodes(); ++n)
        count += static_cast<kyGroup*>(group->getNode(n))->getNumberOfNodes();
    return count;
}

void BM_kyDb_PfbLoad(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = pfbBenchFile();
    kyDbManager_pfb* manager = pfbBenchManager();
    unsigned int read = 0;
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
        adapter->setAdapterFlags(0x8); // no progress
        kyRefPointer<kyNode> root(manager->loadDB(adapter.get()));
        read = root ? pfbBenchGeoSetsOf(root.get()) : 0;
        benchmark::DoNotOptimize(root.get());
    }
    if (read != kPfbBenchGeoSets) {
        state.SkipWithError("the load read the wrong number of geosets");
        return;
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(bytes.size()));
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kPfbBenchGeoSets);
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1.0e6;
}
BENCHMARK(BM_kyDb_PfbLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);

} // namespace
