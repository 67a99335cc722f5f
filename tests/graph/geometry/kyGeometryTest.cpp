/*
 * Tests the geometry nodes through their public interface: what a new node holds, what each change
 * invalidates, how bounding spheres and transforms are computed, and what a copy shares or owns.
 * Changes show up in an update ID, a set of flags and a dirty mark that also reaches the parent;
 * the update pass then validates the arrays and recomputes the sphere. Graphics objects are mostly
 * faked by writing names into the records by hand, so their release can be followed into queues
 * without drawing. Matrix results are checked against GLM, and out-of-range access by the text of
 * the fatal message.
 */
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyInstancedGeometry.h"
#include "kyQuadTexMapping.h"
#include "kyRefIdStorage.h"
#include "kyRenderAction.h"
#include "kyState.h"
#include "kyTriGeometry.h"
#include "kyWeightGeomInfo.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#define GLM_FORCE_CTOR_INIT
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using kyGeometryTestSupport::array;
using kyGeometryTestSupport::FlagGeometry;

// A new node starts with one texture unit whose binding is none and whose array is empty. Nothing
// is marked for validation yet; only the recompile flag is set.
TEST(kyGeometry, NewGeometryHoldsTheDefaults)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("g"));
    EXPECT_EQ(geometry->getTextureUnits(), 1u);
    EXPECT_EQ(geometry->getTexBind(0), KY_BIND_NONE);
    EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), 0u);
    EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_NONE);
    EXPECT_EQ(geometry->getColorBind(), KY_BIND_NONE);
    EXPECT_EQ(geometry->getNormalBind(), KY_BIND_NONE);
    EXPECT_EQ(geometry->getLineWidth(), 1.0f);
    EXPECT_EQ(geometry->getPointSize(), 1.0f);
    EXPECT_FALSE(geometry->useDisplayList());
    EXPECT_FALSE(geometry->isBind());
    EXPECT_FALSE(geometry->useVertexWeights());
    EXPECT_FALSE(geometry->hasActiveVertexAttributeList());
    EXPECT_EQ(geometry->getGeometryFlags(), kyGeometry::FLAG_RECOMPILE);
    EXPECT_EQ(geometry->getDisplayListRecords().getSize(), 0u);
    // The find calls return null instead of creating anything, so asking for optional parts leaves
    // a plain geometry as it is.
    EXPECT_EQ(geometry->findWeightInfo(), nullptr);
    EXPECT_EQ(geometry->findCombineList(), nullptr);
    EXPECT_EQ(geometry->getSpatialIndex(), nullptr);
    EXPECT_STREQ(geometry->getType()->getName(), "kyGeometry");
    EXPECT_EQ(geometry->getType()->getParent(), kyBaseGeometry::getClassType());
    EXPECT_EQ(kyBaseGeometry::getClassType()->getParent(), kyNode::getClassType());
    EXPECT_TRUE(geometry->useDeepCopy());
    // The copy mode is what useDeepCopy() answers from: the default asks for a deep copy, and mode
    // 2 does not.
    geometry->setCopyMode(2);
    EXPECT_FALSE(geometry->useDeepCopy());
}

/// One change and what it must leave: the update ID bumped once (or not),
/// the flag bits among 1 and 4 it sets, and the dirty mark.
struct ChangeRow : kyTestSupport::NamedRow
{
    std::function<void(kyGeometry&)> change;
    // When true the ID must move by exactly one, so a setter that invalidates twice fails its row.
    bool bumps;
    // Compared after masking with kBoth, so any other flag bit goes unchecked.
    unsigned char flags;
    // Expected of the geometry and of its parent alike.
    bool dirty;
};

constexpr unsigned char kBoth = kyGeometry::FLAG_RECOMPILE | kyGeometry::FLAG_VALIDATE;

