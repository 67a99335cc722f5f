/*
 * Shoots rays at a small known scene through the bridge's intersector and checks what comes back
 * against a separate ray and triangle calculation in double precision. A test sets start and
 * direction, intersects, then takes a result holder and reads its hits by index. Each holder keeps
 * its own hits, so a later intersection does not disturb an earlier one. The other checks cover
 * the name, the camera reference the intersector holds, a ray that was never set, and handles of
 * the wrong type.
 */
#include "kyBridgeIntersector.h"
#include "kyBridgeNode.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyPerspCamera.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyMessageCapture.h"
#include "kyTransform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

namespace {

// The comparison values are worked out in double, so the tolerances below mainly have to cover the
// engine's float results.
typedef std::array<double, 3> D3;

D3 sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
D3 cross(const D3& a, const D3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// Moeller-Trumbore: the distance along dir and the weights u (of b) and v (of c).
std::optional<D3> rayTriangle(const D3& start, const D3& dir, const D3& a, const D3& b, const D3& c)
{
    const D3 e1 = sub(b, a), e2 = sub(c, a);
    const D3 p = cross(dir, e2);
    // A determinant near zero means that the ray runs parallel to the triangle's plane. Its sign
    // is not looked at, so hits from behind count as well.
    const double det = dot(e1, p);
    if (std::fabs(det) < 1e-12)
        return std::nullopt;
    const D3 s = sub(start, a);
    const double u = dot(s, p) / det;
    const D3 q = cross(s, e1);
    const double v = dot(dir, q) / det;
    // The direction is not normalised, so t counts in lengths of dir and the hit point is start +
    // t * dir.
    const double t = dot(e2, q) / det;
    // Points on an edge are inside, because u, v or the remaining weight may be exactly 0. A
    // triangle behind the start has a negative t and is refused.
    if (u < 0 || v < 0 || u + v > 1 || t < 0)
        return std::nullopt;
    return D3{t, u, v};
}

/// A quad of side 2 around the origin in the plane z = 0, two triangles
/// of corners (0, 1, 2) and (0, 2, 3) given as six vertices (an engine
/// that draws indexed geometry is not needed), texture coordinates 0 to 1
/// over it, under a transform that scales by 2 and moves by (1, 0, -2).
struct QuadScene
{
    const kyVec3 local[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const kyVec2 tex[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The constructor spreads the four corners over six vertices by this list, and the test uses
    // the same list to find the corners of the triangle that was hit.
    const unsigned int triangles[6] = {0, 1, 2, 0, 2, 3};
    kyRefPointer<kyGroup> root{new kyGroup};

    QuadScene()
    {
        // The local pointers let go at the end of the constructor. From then on the root holds the
        // transform, and the transform holds the quad.
        kyRefPointer<kyTransform> move(new kyTransform);
        move->setScale(2);
        move->setTranslation(1, 0, -2);
        kyRefPointer<kyGeometry> quad(new kyGeometry(kyString("quad")));
        kyArray<kyVec3> c(6);
        kyArray<kyVec2> t(6);
        for (unsigned int i = 0; i < 6; ++i) {
            c[i] = local[triangles[i]];
            t[i] = tex[triangles[i]];
        }
        quad->setCoordinateArray(c);
        quad->setTexCoordinateArray(t, 0);
        quad->setTexBind(KY_BIND_PER_VERTEX, 0);
        quad->setGeoPrimType(KY_PRIM_TRIS);
        root->addNode(move.get());
        move->addNode(quad.get());
    }
    D3 world(unsigned int i) const
    {
        // The same scale and move worked out by hand, without the engine: corner 2 at (1, 1, 0)
        // lands at (3, 2, -2).
        return {2.0 * local[i].x + 1.0, 2.0 * local[i].y, 2.0 * local[i].z - 2.0};
    }
};

struct HitData
{
    int result = -1;
    int flags = 0;
    float position[3] = {}, corner[3][3] = {}, normal[3] = {};
    // Carries a pair of floats in 64 bits, which the test unpacks by copying the bytes.
    unsigned long long texCoord = 0;
    float matrix[16] = {};
};

HitData hitData(kyBridgeHandle results, unsigned int index)
{
    HitData h;
    h.result = IntersectorResult_getData(results, index, &h.flags, h.position, h.corner[0], h.corner[1],
                                         h.corner[2], h.normal, &h.texCoord, h.matrix);
    return h;
}

const int everything = KY_INTERSECT_NEAREST | KY_INTERSECT_NORMAL | KY_INTERSECT_TRIANGLE | KY_INTERSECT_MATRIX |
                       KY_INTERSECT_TEXCOORD;

} // namespace

TEST(kyGraphBridgeIntersector, HitMatchesAnIndependentRayTriangleTest)
{
    QuadScene scene;
    Held intersector(Intersector_create(u16("probe").c_str()));
    struct Ray
    {
        D3 start;
        D3 dir;
    };
    // The first ray meets the plane z = -2 at t = 7 in triangle 0, with u = 0.025 and v = 0.6. The
    // second is slanted and lands in triangle 1 at (0.45, 0.6, -2). The third comes from below and
    // meets the diagonal that both triangles share, where the search settles on triangle 0.
    const Ray rays[] = {{{1.5, 0.4, 5}, {0, 0, -1}}, {{0.2, 1.1, 3}, {0.05, -0.1, -1}}, {{-0.5, -1.5, -7}, {0, 0, 1}}};
    for (const Ray& ray : rays) {
        SCOPED_TRACE(ray.start[0]);
        Intersector_setStartPosition(intersector, float(ray.start[0]), float(ray.start[1]), float(ray.start[2]));
        Intersector_setDirection(intersector, float(ray.dir[0]), float(ray.dir[1]), float(ray.dir[2]));
        ASSERT_EQ(Intersector_intersect(intersector, scene.root.get(), everything, 1.0f, 0, 0, 0, 0), 1);
        Held results(Intersector_getResult(intersector));
        ASSERT_EQ(IntersectorResult_getSize(results), 1u);
        const HitData h = hitData(results, 0);
        ASSERT_EQ(h.result, 1);

        // The triangle the oracle hits, and where.
        std::optional<D3> found;
        unsigned int tri = 0;
        // The step to the next triangle runs once more after a hit, before the condition ends the
        // loop. That is why tri is lowered by one afterwards.
        for (; tri < 2 && !found; ++tri)
            found = rayTriangle(ray.start, ray.dir, scene.world(scene.triangles[3 * tri]),
                                scene.world(scene.triangles[3 * tri + 1]), scene.world(scene.triangles[3 * tri + 2]));
        ASSERT_TRUE(found);
        --tri;
        const double t = (*found)[0], u = (*found)[1], v = (*found)[2];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(h.position[k], ray.start[k] + t * ray.dir[k], 1e-5);
            for (int corner = 0; corner < 3; ++corner)
                EXPECT_NEAR(h.corner[corner][k], scene.world(scene.triangles[3 * tri + corner])[k], 1e-5);
        }
        // The expected normal follows from the order of the corners and points along +z for both
        // triangles. It is the same for the ray from below, so the normal must not turn towards
        // the ray.
        const D3 n = cross(sub(scene.world(scene.triangles[3 * tri + 1]), scene.world(scene.triangles[3 * tri])),
                           sub(scene.world(scene.triangles[3 * tri + 2]), scene.world(scene.triangles[3 * tri])));
        const double length = std::sqrt(dot(n, n));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(h.normal[k], n[k] / length, 1e-5);
        float pair[2];
        // The bytes are copied because reading the integer through a float pointer would break the
        // aliasing rules.
        std::memcpy(pair, &h.texCoord, sizeof pair);
        const kyVec2* tex = scene.tex;
        const unsigned int* c = &scene.triangles[3 * tri];
        // Corner weights 1 - u - v, u and v blend the texture coordinates. The first ray gives
        // 0.025 + 0.6 = 0.625 here and 0.6 for the second component.
        EXPECT_NEAR(pair[0], tex[c[0]].x * (1 - u - v) + tex[c[1]].x * u + tex[c[2]].x * v, 1e-5);
        EXPECT_NEAR(pair[1], tex[c[0]].y * (1 - u - v) + tex[c[1]].y * u + tex[c[2]].y * v, 1e-5);
        // The scale is on the diagonal and the move in elements 12 to 14, which is the quad's
        // transform into world space.
        const float expectedMatrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, -2, 1};
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(h.matrix[k], expectedMatrix[k], 1e-6) << k;
        // Every part that was asked for must also be flagged as delivered.
        EXPECT_EQ(h.flags, everything);
    }
}

TEST(kyGraphBridgeIntersector, HoldersKeepTheirResults)
{
    QuadScene scene;
    Held intersector(Intersector_create(nullptr));
    Intersector_setStartPosition(intersector, 1, 0, 5);
    Intersector_setDirection(intersector, 0, 0, -1);
    ASSERT_EQ(Intersector_intersect(intersector, scene.root.get(), everything, 1.0f, 0, 0, 0, 0), 1);
    Held first(Intersector_getResult(intersector));
    // The caller has the only reference, so releasing the handle frees the holder.
    EXPECT_EQ(Reference_getRef(first), 1u);
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(first)), "kyReference");

    // A miss: the new holder is empty, the first one keeps its hit.
    Intersector_setStartPosition(intersector, 100, 0, 5);
    EXPECT_EQ(Intersector_intersect(intersector, scene.root.get(), everything, 1.0f, 0, 0, 0, 0), 0);
    Held second(Intersector_getResult(intersector));
    EXPECT_EQ(IntersectorResult_getSize(second), 0u);
    // An index past the end answers 0 with the flags at 0. This holds for an empty holder and,
    // further down, for index 1 of a holder with one hit.
    HitData none = hitData(second, 0);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.flags, 0);
    ASSERT_EQ(IntersectorResult_getSize(first), 1u);
    HitData kept = hitData(first, 0);
    EXPECT_EQ(kept.result, 1);
    EXPECT_NEAR(kept.position[0], 1.0f, 1e-6);
    EXPECT_NEAR(kept.position[2], -2.0f, 1e-6);
    EXPECT_EQ(hitData(first, 1).result, 0);

    // The clone has a reference count of its own and brings the hit with it.
    Held copy(Reference_clone(first));
    EXPECT_EQ(Reference_getRef(copy), 1u);
    EXPECT_EQ(IntersectorResult_getSize(copy), 1u);
    EXPECT_EQ(hitData(copy, 0).position[2], kept.position[2]);
}

