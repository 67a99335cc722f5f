/*
 * Draws small skeleton scenes through a traversal that tracks transforms, then reads the blended
 * vertex copies the draw leaves in the skin's weight info. The hand-written cases use two
 * translating bones, so expected positions can be worked out on paper; the random skeletons are
 * compared with the same blend computed by GLM in double precision. Each test creates a graphics
 * recorder before its first draw, and the caching test reads buffer uploads back from it. Copies
 * appear only when the draw starts at the block that holds the bones, and a cache key in the
 * weight info tells whether they are still current.
 */
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyRefPointer.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyTraverseAction.h"
#include "kyWeightGeomInfo.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

/// A render traversal that also keeps the transform stack, as the render
/// action does; the graphics calls go to a recorder.
class SkinAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// Buffer objects on (so uploads show in the recorder), restored after.
class SkinBufferFlags
{
public:
    // The old values are read in the initializer list, before the body overwrites them. The order
    // vertex array, multitexture, buffer object is repeated by index in the destructor, so both
    // places must change together.
    SkinBufferFlags()
        : m_saved{kyGraphicsEngine::s_vertex_array, kyGraphicsEngine::s_multitexture,
                  kyGraphicsEngine::s_vertex_buffer_object}
    {
        kyGraphicsEngine::s_vertex_array = 1;
        kyGraphicsEngine::s_multitexture = 1;
        kyGraphicsEngine::s_vertex_buffer_object = 1;
    }
    ~SkinBufferFlags()
    {
        kyGraphicsEngine::s_vertex_array = m_saved[0];
        kyGraphicsEngine::s_multitexture = m_saved[1];
        kyGraphicsEngine::s_vertex_buffer_object = m_saved[2];
    }
    // Not copyable: the destructor of a second object would write the saved flags back once more,
    // at the end of its own lifetime.
    SkinBufferFlags(const SkinBufferFlags&) = delete;
    SkinBufferFlags& operator=(const SkinBufferFlags&) = delete;

private:
    unsigned char m_saved[3];
};

// Shared by every recorder in this program and not reset between tests, so names do not repeat
// from one test to the next. The increment comes first, so the first name given out is 501.
unsigned int s_skinNextName = 500;

// Takes the place of the graphics call that makes buffer names: it logs the count and fills the
// caller's array, which must hold n entries. It is a free function because the hook is a plain
// function pointer, and it reaches the log through the static record().
void skinGenBuffers(int n, unsigned int* names)
{
    kyTestSupport::GraphicsRecorder::record("GenBuffers", std::to_string(n));
    for (int i = 0; i < n; ++i)
        names[i] = ++s_skinNextName;
}

/// A recorder that hands out buffer names, counting the calls named name.
class SkinRecorder : public kyTestSupport::GraphicsRecorder
{
public:
    // The base constructor has already run here, so this assignment has the last word on the hook.
    SkinRecorder() { kyGraphicsAbstractionLayer::imp_kyGenBuffers = &skinGenBuffers; }
    // Compares the name together with its opening parenthesis, hence size() + 1. "GenBuffers"
    // checks the 11 characters "GenBuffers(", so a call whose name merely starts the same way is
    // not counted.
    std::vector<std::string> callsNamed(const std::string& name) const
    {
        std::vector<std::string> kept;
        for (const std::string& call : calls())
            if (call.compare(0, name.size() + 1, name + "(") == 0)
                kept.push_back(call);
        return kept;
    }
};

// Pairs are written as (index, weight), but kyWeightValue takes the weight first, so the two are
// swapped on the way in. The array gets its size up front because the loop writes by index; an
// empty list gives a weight with no pairs.
kyWeight skinWeight(std::initializer_list<std::pair<unsigned int, float>> pairs)
{
    kyWeight weight;
    kyArray<kyWeightValue>& values = weight.getValues();
    values.setSize(static_cast<unsigned int>(pairs.size()));
    unsigned int i = 0;
    for (const auto& pair : pairs)
        values[i++] = kyWeightValue(pair.second, pair.first);
    return weight;
}