// The rows follow one pattern: coordinates, indices and primitive lengths also set the dirty mark,
// while colours, normals, bindings, weights and sizes leave it alone. Passing true to an accessor
// announces a change before it is made, so it invalidates even though these rows write nothing to
// the returned array.
const ChangeRow kChangeCases[] = {
    {{"CoordinateAccessor"}, [](kyGeometry& g) { g.getCoordinateArray(true); }, true, kBoth, true},
    {{"IndexAccessor"}, [](kyGeometry& g) { g.getIndexArray(true); }, true, kBoth, true},
    {{"PrimLengthAccessor"}, [](kyGeometry& g) { g.getPrimLengthArray(true); }, true, kBoth, true},
    {{"ColorAccessor"}, [](kyGeometry& g) { g.getColorArray(true); }, true, kBoth, false},
    {{"NormalAccessor"}, [](kyGeometry& g) { g.getNormalArray(true); }, true, kBoth, false},
    {{"EdgeAccessor"}, [](kyGeometry& g) { g.getEdgeArray(true); }, true, kBoth, false},
    {{"TexBindAccessor"}, [](kyGeometry& g) { g.getTexBindArray(true); }, true, kBoth, false},
    {{"TexCoordinatesAccessor"}, [](kyGeometry& g) { g.getTexCoordinateArrays(true); }, true, kBoth, false},
    {{"TexCoordinateAccessor"}, [](kyGeometry& g) { g.getTexCoordinateArray(0, true); }, true, kBoth, false},
    {{"WeightAccessor"}, [](kyGeometry& g) { g.getWeightArray(true); }, true, kBoth, false},
    {{"AccessorsWithoutChange"},
     [](kyGeometry& g) {
         // With false an accessor is a plain read. All of them run in one row because together
         // they must leave no trace.
         g.getCoordinateArray(false);
         g.getIndexArray(false);
         g.getPrimLengthArray(false);
         g.getColorArray(false);
         g.getNormalArray(false);
         g.getEdgeArray(false);
         g.getTexBindArray(false);
         g.getTexCoordinateArrays(false);
         g.getTexCoordinateArray(0, false);
         g.getWeightArray(false);
     },
     false, 0, false},
    {{"SetCoordinates"}, [](kyGeometry& g) { g.setCoordinateArray(array({kyVec3(1, 2, 3)})); }, true, kBoth, true},
    {{"SetCoordinatesDynamic"},
     [](kyGeometry& g) {
         // A dynamic array grows when it is written past its end, so assigning to index 0 of an
         // empty one gives it one element.
         kyDynamicArray<kyVec3> d;
         d[0] = kyVec3(1, 2, 3);
         g.setCoordinateArray(d);
     },
     true, kBoth, true},
    {{"SetIndices"}, [](kyGeometry& g) { g.setIndexArray(array({0u})); }, true, kBoth, true},
    {{"SetPrimLengths"}, [](kyGeometry& g) { g.setPrimLengthArray(array({3u})); }, true, kBoth, true},
    {{"SetNormals"}, [](kyGeometry& g) { g.setNormalArray(array({kyVec3(0, 0, 1)})); }, true, kBoth, false},
    {{"SetColors"}, [](kyGeometry& g) { g.setColorArray(array({kyVec4(1, 0, 0, 1)})); }, true, kBoth, false},
    {{"SetEdges"}, [](kyGeometry& g) { g.setEdgeArray(array<unsigned char>({1})); }, true, kBoth, false},
    {{"SetTexCoordinates"}, [](kyGeometry& g) { g.setTexCoordinateArray(array({kyVec2(0, 1)}), 0); }, true, kBoth,
     false},
    {{"SetAllTexCoordinates"},
     [](kyGeometry& g) { g.setTexCoordinateArrays(array({array({kyVec2(0, 1)})})); },
     true, kBoth, false},
    {{"SetTexBindings"}, [](kyGeometry& g) { g.setTexBindArray(array({KY_BIND_PER_VERTEX})); }, true, kBoth, false},
    {{"SetWeights"}, [](kyGeometry& g) { g.setWeightArray(array({kyWeight(1.0f)})); }, true, kBoth, false},
    {{"SetWeightsDynamic"},
     [](kyGeometry& g) {
         // This overload sets only the recompile flag, unlike the row above that passes a plain
         // array. The test then expects the buffers to be kept, although the update ID still
         // moves.
         kyDynamicArray<kyWeight> d;
         d[0] = kyWeight(1.0f);
         g.setWeightArray(d);
     },
     true, kyGeometry::FLAG_RECOMPILE, false},
    {{"SetPrimType"}, [](kyGeometry& g) { g.setGeoPrimType(KY_PRIM_TRIS); }, true, kBoth, false},
    {{"SetColorBind"}, [](kyGeometry& g) { g.setColorBind(KY_BIND_OVERALL); }, true, kBoth, false},
    {{"SetNormalBind"}, [](kyGeometry& g) { g.setNormalBind(KY_BIND_OVERALL); }, true, kBoth, false},
    {{"SetTexBind"}, [](kyGeometry& g) { g.setTexBind(KY_BIND_OVERALL, 0); }, true, kBoth, false},
    {{"SetTextureUnits"}, [](kyGeometry& g) { g.setTextureUnits(2); }, true, kBoth, false},
    {{"SetLineWidth"}, [](kyGeometry& g) { g.setLineWidth(2); }, true, kBoth, false},
    {{"SetPointSize"}, [](kyGeometry& g) { g.setPointSize(2); }, true, kBoth, false},
    {{"WeightedNormalFlags"},
     [](kyGeometry& g) {
         // Both options are stored without bumping the ID or setting a flag, so neither causes a
         // rebuild by itself.
         g.smoothAllWeightedNormals(true);
         g.usePerfectWeightedNormals(true);
     },
     false, 0, false},
    {{"AttributeLists"},
     [](kyGeometry& g) {
         g.addVertexAttributeList(new kyVertexAttributeListTemplate<float>());
         g.removeAllVertexAttributeLists();
     },
     false, 0, false},
};

class kyGeometryChanges : public ::testing::TestWithParam<ChangeRow>
{
};

// Runs one change on a geometry brought to a settled state, then checks the ID, the flags, the
// dirty marks and the fate of its buffers. The preparation invalidates things too, so everything
// is cleared after it and just before the change.
TEST_P(kyGeometryChanges, InvalidateAsTheirRowSays)
{
    const ChangeRow& row = GetParam();
    kyRefPointer<kyGroup> parent = new kyGroup();
    kyRefPointer<FlagGeometry> geometry = new FlagGeometry();
    parent->addNode(geometry.get(), -1);
    // Buffers in one context, to see them released.
    kyRefPointer<kyRefIdStorage> queue = new kyRefIdStorage();
    geometry->setBind(true, KY_VBO_STATIC);
    kyVertexBufferBindInfo& record = geometry->getVertexBufferInfo()->m_records[0];
    // Made-up buffer names with a queue attached by hand: enough to see a release without a
    // graphics context.
    record.m_vertexBuffer = 5;
    record.m_indexBuffer = 6;
    record.m_queue = queue.get();
    // Clears the dirty marks that building the scene left on both nodes. The flags are set to 0 by
    // hand afterwards, so every bit seen later comes from the row's change.
    parent->updateNodeData(true);
    geometry->setFlags(0);
    ASSERT_FALSE(geometry->hasDirtyNodeData());
    ASSERT_FALSE(parent->hasDirtyNodeData());
    // Read as the last step before the change, so the bumps from the preparation do not count.
    const unsigned int id = geometry->getUpdateID();

    row.change(*geometry);

    EXPECT_EQ(geometry->getUpdateID(), row.bumps ? id + 1 : id);
    EXPECT_EQ(geometry->getGeometryFlags() & kBoth, row.flags);
    EXPECT_EQ(geometry->hasDirtyNodeData(), row.dirty);
    EXPECT_EQ(parent->hasDirtyNodeData(), row.dirty);
    // Buffers go with everything updateGeomInternals runs for.
    const bool released = row.flags & kyGeometry::FLAG_VALIDATE;
    // A release queues the vertex and the index name together, which makes two entries. The
    // record's name goes back to 0, so the same buffer cannot be queued again.
    EXPECT_EQ(queue->getSize(), released ? 2u : 0u);
    EXPECT_EQ(record.m_vertexBuffer, released ? 0u : 5u);
}

INSTANTIATE_TEST_SUITE_P(kyGeometry, kyGeometryChanges, ::testing::ValuesIn(kChangeCases), kyTestSupport::RowName());

