/*
 * Checks kyIntersector on small hand-made graphs whose hits can be worked out by hand. Most tests
 * build geometry with the support helpers, aim a ray, run intersect() with a set of query bits and
 * read the answer through getResult(). A ray has to be aimed after a base transform or a camera is
 * set, since setting a base transform discards the start. Two node classes hook into the traversal
 * through preTraverseAction(): one counts visits to show culling, the other starts a query inside
 * a query. The last test runs queries on several threads against an editor thread, with kyNodeLock
 * guarding the changes.
 */
#include "kyContext.h"
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyTransform.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "render/kyIntersectorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

namespace its = kyIntersectorTestSupport;

/// A node with a fixed sphere that counts how often an intersector
/// traversal enters it.
class kyIntersectorProbe : public kyNode
{
public:
    kyIntersectorProbe(const kyVec3& centre, float radius, bool useRadius)
    {
        setBoundaryCenter(centre);
        setBoundaryRadius(radius);
        // The parameter hides the member function of the same name, so the call has to be
        // qualified.
        kyBoundary::useRadius(useRadius);
    }
    // Left empty so that the sphere set in the constructor stands as given.
    void updateNode() override {}
    void preTraverseAction(kyTraverseAction* action, kyContext*) override
    {
        // Other kinds of traversal also come through this hook and must not be counted.
        if (action->isIntersectorTraverser())
            ++m_entered;
    }
    // Counts up over the node's lifetime without a reset, so a test that expects 0 or 1 needs a
    // fresh probe for its query.
    int m_entered = 0;
};

TEST(kyIntersector, WarnsWhenStartOrDirectionIsMissing)
{
    kyRefPointer<kyGeometry> g = its::triangleAt(-5);
    kyIntersector intersector;
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    intersector.setStartPosition(kyVec3(0, 0, 0));
    // First warning: a start but no direction.
    EXPECT_FALSE(intersector.intersect(g.get(), KY_INTERSECT_ALL));
    intersector.setDirection(kyVec3(0, 0, -1));
    EXPECT_TRUE(intersector.intersect(g.get(), KY_INTERSECT_ALL));
    // A base transform asks for the start again.
    intersector.setBaseTransform(kyMatrix4());
    EXPECT_FALSE(intersector.intersect(g.get(), KY_INTERSECT_ALL));
    // The results of the last query that ran stay.
    EXPECT_EQ(intersector.getResult().getSize(), 1u);
    ASSERT_EQ(capture.lines().size(), 2u);
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.text, "Direction or Start Position not set before intersect() in kyIntersector");
    // Comes after the captured lines were counted, so the two warnings expected above belong to
    // the missing direction and the discarded start alone.
    EXPECT_FALSE(intersector.intersect(nullptr, KY_INTERSECT_ALL));
}

// The farther triangle is added first, so traversal order (-5, then -3) differs from order by
// distance, and the nearest query cannot pass by just taking the first hit.
TEST(kyIntersector, AnswersAllHitsInTraversalOrderOrTheNearest)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    root->addNode(its::triangleAt(-5).get());
    root->addNode(its::triangleAt(-3).get());
    kyIntersector intersector;
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));

    ASSERT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_ALL | KY_INTERSECT_NORMAL));
    kyDynamicArray<kyIntersectorResult> all = intersector.getResult();
    ASSERT_EQ(all.getSize(), 2u);
    EXPECT_EQ(all[0].m_position, kyVec3(0, 0, -5));
    EXPECT_EQ(all[1].m_position, kyVec3(0, 0, -3));
    for (unsigned int i = 0; i < 2; ++i) {
        // The ALL bit is not carried into a result's flags, while the nearest query below gives
        // 0x003 for the same normal request.
        EXPECT_EQ(all[i].m_flags, 0x002u);
        EXPECT_EQ(all[i].m_normal, kyVec3(0, 0, 1));
    }

    ASSERT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_NEAREST | KY_INTERSECT_NORMAL));
    kyDynamicArray<kyIntersectorResult> nearest = intersector.getResult();
    ASSERT_EQ(nearest.getSize(), 1u);
    EXPECT_EQ(nearest[0].m_position, kyVec3(0, 0, -3));
    EXPECT_EQ(nearest[0].m_flags, 0x003u);

    // Neither: something was hit, nothing is answered.
    EXPECT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_NORMAL));
    EXPECT_EQ(intersector.getResult().getSize(), 0u);

    // A miss.
    its::aim(intersector, kyVec3(10, 0, 0), kyVec3(0, 0, -1));
    EXPECT_FALSE(intersector.intersect(root.get(), KY_INTERSECT_ALL));
    EXPECT_EQ(intersector.getResult().getSize(), 0u);
}

