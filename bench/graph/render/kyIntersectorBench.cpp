// Nearest-hit rays in our graph and in OpenSceneGraph, over the same scenes
// and the same rays. The tree: 10^5 transforms under 1000 groups, each over
// a small mesh (a 2 x 2 grid of 8 triangles), rays aimed from above at
// randomly chosen transforms; ours is kyIntersector with
// KY_INTERSECT_NEAREST, the peer's osgUtil::IntersectionVisitor with a
// LineSegmentIntersector limited to the nearest hit. The mesh: one grid of
// about 10^6 triangles, ours queried through its triangle index (built by a
// first query), the peer's through the k-d tree of osg::KdTreeBuilder.
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyRefPointer.h"
#include "kyTransform.h"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/KdTree>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <random>
#include <vector>

namespace {

// Times passes of 64 rays, one pass per benchmark iteration, and reports how many rays hit. Both
// libraries in a pair get their input from the same helpers: a formula for the transform places, a
// flat list of triangle corners that each mesh builder turns into its own geometry, and rays drawn
// from fixed seeds. Scenes, rays, bounds and triangle indexes are made before the timed loop, so a
// pass holds only queries and the counting of hits. Each benchmark then hands the hits of its last
// pass to a shared check, which fails the run unless they equal the number of rays.
constexpr int kIntersectorBenchGroups = 1000;
// Transforms in each group, so the tree holds 1000 x 100 = 100,000.
constexpr int kIntersectorBenchTransforms = 100;
constexpr int kIntersectorBenchRays = 64;

// Scatters the transforms without a random generator, so the tree builders and the ray maker can
// each work out the same place from g and t. The result is a whole number from -1000 to 999: g =
// 1, t = 0, axis = 0 gives 7919 % 2000 - 1000 = 919. The largest sum, about 20.9 million, fits an
// int; larger group or transform counts must keep it from overflowing.
float intersectorBenchCoordinate(int g, int t, int axis)
{
    return static_cast<float>(((g * 7919 + t * 104729 + axis * 1299709) % 2000) - 1000);
}

/// A flat grid of n x n squares (2 n^2 triangles) around the origin in z = 0.
std::vector<float> intersectorBenchGrid(int n, float size)
{
    std::vector<float> corners;
    // Each square takes 2 triangles x 3 corners x 3 floats = 18 floats, so n = 2 gives 72.
    corners.reserve(static_cast<size_t>(n) * n * 18);
    const float step = size / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float x0 = -size / 2 + i * step, y0 = -size / 2 + j * step, x1 = x0 + step, y1 = y0 + step;
            // Both triangles share the diagonal from (x0, y0) to (x1, y1) and run
            // counter-clockwise seen from +z, the side the rays come from.
            const float q[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
            for (const auto& p : q)
                corners.insert(corners.end(), {p[0], p[1], 0.0f});
        }
    return corners;
}

// Expects three floats per corner and three corners per triangle, with no index list. The caller
// must take the returned raw pointer into a reference.
kyGeometry* intersectorBenchOurMesh(const std::vector<float>& corners)
{
    kyGeometry* g = new kyGeometry;
    kyArray<kyVec3> c(static_cast<unsigned int>(corners.size() / 3));
    for (unsigned int i = 0; i < c.getSize(); ++i)
        c[i] = kyVec3(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]);
    g->setCoordinateArray(c);
    g->setGeoPrimType(KY_PRIM_TRIS);
    return g;
}

// The geometry comes back with no reference held on it; the callers pass it straight to
// addDrawable, whose geode then keeps it alive.
osg::Geometry* intersectorBenchPeerMesh(const std::vector<float>& corners)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (size_t i = 0; i < corners.size(); i += 3)
        v->push_back(osg::Vec3(corners[i], corners[i + 1], corners[i + 2]));
    osg::Geometry* g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<int>(v->size())));
    return g;
}

// Stored as two end points because the peer takes a segment, while our side derives a direction
// from them.
struct IntersectorBenchRay
{
    float start[3];
    float end[3];
};