// Weight info exists only for geometry that has or is about to get weights. Setting an empty
// dynamic array drops it, and a filled one makes it anew.
TEST(kyGeometry, WeightArraysMakeAndDropTheWeightInfo)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // Asking for the array with the change flag creates the info, though no weight has been stored
    // yet.
    geometry->getWeightArray(true);
    EXPECT_NE(geometry->findWeightInfo(), nullptr);
    kyDynamicArray<kyWeight> none;
    geometry->setWeightArray(none);
    EXPECT_EQ(geometry->findWeightInfo(), nullptr);
    kyDynamicArray<kyWeight> one;
    one[0] = kyWeight(0.5f);
    geometry->setWeightArray(one);
    EXPECT_NE(geometry->findWeightInfo(), nullptr);
    EXPECT_TRUE(geometry->useVertexWeights());
}

// Setting a binding to none throws its data away. Code that fills an array must therefore choose
// the binding none before filling, not after, or the data is lost.
TEST(kyGeometry, BindingNoneEmptiesItsArray)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1)}));
    geometry->setColorBind(KY_BIND_OVERALL);
    EXPECT_EQ(geometry->getColorArray().getSize(), 2u);
    geometry->setColorBind(KY_BIND_NONE);
    EXPECT_EQ(geometry->getColorArray().getSize(), 0u);

    geometry->setNormalArray(array({kyVec3(0, 0, 1)}));
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    EXPECT_EQ(geometry->getNormalArray().getSize(), 1u);
    geometry->setNormalBind(KY_BIND_NONE);
    EXPECT_EQ(geometry->getNormalArray().getSize(), 0u);

    geometry->setTexCoordinateArray(array({kyVec2(0, 1)}), 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), 1u);
    geometry->setTexBind(KY_BIND_NONE, 0);
    EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), 0u);
}

// setTextureUnits() resizes the coordinate arrays and the bindings in step, while
// setTexCoordinateArrays() changes only the arrays. The two parts of the test show both sides.
TEST(kyGeometry, TextureUnitsResizeArraysAndBindingsTogether)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setTexCoordinateArray(array({kyVec2(0, 1), kyVec2(1, 1)}), 0);
    geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    // Growing from one unit to three must keep the coordinates and the binding of unit 0.
    geometry->setTextureUnits(3);
    ASSERT_EQ(geometry->getTextureUnits(), 3u);
    EXPECT_EQ(geometry->getTexBindArray().getSize(), 3u);
    EXPECT_EQ(geometry->getTexCoordinateArray(0).getSize(), 2u);
    EXPECT_EQ(geometry->getTexCoordinateArray(0).get(1), kyVec2(1, 1));
    EXPECT_EQ(geometry->getTexBind(0), KY_BIND_PER_VERTEX);
    for (unsigned int unit : {1u, 2u}) {
        EXPECT_EQ(geometry->getTexCoordinateArray(unit).getSize(), 0u);
        EXPECT_EQ(geometry->getTexBind(unit), KY_BIND_NONE);
    }

    // Zero units is allowed. Every unit number is then out of range, including 0, and both reads
    // and writes end in the bounds error.
    geometry->setTextureUnits(0);
    EXPECT_EQ(geometry->getTextureUnits(), 0u);
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->getTexBind(0); }),
              "Template-kyArray [] index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->setTexBind(KY_BIND_NONE, 0); }),
              "Template-kyArray [] index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->getTexCoordinateArray(0, true); }),
              "Template-kyArray [] index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { geometry->setTexCoordinateArray(array({kyVec2(0, 0)}), 0); }),
              "Template-kyArray [] index out of bounds");

    // All arrays at once: two units, while the bindings keep their one entry.
    kyRefPointer<kyGeometry> other = new kyGeometry();
    // The unit count follows the coordinate arrays, so it can run ahead of the bindings. Here unit
    // 1 has coordinates but no binding entry, and asking for its binding ends in the bounds error.
    other->setTexCoordinateArrays(array({array({kyVec2(0, 0)}), array({kyVec2(1, 1)})}));
    EXPECT_EQ(other->getTextureUnits(), 2u);
    EXPECT_EQ(other->getTexBindArray().getSize(), 1u);
    EXPECT_EQ(kyTestSupport::fatalText([&] { other->getTexBind(1); }), "Template-kyArray [] index out of bounds");
}

// The primitive type lives in a signed field of 5 bits and each binding in one of 3 bits, so a
// value too large for its field comes back changed rather than refused.
TEST(kyGeometry, PackedFieldsReadBackSignExtended)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // 20 is 10100 in binary. The top bit of the five is the sign, so it reads back as 20 - 32 =
    // -12.
    geometry->setGeoPrimType(static_cast<kyGeoPrimType>(20));
    EXPECT_EQ(static_cast<int>(geometry->getGeoPrimType()), -12);
    geometry->setGeoPrimType(static_cast<kyGeoPrimType>(33)); // low 5 bits: 1
    EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_POINTS);
    // 5 is 101 in three bits, with the sign bit set: 5 - 8 = -3. In the same way 7 reads back as
    // -1.
    geometry->setNormalBind(static_cast<kyGeoAttribBinding>(5));
    EXPECT_EQ(static_cast<int>(geometry->getNormalBind()), -3);
    geometry->setColorBind(static_cast<kyGeoAttribBinding>(7));
    EXPECT_EQ(static_cast<int>(geometry->getColorBind()), -1);
    // The fields do not reach into each other.
    EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_POINTS);
    EXPECT_EQ(static_cast<int>(geometry->getNormalBind()), -3);
    // Goes back to a value that fits after all bits of the field were set, which shows that the
    // old bits are cleared before the new ones are stored.
    geometry->setColorBind(KY_BIND_PER_PRIM);
    EXPECT_EQ(geometry->getColorBind(), KY_BIND_PER_PRIM);
}

// A set of points and the sphere expected around them. The name from NamedRow labels the test.
struct SphereRow : kyTestSupport::NamedRow
{
    std::vector<kyVec3> points;
    kyVec3 center;
    float radius;
};