// The node is tested only if the two masks have a bit in common: 0x1 & 0x2 is 0 and skips it, 0x1
// & 0x3 is 1 and lets it through.
TEST(kyIntersector, SkipsNodesWhoseMaskSharesNoBit)
{
    kyRefPointer<kyGeometry> g = its::triangleAt(-5);
    g->setIntersectMask(0x1);
    kyIntersector intersector;
    intersector.setIntersectMask(0x2);
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    EXPECT_FALSE(intersector.intersect(g.get(), KY_INTERSECT_ALL));
    intersector.setIntersectMask(0x3);
    EXPECT_TRUE(intersector.intersect(g.get(), KY_INTERSECT_ALL));
}

// One sphere and whether a ray from the origin along -z should enter the node that has it.
struct kyIntersectorSphereRow : kyTestSupport::NamedRow
{
    kyVec3 centre;
    float radius;
    bool useRadius;
    bool entered;
};

// The ray must pass closer to the centre than the radius: at x = 1 the distance equals the radius
// 1 and the node is culled, at 0.5 it is entered. A sphere around z = 5 spans 4 to 6, wholly
// behind the start. One around z = 0.5 spans -0.5 to 1.5 and holds the start, so it is entered
// although its centre lies behind. With the radius switched off, even a sphere far from the ray
// does not cull.
const kyIntersectorSphereRow kIntersectorSphereCases[] = {
    {{"Grazing"}, kyVec3(1, 0, -5), 1.0f, true, false},
    {{"Crossed"}, kyVec3(0.5f, 0, -5), 1.0f, true, true},
    {{"BehindTheStart"}, kyVec3(0, 0, 5), 1.0f, true, false},
    {{"AroundTheStart"}, kyVec3(0, 0, 0.5f), 1.0f, true, true},
    {{"WithoutRadius"}, kyVec3(50, 50, 50), 1.0f, false, true},
};

class kyIntersectorSphere : public ::testing::TestWithParam<kyIntersectorSphereRow>
{
};

TEST_P(kyIntersectorSphere, CullsBySphere)
{
    const kyIntersectorSphereRow& row = GetParam();
    kyRefPointer<kyIntersectorProbe> probe(new kyIntersectorProbe(row.centre, row.radius, row.useRadius));
    kyIntersector intersector;
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    // The return value is of no interest, because the probe has no triangles to hit; only its
    // visit count tells whether the sphere was culled.
    intersector.intersect(probe.get(), KY_INTERSECT_ALL);
    EXPECT_EQ(probe->m_entered, row.entered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(kyIntersector, kyIntersectorSphere, ::testing::ValuesIn(kIntersectorSphereCases),
                         kyTestSupport::RowName());

TEST(kyIntersector, MapsResultsBackThroughTheBaseTransform)
{
    kyRefPointer<kyGeometry> g = its::triangleAt(-5);
    kyIntersector intersector;
    kyMatrix4 base;
    // Row 2, column 3 is the z translation, so the base moves everything by -10 along z.
    base(2, 3) = -10.0f;
    // Has to come before aim(), because setting the base discards a start given earlier.
    intersector.setBaseTransform(base);
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    EXPECT_EQ(intersector.getBaseStartPosition(), kyVec3(0, 0, -10));
    // The graph is taken through the base as well as the ray. The ray starts at z = -10 and meets
    // the triangle at -5 - 10 = -15; a triangle left at -5 would lie behind the start and be
    // missed.
    ASSERT_TRUE(intersector.intersect(g.get(), KY_INTERSECT_ALL | KY_INTERSECT_TRIANGLE | KY_INTERSECT_NORMAL));
    // During the query the hit is in base space...
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    ASSERT_EQ(answer.getSize(), 1u);
    // ... and comes back in the caller's.
    EXPECT_EQ(answer[0].m_position, kyVec3(0, 0, -5));
    EXPECT_EQ(answer[0].m_corner[2], kyVec3(0, 2, -5));
    EXPECT_EQ(answer[0].m_normal, kyVec3(0, 0, 1));
}

TEST(kyIntersector, KeepsFourContextsInThePool)
{
    // The pool is shared by all intersectors in the process, so contexts left by other tests have
    // to go before its size can be checked.
    kyIntersector::clearCurrentIntersector();
    {
        // Five live intersectors need five contexts. When they are destroyed the pool takes back
        // four, and the fifth is not kept.
        kyIntersector a, b, c, d, e;
        EXPECT_NE(a.getContext().get(), b.getContext().get());
    }
    EXPECT_EQ(kyIntersector::getPooledContextCount(), 4u);
    {
        // Taken again from the pool.
        kyIntersector a;
        EXPECT_EQ(kyIntersector::getPooledContextCount(), 3u);
        a.clearCurrentIntersectorCount();
        EXPECT_EQ(a.getContext()->getIntersectCount(), 0u);
    }
    kyIntersector::clearCurrentIntersector();
    EXPECT_EQ(kyIntersector::getPooledContextCount(), 0u);
}

// The same two triangles give two results for a plain ALL query; with the first-hit bit the walk
// stops after one.
TEST(kyIntersector, FirstHitEndsTheWalk)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    root->addNode(its::triangleAt(-5).get());
    root->addNode(its::triangleAt(-3).get());
    kyIntersector intersector;
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_ALL | KY_INTERSECT_FIRST_HIT));
    EXPECT_EQ(intersector.getResult().getSize(), 1u);
}

