// A line-of-sight update over a scene of about 10^4 triangles (one grid of
// 71 x 71 squares, no triangle index on either side): ours moves its ends,
// so that the next draw intersects, and draws the whole overlay (points,
// lines, distance labels) on a layer that only counts the calls (the
// recording layer underneath, with the calls of the overlay and its labels
// replaced by counters, so that no argument is formatted); the peer's
// osgUtil::LineSegmentIntersector over the same grid and the same segments
// finds the nearest hit only.
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGroup.h"
#include "kyLineOfSight.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ref_ptr>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <vector>

namespace {

constexpr int kLineOfSightBenchSide = 71; // 2 x 71^2 = 10,082 triangles
constexpr float kLineOfSightBenchSize = 100.0f;

/// The grid's corners, three floats each, in z = 0 around the origin.
std::vector<float> lineOfSightBenchGrid()
{
    std::vector<float> corners;
    const int n = kLineOfSightBenchSide;
    // With 71 squares over 100 units a step is about 1.41, and the grid runs from -50 to 50 in x
    // and y. That leaves a margin around the segments, which cross z = 0 no further out than 41.
    const float step = kLineOfSightBenchSize / n, half = kLineOfSightBenchSize / 2;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float x0 = -half + i * step, y0 = -half + j * step, x1 = x0 + step, y1 = y0 + step;
            // Two triangles that share the diagonal from (x0, y0) to (x1, y1), both
            // counter-clockwise seen from above. Corners are repeated instead of indexed, so each
            // run of three is one triangle and both benchmarks can use the same list.
            const float q[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
            for (const auto& p : q)
                corners.insert(corners.end(), {p[0], p[1], 0.0f});
        }
    return corners;
}

/// The segment of update i: from above the grid down through it.
void lineOfSightBenchSegment(int i, float start[3], float stop[3])
{
    // 37 and 53 share no factor with 80, so x and y change on every update and the pattern repeats
    // after 80. Update 1 starts at (-3, 13, 10), stops at (0, 11, -10) and passes the grid
    // halfway, at (-1.5, 12, 0).
    const float x = static_cast<float>((i * 37) % 80 - 40), y = static_cast<float>((i * 53) % 80 - 40);
    start[0] = x;
    start[1] = y;
    start[2] = 10.0f;
    stop[0] = x + 3.0f;
    stop[1] = y - 2.0f;
    stop[2] = -10.0f;
}

// A global, because the counting functions stand in for plain function pointers, which carry no
// state of their own.
unsigned long long g_lineOfSightBenchCalls = 0;

// Declared only, so that an entry whose type is not a function pointer fails to compile.
template <class F>
struct LineOfSightBenchCounter;

template <class R, class... A>
struct LineOfSightBenchCounter<R (*)(A...)>
{
    // Takes the entry's own parameter types, so its address fits the pointer without a cast. The
    // arguments are ignored; R() is zero for arithmetic results and also valid when R is void.
    static R call(A...)
    {
        ++g_lineOfSightBenchCalls;
        return R();
    }
};

#define KY_LOS_BENCH_COUNT(X)                                                                                          \
    kyGraphicsAbstractionLayer::imp_ky##X = &LineOfSightBenchCounter<decltype(kyGraphicsAbstractionLayer::imp_ky##X)>::call

/// The entries the overlay and its labels call, counted only.
void lineOfSightBenchCountCalls()
{
    // Entries left out of this list keep the function they had, so a call the overlay gains later
    // goes uncounted until its name is added.
    KY_LOS_BENCH_COUNT(Begin);
    KY_LOS_BENCH_COUNT(End);
    KY_LOS_BENCH_COUNT(Vertex3f);
    KY_LOS_BENCH_COUNT(TexCoord2f);
    KY_LOS_BENCH_COUNT(Color4f);
    KY_LOS_BENCH_COUNT(Color4fv);
    KY_LOS_BENCH_COUNT(Normal3f);
    KY_LOS_BENCH_COUNT(LineWidth);
    KY_LOS_BENCH_COUNT(PointSize);
    KY_LOS_BENCH_COUNT(LineStipple);
    KY_LOS_BENCH_COUNT(Enable);
    KY_LOS_BENCH_COUNT(Disable);
    KY_LOS_BENCH_COUNT(DepthMask);
    KY_LOS_BENCH_COUNT(DepthFunc);
    KY_LOS_BENCH_COUNT(BlendFunc);
    KY_LOS_BENCH_COUNT(AlphaFunc);
    KY_LOS_BENCH_COUNT(PolygonMode);
    KY_LOS_BENCH_COUNT(PolygonOffset);
    KY_LOS_BENCH_COUNT(CullFace);
    KY_LOS_BENCH_COUNT(MatrixMode);
    KY_LOS_BENCH_COUNT(PushMatrix);
    KY_LOS_BENCH_COUNT(PopMatrix);
    KY_LOS_BENCH_COUNT(LoadIdentity);
    KY_LOS_BENCH_COUNT(LoadMatrixf);
    KY_LOS_BENCH_COUNT(ActiveTexture);
    KY_LOS_BENCH_COUNT(BindTexture);
    KY_LOS_BENCH_COUNT(TexEnvi);
}

#undef KY_LOS_BENCH_COUNT

class LineOfSightBenchDraw : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

void BM_kyLineOfSight_Update10kTriangles(benchmark::State& state)
{
    const std::vector<float> corners = lineOfSightBenchGrid();
    kyRefPointer<kyGeometry> grid(new kyGeometry);
    kyArray<kyVec3> c(static_cast<unsigned int>(corners.size() / 3));
    for (unsigned int i = 0; i < c.getSize(); ++i)
        c[i] = kyVec3(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]);
    grid->setCoordinateArray(c);
    grid->setGeoPrimType(KY_PRIM_TRIS);
    kyRefPointer<kyGroup> scene(new kyGroup);
    scene->addNode(grid.get());
    scene->updateNodeData(false);

    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    // Done after the recorder is set up, so that the counters replace its entries and not the
    // other way round.
    lineOfSightBenchCountCalls();
    kyRefPointer<kyContext> context(new kyContext);
    context->setViewport(0, 0, 800, 600);
    LineOfSightBenchDraw action;
    kyRefPointer<kyLineOfSight> line(new kyLineOfSight);
    line->setNodeTree(scene.get());
    // The labels' font is looked up outside the timing.
    line->setStartPosition(kyVec3(0.0f, 0.0f, 10.0f));
    line->setStopPosition(kyVec3(1.0f, 0.0f, -10.0f));
    line->preTraverseAction(&action, context.get());

