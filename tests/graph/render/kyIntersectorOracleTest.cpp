// Nearest hits against Embree's rtcIntersect1 over the same triangles taken
// into the caller's space: assimp's sample meshes and generated ones under
// random trees of transforms, random rays, with and without a base
// transform or a camera, brute force and through the triangle index.

#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyPerspCamera.h"
#include "kyTransform.h"

#include "render/kyIntersectorTestSupport.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Embree builds its scenes on TBB's worker threads, which the thread
// sanitizer does not see (their hand-overs show as races inside TBB): in
// that build the oracle tests are skipped; the other builds run them.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOracleUnderThreadSanitizer = true;
#else
constexpr bool kOracleUnderThreadSanitizer = false;
#endif

/// The triangles of the first triangle mesh of an assimp file.
std::vector<kyVec3> oracleMeshCorners(const std::string& path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_SortByPType);
    std::vector<kyVec3> corners;
    if (!scene)
        return corners;
    for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
            if (mesh->mFaces[f].mNumIndices != 3)
                continue;
            for (unsigned int k = 0; k < 3; ++k) {
                const aiVector3D& p = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
                corners.push_back(kyVec3(p.x, p.y, p.z));
            }
        }
    }
    return corners;
}

/// Three numbers drawn from distribution in a fixed order, z first, so
/// that a seed gives the same scene and rays whatever order the compiler
/// evaluates a call's arguments in.
template <typename Distribution>
kyVec3 oracleDraw(Distribution& distribution, std::mt19937& random)
{
    const float z = distribution(random);
    const float y = distribution(random);
    const float x = distribution(random);
    return kyVec3(x, y, z);
}

/// A closed, bumpy sphere of triangles.
std::vector<kyVec3> oracleBumpySphere(unsigned int rings, std::mt19937& random)
{
    std::uniform_real_distribution<float> bump(0.8f, 1.2f);
    std::vector<std::vector<kyVec3>> grid(rings + 1);
    for (unsigned int i = 0; i <= rings; ++i)
        for (unsigned int j = 0; j < 2 * rings; ++j) {
            const float t = 3.14159265f * i / rings;
            const float p = 3.14159265f * j / rings;
            const float r = (i == 0 || i == rings) ? 1.0f : bump(random);
            grid[i].push_back(kyVec3(r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r * std::cos(t)));
        }
    std::vector<kyVec3> corners;
    for (unsigned int i = 0; i < rings; ++i)
        for (unsigned int j = 0; j < 2 * rings; ++j) {
            const unsigned int n = (j + 1) % (2 * rings);
            // No zero-area triangles at the poles.
            if (i + 1 != rings)
                corners.insert(corners.end(), {grid[i][j], grid[i + 1][j], grid[i + 1][n]});
            if (i != 0)
                corners.insert(corners.end(), {grid[i][j], grid[i + 1][n], grid[i][n]});
        }
    return corners;
}

struct OracleScene
{
    kyRefPointer<kyGroup> root;
    std::vector<kyVec3> world;
    float size = 0;
};

/// A random tree of transforms whose leaves hold the mesh; the world
/// triangles are the mesh through each leaf's accumulated matrix.
OracleScene oracleScene(const std::vector<kyVec3>& corners, std::mt19937& random)
{
    OracleScene scene;
    scene.root = new kyGroup;
    kyRefPointer<kyGeometry> mesh = kyIntersectorTestSupport::geometry(KY_PRIM_TRIS, corners);
    float extent = 0;
    for (const kyVec3& c : corners)
        extent = std::max({extent, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    std::uniform_real_distribution<float> place(-4 * extent, 4 * extent);
    std::uniform_real_distribution<float> angle(-180, 180);
    std::uniform_real_distribution<float> scale(0.5f, 1.5f);
    std::vector<kyGroup*> parents = {scene.root.get()};
    for (int n = 0; n < 12; ++n) {
        kyRefPointer<kyTransform> t(new kyTransform);
        const kyVec3 translation = oracleDraw(place, random);
        t->setTranslation(translation.x, translation.y, translation.z);
        const kyVec3 hpr = oracleDraw(angle, random);
        t->setHPR(hpr.x, hpr.y, hpr.z);
        t->setScale(scale(random));
        parents[random() % parents.size()]->addNode(t.get());
        parents.push_back(t.get());
        if (random() % 2) {
            t->addNode(mesh.get());
            const kyMatrix4 m = kyTransform::getAccumTransform(t.get());
            for (const kyVec3& c : corners)
                scene.world.push_back(m * c);
        }
    }
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (const kyVec3& w : scene.world) {
        lo = std::min({lo, w.x, w.y, w.z});
        hi = std::max({hi, w.x, w.y, w.z});
    }
    scene.size = hi - lo;
    return scene;
}

struct OracleHit
{
    bool hit = false;
    kyVec3 position;
    unsigned int triangle = 0;
};

class OracleEmbree
{
public:
    explicit OracleEmbree(const std::vector<kyVec3>& world)
    {
        // One thread: its builders then run on the calling thread, which the
        // thread sanitizer sees.
        m_device = rtcNewDevice("threads=1");
        m_scene = rtcNewScene(m_device);
        RTCGeometry g = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const size_t count = world.size() / 3;
        float* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), world.size()));
        unsigned int* ix = static_cast<unsigned int*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned int), count));
        for (size_t i = 0; i < world.size(); ++i) {
            v[3 * i] = world[i].x;
            v[3 * i + 1] = world[i].y;
            v[3 * i + 2] = world[i].z;
            ix[i] = static_cast<unsigned int>(i);
        }
        rtcCommitGeometry(g);
        rtcAttachGeometry(m_scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(m_scene);
    }
    ~OracleEmbree()
    {
        rtcReleaseScene(m_scene);
        rtcReleaseDevice(m_device);
    }
    OracleHit nearest(const kyVec3& o, const kyVec3& d) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh{};
        rh.ray.org_x = o.x;
        rh.ray.org_y = o.y;
        rh.ray.org_z = o.z;
        rh.ray.dir_x = d.x;
        rh.ray.dir_y = d.y;
        rh.ray.dir_z = d.z;
        rh.ray.tnear = 0;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(m_scene, &context, &rh);
        OracleHit hit;
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return hit;
        hit.hit = true;
        hit.position = kyVec3(o.x + rh.ray.tfar * d.x, o.y + rh.ray.tfar * d.y, o.z + rh.ray.tfar * d.z);
        hit.triangle = rh.hit.primID;
        return hit;
    }

