/*
 * Tests parametric patches without a real GL: drawing is checked by the recorded GL calls, level
 * of detail by the index list it writes, and ray queries by a brute-force search over the same
 * triangles. Small surfaces with known shapes feed the tests, and helpers turn index lists into
 * triangles, open edges and border edges that can be compared. A patch gets its parameter range
 * and counts first, then createPatch, then createDynamicLOD, and only then updateSelection or a
 * draw that selects by itself. Vertices are numbered i * (cv + 1) + j throughout, with i along u
 * and j along v.
 */
#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyIntersector.h"
#include "kyLODContainer.h"
#include "kyLODContainerItem.h"
#include "kyParametricGeometry.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtx/intersect.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using kyTestSupport::GraphicsRecorder;

/// The default surface (a landscape of bumps), made concrete.
class ParametricLandscape : public kyParametricGeometry
{
public:
    ParametricLandscape() = default;
    ParametricLandscape(const ParametricLandscape&) = default;
    kyReference* clone() const override { return new ParametricLandscape(*this); }
    using kyParametricGeometry::calculateMaxIndex;
};

/// y = (u^2 + v^2) / 4 with its analytic normals; a query may go through
/// the triangle tests of one tree node instead of the whole surface.
class ParametricBowl : public kyParametricGeometry
{
public:
    ParametricBowl() = default;
    ParametricBowl(const ParametricBowl&) = default;
    kyReference* clone() const override { return new ParametricBowl(*this); }
    kyVec3 getCoordinate(double u, double v) override
    {
        return kyVec3(static_cast<float>(u), static_cast<float>((u * u + v * v) / 4), static_cast<float>(v));
    }
    kyVec3 getNormal(double u, double v) override
    {
        // The normal is the gradient (-u/2, 1, -v/2) brought to length 1. At u = 2, v = 0 this
        // gives (-1, 1, 0) / sqrt(2), tilted towards the middle of the bowl.
        const double x = -u / 2, z = -v / 2, l = std::sqrt(x * x + 1 + z * z);
        return kyVec3(static_cast<float>(x / l), static_cast<float>(1 / l), static_cast<float>(z / l));
    }
    /// 0: the whole surface; 1: root 0's triangle; 2: its crack-filling one.
    int m_through = 0;

protected:
    void calculateIntersections(kyIntersectorAction* action, kyContext* context) override
    {
        // The two single-triangle ways need the tree, so createDynamicLOD must have succeeded
        // before m_through is set to 1 or 2.
        if (m_through == 1)
            isectorIndex(getLODContainer()->getRoot(0), action, context);
        else if (m_through == 2)
            isectorIndexSplit(getLODContainer()->getRoot(0), action, context);
        else
            kyParametricGeometry::calculateIntersections(action, context);
    }
};

/// A flat patch: every midpoint lies on its hypotenuse.
class ParametricFlat : public kyParametricGeometry
{
public:
    kyReference* clone() const override { return new ParametricFlat(*this); }
    kyVec3 getCoordinate(double u, double v) override
    {
        // With no height anywhere, leaving out a midpoint costs nothing, so the error of every
        // node is zero up to rounding.
        return kyVec3(static_cast<float>(u), 0.0f, static_cast<float>(-v));
    }
};

// Answers yes only to the render question, which sends preTraverseAction of a patch into its
// drawing code without a scene or viewer around it.
class ParametricRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// Client arrays and multitexturing set for one test, then restored.
class ParametricEngineFlags
{
public:
    // The old values are saved in the initialiser list, before the body overwrites them. Two
    // objects may be nested in one scope: the inner one saves what the outer one set, and
    // destruction in reverse order brings back first the outer values, then the original ones.
    ParametricEngineFlags(unsigned char arrays, unsigned char multitexture)
        : m_arrays(kyGraphicsEngine::s_vertex_array), m_multitexture(kyGraphicsEngine::s_multitexture)
    {
        kyGraphicsEngine::s_vertex_array = arrays;
        kyGraphicsEngine::s_multitexture = multitexture;
    }
    ~ParametricEngineFlags()
    {
        kyGraphicsEngine::s_vertex_array = m_arrays;
        kyGraphicsEngine::s_multitexture = m_multitexture;
    }

private:
    unsigned char m_arrays, m_multitexture;
};

// Keeps only the calls that start a primitive, in their order, so that state changes and array
// set-up do not matter to the comparison. rfind with position 0 is a test for a prefix.
std::vector<std::string> parametricDraws(const std::vector<std::string>& calls)
{
    std::vector<std::string> kept;
    for (const std::string& call : calls)
        if (call.rfind("DrawRangeElements", 0) == 0 || call.rfind("Begin", 0) == 0)
            kept.push_back(call);
    return kept;
}

/// The triangles of the patch's index list.
std::vector<std::array<unsigned int, 3>> parametricTriangles(const kyParametricGeometry& patch)
{
    std::vector<std::array<unsigned int, 3>> triangles;
    // Writing k + 2 < count instead of k < count - 2 keeps the unsigned arithmetic from wrapping
    // when the list is empty.
    for (unsigned int k = 0; k + 2 < patch.getIndexCount(); k += 3)
        triangles.push_back({patch.getIndexArray().get(k), patch.getIndexArray().get(k + 1),
                             patch.getIndexArray().get(k + 2)});
    return triangles;
}