// The centre is the middle of the bounding box, not the mean of the points. In the second row the
// box runs from (0, 0, 0) to (4, 1, 0), so the centre is (2, 0.5, 0), while the mean x would be
// 1.125. Its radius is the square root of 2 x 2 + 0.5 x 0.5 = 4.25, about 2.0616. A single point
// gives radius 0, which still counts as a valid sphere.
const SphereRow kSphereCases[] = {
    {{"TwoPoints"}, {kyVec3(0, 0, 0), kyVec3(2, 0, 0)}, kyVec3(1, 0, 0), 1.0f},
    {{"BoxMiddleNotMean"}, {kyVec3(0, 0, 0), kyVec3(4, 0, 0), kyVec3(0, 1, 0), kyVec3(0.5f, 0, 0)},
     kyVec3(2, 0.5f, 0), 2.0615528f},
    {{"OnePoint"}, {kyVec3(-3, 5, 7)}, kyVec3(-3, 5, 7), 0.0f},
    {{"Cube"}, {kyVec3(-1, -1, -1), kyVec3(1, 1, 1), kyVec3(1, -1, 1)}, kyVec3(0, 0, 0), 1.7320508f},
};

class kyGeometrySpheres : public ::testing::TestWithParam<SphereRow>
{
};

TEST_P(kyGeometrySpheres, SphereAroundTheBoxOfTheCoordinates)
{
    const SphereRow& row = GetParam();
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    kyArray<kyVec3> points(static_cast<unsigned int>(row.points.size()));
    for (unsigned int i = 0; i < points.getSize(); ++i)
        points[i] = row.points[i];
    geometry->setCoordinateArray(points);
    // Setting the coordinates only marks the node as dirty. The sphere is computed in this pass,
    // so it has to come before the checks.
    geometry->updateNodeData(false);
    EXPECT_FALSE(geometry->isResetBoundary());
    EXPECT_EQ(geometry->getBoundaryCenter(), row.center);
    EXPECT_NEAR(geometry->getBoundaryRadius(), row.radius, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(kyGeometry, kyGeometrySpheres, ::testing::ValuesIn(kSphereCases), kyTestSupport::RowName());

TEST(kyGeometry, NoCoordinatesLeaveAnEmptySphere)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // Puts an old sphere in place first, so the test can tell a reset from a sphere that was left
    // untouched.
    geometry->setBoundaryCenter(kyVec3(4, 4, 4));
    geometry->setBoundaryRadius(3);
    geometry->updateNodeData(true);
    // The reset mark separates an empty sphere from the radius 0 sphere of a single point.
    EXPECT_TRUE(geometry->isResetBoundary());
    EXPECT_EQ(geometry->getBoundaryRadius(), 0.0f);
    EXPECT_EQ(geometry->getBoundaryCenter(), kyVec3(0, 0, 0));
}

// Validation happens in the update pass, not in the setters, so arrays and bindings may disagree
// while a geometry is being built.
TEST(kyGeometry, InvalidGeometryDrawsNothingAfterTheUpdatePass)
{
    kyGeometryTestSupport::EngineFlags engine(true, true);
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyGroup> root = new kyGroup();
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("bad"));
    root->addNode(geometry.get(), -1);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(array({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}));
    // Two colours for three vertices, which the per-vertex binding below turns into an error.
    geometry->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1)}));
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    root->updateNodeData(false);
    // A failed check takes the primitive type away, so there is nothing left to draw, while the
    // arrays stay as they were for the caller to correct.
    EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_NONE);
    EXPECT_EQ(geometry->getColorArray().getSize(), 2u);
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), 3u);
    // The flag is cleared even though the check failed. That is what keeps the message from coming
    // back on every pass.
    EXPECT_EQ(geometry->getGeometryFlags() & kyGeometry::FLAG_VALIDATE, 0);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Geometry bad has wrong color per vertex binding");
    EXPECT_EQ(capture.lines()[0].level, static_cast<kyMessageLevel>(0x4800));
    // Flagged no more: the next pass neither checks nor reports.
    geometry->setDirtyNodeData(true);
    // The dirty mark brings the pass back to this geometry, but with the validate flag cleared it
    // must not check again. The message count stays at 1.
    root->updateNodeData(false);
    EXPECT_EQ(capture.size(), 1u);

    // A valid one keeps its type.
    geometry->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1)}));
    // Correcting the colours is not enough, because the failed check has replaced the type with
    // none. It has to be set again.
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setDirtyNodeData(true);
    root->updateNodeData(false);
    EXPECT_EQ(geometry->getGeoPrimType(), KY_PRIM_TRIS);
}

// GLM is indexed by column and then row, while kyMatrix4 is one run of 16 values with the columns
// in sequence. Element 4 * c + r is therefore column c, row r; the translation, for example, sits
// at 12 to 14.
glm::mat4 geometryTestGlm(const kyMatrix4& m)
{
    glm::mat4 g;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            g[c][r] = m[4 * c + r];
    return g;
}

// Scales the tolerance by 1 plus the length of the expected vector. With 1e-4 a vector of length 9
// may differ by 1e-3 per component, and one near zero still gets 1e-4.
void geometryTestNear(const kyVec3& ours, const glm::vec3& peer, float tolerance)
{
    const float scale = 1.0f + glm::length(peer);
    EXPECT_NEAR(ours.x, peer.x, tolerance * scale);
    EXPECT_NEAR(ours.y, peer.y, tolerance * scale);
    EXPECT_NEAR(ours.z, peer.z, tolerance * scale);
}