TEST(kyIntersector, CarriesNodePathMatrixAndTextureCoordinate)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    kyRefPointer<kyTransform> move(new kyTransform);
    move->setTranslation(1, 0, -2);
    kyRefPointer<kyGeometry> g = its::triangleAt(0);
    kyArray<kyVec2> tex(3);
    tex[0] = kyVec2(0, 0);
    tex[1] = kyVec2(1, 0);
    tex[2] = kyVec2(0, 1);
    g->setTexCoordinateArray(tex, 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    // An earlier sibling that the ray misses. It must leave no trace in the node path, which is
    // why exactly three nodes are expected: root, transform, geometry.
    root->addNode(its::geometry(KY_PRIM_TRIS, {kyVec3(10, 0, 0), kyVec3(11, 0, 0), kyVec3(10, 1, 0)}).get());
    root->addNode(move.get());
    move->addNode(g.get());

    kyIntersector intersector;
    // Through the local point (0, 0) of the moved triangle.
    its::aim(intersector, kyVec3(1, 0, 5), kyVec3(0, 0, -1));
    const kyIntersectQuery query = KY_INTERSECT_ALL | KY_INTERSECT_NODE | KY_INTERSECT_NODE_PATH |
                                   KY_INTERSECT_MATRIX | KY_INTERSECT_TEXCOORD | KY_INTERSECT_TRIANGLE;
    ASSERT_TRUE(intersector.intersect(root.get(), query));
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    ASSERT_EQ(answer.getSize(), 1u);
    const kyIntersectorResult& r = answer[0];
    EXPECT_EQ(r.m_position, kyVec3(1, 0, -2));
    // Each requested extra is reported as filled in; only the ALL bit is dropped.
    EXPECT_EQ(r.m_flags, query & ~KY_INTERSECT_ALL);
    EXPECT_EQ(r.getNode(), g.get());
    ASSERT_EQ(r.getNodePath().getSize(), 3u);
    EXPECT_EQ(r.getNodePath().getFirst(), root.get());
    EXPECT_EQ(r.getNodePath().getFirstNode()->m_next->m_item, move.get());
    EXPECT_EQ(r.getNodePath().getLast(), g.get());
    EXPECT_EQ(r.m_matrix.getTranslation(), kyVec3(1, 0, -2));
    // Corners come back in the caller's space: the local (-2, -2, 0) moved by (1, 0, -2).
    EXPECT_EQ(r.m_corner[0], kyVec3(-1, -2, -2));
    // (0, 0) is a = (-2, -2) + u (4, 0) + v (2, 4): v = 1/2, u = 1/4.
    EXPECT_NEAR(r.m_texCoord.x, 0.25f, 1e-6);
    // The texture coordinate is blended with the same weights: 1/4 (0, 0) + 1/4 (1, 0) + 1/2 (0,
    // 1) = (0.25, 0.5).
    EXPECT_NEAR(r.m_texCoord.y, 0.5f, 1e-6);
}