/// Empty when every edge of the index list is shared by two triangles or
/// lies once on the patch border; else the first edge that is not.
std::string parametricOpenEdge(const kyParametricGeometry& patch)
{
    unsigned short cu = 0, cv = 0;
    patch.getStepIndex(cu, cv);
    const unsigned int row = cv + 1u;
    // Counts uses per undirected edge: the smaller index goes first, so 3-7 and 7-3 meet in one
    // entry. A crack shows up here because the long edge on one side and its two halves on the
    // other are each used just once, inside the patch.
    std::map<std::pair<unsigned int, unsigned int>, int> uses;
    for (const auto& t : parametricTriangles(patch))
        for (int e = 0; e < 3; ++e) {
            const unsigned int a = t[e], b = t[(e + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [edge, count] : uses) {
        // Index / row gives i and index % row gives j. In an 8 x 8 patch, row is 9: edge 0-18 has
        // i = 0 and 2 with j = 0 at both ends, so it lies on the border, while edge 1-9 joins (0,
        // 1) to (1, 0) and does not.
        const unsigned int ai = edge.first / row, aj = edge.first % row, bi = edge.second / row, bj = edge.second % row;
        const bool border = (ai == bi && (ai == 0 || ai == cu)) || (aj == bj && (aj == 0 || aj == cv));
        if (count == 2 || (count == 1 && border))
            continue;
        return "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " used " +
               std::to_string(count) + (border ? " (border)" : "");
    }
    return {};
}

// Builds a square patch of count x count cells whose lower corner is (u0, v0). The range and
// counts are set before createPatch, which samples the surface with them. Level of detail is left
// to the caller.
kyRefPointer<ParametricLandscape> parametricLandscape(double u0, double v0, double size, unsigned short count)
{
    kyRefPointer<ParametricLandscape> patch = new ParametricLandscape();
    patch->setStartParams(u0, v0);
    patch->setStopParams(u0 + size, v0 + size);
    patch->setStepIndex(count, count);
    patch->createPatch();
    return patch;
}

// --- Drawing ------------------------------------------------------------------------------

TEST(kyParametricDraw, RowsAreQuadStripsOfTheirColumns)
{
    ParametricEngineFlags flags(1, 1);
    kyRefPointer<ParametricLandscape> patch = new ParametricLandscape();
    patch->setStepIndex(4, 2);
    patch->createPatch();
    kyRefPointer<kyContext> context = new kyContext();
    ParametricRenderAction action;
    GraphicsRecorder recorder;
    patch->preTraverseAction(&action, context.get());
    // Five by three vertices are numbered 0 to 14, hence the range 0x0 to 0xe. Each of the four
    // rows is a strip of 2 * (2 + 1) = 6 indices, and every call names the full vertex range.
    const std::vector<std::string> strip(4, "DrawRangeElements(0x8,0x0,0xe,6,0x1405,ptr)");
    EXPECT_EQ(parametricDraws(recorder.calls()), strip);
    // The last row drawn: 9, 12, 10, 13, 11, 14.
    const std::vector<unsigned int> last = {9, 12, 10, 13, 11, 14};
    for (unsigned int k = 0; k < 6; ++k)
        EXPECT_EQ(patch->getIndexArray().get(k), last[k]);

    // Without client arrays each row is one immediate quad strip.
    ParametricEngineFlags immediate(0, 1);
    recorder.clear();
    patch->preTraverseAction(&action, context.get());
    EXPECT_EQ(parametricDraws(recorder.calls()), std::vector<std::string>(4, "Begin(0x8)"));
}

TEST(kyParametricDraw, NothingIsDrawnPastTheUnitsOrWithAZeroStep)
{
    // Multitexturing is off, so textures are drawn in passes and the pass number in the context
    // picks the unit whose coordinates are sent.
    ParametricEngineFlags flags(1, 0);
    kyRefPointer<ParametricLandscape> patch = new ParametricLandscape();
    patch->setStepIndex(2, 2);
    patch->useTexture(1, 0);
    patch->createPatch();
    kyRefPointer<kyContext> context = new kyContext();
    ParametricRenderAction action;
    GraphicsRecorder recorder;
    // Pass 0 draws with unit 0's coordinates; pass 1 has no unit.
    patch->preTraverseAction(&action, context.get());
    // Two draws for the two rows of a 2 x 2 patch.
    EXPECT_EQ(parametricDraws(recorder.calls()).size(), 2u);
    context->setTexturePassUnit(1);
    recorder.clear();
    patch->preTraverseAction(&action, context.get());
    // The whole record must be empty, not just the draws: a pass without a unit is left before any
    // GL call is made.
    EXPECT_TRUE(recorder.calls().empty());
    // Back to pass 0, or the next check would find nothing drawn for the wrong reason.
    context->setTexturePassUnit(0);

    // A step of zero cannot be turned into a number of cells, so the count along u becomes 0. The
    // 9s put in beforehand show that getStepIndex really writes its results.
    patch->setStepParams(0.0, 0.5);
    unsigned short cu = 9, cv = 9;
    patch->getStepIndex(cu, cv);
    EXPECT_EQ(cu, 0);
    recorder.clear();
    patch->preTraverseAction(&action, context.get());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(kyParametricDraw, CountsWhoseIndexListPasses32BitsAreRefused)
{
    // The limit comes from room for six indices per vertex in a 32-bit count, at most 4294967295.
    // It can refuse counts far below 65535, although the message names only that bound.
    kyRefPointer<ParametricLandscape> patch = new ParametricLandscape();
    // Both counts below 65535, but 6 x 41001^2 indices do not fit.
    patch->setStopParams(40000.0, 40000.0);
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->setStepParams(1.0, 1.0); }),
              "Too large index in kyParametricGeometry (>65534)");
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->setStepIndex(65535, 65535); }),
              "Too large index in kyParametricGeometry (>65534)");
    // A refused pair leaves both counts at 0, so the patch is empty rather than half set.
    unsigned short cu = 9, cv = 9;
    patch->getStepIndex(cu, cv);
    EXPECT_EQ(cu, 0);
    EXPECT_EQ(cv, 0);
    // The largest square that fits: 26754 x 26754 vertices.
    patch->setStepIndex(26753, 26753);
    patch->getStepIndex(cu, cv);
    EXPECT_EQ(cu, 26753);
    EXPECT_EQ(kyTestSupport::fatalText([&] { patch->setStepIndex(26754, 26754); }),
              "Too large index in kyParametricGeometry (>65534)");
}

