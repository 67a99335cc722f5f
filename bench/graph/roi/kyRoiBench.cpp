// Region of interest: 100,000 regions on a 316 x 316 grid 10 apart (load
// distance 15, purge distance 20), against Boost.Geometry's R-tree
// (quadratic, 16 entries a node) holding the same load boxes.
//   IndexInsert100k: every region's load box entered into an empty index
//     (ours: the region index with its starting frame, growing; the peer:
//     one insert per box), then the index freed.
//   ActivationCheck100k: one activation check per iteration at the next
//     eye of a fixed pseudo-random walk; regions without loaders, so that
//     only the index and the moves are measured: ours kyRoi::loadAtPosition
//     (active regions re-examined, those left go back into the index, the
//     index queried at the eye, the near ones made children); the peer the
//     same steps on the R-tree (remove on activation, insert on leaving).
//     Counter "active": regions active after a check, on average.
#include "kyContext.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kySpatialData.h"
#include "kyTime.h"

#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
typedef bg::model::point<double, 3, bg::cs::cartesian> RoiBenchPoint;
typedef bg::model::box<RoiBenchPoint> RoiBenchBox;
typedef std::pair<RoiBenchBox, unsigned int> RoiBenchEntry;
typedef bgi::rtree<RoiBenchEntry, bgi::quadratic<16>> RoiBenchTree;

constexpr unsigned int kRoiBenchSide = 316;
constexpr unsigned int kRoiBenchCount = 100000;
constexpr double kRoiBenchSpacing = 10.0;
constexpr double kRoiBenchLoad = 15.0;
constexpr double kRoiBenchPurge = 20.0;

/// The region positions, on the grid with a small fixed jitter.
const std::vector<kyVec3_<double>>& roiBenchPositions()
{
    static const std::vector<kyVec3_<double>> positions = [] {
        std::vector<kyVec3_<double>> made;
        made.reserve(kRoiBenchCount);
        std::mt19937 random(71);
        std::uniform_real_distribution<double> jitter(-2.0, 2.0);
        for (unsigned int k = 0; k < kRoiBenchCount; ++k)
            made.emplace_back((k % kRoiBenchSide) * kRoiBenchSpacing + jitter(random),
                              (k / kRoiBenchSide) * kRoiBenchSpacing + jitter(random), 0.0);
        return made;
    }();
    return positions;
}

/// The eyes of the walk: steps of up to 20 in x and y across the field.
const std::vector<kyVec3_<double>>& roiBenchEyes()
{
    static const std::vector<kyVec3_<double>> eyes = [] {
        std::vector<kyVec3_<double>> made;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> step(-20.0, 20.0);
        double x = 1500.0;
        double y = 1500.0;
        const double side = kRoiBenchSide * kRoiBenchSpacing;
        for (int k = 0; k < 4096; ++k) {
            x = std::fmod(x + step(random) + side, side);
            y = std::fmod(y + step(random) + side, side);
            made.emplace_back(x, y, 0.0);
        }
        return made;
    }();
    return eyes;
}

RoiBenchBox roiBenchBox(const kyVec3_<double>& p, double e)
{
    return RoiBenchBox(RoiBenchPoint(p.x - e, p.y - e, p.z - e), RoiBenchPoint(p.x + e, p.y + e, p.z + e));
}