/// A base block of two bones (translations by (10, 0, 0) and (0, 20, 0))
/// and, after them, a point geometry at (1, 0, 0) with the weights of one
/// case.
class kyGeometrySkinning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = new kyTransformBase("skeleton");
        // Two bases, numbered from 1 by setBaseID below. A weight index of 3 therefore lies
        // outside the block, which one of the table rows relies on.
        m_root->setNumberOfBases(2);
        m_bone1 = new kyTransform("bone1");
        m_bone1->setBaseID(1);
        m_bone1->setTranslation(10, 0, 0);
        m_bone2 = new kyTransform("bone2");
        m_bone2->setBaseID(2);
        m_bone2->setTranslation(0, 20, 0);
        m_skin = new kyGeometry("skin");
        m_skin->setGeoPrimType(KY_PRIM_POINTS);
        m_skin->setCoordinateArray(array<kyVec3>({kyVec3(1, 0, 0)}));
        m_root->addNode(m_bone1);
        m_root->addNode(m_bone2);
        m_root->addNode(m_skin);
    }
    // Given m_root, the skin is drawn below the base block; given m_skin, it is drawn with no
    // block above it. The tests use both to show when skinning takes place.
    void draw(kyNode* root)
    {
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(root, m_context.get());
    }
    // Needs weights to be set and a draw under the block to have filled the copies, since neither
    // the info pointer nor the index is checked here.
    kyVec3 skinned(unsigned int v) const { return m_skin->findWeightInfo()->m_skinnedCoordinates.get(v); }

    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<SkinAction> m_action{new SkinAction};
    // Holds the whole graph. The raw pointers below are borrowed and stay usable only while the
    // nodes remain in it.
    kyRefPointer<kyTransformBase> m_root;
    kyTransform* m_bone1 = nullptr;
    kyTransform* m_bone2 = nullptr;
    kyGeometry* m_skin = nullptr;
};

// One weight list and where it must move the vertex (1, 0, 0). The name from NamedRow is the first
// braced item of a row and ends up in the test's name.
struct SkinBlendCase : kyTestSupport::NamedRow
{
    kyWeight weight;
    kyVec3 expected;
};

const SkinBlendCase kSkinBlendCases[] = {
    {{"Base1Whole"}, skinWeight({{1, 1.0f}}), kyVec3(11, 0, 0)},
    {{"Base1Half"}, skinWeight({{1, 0.5f}}), kyVec3(6, 0, 0)},
    {{"EmptyListKeepsThePosition"}, skinWeight({}), kyVec3(1, 0, 0)},
    {{"IndexZeroSkipped"}, skinWeight({{0, 1.0f}, {1, 0.5f}}), kyVec3(6, 0, 0)},
    {{"WeightZeroSkipped"}, skinWeight({{2, 0.0f}, {1, 1.0f}}), kyVec3(11, 0, 0)},
    // 0.75 x (11, 0, 0) + 0.75 x (1, 20, 0): a sum above 1 is used as it is.
    {{"SumAboveOneTakesNoStoredShare"}, skinWeight({{1, 0.75f}, {2, 0.75f}}), kyVec3(9, 15, 0)},
    // Index 3 lies past the block of two: skipped, never read.
    {{"IndexPastTheSetSkipped"}, skinWeight({{3, 1.0f}, {1, 0.5f}}), kyVec3(6, 0, 0)},
};

class kyGeometrySkinningBlend : public kyGeometrySkinning, public ::testing::WithParamInterface<SkinBlendCase>
{
};