// --- Dynamic level of detail ------------------------------------------------------------

TEST(kyParametricLOD, CountsThatAreNoPowerOfTwoKeepQuadStrips)
{
    // The third case has two bad counts and expects only the message for s, so the s count is
    // checked first and the call stops there.
    const struct
    {
        unsigned short u, v;
        const char* text;
    } cases[] = {{3, 4, "Can't create Dynamic LOD when s index size isn't a power of 2 !"},
                 {4, 3, "Can't create Dynamic LOD when t index size isn't a power of 2 !"},
                 {6, 6, "Can't create Dynamic LOD when s index size isn't a power of 2 !"}};
    for (const auto& c : cases) {
        kyRefPointer<ParametricLandscape> patch = new ParametricLandscape();
        patch->setStepIndex(c.u, c.v);
        patch->createPatch();
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        patch->createDynamicLOD();
        EXPECT_FALSE(patch->hasDynamicLOD());
        EXPECT_EQ(capture.text(), c.text);
        // A refused patch must hold no items either, so it goes on as if level of detail had never
        // been asked for.
        EXPECT_EQ(patch->getLODItems().getSize(), 0u);
    }
}

TEST(kyParametricLOD, PatchesOfOneSizeShareTheirTree)
{
    // a and b differ only in where they lie. The tree depends on the counts alone and can be
    // shared, while the errors that depend on the surface stay with each patch.
    kyRefPointer<ParametricLandscape> a = parametricLandscape(0, 0, 8, 8);
    kyRefPointer<ParametricLandscape> b = parametricLandscape(8, 0, 8, 8);
    kyRefPointer<ParametricLandscape> c = new ParametricLandscape();
    c->setStepIndex(16, 8);
    c->createPatch();
    a->createDynamicLOD();
    b->createDynamicLOD();
    c->createDynamicLOD();
    ASSERT_TRUE(a->hasDynamicLOD() && c->hasDynamicLOD());
    EXPECT_EQ(a->getLODContainer(), b->getLODContainer());
    EXPECT_NE(a->getLODContainer(), c->getLODContainer());
    // Two trees over 64 half cells each: 2 x 127 nodes.
    EXPECT_EQ(a->getLODContainer()->getNodeCount(), 254u);
    EXPECT_EQ(c->getLODContainer()->getSizeU(), 16u);
    EXPECT_EQ(c->getLODContainer()->getSizeV(), 8u);
    // These references are taken before the patches go, so the trees can still be examined
    // afterwards.
    kyRefPointer<kyLODContainer> tree8 = a->getLODContainer();
    kyRefPointer<kyLODContainer> tree16 = c->getLODContainer();
    const unsigned int cached = kyLODContainer::getCacheSize();
    a = nullptr;
    b = nullptr;
    c = nullptr;
    // The cache and this test hold them; nothing else.
    EXPECT_EQ(tree8->getRef(), 2u);
    EXPECT_EQ(tree16->getRef(), 2u);
    EXPECT_EQ(kyLODContainer::getCacheSize(), cached);
    kyRefPointer<ParametricLandscape> d = parametricLandscape(0, 0, 8, 8);
    d->createDynamicLOD();
    // The new patch finds the tree that outlived a and b in the cache and does not build another.
    EXPECT_EQ(d->getLODContainer(), tree8.get());
}