/// Rays from 5 above a chosen transform's place straight down past it.
std::vector<IntersectorBenchRay> intersectorBenchTreeRays()
{
    std::mt19937 random(3);
    std::vector<IntersectorBenchRay> rays;
    for (int r = 0; r < kIntersectorBenchRays; ++r) {
        const int g = static_cast<int>(random() % kIntersectorBenchGroups);
        const int t = static_cast<int>(random() % kIntersectorBenchTransforms);
        // The offset lands on the 2 x 2 mesh at local (0.3, -0.2), inside one triangle of the
        // square x 0..1, y -1..0, clear of its edges and diagonal. Aiming at the centre would
        // strike a corner shared by several triangles.
        const float x = intersectorBenchCoordinate(g, t, 0) + 0.3f, y = intersectorBenchCoordinate(g, t, 1) - 0.2f,
                    z = intersectorBenchCoordinate(g, t, 2);
        // Places reach down to z = -1000, so even a ray starting at 999 + 5 ends below the whole
        // tree, at -2001.
        rays.push_back({{x, y, z + 5}, {x, y, z - 3000}});
    }
    return rays;
}

std::vector<IntersectorBenchRay> intersectorBenchMeshRays()
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> place(-499, 499);
    std::vector<IntersectorBenchRay> rays;
    for (int r = 0; r < kIntersectorBenchRays; ++r) {
        const float x = place(random), y = place(random);
        // The ray slants and meets z = 0 halfway along, at (x + 1.5, y - 1): a start of (10, 20)
        // crosses at (11.5, 19).
        rays.push_back({{x, y, 10}, {x + 3, y - 2, -10}});
    }
    return rays;
}

// Runs every ray through one reused intersector and adds up the result sizes. The extra flags are
// joined to the nearest-hit query, which lets the mesh benchmark ask for its index in a separate
// call.
unsigned int intersectorBenchOurs(kyIntersector& intersector, kyNode* root,
                                  const std::vector<IntersectorBenchRay>& rays, kyIntersectQuery extra = 0)
{
    unsigned int hits = 0;
    for (const IntersectorBenchRay& ray : rays) {
        intersector.setStartPosition(kyVec3(ray.start[0], ray.start[1], ray.start[2]));
        // The direction is the full difference, not a unit vector: (0, 0, -3005) for a tree ray.
        intersector.setDirection(
            kyVec3(ray.end[0] - ray.start[0], ray.end[1] - ray.start[1], ray.end[2] - ray.start[2]));
        if (intersector.intersect(root, KY_INTERSECT_NEAREST | extra))
            hits += intersector.getResult().getSize();
    }
    return hits;
}

unsigned int intersectorBenchPeer(osg::Node* root, const std::vector<IntersectorBenchRay>& rays)
{
    unsigned int hits = 0;
    for (const IntersectorBenchRay& ray : rays) {
        // A LineSegmentIntersector collects the hits it finds, so each ray needs a fresh one, or
        // containsIntersections would still report an earlier ray's hit. Creating it and its
        // visitor is part of the timed pass.
        osg::ref_ptr<osgUtil::LineSegmentIntersector> picker = new osgUtil::LineSegmentIntersector(
            osg::Vec3(ray.start[0], ray.start[1], ray.start[2]), osg::Vec3(ray.end[0], ray.end[1], ray.end[2]));
        picker->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
        osgUtil::IntersectionVisitor visitor(picker.get());
        root->accept(visitor);
        if (picker->containsIntersections())
            ++hits;
    }
    return hits;
}

// Compares the hits of one pass, not a sum over iterations, with the 64 rays; items processed do
// count every iteration. A scene or ray change that makes rays miss therefore shows up as an error
// instead of a misleading time.
void intersectorBenchCheck(benchmark::State& state, unsigned int hits)
{
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * kIntersectorBenchRays);
    if (hits != static_cast<unsigned int>(kIntersectorBenchRays))
        state.SkipWithError("not every ray hit");
}

void BM_kyIntersector_Nearest100kTransforms(benchmark::State& state)
{
    const std::vector<float> corners = intersectorBenchGrid(2, 2.0f);
    // One mesh of 8 triangles is shared by all the transforms, so the tree's size lies in its
    // nodes, not its triangles.
    kyRefPointer<kyGeometry> mesh(intersectorBenchOurMesh(corners));
    kyRefPointer<kyGroup> root(new kyGroup);
    for (int g = 0; g < kIntersectorBenchGroups; ++g) {
        kyGroup* group = new kyGroup;
        root->addNode(group);
        for (int t = 0; t < kIntersectorBenchTransforms; ++t) {
            kyTransform* transform = new kyTransform;
            transform->setTranslation(intersectorBenchCoordinate(g, t, 0), intersectorBenchCoordinate(g, t, 1),
                                      intersectorBenchCoordinate(g, t, 2));
            transform->addNode(mesh.get());
            group->addNode(transform);
        }
    }
    // Called once the last transform is attached, and ahead of the loop so that its cost is not
    // timed.
    root->updateNodeData(false);
    const std::vector<IntersectorBenchRay> rays = intersectorBenchTreeRays();
    kyIntersector intersector;
    unsigned int hits = 0;
    for (auto _ : state)
        hits = intersectorBenchOurs(intersector, root.get(), rays);
    intersectorBenchCheck(state, hits);
}
BENCHMARK(BM_kyIntersector_Nearest100kTransforms)->Unit(benchmark::kMillisecond);