void BM_kyRoi_IndexInsert100k(benchmark::State& state)
{
    const std::vector<kyVec3_<double>>& positions = roiBenchPositions();
    std::vector<kyRefPointer<kyRoiNode>> nodes(positions.size());
    for (kyRefPointer<kyRoiNode>& node : nodes)
        node = new kyRoiNode;
    for (auto _ : state) {
        const double origin[3] = {0, 0, 0};
        const double child[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
        kyRoi::Index index(origin, child, 3, 0);
        const double e[3] = {kRoiBenchLoad, kRoiBenchLoad, kRoiBenchLoad};
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const double p[3] = {positions[k].x, positions[k].y, positions[k].z};
            index.emplace(p, e, nodes[k].get());
        }
        if (index.getItemCount() != kRoiBenchCount)
            state.SkipWithError("regions lost");
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kRoiBenchCount);
}
BENCHMARK(BM_kyRoi_IndexInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bgiRtree_IndexInsert100k(benchmark::State& state)
{
    const std::vector<kyVec3_<double>>& positions = roiBenchPositions();
    for (auto _ : state) {
        RoiBenchTree tree;
        for (std::size_t k = 0; k < positions.size(); ++k)
            tree.insert({roiBenchBox(positions[k], kRoiBenchLoad), static_cast<unsigned int>(k)});
        if (tree.size() != kRoiBenchCount)
            state.SkipWithError("regions lost");
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kRoiBenchCount);
}
BENCHMARK(BM_bgiRtree_IndexInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_kyRoi_ActivationCheck100k(benchmark::State& state)
{
    const std::vector<kyVec3_<double>>& positions = roiBenchPositions();
    const std::vector<kyVec3_<double>>& eyes = roiBenchEyes();
    kyRefPointer<kyRoi> roi(new kyRoi);
    for (const kyVec3_<double>& p : positions) {
        kyRoiNode* region = roi->addRoiNode(p, kRoiBenchLoad, kRoiBenchPurge, "", 1);
        // Without its loader: the outcome keeps to distances alone.
        region->removeNode(region->getLoader());
        region->setLoader(nullptr);
    }
    // Regions beyond their purge distance leave at the check after the one
    // that first finds them there (purge delay 0; the clock moves 0.35 s a
    // check), as near as the outcome table comes to the peer's leaving at
    // once.
    roi->setPurgeDelayTime(0.0);
    kyRefPointer<kyContext> context(new kyContext);
    double time = kyTime::systemSeconds();
    std::size_t at = 0;
    double active = 0.0;
    for (auto _ : state) {
        time += 0.35;
        context->setFrameTime(time);
        roi->loadAtPosition(context.get(), eyes[at], 0);
        active += roi->getNumberOfNodes();
        at = (at + 1) % eyes.size();
    }
    state.counters["active"] = active / static_cast<double>(state.iterations());
    if (roi->getNumberOfInactiveRoiNodes() + roi->getNumberOfNodes() != kRoiBenchCount)
        state.SkipWithError("regions lost");
}
BENCHMARK(BM_kyRoi_ActivationCheck100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_bgiRtree_ActivationCheck100k(benchmark::State& state)
{
    const std::vector<kyVec3_<double>>& positions = roiBenchPositions();
    const std::vector<kyVec3_<double>>& eyes = roiBenchEyes();
    RoiBenchTree tree;
    for (std::size_t k = 0; k < positions.size(); ++k)
        tree.insert({roiBenchBox(positions[k], kRoiBenchLoad), static_cast<unsigned int>(k)});
    std::vector<unsigned int> children;
    std::vector<RoiBenchEntry> found;
    auto near = [&](unsigned int k, const kyVec3_<double>& eye) {
        const double dx = positions[k].x - eye.x;
        const double dy = positions[k].y - eye.y;
        const double dz = positions[k].z - eye.z;
        return dx * dx + dy * dy + dz * dz <= kRoiBenchLoad * kRoiBenchLoad;
    };
    std::size_t at = 0;
    double active = 0.0;
    for (auto _ : state) {
        const kyVec3_<double>& eye = eyes[at];
        // Active regions beyond their load distance go back into the tree.
        std::vector<unsigned int> kept;
        kept.reserve(children.size());
        for (unsigned int k : children) {
            if (near(k, eye))
                kept.push_back(k);
            else
                tree.insert({roiBenchBox(positions[k], kRoiBenchLoad), k});
        }
        children.swap(kept);
        found.clear();
        tree.query(bgi::intersects(RoiBenchPoint(eye.x, eye.y, eye.z)), std::back_inserter(found));
        for (const RoiBenchEntry& entry : found) {
            if (!near(entry.second, eye))
                continue;
            children.insert(children.begin(), entry.second);
            tree.remove(entry);
        }
        active += static_cast<double>(children.size());
        at = (at + 1) % eyes.size();
    }
    state.counters["active"] = active / static_cast<double>(state.iterations());
    if (tree.size() + children.size() != kRoiBenchCount)
        state.SkipWithError("regions lost");
}
BENCHMARK(BM_bgiRtree_ActivationCheck100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