TEST(kyParametricLOD, TreeNeighboursShareTheirHypotenuse)
{
    kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 8, 4);
    // The helper makes only square counts, so the patch is set to 8 x 4 and created a second time
    // before the tree is fetched.
    patch->setStepIndex(8, 4);
    patch->createPatch();
    patch->createDynamicLOD();
    ASSERT_TRUE(patch->hasDynamicLOD());
    kyLODContainer* tree = patch->getLODContainer();
    // Every node with children has a neighbour across its hypotenuse or
    // lies on the border; the border list holds exactly the latter.
    std::set<const kyLODContainerItem*> border;
    kyListIterator<kyLODContainerItem> it(tree->getBorderList());
    while (kyLODContainerItem* node = it.iterate())
        border.insert(node);
    unsigned int nodes = 0;
    // Visits both trees with an explicit stack. Leaves are counted too but go no further, as the
    // checks below are about nodes that can split.
    std::vector<const kyLODContainerItem*> stack = {tree->getRoot(0), tree->getRoot(1)};
    while (!stack.empty()) {
        const kyLODContainerItem* node = stack.back();
        stack.pop_back();
        ++nodes;
        // The hypotenuse runs from m_first to m_second. It lies on the border when both ends have
        // the same i at 0 or 8, or the same j at 0 or 4.
        const bool onBorder =
            (node->m_first.m_i == node->m_second.m_i && (node->m_first.m_i == 0 || node->m_first.m_i == 8)) ||
            (node->m_first.m_j == node->m_second.m_j && (node->m_first.m_j == 0 || node->m_first.m_j == 4));
        if (!node->hasChildren())
            continue;
        EXPECT_EQ(border.count(node) == 1, onBorder);
        if (node->m_neighbour) {
            // The link must hold both ways, because splitting one node forces the one across its
            // hypotenuse to split as well. If only one side led to the other, a crack would open.
            EXPECT_EQ(node->m_neighbour->m_neighbour, node);
            EXPECT_EQ(std::min(node->m_first.m_index, node->m_second.m_index),
                      std::min(node->m_neighbour->m_first.m_index, node->m_neighbour->m_second.m_index));
            // Different apexes mean that the two triangles lie on opposite sides of the shared
            // edge and are not the same triangle found twice.
            EXPECT_NE(node->m_apex.m_index, node->m_neighbour->m_apex.m_index);
        } else {
            EXPECT_TRUE(onBorder);
        }
        stack.push_back(node->m_left);
        stack.push_back(node->m_right);
    }
    EXPECT_EQ(nodes, tree->getNodeCount());
}

TEST(kyParametricLOD, SingleCellsAndFlatPatchesStayTwoTriangles)
{
    // One cell is just the two roots, which have no children, so no factor can split it however
    // bumpy the surface is there.
    kyRefPointer<ParametricLandscape> cell = parametricLandscape(40, -40, 20, 1);
    cell->createDynamicLOD();
    ASSERT_TRUE(cell->hasDynamicLOD());
    kyRefPointer<ParametricFlat> flat = new ParametricFlat();
    flat->setStopParams(64, 64);
    flat->setStepIndex(16, 16);
    flat->createPatch();
    flat->createDynamicLOD();
    ASSERT_TRUE(flat->hasDynamicLOD());
    // Zero but for rounding.
    for (unsigned int k = 0; k < flat->getLODItems().getSize(); ++k)
        ASSERT_LT(flat->getLODItems().get(k).m_error, 1e-9f);
    for (const kyVec3& eye : {kyVec3(50, 1, 40), kyVec3(30, 0.5f, -20), kyVec3(0.1f, 0.1f, -0.1f)}) {
        for (kyParametricGeometry* patch : {static_cast<kyParametricGeometry*>(cell.get()),
                                            static_cast<kyParametricGeometry*>(flat.get())}) {
            // A large factor would split any node with a noticeable error, so staying at 6 indices
            // shows that the flat patch has none.
            patch->setLODFactor(1000.0f);
            patch->updateSelection(eye);
            EXPECT_EQ(patch->getIndexCount(), 6u);
        }
    }
    // The two roots, first end, second end, apex each.
    const std::vector<unsigned int> roots = {0, 288, 16, 288, 0, 272};
    for (unsigned int k = 0; k < 6; ++k)
        EXPECT_EQ(flat->getIndexArray().get(k), roots[k]);
}

TEST(kyParametricLOD, TheFactorDecidesHowFarNodesSplit)
{
    kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 64, 32);
    patch->createDynamicLOD();
    const kyVec3 eye(10, 40, -10);
    // A factor of 0 takes away all weight from the errors, so only the two roots remain.
    patch->setLODFactor(0.0f);
    patch->updateSelection(eye);
    EXPECT_EQ(patch->getIndexCount(), 6u);
    unsigned int before = 6;
    for (float factor : {0.01f, 0.1f, 1.0f, 10.0f}) {
        patch->setLODFactor(factor);
        patch->updateSelection(eye);
        // With the eye fixed, raising the factor may only add triangles. Equality is allowed, as a
        // small step in the factor need not split anything.
        EXPECT_GE(patch->getIndexCount(), before) << factor;
        EXPECT_EQ(parametricOpenEdge(*patch), "") << factor;
        before = patch->getIndexCount();
    }
    EXPECT_GT(before, 6u * 16);
    // The array is sized ahead of the selection, so the count written must stay within it.
    EXPECT_LE(before, patch->getIndexArray().getSize());
}