TEST(kyGraphBridgeIntersector, NameCameraAndUnsetRay)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Held intersector(Intersector_create(u16("first").c_str()));
    EXPECT_EQ(utf8(Intersector_getName(intersector)), "first");
    Intersector_setName(intersector, u16("second").c_str());
    EXPECT_EQ(utf8(Intersector_getName(intersector)), "second");
    EXPECT_EQ(dynamic_cast<kyIntersector*>(intersector.get())->getName(), kyString("second"));

    Held camera(new kyPerspCamera(kyString("eye")));
    EXPECT_EQ(Intersector_getCamera(intersector), nullptr);
    Intersector_setCamera(intersector, camera);
    EXPECT_EQ(Intersector_getCamera(intersector), camera.get());
    // One reference belongs to the test and one to the intersector. Setting a null camera gives
    // the second one back, so the count returns to 1.
    EXPECT_EQ(Reference_getRef(camera), 2u) << "the intersector holds the camera";
    Intersector_setCamera(intersector, nullptr);
    EXPECT_EQ(Intersector_getCamera(intersector), nullptr);
    EXPECT_EQ(Reference_getRef(camera), 1u);

    // Without start and direction the intersector reports it and answers 0.
    Held fresh(Intersector_create(nullptr));
    QuadScene scene;
    EXPECT_EQ(Intersector_intersect(fresh, scene.root.get(), everything, 1.0f, 0, 0, 0, 0), 0);
    EXPECT_EQ(capture.linesWith("Direction or Start Position not set before intersect() in kyIntersector").size(), 1u)
        << capture.text();

    Held node(Node_create(nullptr));
    // A plain node is not a camera, so it is refused with a message.
    Intersector_setCamera(intersector, node);
    EXPECT_EQ(Intersector_intersect(node, scene.root.get(), everything, 1.0f, 0, 0, 0, 0), 0);
    EXPECT_EQ(Intersector_intersect(intersector, nullptr, everything, 1.0f, 0, 0, 0, 0), 0);
    EXPECT_EQ(IntersectorResult_getSize(node), 0u);
    EXPECT_EQ(hitData(nullptr, 0).result, 0);
    // Each bad call must be reported once, under the name of the function that was called and the
    // argument at fault. Intersector_intersect therefore has two messages, one for the intersector
    // and one for the node.
    EXPECT_EQ(capture.linesWith("Intersector_setCamera: invalid camera handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Intersector_intersect: invalid intersector handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Intersector_intersect: invalid node handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("IntersectorResult_getSize: invalid intersector result handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("IntersectorResult_getData: invalid intersector result handle").size(), 1u);
}
