// Parametric surfaces: a frame of a patch with dynamic level of detail (the
// selection for a moving eye, the index output and the draw of the list)
// against the same patch drawn at full resolution as quad strips, on Mesa's
// software renderer (64 x 64 pixels, each frame ended by glFinish), for 64²
// to 512² grids; and ray queries through the intersector against GLM's
// ray/triangle test run over the same triangles.

#include "kyContext.h"
#include "kyIntersector.h"
#include "kyParametricGeometry.h"
#include "kyRenderBase.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include "kyGraphicsAbstractionLayer.h"
#include "kyMesaFrameSurface.h"

#include <benchmark/benchmark.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtx/intersect.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr int kParametricBenchSize = 64;

class ParametricBenchRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

class ParametricBenchAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// The default landscape over 0..100 in both parameters.
class ParametricBenchLandscape : public kyParametricGeometry
{
public:
    kyReference* clone() const override { return new ParametricBenchLandscape(*this); }
};

kyRefPointer<ParametricBenchLandscape> parametricBenchPatch(unsigned short count, bool lod)
{
    kyRefPointer<ParametricBenchLandscape> patch = new ParametricBenchLandscape;
    patch->setStopParams(100, 100);
    patch->setStepIndex(count, count);
    patch->createPatch();
    if (lod) {
        patch->createDynamicLOD();
        // Splits that follow the eye over most of the patch.
        patch->setLODFactor(20.0f);
    }
    return patch;
}

/// Frames of one patch seen from an eye circling above it.
void parametricBenchFrames(benchmark::State& state, bool lod)
{
    kyRefPointer<ParametricBenchRenderer> renderer = new ParametricBenchRenderer;
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kParametricBenchSize, 8)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    kyContext* context = renderer->getContext();
    kyRefPointer<ParametricBenchLandscape> patch = parametricBenchPatch(static_cast<unsigned short>(state.range(0)), lod);
    // Eye and projection: the patch scaled into the view, seen from above.
    kyGraphicsAbstractionLayer::imp_kyMatrixMode(0x1700);
    const float scale[16] = {0.02f, 0, 0, 0, 0, 0, 0.02f, 0, 0, 0.02f, 0, 0, -1, 1, 0, 1};
    kyGraphicsAbstractionLayer::imp_kyLoadMatrixf(scale);
    ParametricBenchAction action;
    kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(context);
    double triangles = 0;
    unsigned int frame = 0;
    for (auto _ : state) {
        const float angle = 0.05f * static_cast<float>(frame++);
        inverse.makeIdentity();
        inverse[12] = 50 + 40 * std::cos(angle), inverse[13] = 15, inverse[14] = -50 + 40 * std::sin(angle);
        context->resetFrame();
        patch->preTraverseAction(&action, context);
        kyGraphicsAbstractionLayer::imp_kyFinish();
        const unsigned int count = static_cast<unsigned int>(state.range(0));
        triangles += lod ? patch->getIndexCount() / 3.0 : 2.0 * count * count;
    }
    state.counters["triangles"] = benchmark::Counter(triangles, benchmark::Counter::kAvgIterations);
    patch = nullptr;
    surface.close();
}

void BM_kyParametric_Frame(benchmark::State& state)
{
    parametricBenchFrames(state, true);
}
BENCHMARK(BM_kyParametric_Frame)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_fullStrips_Frame(benchmark::State& state)
{
    parametricBenchFrames(state, false);
}
BENCHMARK(BM_fullStrips_Frame)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

/// Rays straight down onto a 128² patch, in a fixed pattern.
glm::vec3 parametricBenchRayStart(unsigned int k)
{
    return glm::vec3(5.0f + static_cast<float>((k * 37) % 90), 60.0f, -5.0f - static_cast<float>((k * 53) % 90));
}

void BM_kyParametric_Rays(benchmark::State& state)
{
    kyRefPointer<ParametricBenchLandscape> patch = parametricBenchPatch(128, false);
    unsigned int k = 0, hits = 0;
    for (auto _ : state) {
        kyIntersector intersector;
        const glm::vec3 o = parametricBenchRayStart(k++);
        intersector.setStartPosition(kyVec3(o.x, o.y, o.z));
        intersector.setDirection(kyVec3(0, -1, 0));
        hits += intersector.intersect(patch.get(), KY_INTERSECT_NEAREST) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_kyParametric_Rays)->Unit(benchmark::kMicrosecond);

void BM_glm_Rays(benchmark::State& state)
{
    kyRefPointer<ParametricBenchLandscape> patch = parametricBenchPatch(128, false);
    const kyArray<kyVec3>& c = patch->getCoordinateArray();
    std::vector<glm::vec3> p(c.getSize());
    for (unsigned int i = 0; i < c.getSize(); ++i)
        p[i] = glm::vec3(c.get(i).x, c.get(i).y, c.get(i).z);
    const unsigned int row = 129;
    unsigned int k = 0, hits = 0;
    for (auto _ : state) {
        const glm::vec3 o = parametricBenchRayStart(k++);
        float best = 1e30f;
        for (unsigned int i = 0; i < 128; ++i)
            for (unsigned int j = 0; j < 128; ++j) {
                const unsigned int a = i * row + j, b = (i + 1) * row + j, cc = i * row + j + 1, d = b + 1;
                glm::vec2 bary;
                float distance;
                if (glm::intersectRayTriangle(o, glm::vec3(0, -1, 0), p[a], p[b], p[cc], bary, distance) &&
                    distance < best)
                    best = distance;
                if (glm::intersectRayTriangle(o, glm::vec3(0, -1, 0), p[b], p[d], p[cc], bary, distance) &&
                    distance < best)
                    best = distance;
            }
        hits += best < 1e30f ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_glm_Rays)->Unit(benchmark::kMicrosecond);

} // namespace