TEST(kyParametricLOD, SmallMovesKeepTheIndexList)
{
    kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 64, 32);
    patch->createDynamicLOD();
    patch->setLODFactor(10.0f);
    const kyVec3 eye(20, 30, -30);
    patch->updateSelection(eye);
    // The triangles are copied out, because a later selection writes into the same index array.
    const std::vector<std::array<unsigned int, 3>> first = parametricTriangles(*patch);
    // The counter goes up with each marking pass. It tells a skipped update from one that ran and
    // happened to select the same triangles.
    const unsigned short counter = patch->getMarkCounter();
    ASSERT_GT(first.size(), 2u);
    // 0.005 against a distance of about 47: far below both thresholds.
    patch->updateSelection(kyVec3(20.005f, 30, -30));
    EXPECT_EQ(patch->getMarkCounter(), counter);
    EXPECT_EQ(parametricTriangles(*patch), first);
    // A larger move marks and writes again.
    patch->updateSelection(kyVec3(30, 30, -30));
    EXPECT_NE(patch->getMarkCounter(), counter);
}

TEST(kyParametricLOD, RandomEyePathsLeaveNoCrack)
{
    // A fixed seed repeats the same paths on every run, so a reported count, path and step can be
    // found again.
    std::mt19937 random(96);
    std::uniform_real_distribution<float> place(-20.0f, 84.0f), height(0.5f, 40.0f), step(-6.0f, 6.0f);
    for (unsigned short count : {16, 64}) {
        kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 64, count);
        patch->createDynamicLOD();
        for (int path = 0; path < 4; ++path) {
            // The patch covers u and v from 0 to 64 and its z is -v, hence the minus sign. The
            // eyes start up to 20 units outside it, so views from beyond the border are tried too.
            kyVec3 eye(place(random), height(random), -place(random));
            for (int k = 0; k < 40; ++k) {
                // Each step builds on the last selection instead of starting afresh, which
                // exercises whatever is carried from one update to the next. The absolute value
                // plus 0.5 keeps the eye at least 0.5 above zero height.
                eye = kyVec3(eye.x + step(random), std::fabs(eye.y + step(random)) + 0.5f, eye.z + step(random));
                patch->updateSelection(eye);
                const std::string open = parametricOpenEdge(*patch);
                ASSERT_EQ(open, "") << "count " << count << " path " << path << " step " << k;
                ASSERT_LE(patch->getIndexCount(), patch->getIndexArray().getSize());
            }
        }
    }
}

TEST(kyParametricLOD, TheCounterWrapsToOneWithoutStaleStamps)
{
    kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 64, 32);
    patch->createDynamicLOD();
    // A pass numbered 1 splits every node ...
    patch->setMarkCounter(32000);
    patch->setLODFactor(1e6f);
    patch->updateSelection(kyVec3(30, 2, -30));
    EXPECT_EQ(patch->getMarkCounter(), 1);
    EXPECT_EQ(patch->getPreviousMarkCounter(), 32000);
    // ... and 32000 passes later its records, never visited since, must
    // not pass for the current pass's: the mesh stays closed.
    patch->setMarkCounter(31998);
    patch->setLODFactor(3.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> step(-3.0f, 3.0f);
    kyVec3 eye(-10, 12, 10);
    for (int k = 0; k < 6; ++k) {
        // Moving 4 units in both x and z is far enough that no update is skipped. The final
        // counter of 4 depends on all six having run.
        eye = kyVec3(eye.x + 4, eye.y + step(random), eye.z - 4);
        patch->updateSelection(eye);
        ASSERT_EQ(parametricOpenEdge(*patch), "") << k;
    }
    EXPECT_EQ(patch->getMarkCounter(), 4);
}

/// The edges of a patch's output used once whose ends both satisfy on,
/// as rounded positions.
std::set<std::string> parametricBorderEdges(const kyParametricGeometry& patch, bool (*on)(const kyVec3&, float),
                                            float at)
{
    std::map<std::pair<unsigned int, unsigned int>, int> uses;
    for (const auto& t : parametricTriangles(patch))
        for (int e = 0; e < 3; ++e)
            ++uses[{std::min(t[e], t[(e + 1) % 3]), std::max(t[e], t[(e + 1) % 3])}];
    // Neighbouring patches number their common vertices differently, so edges are compared by
    // place, in thousandths: x = 20.5 becomes 20500. Height is left out of the key.
    const auto key = [](const kyVec3& p) {
        return std::to_string(std::lround(p.x * 1000)) + "," + std::to_string(std::lround(p.z * 1000));
    };
    std::set<std::string> edges;
    for (const auto& [edge, count] : uses) {
        const kyVec3& a = patch.getCoordinateArray().get(edge.first);
        const kyVec3& b = patch.getCoordinateArray().get(edge.second);
        if (count == 1 && on(a, at) && on(b, at)) {
            // Neighbours may run along the border in opposite directions, so the two ends are put
            // in a fixed order.
            const std::string ka = key(a), kb = key(b);
            edges.insert(ka < kb ? ka + " " + kb : kb + " " + ka);
        }
    }
    return edges;
}