// Transforms eight random points and normals per round and compares them with GLM. Even rounds use
// an affine matrix and odd rounds a projective one, so the division by w is tested as well.
TEST(kyGeometry, TransformMatchesGlmOverRandomMatrices)
{
    // A fixed seed, so a failing round number from the trace can be run again with the same engine
    // sequence.
    std::mt19937 random(59);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        kyMatrix4 m;
        for (int i = 0; i < 16; ++i)
            m[i] = value(random);
        // Half the rounds affine, the others projective with w kept away from 0.
        if (round % 2 == 0) {
            // Elements 3, 7, 11 and 15 form the bottom row. With 0, 0, 0 and 1 there, w stays 1
            // for every point.
            m[3] = m[7] = m[11] = 0.0f;
            m[15] = 1.0f;
        } else {
            // Each of these ends up at most 0.15 in size and coordinates at most 3, so together
            // they move w by no more than 3 x 0.45 = 1.35. The last element is at least 2, which
            // leaves w at 0.65 or more.
            m[3] *= 0.05f;
            m[7] *= 0.05f;
            m[11] *= 0.05f;
            m[15] = 2.0f + std::fabs(m[15]);
        }
        const glm::mat4 g = geometryTestGlm(m);
        const glm::mat3 normalMatrix = glm::inverseTranspose(glm::mat3(g));
        // Rounds with a nearly singular 3 x 3 part are left out, since inverting it would magnify
        // rounding errors beyond the tolerance.
        if (std::fabs(glm::determinant(glm::mat3(g))) < 0.05f)
            continue;
        std::vector<glm::vec3> points, normals;
        kyArray<kyVec3> ourPoints(8), ourNormals(8);
        for (unsigned int i = 0; i < 8; ++i) {
            const glm::vec3 p(value(random), value(random), value(random));
            const glm::vec3 n = glm::normalize(glm::vec3(value(random), value(random), value(random)));
            points.push_back(p);
            normals.push_back(n);
            ourPoints[i] = kyVec3(p.x, p.y, p.z);
            ourNormals[i] = kyVec3(n.x, n.y, n.z);
        }
        kyRefPointer<kyGeometry> geometry = new kyGeometry();
        geometry->setCoordinateArray(ourPoints);
        geometry->setNormalArray(ourNormals);
        // Cleared by hand because setting the arrays has marked the node. The mark checked below
        // must come from transform().
        geometry->setDirtyNodeData(false);
        const unsigned int id = geometry->getUpdateID();
        geometry->transform(m);
        // Positions and normals change in one call, and that counts as one update.
        EXPECT_EQ(geometry->getUpdateID(), id + 1);
        EXPECT_TRUE(geometry->hasDirtyNodeData());
        for (unsigned int i = 0; i < 8; ++i) {
            const glm::vec4 h = g * glm::vec4(points[i], 1.0f);
            geometryTestNear(geometry->getCoordinateArray().get(i), glm::vec3(h) / h.w, 1e-4f);
            // Normals go through the inverse transpose of the upper 3 x 3 part and are normalized
            // afterwards. The bottom row has no influence on them, in projective rounds either.
            geometryTestNear(geometry->getNormalArray().get(i), glm::normalize(normalMatrix * normals[i]), 1e-4f);
            EXPECT_NEAR(geometry->getNormalArray().get(i).length(), 1.0f, 1e-5f);
        }
    }
}

TEST(kyGeometry, TransformKeepsNormalsPerpendicularAndHalvesByW)
{
    // A triangle in the plane x + y = 1 and its normal, under a non-uniform scale.
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->setCoordinateArray(array({kyVec3(1, 0, 0), kyVec3(0, 1, 0), kyVec3(1, 0, 1)}));
    const float s = 0.70710678f;
    geometry->setNormalArray(array({kyVec3(s, s, 0)}));
    kyMatrix4 scale;
    // Stretches x by 4, so the edge from the first point to the second becomes (-4, 1, 0).
    // Multiplying the normal by the matrix itself would give (4s, s, 0), whose dot product with
    // that edge is -15s. The inverse transpose gives a multiple of (1/4, 1, 0), and the product is
    // 0.
    scale[0] = 4.0f;
    geometry->transform(scale);
    const kyArray<kyVec3>& p = geometry->getCoordinateArray();
    const kyVec3 n = geometry->getNormalArray().get(0);
    EXPECT_NEAR(n.dot(p.get(1) - p.get(0)), 0.0f, 1e-6f);
    EXPECT_NEAR(n.dot(p.get(2) - p.get(0)), 0.0f, 1e-6f);
    EXPECT_NEAR(n.length(), 1.0f, 1e-6f);

    kyMatrix4 half;
    // A last element of 2 makes w = 2 for every point, which halves the coordinates left by the
    // first transform: (4, 0, 1) becomes (2, 0, 0.5). The 3 x 3 part is still the identity, so the
    // normal does not change.
    half[15] = 2.0f;
    geometry->setNormalArray(array({kyVec3(0, 0, 1)}));
    geometry->transform(half);
    EXPECT_EQ(geometry->getCoordinateArray().get(0), kyVec3(2, 0, 0));
    EXPECT_EQ(geometry->getCoordinateArray().get(2), kyVec3(2, 0, 0.5f));
    EXPECT_EQ(geometry->getNormalArray().get(0), kyVec3(0, 0, 1));
}

// Covers how a weight numbers its pairs, how it grows and what equality means.
TEST(kyGeometry, WeightsHoldIndexedPairs)
{
    // The constructors that take plain weights number the bases from 1: a single value belongs to
    // index 1, and a second one to index 2.
    const kyWeight one(0.5f);
    ASSERT_EQ(one.getSize(), 1u);
    EXPECT_EQ(one.getValues().get(0).getIndex(), 1u);
    EXPECT_EQ(one.getValues().get(0).getWeight(), 0.5f);
    const kyWeight two(0.25f, 0.75f);
    ASSERT_EQ(two.getSize(), 2u);
    EXPECT_EQ(two.getValues().get(0).getIndex(), 1u);
    EXPECT_EQ(two.getValues().get(1).getIndex(), 2u);
    EXPECT_EQ(two.getValues().get(1).getWeight(), 0.75f);

    kyWeight grown;
    // Writing past the end makes the list grow to the index plus one. The gap is filled with
    // default pairs, which carry index 1 rather than 0.
    grown[3].m_weight = 0.5f;
    ASSERT_EQ(grown.getSize(), 4u);
    EXPECT_EQ(grown.getValues().get(0), kyWeightValue());
    EXPECT_EQ(grown.getValues().get(0).getIndex(), 1u);
    EXPECT_EQ(grown.getValues().get(3).getWeight(), 0.5f);
    kyWeight kept(0.25f, 0.75f);
    // Growing by one element must keep the two pairs already there.
    kept[2] = kyWeightValue(1.0f, 3);
    EXPECT_EQ(kept.getValues().get(1), kyWeightValue(0.75f, 2));

    EXPECT_EQ(kyWeight(0.25f, 0.75f), two);
    // Weights differ when the number of pairs, a weight or an index differs; each of these lines
    // changes just one of the three.
    EXPECT_NE(kyWeight(0.25f), two);
    EXPECT_NE(kyWeight(0.25f, 0.5f), two);
    EXPECT_NE(kyWeightValue(0.5f, 1), kyWeightValue(0.5f, 2));
    // Weights are compared as floats and not by their bytes, so a pair holding NaN is unequal even
    // to an identical one.
    const float nan = std::nanf("");
    EXPECT_NE(kyWeightValue(nan, 1), kyWeightValue(nan, 1));
}