TEST(kyIntersector, ResultsHoldTheirNodes)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    // A plain pointer on purpose: once the block below ends, the graph is the geometry's owner,
    // and this pointer adds no reference that would hide a missing one in the results.
    kyGeometry* g = nullptr;
    {
        kyRefPointer<kyGeometry> made = its::triangleAt(-5);
        g = made.get();
        g->setName("held");
        root->addNode(g);
    }
    kyIntersector intersector;
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    ASSERT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_NEAREST | KY_INTERSECT_NODE | KY_INTERSECT_NODE_PATH));
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    // The graph lets the geometry go; the results keep it alive.
    root->removeNode(g);
    root = nullptr;
    // Replaces the intersector's own results, so the copy in answer has to hold the old nodes by
    // itself.
    intersector.intersect(its::triangleAt(-1).get(), KY_INTERSECT_ALL);
    ASSERT_EQ(answer.getSize(), 1u);
    EXPECT_EQ(answer[0].getNode()->getName(), kyString("held"));
    EXPECT_EQ(answer[0].getNodePath().getLast()->getName(), kyString("held"));
}

/// A node that, when an intersector traversal reaches it, runs a second
/// query with the same intersector over another tree.
class kyIntersectorNested : public kyNode
{
public:
    // Both pointers are plain and not owned; the caller keeps the intersector and the other tree
    // alive while the node is in use.
    kyIntersectorNested(kyIntersector* intersector, kyNode* other) : m_intersector(intersector), m_other(other)
    {
        // Without a radius the sphere test does not cull, so the traversal reaches this node
        // although it has no extent.
        kyBoundary::useRadius(false);
    }
    void updateNode() override {}
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        if (!action->isIntersectorTraverser() || m_ran)
            return;
        // Set before the nested query starts, so that this node would not start another one if it
        // were reached again.
        m_ran = true;
        m_outer = context;
        m_innerHit = m_intersector->intersect(m_other, KY_INTERSECT_ALL | KY_INTERSECT_WAIT_FOR_DYNAMIC_DATA);
        // Read after the nested query, when the intersector has moved on to the context that query
        // ran on. The traversal's own context is the one passed in as a parameter.
        m_inner = m_intersector->getContext().get();
    }
    kyIntersector* m_intersector;
    kyNode* m_other;
    bool m_ran = false;
    bool m_innerHit = false;
    // The two contexts are kept as bare addresses for comparison and hold no reference.
    kyContext* m_outer = nullptr;
    kyContext* m_inner = nullptr;
};

TEST(kyIntersector, AQueryFromANodeActionRunsOnAFreshContext)
{
    kyIntersector intersector;
    its::aim(intersector, kyVec3(0, 0, 0), kyVec3(0, 0, -1));
    kyRefPointer<kyGeometry> other = its::triangleAt(-2);
    kyRefPointer<kyIntersectorNested> node(new kyIntersectorNested(&intersector, other.get()));
    // Holding a reference keeps the first context alive after the intersector has switched to
    // another, so its counters can be read and its address cannot be reused by the fresh one.
    const kyRefPointer<kyContext> first = intersector.getContext();
    // Also under a render hold of the caller: the nested query, which waits
    // for dynamic data, takes another render hold.
    const unsigned int count = first->getIntersectCount();
    kyNodeLock::waitLockRender();
    intersector.intersect(node.get(), KY_INTERSECT_ALL);
    kyNodeLock::unLock();
    EXPECT_TRUE(node->m_ran);
    EXPECT_TRUE(node->m_innerHit);
    EXPECT_EQ(node->m_outer, first.get());
    EXPECT_NE(node->m_inner, first.get());
    // The outer query has released its context, and the count rises by one rather than two because
    // the nested query was counted elsewhere.
    EXPECT_EQ(first->getIntersectInUse(), 0);
    EXPECT_EQ(first->getIntersectCount(), count + 1);
    EXPECT_FALSE(kyNodeLock::isLocked());
}

TEST(kyIntersector, CullsByTheCameraFrustum)
{
    // The camera's eye at (0, 0, 1) looks along -z; the triangle at x = 10
    // lies far outside its view.
    kyRefPointer<kyGroup> root(new kyGroup);
    kyRefPointer<kyTransform> aside(new kyTransform);
    aside->setTranslation(10, 0, 0);
    aside->addNode(its::triangleAt(-5).get());
    root->addNode(aside.get());
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    kyIntersector intersector;
    intersector.setCamera(camera.get());
    // The camera's view acts as a base transform, which is why the ray is aimed after setCamera().
    EXPECT_EQ(intersector.getHasBaseTransform(), 1);
    its::aim(intersector, kyVec3(10, 0, 5), kyVec3(0, 0, -1));
    EXPECT_FALSE(intersector.intersect(root.get(), KY_INTERSECT_ALL));
    EXPECT_EQ(intersector.getContext()->getCamera(), camera.get());
    // The same ray, without aiming again, now hits, so it was the frustum and not the ray that
    // ruled the triangle out.
    intersector.setUseCameraFrustrum(0);
    ASSERT_TRUE(intersector.intersect(root.get(), KY_INTERSECT_ALL));
    // In the caller's (world) space again.
    kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
    // Compared with a tolerance because the position went into the camera's space and back, which
    // costs some rounding.
    EXPECT_NEAR(answer[0].m_position.x, 10, 1e-5);
    EXPECT_NEAR(answer[0].m_position.z, -5, 1e-5);
    // Straight ahead it is visible.
    intersector.setUseCameraFrustrum(1);
    kyRefPointer<kyGeometry> ahead = its::triangleAt(-5);
    its::aim(intersector, kyVec3(0, 0, 5), kyVec3(0, 0, -1));
    EXPECT_TRUE(intersector.intersect(ahead.get(), KY_INTERSECT_ALL));
}