TEST_P(kyGeometrySkinningBlend, BlendsTheVertexOverTheBases)
{
    kyTestSupport::GraphicsRecorder recorder;
    m_skin->setWeightArray(array<kyWeight>({GetParam().weight}));
    draw(m_root.get());
    // Both assertions stop the test before skinned(0) would follow a null info or read an empty
    // array.
    ASSERT_NE(m_skin->findWeightInfo(), nullptr);
    ASSERT_EQ(m_skin->findWeightInfo()->m_skinnedCoordinates.getSize(), 1u);
    const kyVec3 p = skinned(0);
    EXPECT_NEAR(p.x, GetParam().expected.x, 1e-5f);
    EXPECT_NEAR(p.y, GetParam().expected.y, 1e-5f);
    EXPECT_NEAR(p.z, GetParam().expected.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(kyGeometrySkinning, kyGeometrySkinningBlend, ::testing::ValuesIn(kSkinBlendCases),
                         kyTestSupport::RowName());

// Draws the skin alone, then under the block, then alone again. Only the middle draw may change
// the copies or the key.
TEST_F(kyGeometrySkinning, OutsideABaseSetTheCopiesStay)
{
    kyTestSupport::GraphicsRecorder recorder;
    m_skin->setWeightArray(array<kyWeight>({skinWeight({{1, 1.0f}})}));
    // Before any skinning the stored arrays draw.
    draw(m_skin);
    EXPECT_EQ(m_skin->findWeightInfo()->m_skinnedCoordinates.getSize(), 0u);
    // No copies and a key of 0 go together: this is the state of weight info that has not been
    // skinned yet.
    EXPECT_EQ(m_skin->findWeightInfo()->m_cacheKey, 0u);
    draw(m_root.get());
    const unsigned int key = m_skin->findWeightInfo()->m_cacheKey;
    EXPECT_EQ(skinned(0), kyVec3(11, 0, 0));
    // Drawn alone (no kyTransformBase above), nothing changes.
    draw(m_skin);
    EXPECT_EQ(skinned(0), kyVec3(11, 0, 0));
    EXPECT_EQ(m_skin->findWeightInfo()->m_cacheKey, key);
}

// Runs three frames: the first fills the buffer, the second changes nothing and must cost nothing,
// the third follows a moved bone. Uploads, cache key and copies are checked side by side, since
// each of them alone could miss a needless recompute.
TEST_F(kyGeometrySkinning, AnUnchangedFrameRecomputesAndUploadsNothing)
{
    // Declared before the recorder, so the flags are put back only after the recorder is gone.
    SkinBufferFlags flags;
    SkinRecorder recorder;
    m_skin->setWeightArray(array<kyWeight>({skinWeight({{1, 1.0f}})}));
    // Static buffers are requested here, yet the upload checked below carries the dynamic usage,
    // so skinning overrides the requested type.
    m_skin->setBind(true, KY_VBO_STATIC);
    draw(m_root.get());
    const std::vector<std::string> first = recorder.callsNamed("BufferData");
    // A single upload, for a skin that holds coordinates but no index array.
    ASSERT_EQ(first.size(), 1u);
    // Skinned geometry uploads for change: GL_DYNAMIC_DRAW.
    EXPECT_NE(first[0].find("0x88e8"), std::string::npos) << first[0];
    const unsigned int key = m_skin->findWeightInfo()->m_cacheKey;

    recorder.clear();
    // The matching key would not be enough on its own, as a recompute from the same bones could
    // give the same key. The odd position is lost if the vertex is blended again.
    m_skin->findWeightInfo()->m_skinnedCoordinates[0] = kyVec3(-1, -1, -1); // would show a recompute
    draw(m_root.get());
    EXPECT_TRUE(recorder.callsNamed("BufferData").empty());
    EXPECT_TRUE(recorder.callsNamed("DeleteBuffers").empty());
    EXPECT_EQ(m_skin->findWeightInfo()->m_cacheKey, key);
    EXPECT_EQ(skinned(0), kyVec3(-1, -1, -1));

    // A moved bone: recomputed, the buffers made again.
    recorder.clear();
    // Replaces the old offset of (10, 0, 0) rather than adding to it, so the vertex lands on (1,
    // 0, 0) + (0, 0, 5) = (1, 0, 5).
    m_bone1->setTranslation(0, 0, 5);
    draw(m_root.get());
    EXPECT_NE(m_skin->findWeightInfo()->m_cacheKey, key);
    EXPECT_EQ(skinned(0), kyVec3(1, 0, 5));
    EXPECT_EQ(recorder.callsNamed("BufferData").size(), 1u);
}

TEST_F(kyGeometrySkinning, TheSphereEnclosesTheSkinnedShapeAndOnlyTheParentsTurnDirty)
{
    kyTestSupport::GraphicsRecorder recorder;
    // Before skinning these two points have their middle at the origin and a radius of 1, so only
    // the centre can tell a skinned sphere from a stored one.
    m_skin->setCoordinateArray(array<kyVec3>({kyVec3(1, 0, 0), kyVec3(-1, 0, 0)}));
    m_skin->setWeightArray(array<kyWeight>({skinWeight({{2, 1.0f}}), skinWeight({{2, 1.0f}})}));
    // Settles the sphere of the stored points, after which both dirty marks are cleared by hand.
    // Any mark found after the draw was therefore set by the draw itself.
    m_skin->updateNode();
    m_skin->setDirtyNodeData(false);
    m_root->setDirtyNodeData(false);
    draw(m_root.get());
    // Both vertices moved by (0, 20, 0): centre (0, 20, 0), radius 1.
    EXPECT_EQ(m_skin->getBoundaryCenter(), kyVec3(0, 20, 0));
    EXPECT_FLOAT_EQ(m_skin->getBoundaryRadius(), 1.0f);
    // The skin's own sphere is already brought up to date by the draw, so it needs no further
    // pass. The block above still encloses the old place and must be marked.
    EXPECT_FALSE(m_skin->hasDirtyNodeData());
    EXPECT_TRUE(m_root->hasDirtyNodeData());
}

TEST_F(kyGeometrySkinning, AWeightCountOtherThanTheVertexCountIsRefusedOncePerChange)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    m_skin->setCoordinateArray(array<kyVec3>({kyVec3(1, 0, 0), kyVec3(2, 0, 0)}));
    // One weight for two vertices: blending would run past the end of the weight array at the
    // second vertex.
    m_skin->setWeightArray(array<kyWeight>({skinWeight({{1, 1.0f}})}));
    draw(m_root.get());
    // Moving the bone would normally call for new copies, so the second draw meets the mismatch
    // again. It must not report it a second time.
    m_bone1->setTranslation(3, 0, 0);
    draw(m_root.get());
    const std::vector<std::string> lines = capture.linesWith("Geometry skin has 1 weights for 2 vertices, not skinned");
    EXPECT_EQ(lines.size(), 1u);
    // The stored arrays draw: no copies that could be read past.
    EXPECT_EQ(m_skin->findWeightInfo()->m_skinnedCoordinates.getSize(), 0u);
    // Mended: skinned from the next change on.
    m_skin->setWeightArray(array<kyWeight>({skinWeight({{1, 1.0f}}), skinWeight({})}));
    draw(m_root.get());
    ASSERT_EQ(m_skin->findWeightInfo()->m_skinnedCoordinates.getSize(), 2u);
    // Bone 1 still stands at (3, 0, 0), so the first vertex goes from x = 1 to 4. The second has
    // an empty list and keeps its stored place.
    EXPECT_EQ(skinned(0), kyVec3(4, 0, 0));
    EXPECT_EQ(skinned(1), kyVec3(2, 0, 0));
}

// --- Against GLM ---------------------------------------------------------------------

glm::dmat4 skinGlmOf(const kyMatrix4& m)
{
    // Both matrix types keep their columns one after another in memory, so the 16 values are
    // copied in sequence without a transpose, widened to double on the way.
    glm::dmat4 r;
    for (int i = 0; i < 16; ++i)
        glm::value_ptr(r)[i] = m.m[i];
    return r;
}

/// A random rigid-and-scale transform: rotation about a random axis, a
/// uniform or axis scale in [0.5, 2], a translation within 4.
void skinRandomTransform(std::mt19937& random, kyTransform* t)
{
    // C++ leaves the order of evaluating function arguments open, so one seed may give different
    // transforms with different compilers. The tests do not mind, because GLM is fed the same
    // nodes. The scale stays at 0.5 or above, so every matrix can be inverted.
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    std::uniform_real_distribution<float> offset(-4.0f, 4.0f);
    // The factor 0.45 keeps the second angle within 81 degrees either way, clear of a right angle.
    t->setHPR(angle(random), angle(random) * 0.45f, angle(random));
    t->setScale(scale(random), scale(random), scale(random));
    t->setTranslation(offset(random), offset(random), offset(random));
}

/// An indexed grid of triangles in the xy plane (n x n quads).
void skinGrid(kyGeometry* g, unsigned int n)
{
    // With n = 6 this makes 7 x 7 = 49 points and 6 x 36 = 216 indices. Neighbouring quads share
    // their points, which gives normal averaging something to average.
    kyArray<kyVec3> points((n + 1) * (n + 1));
    kyArray<kyVec3> normals((n + 1) * (n + 1));
    for (unsigned int y = 0; y <= n; ++y)
        for (unsigned int x = 0; x <= n; ++x) {
            // Centres the grid on the origin, so x and y run from -3 to 3 for n = 6. The z term
            // steps through 0 to 0.8, so the surface is uneven and its triangles face different
            // ways.
            points[y * (n + 1) + x] = kyVec3(static_cast<float>(x) - n * 0.5f, static_cast<float>(y) - n * 0.5f,
                                             0.2f * static_cast<float>((x * 7 + y * 3) % 5));
            // These normals vary with x but are not those of the surface. They only need to be
            // unit vectors that the blend can be checked on.
            normals[y * (n + 1) + x] = kyVec3(0.1f * static_cast<float>(x % 3), 0.2f, 1.0f).normalized();
        }
    kyArray<unsigned int> indices(6 * n * n);
    unsigned int k = 0;
    for (unsigned int y = 0; y < n; ++y)
        for (unsigned int x = 0; x < n; ++x) {
            // Here a is the lower left corner of the quad, a + 1 its right neighbour, and a + n +
            // 1 the point one row up. For n = 6 the first quad gives triangles 0, 1, 8 and 0, 8,
            // 7, both counter-clockwise seen from +z.
            const unsigned int a = y * (n + 1) + x;
            for (unsigned int i : {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1})
                indices[k++] = i;
        }
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(points);
    g->setNormalArray(normals);
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setIndexArray(indices);
}

/// Random chains of bones in a block of four, the skin under a transform of
/// its own, random weights of up to four pairs a vertex (some summing below
/// 1, some above, some with index 0).
class kyGeometrySkinningOracle : public ::testing::TestWithParam<unsigned int>
{
protected:
    // Call it once per test: the bones are appended to m_bones, and their position there is what
    // the GLM side uses to find a base.
    void build(std::mt19937& random)
    {
        m_root = new kyTransformBase("skeleton");
        m_root->setNumberOfBases(4);
        kyGroup* parent = m_root.get();
        for (unsigned int b = 0; b < 4; ++b) {
            kyTransform* bone = new kyTransform;
            // IDs start at 1 because weight index 0 means no base, so the base of index k is found
            // at m_bones[k - 1].
            bone->setBaseID(b + 1);
            skinRandomTransform(random, bone);
            // Bones 1-3 chain; bone 4 hangs from the block.
            (b == 3 ? static_cast<kyGroup*>(m_root.get()) : parent)->addNode(bone);
            parent = bone;
            m_bones.push_back(bone);
        }
        // Gives the skin a frame that differs from the block's, so the bases have to be carried
        // into the skin's frame before they are blended.
        m_place = new kyTransform;
        skinRandomTransform(random, m_place);
        m_root->addNode(m_place);
        m_skin = new kyGeometry("oracle");
        skinGrid(m_skin, 6);
        // Up to four shares of at most 0.6 each give sums from 0 to 2.4, covering both sides of 1.
        // Indices may repeat within a vertex, and a pair count of 0 gives an empty list.
        std::uniform_real_distribution<float> share(0.0f, 0.6f);
        std::uniform_int_distribution<unsigned int> index(0, 4);
        std::uniform_int_distribution<unsigned int> pairs(0, 4);
        kyArray<kyWeight> weights(m_skin->getCoordinateArray().getSize());
        for (unsigned int v = 0; v < weights.getSize(); ++v) {
            kyArray<kyWeightValue>& values = weights[v].getValues();
            values.setSize(pairs(random));
            for (unsigned int j = 0; j < values.getSize(); ++j)
                values[j] = kyWeightValue(share(random), index(random));
        }
        m_skin->setWeightArray(weights);
        m_place->addNode(m_skin);
    }
    /// The blend of the bases that GLM computes from the bones' world
    /// matrices; the GLM positions go to m_glmPositions.
    void expectSkinnedAsGlm(bool normals)
    {
        m_glmPositions = kyArray<kyVec3>(m_skin->getCoordinateArray().getSize());
        // A base first takes a point through the bone's matrix to the block's frame, then through
        // the inverse of the skin's own placement. The stored coordinates are thus read as if
        // given in the bone's frame.
        const glm::dmat4 place = worldOf(m_place);
        std::vector<glm::dmat4> bases;
        for (kyTransform* bone : m_bones)
            bases.push_back(glm::inverse(place) * worldOf(bone));
        const kyWeightGeomInfo* info = m_skin->findWeightInfo();
        const kyArray<kyVec3>& points = m_skin->getCoordinateArray();
        const kyArray<kyVec3>& stored = m_skin->getNormalArray();
        // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop
        // below from reading copies that are not there.
        ASSERT_EQ(info->m_skinnedCoordinates.getSize(), points.getSize());
        for (unsigned int v = 0; v < points.getSize(); ++v) {
            const glm::dvec3 p(points.get(v).x, points.get(v).y, points.get(v).z);
            const glm::dvec3 n(stored.get(v).x, stored.get(v).y, stored.get(v).z);
            glm::dvec3 acc(0.0), nacc(0.0);
            double sum = 0.0;
            const kyArray<kyWeightValue>& values = m_skin->getWeightArray().get(v).getValues();
            for (unsigned int j = 0; j < values.getSize(); ++j) {
                const unsigned int k = values.get(j).getIndex();
                const double w = values.get(j).getWeight();
                // Such pairs are left out of the sum too, so their share falls to the stored
                // vertex below.
                if (k == 0 || w == 0.0)
                    continue;
                const glm::dvec4 q = bases[k - 1] * glm::dvec4(p, 1.0);
                acc += w * glm::dvec3(q) / q.w;
                // Each transformed normal is brought to unit length before weighting, so a bone's
                // scale does not change its influence. The blended result is not normalized again,
                // and the skinned normals are expected to match that.
                nacc += w * glm::normalize(glm::dmat3(glm::transpose(glm::inverse(bases[k - 1]))) * n);
                sum += w;
            }
            // With used weights of 0.3 and 0.2 the stored vertex adds the missing 0.5. When every
            // pair was skipped the sum is 0 and the stored vertex comes through whole. A sum of 1
            // or more gets nothing added.
            if (values.getSize() == 0) {
                acc = p;
                nacc = n;
            } else if (sum < 1.0) {
                acc += (1.0 - sum) * p;
                nacc += (1.0 - sum) * n;
            }
            m_glmPositions[v] = kyVec3(static_cast<float>(acc.x), static_cast<float>(acc.y), static_cast<float>(acc.z));
            const kyVec3& got = info->m_skinnedCoordinates.get(v);
            // Float rounding grows with the size of the result, so the tolerance does too: a
            // position at distance 9 may differ by 1e-4.
            const double tolerance = 1e-5 * (1.0 + glm::length(acc));
            EXPECT_NEAR(got.x, acc.x, tolerance) << "vertex " << v;
            EXPECT_NEAR(got.y, acc.y, tolerance) << "vertex " << v;
            EXPECT_NEAR(got.z, acc.z, tolerance) << "vertex " << v;
            // Skipped when the normals are derived from the skinned shape, as they then do not
            // follow this blend.
            if (normals) {
                const kyVec3& gn = info->m_skinnedNormals.get(v);
                EXPECT_NEAR(gn.x, nacc.x, 1e-5) << "normal " << v;
                EXPECT_NEAR(gn.y, nacc.y, 1e-5) << "normal " << v;
                EXPECT_NEAR(gn.z, nacc.z, 1e-5) << "normal " << v;
            }
        }
    }
    /// The matrix from a node's frame to the block's frame, in GLM.
    glm::dmat4 worldOf(kyTransform* t)
    {
        glm::dmat4 m(1.0);
        // Climbs by the first parent and puts each parent's matrix on the left. It stops short of
        // m_root, so the block's own transform is not part of the result; nodes other than
        // transforms add nothing.
        for (kyNode* node = t; node && node != m_root.get();) {
            if (kyTransform* transform = dynamic_cast<kyTransform*>(node))
                m = skinGlmOf(transform->getTransform()) * m;
            node = node->getParentGroupList().getFirst();
        }
        return m;
    }
    void draw()
    {
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(m_root.get(), m_context.get());
    }

    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<SkinAction> m_action{new SkinAction};
    kyRefPointer<kyTransformBase> m_root;
    std::vector<kyTransform*> m_bones;
    kyTransform* m_place = nullptr;
    kyGeometry* m_skin = nullptr;
    // Left behind by expectSkinnedAsGlm() for the test that rebuilds the skinned shape as a plain
    // geometry.
    kyArray<kyVec3> m_glmPositions;
};

TEST_P(kyGeometrySkinningOracle, PositionsAndNormalsFollowTheGlmBlend)
{
    kyTestSupport::GraphicsRecorder recorder;
    std::mt19937 random(GetParam());
    build(random);
    draw();
    expectSkinnedAsGlm(true);
    // Move every bone and the skin's own transform: all of it follows.
    for (kyTransform* bone : m_bones)
        skinRandomTransform(random, bone);
    skinRandomTransform(random, m_place);
    draw();
    expectSkinnedAsGlm(true);
}

TEST_P(kyGeometrySkinningOracle, PerfectWeightedNormalsAreThoseOfTheSkinnedShape)
{
    kyTestSupport::GraphicsRecorder recorder;
    std::mt19937 random(GetParam());
    build(random);
    // Both options are set before the draw, since that is when the skinned normals are made.
    m_skin->usePerfectWeightedNormals(true);
    m_skin->smoothAllWeightedNormals(true);
    draw();
    // Checks the positions and also fills m_glmPositions, so it has to run before the plain
    // geometry is built from them.
    expectSkinnedAsGlm(false);
    // The GLM-skinned shape as a plain geometry: its derived normals.
    kyRefPointer<kyGeometry> plain(new kyGeometry);
    skinGrid(plain.get(), 6);
    // Replaces only the positions. The indices from skinGrid() stay, so both shapes have the same
    // triangles and the same shared points.
    plain->setCoordinateArray(m_glmPositions);
    // The normals have to exist before they can be averaged over the shared points, hence this
    // order.
    plain->generateNormals();
    plain->averageNormals(nullptr, 1);
    const kyArray<kyVec3>& expected = plain->getNormalArray();
    const kyArray<kyVec3>& got = m_skin->findWeightInfo()->m_skinnedNormals;
    ASSERT_EQ(got.getSize(), expected.getSize());
    for (unsigned int v = 0; v < got.getSize(); ++v) {
        EXPECT_NEAR(got.get(v).x, expected.get(v).x, 1e-5f) << v;
        EXPECT_NEAR(got.get(v).y, expected.get(v).y, 1e-5f) << v;
        EXPECT_NEAR(got.get(v).z, expected.get(v).z, 1e-5f) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(kyGeometrySkinning, kyGeometrySkinningOracle, ::testing::Values(1u, 2u, 3u, 4u, 5u));

} // namespace