    unsigned int blocked = 0, updates = 0;
    int i = 0;
    for (auto _ : state) {
        float start[3], stop[3];
        lineOfSightBenchSegment(i++, start, stop);
        line->setStartPosition(kyVec3(start[0], start[1], start[2]));
        line->setStopPosition(kyVec3(stop[0], stop[1], stop[2]));
        // The draw does the intersecting; the setters above only move the ends. The hit position
        // is therefore read after this call.
        line->preTraverseAction(&action, context.get());
        // The grid lies in z = 0 and the ends at 10 and -10, so a result within 0.001 of zero
        // cannot be an end of the segment.
        blocked += line->getHitPosition().z > -1e-3f && line->getHitPosition().z < 1e-3f ? 1u : 0u;
        ++updates;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["calls"] = static_cast<double>(g_lineOfSightBenchCalls) / static_cast<double>(updates + 1);
    if (blocked != updates)
        state.SkipWithError("a segment through the grid was not blocked");
}
BENCHMARK(BM_kyLineOfSight_Update10kTriangles);

void BM_osgLineOfSight_Update10kTriangles(benchmark::State& state)
{
    const std::vector<float> corners = lineOfSightBenchGrid();
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (size_t i = 0; i < corners.size(); i += 3)
        v->push_back(osg::Vec3(corners[i], corners[i + 1], corners[i + 2]));
    osg::ref_ptr<osg::Geometry> grid = new osg::Geometry;
    grid->setVertexArray(v.get());
    // The count is in vertices, not triangles: 71 x 71 x 6 = 30,246.
    grid->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<int>(v->size())));
    osg::ref_ptr<osg::Geode> scene = new osg::Geode;
    scene->addDrawable(grid.get());
    // OSG computes bounds on demand and keeps them; asking here keeps that work out of the first
    // timed update.
    scene->getBound();

    unsigned int blocked = 0, updates = 0;
    int i = 0;
    for (auto _ : state) {
        float start[3], stop[3];
        lineOfSightBenchSegment(i++, start, stop);
        // An intersector keeps the hits it has found, so each update gets a new one, and making it
        // is part of the timed work.
        osg::ref_ptr<osgUtil::LineSegmentIntersector> picker = new osgUtil::LineSegmentIntersector(
            osg::Vec3(start[0], start[1], start[2]), osg::Vec3(stop[0], stop[1], stop[2]));
        picker->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
        osgUtil::IntersectionVisitor visitor(picker.get());
        scene->accept(visitor);
        // On an empty set getFirstIntersection() returns a default intersection at the origin,
        // whose z of 0 would count as blocked, so a miss has to be sorted out first.
        if (picker->containsIntersections()) {
            const osg::Vec3d hit = picker->getFirstIntersection().getWorldIntersectPoint();
            blocked += hit.z() > -1e-3 && hit.z() < 1e-3 ? 1u : 0u;
        }
        ++updates;
    }
    state.SetItemsProcessed(state.iterations());
    if (blocked != updates)
        state.SkipWithError("a segment through the grid was not blocked");
}
BENCHMARK(BM_osgLineOfSight_Update10kTriangles);

} // namespace
