// Whole-set culling and thinning of cross volumes and faceboards, per set:
// 10^4 sets of 100 objects a frame, each set's render step run against a
// context whose eye is past the set's far band (culled), inside the
// faceboard's thinning band with nothing left (c below 0), or, for the
// reference, at the crossboard's far band. No graphics call is made on
// these paths, so the figure is the per-set cost of deciding not to draw.
// No outside library draws these boards: the figures stand alone.
#include "kyContext.h"
#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyFaceboard.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr unsigned int kBoardCullSets = 10000;

class BoardCullAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

template <class Board>
std::vector<kyRefPointer<Board>> boardCullSets(float far, float farFade)
{
    std::vector<kyRefPointer<Board>> sets;
    for (unsigned int s = 0; s < kBoardCullSets; ++s) {
        kyRefPointer<Board> board = new Board;
        board->setNumberOfObjects(100);
        for (unsigned int i = 0; i < 100; ++i)
            board->setObjectPosition(i, kyVec3(float(i % 10), float(s % 100), -200.0f - float(i / 10)));
        board->setFar(far);
        board->setFarFade(farFade);
        board->updateNode();
        sets.push_back(board);
    }
    return sets;
}

template <class Board>
void boardCullRun(benchmark::State& state, float far, float farFade)
{
    std::vector<kyRefPointer<Board>> sets = boardCullSets<Board>(far, farFade);
    kyRefPointer<kyContext> context = new kyContext();
    context->getModelView().makeIdentity();
    context->setCurrentMaxScale(1.0f);
    context->setInverseMaxScaleStale(true);
    BoardCullAction action;
    for (auto _ : state) {
        for (auto& board : sets)
            board->preTraverseAction(&action, context.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * kBoardCullSets);
}

void BM_kyCrossVolume_CulledPastFar(benchmark::State& state)
{
    boardCullRun<kyCrossVolume>(state, 100.0f, 10.0f);
}

void BM_kyFaceboard_CulledPastFar(benchmark::State& state)
{
    boardCullRun<kyFaceboard>(state, 100.0f, 10.0f);
}

void BM_kyFaceboard_ThinnedToNothing(benchmark::State& state)
{
    // Within far + far fade + R, but c = 1 - (D - far^2) / farFade^2 < 0.
    boardCullRun<kyFaceboard>(state, 150.0f, 60.0f);
}

void BM_kyCrossboard_CulledPastFar(benchmark::State& state)
{
    // The crossboard's bands are in object sizes (size 1 here).
    boardCullRun<kyCrossboard>(state, 100.0f, 10.0f);
}

} // namespace

BENCHMARK(BM_kyCrossVolume_CulledPastFar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyFaceboard_CulledPastFar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyFaceboard_ThinnedToNothing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyCrossboard_CulledPastFar)->Unit(benchmark::kMicrosecond);