TEST(kyParametricLOD, UnifiedNeighboursSplitTheirCommonBorderAlike)
{
    kyArray2D<kyParametricGeometry*> grid(3, 3);
    std::vector<kyRefPointer<ParametricLandscape>> patches;
    // No reallocation: the grid keeps plain pointers.
    patches.reserve(9);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 3; ++x) {
            // Each patch covers 16 units with 16 cells, so the step is 1 and border coordinates
            // are whole numbers. That is why onU and onV below can compare floats for equality.
            patches.push_back(parametricLandscape(16.0 * x + 20, 16.0 * y + 20, 16, 16));
            patches.back()->createDynamicLOD();
            grid(x, y) = patches.back().get();
        }
    // Needs createDynamicLOD done on all the patches, since it works on the errors stored there.
    // Patches sharing a border must agree on the errors along it, or each would split its own side
    // differently.
    kyUnifyDynamicLOD(grid);
    // Unified: no pair changes any more.
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x + 1 < 3; ++x) {
            // The return value tells whether a pair still had something to adjust. All 12
            // neighbouring pairs must say no, because a change in one pair can upset another that
            // shares a patch with it.
            EXPECT_FALSE(grid(x, y)->unifyDynamicLOD(grid(x + 1, y)));
            EXPECT_FALSE(grid(y, x)->unifyDynamicLOD(grid(y, x + 1)));
        }
    const auto onU = [](const kyVec3& p, float u) { return p.x == u; };
    const auto onV = [](const kyVec3& p, float v) { return p.z == -v; };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(10.0f, 78.0f), height(1.0f, 25.0f);
    for (int k = 0; k < 12; ++k) {
        const kyVec3 eye(place(random), height(random), -place(random));
        // Each patch selects on its own with the same eye and knows nothing of its neighbours'
        // choice. Equal splits along a border can therefore come only from the unified errors.
        for (auto& patch : patches)
            patch->updateSelection(eye);
        for (unsigned int a = 0; a < 3; ++a)
            for (unsigned int b = 0; b + 1 < 3; ++b) {
                // The common lines lie at 36 for b = 0 and at 52 for b = 1.
                const float line = 16.0f * (b + 1) + 20;
                EXPECT_EQ(parametricBorderEdges(*grid(b, a), onU, line),
                          parametricBorderEdges(*grid(b + 1, a), onU, line))
                    << "eye " << k << " between (" << b << ", " << a << ") and the next in u";
                EXPECT_EQ(parametricBorderEdges(*grid(a, b), onV, line),
                          parametricBorderEdges(*grid(a, b + 1), onV, line))
                    << "eye " << k << " between (" << a << ", " << b << ") and the next in v";
            }
    }

    // One patch alone: nothing to unify.
    kyArray2D<kyParametricGeometry*> single(1, 1);
    single(0, 0) = grid(0, 0);
    const kyArray<kyLODItem> before = grid(0, 0)->getLODItems();
    kyUnifyDynamicLOD(single);
    for (unsigned int k = 0; k < before.getSize(); ++k)
        EXPECT_EQ(before.get(k).m_error, grid(0, 0)->getLODItems().get(k).m_error);
}

TEST(kyParametricLOD, SelectedTrianglesDrawAsOneList)
{
    ParametricEngineFlags flags(1, 1);
    kyRefPointer<ParametricLandscape> patch = parametricLandscape(0, 0, 64, 16);
    patch->createDynamicLOD();
    kyRefPointer<kyContext> context = new kyContext();
    patch->setLODFactor(10.0f);
    kyMatrix4& inverse = kyTransform::getCurrentInvertedTransform(context.get());
    inverse.makeIdentity();
    // No updateSelection is called here: the draw reads the eye, (20, 30, -30), from the
    // translation of this matrix and selects by itself.
    inverse[12] = 20, inverse[13] = 30, inverse[14] = -30;
    ParametricRenderAction action;
    GraphicsRecorder recorder;
    patch->preTraverseAction(&action, context.get());
    ASSERT_GT(patch->getIndexCount(), 6u);
    // 17 x 17 vertices end at 288, or 0x120. Mode 0x4 is separate triangles, so a single call
    // takes the whole list where the strips need one call per row.
    EXPECT_EQ(parametricDraws(recorder.calls()),
              std::vector<std::string>{"DrawRangeElements(0x4,0x0,0x120,"
                                       + std::to_string(patch->getIndexCount()) + ",0x1405,ptr)"});
    ParametricEngineFlags immediate(0, 1);
    recorder.clear();
    patch->preTraverseAction(&action, context.get());
    const std::vector<std::string> names = recorder.names();
    // Every index sends one vertex, within a single Begin.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Vertex3fv"), static_cast<long>(patch->getIndexCount()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Begin"), 1);
}

// --- Ray queries ------------------------------------------------------------------------

struct ParametricHit
{
    bool hit = false;
    float distance = 0;
    glm::vec3 normal{0};
};

/// The nearest hit of a ray over the triangles by GLM.
ParametricHit parametricBruteForce(const kyParametricGeometry& patch,
                                   const std::vector<std::array<unsigned int, 3>>& triangles, const glm::vec3& o,
                                   const glm::vec3& d)
{
    ParametricHit best;
    const auto at = [&](unsigned int i) {
        const kyVec3& p = patch.getCoordinateArray().get(i);
        return glm::vec3(p.x, p.y, p.z);
    };
    const auto normal = [&](unsigned int i) {
        const kyVec3& n = patch.getNormalArray().get(i);
        return glm::vec3(n.x, n.y, n.z);
    };
    for (const auto& t : triangles) {
        glm::vec2 bary;
        float distance = 0;
        // The triangle may lie behind the start of the ray, so negative distances are dropped
        // here.
        if (!glm::intersectRayTriangle(o, d, at(t[0]), at(t[1]), at(t[2]), bary, distance) || distance < 0)
            continue;
        if (best.hit && distance >= best.distance)
            continue;
        best.hit = true;
        best.distance = distance;
        // bary holds the weights of the second and third corners, and the first gets the rest:
        // (0.25, 0.25) weighs the corners 0.5, 0.25 and 0.25. The blended normal is shorter than 1
        // in general and has to be normalised.
        best.normal = glm::normalize((1 - bary.x - bary.y) * normal(t[0]) + bary.x * normal(t[1]) +
                                     bary.y * normal(t[2]));
    }
    return best;
}