// The default corners go once around the unit square, starting at (0, 0). In the second mapping
// the corners average to (1, 2), which shows that the centre follows the given corners and is not
// a fixed 0.5.
TEST(kyGeometry, QuadMappingDefaultsAndCentre)
{
    const kyQuadTexMapping mapping;
    EXPECT_EQ(mapping.m_corner[0], kyVec2(0, 0));
    EXPECT_EQ(mapping.m_corner[1], kyVec2(1, 0));
    EXPECT_EQ(mapping.m_corner[2], kyVec2(1, 1));
    EXPECT_EQ(mapping.m_corner[3], kyVec2(0, 1));
    EXPECT_EQ(mapping.center(), kyVec2(0.5f, 0.5f));
    EXPECT_EQ(kyQuadTexMapping(kyVec2(0, 0), kyVec2(2, 0), kyVec2(2, 4), kyVec2(0, 4)).center(), kyVec2(1, 2));
}

// Follows one object through its setters. Triangle i owns the entries 3 * i to 3 * i + 2 of each
// per-vertex array, and the arrays get their size from setSize() when a setter first needs them.
TEST(kyTriGeometry, TrianglesFillTheirArrays)
{
    kyRefPointer<kyTriGeometry> tri = new kyTriGeometry(kyString("t"));
    // It reports the type of kyGeometry, so a type check cannot tell the two apart.
    EXPECT_EQ(tri->getType(), kyGeometry::getClassType());
    EXPECT_EQ(tri->getColorBind(), KY_BIND_OVERALL);
    ASSERT_EQ(tri->getColorArray().getSize(), 1u);
    EXPECT_EQ(tri->getColorArray().get(0), kyVec4(1, 1, 1, 1));

    tri->setSize(2);
    tri->setDirtyNodeData(false);
    const unsigned int id = tri->getUpdateID();
    // Fills entries 3 to 5. The edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4),
    // which becomes the unit normal (0, 0, 1) for all three corners.
    tri->setTri(1, kyVec3(0, 0, 0), kyVec3(2, 0, 0), kyVec3(0, 2, 0));
    EXPECT_EQ(tri->getCoordinateArray().getSize(), 6u);
    EXPECT_EQ(tri->getNormalArray().getSize(), 6u);
    EXPECT_EQ(tri->getGeoPrimType(), KY_PRIM_TRIS);
    EXPECT_EQ(tri->getNormalBind(), KY_BIND_PER_VERTEX);
    EXPECT_EQ(tri->getCoordinateArray().get(4), kyVec3(2, 0, 0));
    for (unsigned int i = 3; i < 6; ++i)
        EXPECT_EQ(tri->getNormalArray().get(i), kyVec3(0, 0, 1));
    EXPECT_TRUE(tri->hasDirtyNodeData());
    // Unlike the array setters of kyGeometry, setTri() marks the node dirty without moving the
    // update ID. Code that watches only the ID does not notice it.
    EXPECT_EQ(tri->getUpdateID(), id);

    // These points lie on one line, so the cross product is zero. The normal stays (0, 0, 0)
    // instead of turning into NaN.
    tri->setTri(0, kyVec3(1, 1, 1), kyVec3(2, 2, 2), kyVec3(3, 3, 3));
    EXPECT_EQ(tri->getNormalArray().get(0), kyVec3(0, 0, 0));
    EXPECT_EQ(tri->getCoordinateArray().get(4), kyVec3(2, 0, 0)); // kept: the count was right

    tri->setTexCord(1, kyVec2(0, 0), kyVec2(1, 0), kyVec2(0, 1), 0);
    EXPECT_EQ(tri->getTexCoordinateArray(0).getSize(), 6u);
    EXPECT_EQ(tri->getTexBind(0), KY_BIND_PER_VERTEX);
    EXPECT_EQ(tri->getTexCoordinateArray(0).get(5), kyVec2(0, 1));
    // There is one texture unit by default, so unit 1 is refused with the bounds error.
    EXPECT_EQ(kyTestSupport::fatalText([&] { tri->setTexCord(0, kyVec2(), kyVec2(), kyVec2(), 1); }),
              "Template-kyArray [] index out of bounds");

    // Colouring one triangle switches from a single overall colour to one per vertex, so the array
    // grows from 1 entry to 6.
    tri->setColor(1, kyVec4(1, 0, 0, 1));
    EXPECT_EQ(tri->getColorBind(), KY_BIND_PER_VERTEX);
    ASSERT_EQ(tri->getColorArray().getSize(), 6u);
    EXPECT_EQ(tri->getColorArray().get(5), kyVec4(1, 0, 0, 1));
    tri->setColor(0, kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1), kyVec4(1, 1, 0, 1));
    EXPECT_EQ(tri->getColorArray().get(1), kyVec4(0, 0, 1, 1));
    // The version without a triangle number goes the other way: back to one overall colour, with
    // the array cut to a single entry.
    tri->setColor(kyVec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(tri->getColorBind(), KY_BIND_OVERALL);
    EXPECT_EQ(tri->getColorArray().getSize(), 1u);

    // The last three values are the edge marks of corners 3, 4 and 5.
    tri->setEdge(1, 1, 0, 1);
    ASSERT_EQ(tri->getEdgeArray().getSize(), 6u);
    EXPECT_EQ(tri->getEdgeArray().get(5), 1);
    EXPECT_EQ(tri->getUpdateID(), id);

    // A triangle past the count: the arrays are sized, then the bounds error.
    tri->setSize(3);
    // With a size of 3 the valid numbers are 0 to 2. Triangle 3 would start at entry 9, just past
    // the nine entries that were made first.
    EXPECT_EQ(kyTestSupport::fatalText([&] { tri->setTri(3, kyVec3(), kyVec3(), kyVec3()); }),
              "Template-kyArray [] index out of bounds");
    EXPECT_EQ(tri->getCoordinateArray().getSize(), 9u);

    // The triangle count has to be copied as well as the arrays, since later setters size the
    // arrays from it.
    kyRefPointer<kyTriGeometry> copy = static_cast<kyTriGeometry*>(tri->clone());
    EXPECT_EQ(copy->getSize(), 3u);
    EXPECT_EQ(copy->getCoordinateArray().getSize(), 9u);
}