void BM_osgIntersector_Nearest100kTransforms(benchmark::State& state)
{
    const std::vector<float> corners = intersectorBenchGrid(2, 2.0f);
    osg::ref_ptr<osg::Geode> mesh = new osg::Geode;
    mesh->addDrawable(intersectorBenchPeerMesh(corners));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int g = 0; g < kIntersectorBenchGroups; ++g) {
        osg::Group* group = new osg::Group;
        root->addChild(group);
        for (int t = 0; t < kIntersectorBenchTransforms; ++t) {
            osg::MatrixTransform* transform = new osg::MatrixTransform(
                osg::Matrix::translate(intersectorBenchCoordinate(g, t, 0), intersectorBenchCoordinate(g, t, 1),
                                       intersectorBenchCoordinate(g, t, 2)));
            transform->addChild(mesh.get());
            group->addChild(transform);
        }
    }
    // OpenSceneGraph computes bounding spheres on demand and caches them; asking for the root's
    // here keeps that work out of the first timed pass.
    root->getBound();
    const std::vector<IntersectorBenchRay> rays = intersectorBenchTreeRays();
    unsigned int hits = 0;
    for (auto _ : state)
        hits = intersectorBenchPeer(root.get(), rays);
    intersectorBenchCheck(state, hits);
}
BENCHMARK(BM_osgIntersector_Nearest100kTransforms)->Unit(benchmark::kMillisecond);

constexpr int kIntersectorBenchGridSide = 708; // 2 x 708^2 = 1.0 million triangles

void BM_kyIntersector_MillionTriangleMesh(benchmark::State& state)
{
    // A side of 1000 puts the grid at -500..500 on x and y, the area the mesh rays are drawn for.
    kyRefPointer<kyGeometry> mesh(intersectorBenchOurMesh(intersectorBenchGrid(kIntersectorBenchGridSide, 1000.0f)));
    const std::vector<IntersectorBenchRay> rays = intersectorBenchMeshRays();
    kyIntersector intersector;
    // The first query builds the index.
    intersectorBenchOurs(intersector, mesh.get(), {rays[0]}, KY_INTERSECT_BUILD_INDEX);
    // The hits of the building query are dropped; what matters is the index it leaves on the mesh.
    // After SkipWithError the timed loop makes no passes, so a mesh without an index is never
    // timed.
    if (!mesh->getSpatialIndex())
        state.SkipWithError("no index built");
    unsigned int hits = 0;
    for (auto _ : state)
        hits = intersectorBenchOurs(intersector, mesh.get(), rays);
    intersectorBenchCheck(state, hits);
}
BENCHMARK(BM_kyIntersector_MillionTriangleMesh)->Unit(benchmark::kMillisecond);

void BM_osgIntersector_MillionTriangleMesh(benchmark::State& state)
{
    osg::ref_ptr<osg::Geode> mesh = new osg::Geode;
    mesh->addDrawable(intersectorBenchPeerMesh(intersectorBenchGrid(kIntersectorBenchGridSide, 1000.0f)));
    osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
    // The builder visits the geode and attaches a k-d tree to its geometry, which the segment
    // intersector then uses in place of testing every triangle. It must run after the drawable is
    // added and before the loop.
    mesh->accept(*builder);
    const std::vector<IntersectorBenchRay> rays = intersectorBenchMeshRays();
    unsigned int hits = 0;
    for (auto _ : state)
        hits = intersectorBenchPeer(mesh.get(), rays);
    intersectorBenchCheck(state, hits);
}
BENCHMARK(BM_osgIntersector_MillionTriangleMesh)->Unit(benchmark::kMillisecond);

} // namespace