// Lists the triangles of the full grid, two for each cell, cut the way a quad strip's vertices
// follow each other. With cv = 32, cell (0, 0) gives (0, 33, 1) and (33, 34, 1), which share the
// diagonal 33-1.
std::vector<std::array<unsigned int, 3>> parametricGridTriangles(unsigned int cu, unsigned int cv)
{
    std::vector<std::array<unsigned int, 3>> triangles;
    const unsigned int row = cv + 1;
    for (unsigned int i = 0; i < cu; ++i)
        for (unsigned int j = 0; j < cv; ++j) {
            triangles.push_back({i * row + j, (i + 1) * row + j, i * row + j + 1});
            triangles.push_back({(i + 1) * row + j, (i + 1) * row + j + 1, i * row + j + 1});
        }
    return triangles;
}

TEST(kyParametricRay, NearestHitsMatchTheSurfaceAndEveryTriangle)
{
    kyRefPointer<ParametricBowl> bowl = new ParametricBowl();
    bowl->setStartParams(-4, -4);
    bowl->setStopParams(4, 4);
    bowl->setStepIndex(32, 32);
    bowl->useNormal(1);
    bowl->createPatch();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> place(-3.5f, 3.5f), tilt(-0.3f, 0.3f);
    // The first round queries the full grid, the second the triangles selected for one eye. The
    // bounds on the index count make sure that this selection is neither the two roots nor the
    // full grid.
    for (int lod = 0; lod < 2; ++lod) {
        if (lod) {
            bowl->createDynamicLOD();
            ASSERT_TRUE(bowl->hasDynamicLOD());
            bowl->setLODFactor(0.02f);
            bowl->updateSelection(kyVec3(0, 12, 0));
            ASSERT_GT(bowl->getIndexCount(), 6u);
            ASSERT_LT(bowl->getIndexCount(), 6u * 32 * 32);
        }
        const auto triangles = lod ? parametricTriangles(*bowl) : parametricGridTriangles(32, 32);
        for (int k = 0; k < 25; ++k) {
            // The rim of the bowl is at most (16 + 16) / 4 = 8 high, so all rays start above it. A
            // tilted ray from near the rim can pass outside, so misses are compared with the
            // brute-force result as well.
            const glm::vec3 o(place(random), 20.0f, place(random));
            const glm::vec3 d = glm::normalize(glm::vec3(tilt(random), -1.0f, tilt(random)));
            kyIntersector intersector;
            intersector.setStartPosition(kyVec3(o.x, o.y, o.z));
            intersector.setDirection(kyVec3(d.x, d.y, d.z));
            const ParametricHit expected = parametricBruteForce(*bowl, triangles, o, d);
            const bool hit = intersector.intersect(bowl.get(), static_cast<kyIntersectQuery>(
                                                                   KY_INTERSECT_NEAREST | KY_INTERSECT_NORMAL |
                                                                   KY_INTERSECT_NODE));
            ASSERT_EQ(hit, expected.hit) << lod << " ray " << k;
            if (!hit)
                continue;
            const kyIntersectorResult r = intersector.getResult()[0];
            const glm::vec3 p = o + expected.distance * d;
            EXPECT_NEAR(r.m_position.x, p.x, 1e-3f);
            EXPECT_NEAR(r.m_position.y, p.y, 1e-3f);
            EXPECT_NEAR(r.m_position.z, p.z, 1e-3f);
            EXPECT_EQ(r.getNode(), bowl.get());
            // The sampled surface lies close to the analytic one (the
            // coarser triangles of the selection farther off).
            EXPECT_NEAR(r.m_position.y, (r.m_position.x * r.m_position.x + r.m_position.z * r.m_position.z) / 4,
                        lod ? 1.0f : 0.02f);
            const glm::vec3 n = glm::normalize(glm::vec3(r.m_normal.x, r.m_normal.y, r.m_normal.z));
            // Only the direction is compared, by the cosine between the two unit normals, which
            // allows for rounding in the blending.
            EXPECT_GT(glm::dot(n, expected.normal), 0.9999f) << lod << " ray " << k;
        }
    }
}