// Fills a geometry with one of each kind of content, clones it, and checks which parts are copied,
// which start empty and which may be shared.
TEST(kyGeometry, CopiesOwnTheirArraysAndLists)
{
    kyRefPointer<kyGeometry> source = new kyGeometry(kyString("s"));
    source->setGeoPrimType(KY_PRIM_TRIS);
    source->setCoordinateArray(array({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}));
    source->setWeightArray(array({kyWeight(0.5f), kyWeight(0.25f, 0.75f), kyWeight()}));
    // A recognizable key, to see that the copy takes over the cached state and not only the
    // weights.
    source->getWeightInfo()->m_cacheKey = 77;
    source->setLineWidth(3);
    source->useDisplayList(true);
    source->smoothAllWeightedNormals(true);
    source->setBind(true, KY_VBO_STATIC_RELEASE);
    // A made-up buffer name that must not turn up in the copy.
    source->getVertexBufferInfo()->m_records[0].m_vertexBuffer = 9;
    kyRefPointer<kyGeometry> child = new kyGeometry(kyString("child"));
    source->getCombineList()->append(child.get());
    auto* list = new kyVertexAttributeListTemplate<kyVec3>();
    // The number under which the list is looked up again in the copy.
    list->setListIndex(10);
    list->getValues().setSize(1);
    list->getValues()[0] = kyVec3(1, 2, 3);
    source->addVertexAttributeList(list);

    kyRefPointer<kyGeometry> copy = static_cast<kyGeometry*>(source->clone());
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "s");
    EXPECT_EQ(copy->getGeoPrimType(), KY_PRIM_TRIS);
    EXPECT_EQ(copy->getLineWidth(), 3.0f);
    EXPECT_TRUE(copy->useDisplayList());
    EXPECT_TRUE(copy->smoothAllWeightedNormals());
    EXPECT_EQ(copy->getWeightArray().get(1), kyWeight(0.25f, 0.75f));
    ASSERT_NE(copy->findWeightInfo(), nullptr);
    // Equal content in separate objects: skinning one geometry must not write into the copies of
    // the other.
    EXPECT_NE(copy->findWeightInfo(), source->findWeightInfo());
    EXPECT_EQ(copy->findWeightInfo()->m_cacheKey, 77u);
    // Records name the source's graphics objects: the copy starts without.
    EXPECT_EQ(copy->getDisplayListRecords().getSize(), 0u);
    ASSERT_TRUE(copy->isBind());
    // The kind of buffer is a setting and is copied. The records are not, because two geometries
    // holding the same name would both release it.
    EXPECT_EQ(copy->getVertexBufferInfo()->m_type, KY_VBO_STATIC_RELEASE);
    EXPECT_EQ(copy->getVertexBufferInfo()->m_records.getSize(), 0u);
    EXPECT_EQ(copy->getSpatialIndex(), nullptr);
    // The combine list's geometry is cloned (its copy rule), the attribute list too.
    ASSERT_NE(copy->findCombineList(), nullptr);
    ASSERT_EQ(copy->findCombineList()->getSize(), 1u);
    EXPECT_NE(copy->findCombineList()->getFirst(), child.get());
    EXPECT_EQ(kyTestSupport::text(copy->findCombineList()->getFirst()->getName()), "child");
    kyRefPointer<kyVertexAttributeList> copied = copy->getVertexAttributeList(10);
    ASSERT_TRUE(copied.valid());
    EXPECT_NE(copied.get(), list);
    EXPECT_EQ(static_cast<kyVertexAttributeListTemplate<kyVec3>*>(copied.get())->getValues().get(0), kyVec3(1, 2, 3));

    // The arrays are the copy's own.
    copy->getCoordinateArray(true)[0] = kyVec3(5, 5, 5);
    EXPECT_EQ(source->getCoordinateArray().get(0), kyVec3(0, 0, 0));

    // A list that asks to be shared is shared.
    list->setCopyMode(0xFFFFFFFFu);
    // The source holds the list alive, and this clone refers to that same object. Only lists with
    // this copy mode are affected; the earlier clone keeps its own.
    kyRefPointer<kyGeometry> sharing = static_cast<kyGeometry*>(source->clone());
    EXPECT_EQ(sharing->getVertexAttributeList(10).get(), list);
}

TEST(kyInstancedGeometry, SphereFromCentreAndRadiusAndCopiesKeepIt)
{
    kyRefPointer<kyInstancedGeometry> instanced = new kyInstancedGeometry(kyString("i"));
    EXPECT_EQ(instanced->getInstances(), 0u);
    EXPECT_EQ(instanced->getCenter(), kyVec3(0, 0, 0));
    EXPECT_EQ(instanced->getRadius(), 0.0f);
    EXPECT_STREQ(instanced->getType()->getName(), "kyInstancedGeometry");
    EXPECT_EQ(instanced->getType()->getParent(), kyGeometry::getClassType());

    // Points far from the sphere set below. If the sphere were still taken from the coordinates,
    // its centre would come out at x = 150.
    instanced->setCoordinateArray(array({kyVec3(100, 0, 0), kyVec3(200, 0, 0)}));
    instanced->updateNodeData(true);
    instanced->setInstances(12);
    // The number of instances has no part in the sphere, so changing it leaves the node settled.
    EXPECT_FALSE(instanced->hasDirtyNodeData());
    instanced->setCenter(kyVec3(1, 2, 3));
    EXPECT_TRUE(instanced->hasDirtyNodeData());
    // Clears the mark set by the centre, so that the next check shows the radius setting it on its
    // own.
    instanced->updateNodeData(false);
    instanced->setRadius(4);
    EXPECT_TRUE(instanced->hasDirtyNodeData());
    instanced->updateNodeData(false);
    EXPECT_EQ(instanced->getBoundaryCenter(), kyVec3(1, 2, 3));
    EXPECT_EQ(instanced->getBoundaryRadius(), 4.0f);

    // Deep copies keep instanced geometry whole.
    kyRefPointer<kyInstancedGeometry> copy = static_cast<kyInstancedGeometry*>(instanced->clone());
    // The clone must be of the derived type. A plain kyGeometry would lose the centre, the radius
    // and the instance count.
    EXPECT_EQ(copy->getType(), kyInstancedGeometry::getClassType());
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "i");
    EXPECT_EQ(copy->getInstances(), 12u);
    EXPECT_EQ(copy->getCenter(), kyVec3(1, 2, 3));
    EXPECT_EQ(copy->getRadius(), 4.0f);
    EXPECT_EQ(copy->getCoordinateArray().getSize(), 2u);
}