private:
    RTCDevice m_device;
    RTCScene m_scene;
};

float oracleDistance(const kyVec3& a, const kyVec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

/// Runs rays at the scene and counts disagreements with Embree.
void oracleCompare(const std::vector<kyVec3>& corners, unsigned int seed)
{
    std::mt19937 random(seed);
    OracleScene scene = oracleScene(corners, random);
    ASSERT_FALSE(scene.world.empty());
    OracleEmbree embree(scene.world);
    const float tolerance = 1e-4f * scene.size;
    std::uniform_real_distribution<float> spread(-scene.size, scene.size);
    std::uniform_real_distribution<float> unit(0.05f, 0.9f);
    // The rays aim at triangles with an area: a point "inside" a degenerate
    // one (the sample spider has 56) lies on an edge or at a corner of the
    // mesh, where both engines answer within rounding either way.
    std::vector<size_t> targets;
    for (size_t t = 0; t < scene.world.size() / 3; ++t) {
        const kyVec3& p0 = scene.world[3 * t];
        const kyVec3& p1 = scene.world[3 * t + 1];
        const kyVec3& p2 = scene.world[3 * t + 2];
        const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
        const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double area2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        const double edges2 =
            (e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) * (e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        if (area2 > 1e-8 * edges2)
            targets.push_back(t);
    }
    ASSERT_FALSE(targets.empty());

    for (int pass = 0; pass < 4; ++pass) {
        // 0: plain; 1: with a base transform; 2: through the index (built by
        // the first query of the pass); 3: through a camera's view (its
        // frustum not used: the rays start anywhere).
        kyIntersector intersector;
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        if (pass == 1) {
            kyTransform base;
            base.setTranslation(3, -7, 11);
            base.setHPR(30, 20, 10);
            intersector.setBaseTransform(base.getTransform());
        } else if (pass == 3) {
            camera->setPosition(2 * scene.size, -scene.size, scene.size);
            camera->lookAt(0, 0, 0, 0, kyVec3(0, 0, 1));
            intersector.setCamera(camera.get());
            intersector.setUseCameraFrustrum(0);
        }
        unsigned int disagreements = 0;
        const unsigned int rays = 300;
        for (unsigned int r = 0; r < rays; ++r) {
            // From a random point toward a random point of a random triangle.
            const size_t t = targets[random() % targets.size()];
            const float a = unit(random), b = unit(random) * (1 - a);
            const kyVec3& p0 = scene.world[3 * t];
            const kyVec3& p1 = scene.world[3 * t + 1];
            const kyVec3& p2 = scene.world[3 * t + 2];
            const kyVec3 target(p0.x + a * (p1.x - p0.x) + b * (p2.x - p0.x),
                                p0.y + a * (p1.y - p0.y) + b * (p2.y - p0.y),
                                p0.z + a * (p1.z - p0.z) + b * (p2.z - p0.z));
            const kyVec3 start = oracleDraw(spread, random);
            kyVec3 direction(target.x - start.x, target.y - start.y, target.z - start.z);
            const float length = oracleDistance(target, start);
            direction = kyVec3(direction.x / length, direction.y / length, direction.z / length);

            const OracleHit expected = embree.nearest(start, direction);
            kyIntersectorTestSupport::aim(intersector, start, direction);
            kyIntersectQuery query = KY_INTERSECT_NEAREST | KY_INTERSECT_TRIANGLE;
            if (pass == 2)
                query |= KY_INTERSECT_BUILD_INDEX;
            const bool hit = intersector.intersect(scene.root.get(), query);
            kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
            if (hit != expected.hit) {
                ++disagreements;
                continue;
            }
            if (!hit)
                continue;
            const kyVec3& position = answer[0].m_position;
            bool same = oracleDistance(position, expected.position) <= tolerance;
            // The triangle: each corner within the tolerance of Embree's.
            for (int k = 0; same && k < 3; ++k)
                same = oracleDistance(answer[0].m_corner[k], scene.world[3 * expected.triangle + k]) <= tolerance;
            if (!same)
                ++disagreements;
        }
        // Rays along an edge shared by two triangles may name either, and a
        // ray that grazes a triangle has a distance that each engine's float
        // rounding moves past the tolerance.
        EXPECT_LE(disagreements, rays / 100) << "pass " << pass;
    }
}

TEST(kyIntersectorOracle, NearestHitsMatchEmbreeOnSampleMeshes)
{
    if (kOracleUnderThreadSanitizer)
        GTEST_SKIP() << "Embree's worker threads are not instrumented";
    const char* models[] = {"/usr/share/assimp/models/OBJ/spider.obj", "/usr/share/assimp/models/OBJ/box.obj",
                            "/usr/share/assimp/models/STL/sphereWithHole.stl"};
    unsigned int seed = 7;
    for (const char* model : models) {
        const std::vector<kyVec3> corners = oracleMeshCorners(model);
        if (corners.empty()) {
            ADD_FAILURE() << "missing sample mesh " << model << " (assimp-testmodels)";
            continue;
        }
        SCOPED_TRACE(model);
        oracleCompare(corners, seed++);
    }
}

TEST(kyIntersectorOracle, NearestHitsMatchEmbreeOnGeneratedMeshes)
{
    if (kOracleUnderThreadSanitizer)
        GTEST_SKIP() << "Embree's worker threads are not instrumented";
    std::mt19937 random(42);
    for (unsigned int rings : {4u, 16u}) {
        SCOPED_TRACE(rings);
        oracleCompare(oracleBumpySphere(rings, random), 100 + rings);
    }
}

TEST(kyIntersectorOracle, TheIndexAgreesWithBruteForce)
{
    std::mt19937 random(5);
    OracleScene scene = oracleScene(oracleBumpySphere(12, random), random);
    std::uniform_real_distribution<float> spread(-scene.size, scene.size);
    kyIntersector brute;
    kyIntersector indexed;
    for (int r = 0; r < 200; ++r) {
        const kyVec3 start = oracleDraw(spread, random);
        kyVec3 direction(-start.x + spread(random) * 0.1f, -start.y, -start.z);
        kyIntersectorTestSupport::aim(brute, start, direction);
        kyIntersectorTestSupport::aim(indexed, start, direction);
        const bool a = brute.intersect(scene.root.get(), KY_INTERSECT_ALL);
        const bool b = indexed.intersect(scene.root.get(), KY_INTERSECT_ALL | KY_INTERSECT_BUILD_INDEX);
        ASSERT_EQ(a, b);
        kyDynamicArray<kyIntersectorResult> x = brute.getResult();
        kyDynamicArray<kyIntersectorResult> y = indexed.getResult();
        ASSERT_EQ(x.getSize(), y.getSize()) << r;
        std::vector<std::vector<float>> px, py;
        for (unsigned int i = 0; i < x.getSize(); ++i) {
            px.push_back({x[i].m_position.x, x[i].m_position.y, x[i].m_position.z});
            py.push_back({y[i].m_position.x, y[i].m_position.y, y[i].m_position.z});
        }
        std::sort(px.begin(), px.end());
        std::sort(py.begin(), py.end());
        EXPECT_EQ(px, py) << r;
    }
}

TEST(kyIntersectorOracle, NearestThroughTheIndexIsTheNearestOfAllHits)
{
    // Rays from outside and from inside the copies, which lie at several
    // depths along most rays and under scaled transforms.
    std::mt19937 random(8);
    OracleScene scene = oracleScene(oracleBumpySphere(12, random), random);
    std::uniform_real_distribution<float> spread(-scene.size, scene.size);
    unsigned int hit = 0;
    for (int r = 0; r < 300; ++r) {
        // Aimed at a corner of a copy, from afar or from near another one.
        const kyVec3& target = scene.world[random() % scene.world.size()];
        const kyVec3& near = scene.world[random() % scene.world.size()];
        const float reach = r % 2 ? 1.0f : 0.02f;
        const kyVec3 offset = oracleDraw(spread, random);
        const kyVec3 start = r % 2 ? offset
                                   : kyVec3(near.x + offset.x * reach, near.y + offset.y * reach,
                                            near.z + offset.z * reach);
        const kyVec3 direction(target.x - start.x + spread(random) * 0.001f, target.y - start.y,
                               target.z - start.z);
        SCOPED_TRACE(r);
        hit += kyIntersectorTestSupport::expectNearestOfAllHits(scene.root.get(), start, direction) ? 1 : 0;
    }
    EXPECT_GT(hit, 200u);
}

} // namespace