TEST(kyParametricRay, QueriesSeeCoordinatesWrittenAfterTheLast)
{
    kyRefPointer<ParametricBowl> bowl = new ParametricBowl();
    bowl->setStartParams(-4, -4);
    bowl->setStopParams(4, 4);
    bowl->setStepIndex(40, 40);
    bowl->createPatch();
    // Drops a ray from height 50 and returns where it meets the surface. -1000 stands for a miss,
    // far from any height the bowl takes in this test.
    const auto heightAt = [&](float x, float z) {
        kyIntersector intersector;
        intersector.setStartPosition(kyVec3(x, 50, z));
        intersector.setDirection(kyVec3(0, -1, 0));
        return intersector.intersect(bowl.get(), KY_INTERSECT_NEAREST) ? intersector.getResult()[0].m_position.y
                                                                        : -1000.0f;
    };
    // This first query matters for the next one: anything the patch works out from its coordinates
    // and keeps would now hold the old heights. Reusing it after the lift would miss or give about
    // 2.2 in place of 12.2.
    EXPECT_NEAR(heightAt(2.1f, 2.1f), (2.1f * 2.1f * 2) / 4, 0.05f);
    // Lift the whole surface by 10 through the writable array.
    kyArray<kyVec3>& coordinates = bowl->getCoordinateArray();
    for (unsigned int k = 0; k < coordinates.getSize(); ++k)
        coordinates[k].y += 10.0f;
    EXPECT_NEAR(heightAt(2.1f, 2.1f), 10 + (2.1f * 2.1f * 2) / 4, 0.05f);
    // Far outside the patch: no hit.
    EXPECT_EQ(heightAt(9.0f, 0.0f), -1000.0f);
}

TEST(kyParametricRay, OneNodesTriangleCarriesMatrixAndTextureCoordinate)
{
    kyRefPointer<ParametricBowl> bowl = new ParametricBowl();
    bowl->setStartParams(0, 0);
    bowl->setStopParams(2, 2);
    bowl->setStepIndex(2, 2);
    bowl->useTexture(1, 0);
    bowl->createPatch();
    bowl->createDynamicLOD();
    ASSERT_TRUE(bowl->hasDynamicLOD());
    // Root 0: first end (0, 0), second (2, 2), apex (0, 2): u = 0 .. 2 by
    // i, v by j; a ray down through (0.5, 1.5) in (u, v) meets it.
    const auto query = static_cast<kyIntersectQuery>(KY_INTERSECT_ALL | KY_INTERSECT_MATRIX | KY_INTERSECT_TEXCOORD |
                                                     KY_INTERSECT_NODE);
    // The crack-filling triangle of root 0 stands on the diagonal x = z:
    // (2, 2, 2), (1, 0.5, 1), (0, 0, 0); a level ray across it at height 0.7
    // meets it at (1, 0.7, 1), texture coordinate (0.5, 0.5).
    const struct
    {
        // Texture coordinates run from 0 to 1 over the range 0 to 2, so the first ray at (0.5,
        // 1.5) expects (0.25, 0.75). The second starts at (2, 0.7, 0) and moves equally along -x
        // and +z, reaching the diagonal at x = z = 1, between the surface at 0.5 and the chord at
        // 1.
        kyVec3 start, direction;
        float s, t;
    } rays[] = {{kyVec3(0.5f, 10, 1.5f), kyVec3(0, -1, 0), 0.25f, 0.75f},
                {kyVec3(2, 0.7f, 0), kyVec3(-0.70710678f, 0, 0.70710678f), 0.5f, 0.5f}};
    // The value of m_through also picks the ray: 1 uses rays[0] and 2 uses rays[1].
    for (int through : {1, 2}) {
        bowl->m_through = through;
        kyIntersector intersector;
        intersector.setStartPosition(rays[through - 1].start);
        intersector.setDirection(rays[through - 1].direction);
        ASSERT_TRUE(intersector.intersect(bowl.get(), query)) << through;
        const kyIntersectorResult r = intersector.getResult()[0];
        // The flags of the result tell which parts were filled in, so they are checked before the
        // values are.
        EXPECT_EQ(r.m_flags & (KY_INTERSECT_MATRIX | KY_INTERSECT_TEXCOORD | KY_INTERSECT_NODE),
                  static_cast<unsigned int>(KY_INTERSECT_MATRIX | KY_INTERSECT_TEXCOORD | KY_INTERSECT_NODE));
        EXPECT_NEAR(r.m_texCoord.x, rays[through - 1].s, 1e-5f);
        EXPECT_NEAR(r.m_texCoord.y, rays[through - 1].t, 1e-5f);
        // No transform stands above the bowl, so the matrix is the identity and its first element
        // is exactly 1.
        EXPECT_EQ(r.m_matrix[0], 1.0f);
        EXPECT_EQ(r.getNode(), bowl.get());
    }
    // Without unit 0's coordinates the bit stays clear.
    bowl->useTexture(0, 0);
    // The patch is created again to take up the missing texture coordinates. createDynamicLOD is
    // not repeated, so the query through root 0 also relies on the tree still being there.
    bowl->createPatch();
    bowl->m_through = 1;
    kyIntersector intersector;
    intersector.setStartPosition(kyVec3(0.5f, 10, 1.5f));
    intersector.setDirection(kyVec3(0, -1, 0));
    ASSERT_TRUE(intersector.intersect(bowl.get(), query));
    // The query still asks for texture coordinates and the ray still hits. Only the flag tells the
    // caller that m_texCoord was not filled in.
    EXPECT_EQ(intersector.getResult()[0].m_flags & KY_INTERSECT_TEXCOORD, 0u);
}

} // namespace