// Follows display lists and buffers from their records into the queues where their names wait. The
// queue sizes are compared step by step, so each step builds on the counts before it.
TEST(kyGeometry, DisplayListsAndBuffersGoToTheirQueues)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefIdStorage* lists = context->getDisplayListStorage();
    ASSERT_NE(lists, nullptr);
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    geometry->useDisplayList(true);
    // Asking for record 0 makes it, and create() reserves one list. The record keeps the context's
    // serial number, so the list can be matched to the context it was made in.
    geometry->getDisplayListRecords()[0].create(context.get(), 1);
    EXPECT_EQ(geometry->getDisplayListRecords().get(0).getGeneration(),
              static_cast<int>(context->getSerialNumber()));
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"GenLists(1)"});
    // Later counts are relative to this one, so the test does not depend on the queue starting out
    // empty.
    const unsigned int before = lists->getSize();

    // Switching on again changes nothing; off queues the list.
    geometry->useDisplayList(true);
    EXPECT_EQ(lists->getSize(), before);
    geometry->useDisplayList(false);
    EXPECT_EQ(lists->getSize(), before + 1);
    // A list base of 0 and a generation of -1 mark a record that holds no list, so it is not
    // queued a second time by the destructor below.
    EXPECT_EQ(geometry->getDisplayListRecords().get(0).getListBase(), 0u);
    EXPECT_EQ(geometry->getDisplayListRecords().get(0).getGeneration(), -1);

    // The destructor releases buffers and lists.
    kyRefPointer<kyRefIdStorage> buffers = new kyRefIdStorage();
    geometry->useDisplayList(true);
    // Reserves two lists this time. Each list is queued separately, which is why the total below
    // is one from before plus two.
    geometry->getDisplayListRecords()[1].create(context.get(), 2);
    geometry->setBind(true, KY_VBO_STATIC);
    geometry->getVertexBufferInfo()->m_records[0].m_vertexBuffer = 7;
    geometry->getVertexBufferInfo()->m_records[0].m_queue = buffers.get();
    // Drops the last reference, so the destructor runs here and the queues can be checked right
    // after it.
    geometry = nullptr;
    EXPECT_EQ(lists->getSize(), before + 3);
    // Only the vertex name was set. The index name is still 0 and must not be queued.
    EXPECT_EQ(buffers->getSize(), 1u);

    // Buffers off drops the description with its records.
    kyRefPointer<kyGeometry> other = new kyGeometry();
    other->setBind(true, KY_VBO_STREAM);
    other->getVertexBufferInfo()->m_records[0].m_indexBuffer = 3;
    other->getVertexBufferInfo()->m_records[0].m_queue = buffers.get();
    // Switching off releases the buffers at once, not when the geometry goes away: the one index
    // buffer brings the shared queue to 2.
    other->setBind(false, KY_VBO_STREAM);
    EXPECT_FALSE(other->isBind());
    EXPECT_EQ(buffers->getSize(), 2u);
}

TEST(kyGeometry, DebugLinesNameTypeAndCount)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyGeometry> geometry = new kyGeometry(kyString("d"));
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    // Seven vertices make two whole triangles, and the one left over is not counted. The primitive
    // length of 5 set below plays no part for separate triangles.
    geometry->setCoordinateArray(array({kyVec3(), kyVec3(), kyVec3(), kyVec3(), kyVec3(), kyVec3(), kyVec3()}));
    geometry->setPrimLengthArray(array({5u}));
    // The first text starts each line and the second indents it. The last argument selects what is
    // printed: 0x02 includes the primitive lines, and the call with 0 at the end leaves them out.
    geometry->debugOutput(kyString(">"), kyString("  "), 0x02);
    EXPECT_EQ(capture.linesWith("PrimType:"), std::vector<std::string>{">  PrimType:Tris"});
    EXPECT_EQ(capture.linesWith("PrimCount:"), std::vector<std::string>{">  PrimCount:2"});
    capture.clear();
    // For strips the count is the number of primitive lengths, which is 1 here, whatever the
    // number of vertices.
    geometry->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    geometry->debugOutput(kyString(""), kyString(""), 0x02);
    EXPECT_EQ(capture.linesWith("PrimType:"), std::vector<std::string>{"PrimType:TriStrips"});
    EXPECT_EQ(capture.linesWith("PrimCount:"), std::vector<std::string>{"PrimCount:1"});
    capture.clear();
    // Reads back as -12 from the packed field and matches no known type, so the name falls back to
    // Unknown.
    geometry->setGeoPrimType(static_cast<kyGeoPrimType>(20));
    geometry->debugOutput(kyString(""), kyString(""), 0x02);
    EXPECT_EQ(capture.linesWith("PrimType:"), std::vector<std::string>{"PrimType:Unknown"});
    capture.clear();
    geometry->debugOutput(kyString(""), kyString(""), 0);
    EXPECT_TRUE(capture.linesWith("Prim").empty());
}

// The stage of the current state counts only when a render action asks and a state is set. With no
// action or no current state the answer is 3.
TEST(kyGeometry, ActionStageFollowsTheStateOnRenderTraversals)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyState> state = new kyState();
    state->setActionStage(11);
    state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
    // The state has to be made current in the context first, as the geometry finds it through the
    // context.
    kyState::setCurrentState(context.get(), state.get());
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    kyRenderAction render;
    EXPECT_EQ(geometry->useActionStage(&render, context.get()), 11);
    EXPECT_EQ(geometry->useActionStage(nullptr, context.get()), 3);
    // Removes the state but keeps the render action, so the second condition is tested apart from
    // the first.
    kyState::setCurrentState(context.get(), nullptr);
    EXPECT_EQ(geometry->useActionStage(&render, context.get()), 3);
}

} // namespace