TEST(kyIntersector, QueriesOnSeveralThreadsWhileAnEditorChangesTheTree)
{
    // Ten transforms each over a geometry; the editor swaps geometries in
    // and out and gives one new coordinates, the query threads ask (some
    // building indices) and read their results after the nodes left.
    kyRefPointer<kyGroup> root(new kyGroup);
    std::vector<kyRefPointer<kyTransform>> places;
    for (int i = 0; i < 10; ++i) {
        kyRefPointer<kyTransform> t(new kyTransform);
        t->setTranslation(0, 0, -2.0f * i);
        t->addNode(its::triangleAt(0).get());
        root->addNode(t.get());
        places.push_back(t);
    }
    // Atomic because the query threads add to it at the same time.
    std::atomic<unsigned int> hits{0};
    auto query = [&](unsigned int seed) {
        // Each thread has an intersector of its own; only the graph and the hit counter are
        // shared.
        kyIntersector intersector;
        std::vector<kyIntersectorResult> kept;
        for (unsigned int n = 0; n < 200; ++n) {
            // Seeds 0 to 3 give x = 0, 0.1, 0.2 and 0. At y = 0 the original triangles reach from
            // x = -1 to 1 and the editor's from -1.5 to 1.5, so the rays pass through either kind.
            its::aim(intersector, kyVec3(0.1f * (seed % 3), 0, 1), kyVec3(0, 0, -1));
            kyIntersectQuery q = KY_INTERSECT_ALL | KY_INTERSECT_NODE | KY_INTERSECT_NODE_PATH;
            // The seed shifts the turn, so that in the same round some threads build an index
            // while others query without one.
            if ((n + seed) % 3 == 0)
                q |= KY_INTERSECT_BUILD_INDEX;
            if (intersector.intersect(root.get(), q)) {
                kyDynamicArray<kyIntersectorResult> answer = intersector.getResult();
                hits += answer.getSize();
                if (n % 20 == 0)
                    kept.push_back(answer[0]);
            }
        }
        // Nodes the editor has let go meanwhile are still readable.
        for (const kyIntersectorResult& r : kept)
            EXPECT_TRUE(r.getNode()->isOfType(kyGeometry::getClassType()));
    };
    std::thread editor([&] {
        for (unsigned int n = 0; n < 100; ++n) {
            // The whole swap happens under one edit hold, from looking up the old child to setting
            // the new coordinates.
            kyNodeLock::waitLockEdit();
            kyTransform* t = places[n % places.size()].get();
            kyNode* old = t->getNode(0);
            kyRefPointer<kyGeometry> fresh = its::triangleAt(0);
            // The new child goes in behind the old one, then the old one is removed, so the new
            // one becomes child 0 and is what getNode(0) finds ten rounds later.
            t->addNode(fresh.get());
            t->removeNode(old);
            kyArray<kyVec3> moved(3);
            moved[0] = kyVec3(-3, -3, 0);
            moved[1] = kyVec3(3, -3, 0);
            moved[2] = kyVec3(0, 3, 0);
            // Given after the geometry has joined the tree, so that coordinates change on a node
            // already in the graph.
            fresh->setCoordinateArray(moved);
            kyNodeLock::unLock();
        }
    });
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < 4; ++i)
        threads.emplace_back(query, i);
    // The threads use root, places and hits by reference, so each must be joined before these go
    // out of scope and before the total is read.
    for (std::thread& t : threads)
        t.join();
    editor.join();
    EXPECT_GT(hits.load(), 0u);
    EXPECT_FALSE(kyNodeLock::isLocked());
}

} // namespace
