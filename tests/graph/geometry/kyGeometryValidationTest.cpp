/*
 * These tests check what checkValidGeometry returns and which message it sends. A small geometry
 * with consistent arrays and bindings is built, one change is applied from a table, and validation
 * runs once with reporting on and once with it off. The engine's capability flags are forced on
 * for the table, so that only the array and binding tests can fail there. A separate test turns
 * the flags off to exercise the engine's own refusals and their place after the array tests.
 */
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kyGeometryTestSupport::array;

/// Six triangle vertices with everything bound consistently: colours per
/// primitive (2), normals overall, unit 0 per vertex, unit 1 per primitive.
kyRefPointer<kyGeometry> validGeometry(bool indexed)
{
    // The name "v" turns up in the expected messages as "Geometry v", so renaming it breaks the
    // whole table.
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("v"));
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(array({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0), kyVec3(1, 1, 0),
                                 kyVec3(2, 1, 0), kyVec3(1, 2, 0)}));
    // There are as many indices as coordinates, so the count stays at 6 / 3 = 2 triangles either
    // way and the same per-primitive arrays fit both variants.
    if (indexed)
        g->setIndexArray(array({0u, 1u, 2u, 3u, 4u, 5u}));
    g->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1)}));
    g->setColorBind(KY_BIND_PER_PRIM);
    g->setNormalArray(array({kyVec3(0, 0, 1)}));
    g->setNormalBind(KY_BIND_OVERALL);
    g->setTextureUnits(2);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2(), kyVec2(), kyVec2(), kyVec2(), kyVec2()}), 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2()}), 1);
    g->setTexBind(KY_BIND_PER_PRIM, 1);
    return g;
}

/// A change that makes the valid geometry invalid, and the one message.
struct ValidationRow : kyTestSupport::NamedRow
{
    bool indexed;
    // Runs on a freshly built geometry, so no row sees another row's change.
    std::function<void(kyGeometry&)> spoil;
    // Null means the geometry must still validate and nothing may be told.
    const char* message;
};

// The length rows work against six coordinates or indices: 4 + 3 = 7 is too many, while 2 + 3 = 5
// leaves one unused and passes. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and look small enough,
// so that row fails if the sum is kept in 32 bits. Index 6 is one past the last coordinate, 5. The
// lambdas build their arrays when called, not when the table is initialised.
const ValidationRow kValidationCases[] = {
    {{"Valid"}, false, [](kyGeometry&) {}, nullptr},
    {{"ValidIndexed"}, true, [](kyGeometry&) {}, nullptr},
    {{"LengthsBeyondCoordinates"}, false, [](kyGeometry& g) { g.setPrimLengthArray(array({4u, 3u})); },
     "Geometry v length array contents doesn't match coordinates"},
    {{"LengthsBelowCoordinatesPass"}, false, [](kyGeometry& g) { g.setPrimLengthArray(array({2u, 3u})); }, nullptr},
    {{"LengthsBeyondIndices"}, true, [](kyGeometry& g) { g.setPrimLengthArray(array({7u})); },
     "Geometry v length array contents doesn't match index"},
    {{"LengthsWrapping32Bits"}, false, [](kyGeometry& g) { g.setPrimLengthArray(array({0xFFFFFFFFu, 2u})); },
     "Geometry v length array contents doesn't match coordinates"},
    {{"IndexBeyondCoordinates"}, true, [](kyGeometry& g) { g.getIndexArray(true)[4] = 6; },
     "Geometry v index array contents doesn't match coordinates"},
    {{"ColorOverallWithoutColor"}, false,
     [](kyGeometry& g) {
         g.setColorBind(KY_BIND_OVERALL);
         g.setColorArray(kyArray<kyVec4>());
     },
     "Geometry v has wrong color overall binding"},
    {{"ColorPerVertex"}, false, [](kyGeometry& g) { g.setColorBind(KY_BIND_PER_VERTEX); },
     "Geometry v has wrong color per vertex binding"},
    {{"ColorPerVertexCountsCoordinatesWhenIndexed"}, true,
     [](kyGeometry& g) {
         // Three colours match the three indices but not the six coordinates. The expected failure
         // pins down that per vertex counts coordinates even when an index array is present.
         g.setIndexArray(array({0u, 1u, 2u}));
         g.setColorArray(array({kyVec4(), kyVec4(), kyVec4()}));
         g.setColorBind(KY_BIND_PER_VERTEX);
     },
     "Geometry v has wrong color per vertex binding"},
    {{"ColorPerPrim"}, false,
     [](kyGeometry& g) { g.setColorArray(array({kyVec4(), kyVec4(), kyVec4()})); },
     "Geometry v has wrong color per prim binding"},
    {{"ColorPerPrimIndexed"}, true, [](kyGeometry& g) { g.setIndexArray(array({0u, 1u, 2u})); },
     "Geometry v has wrong color per prim index binding"},
    {{"NormalOverall"}, false, [](kyGeometry& g) { g.getNormalArray(true).setSize(0); },
     "Geometry v has wrong normal overall binding"},
    {{"NormalPerVertex"}, false, [](kyGeometry& g) { g.setNormalBind(KY_BIND_PER_VERTEX); },
     "Geometry v has wrong normal per vertex binding"},
    {{"NormalPerPrim"}, false, [](kyGeometry& g) { g.setNormalBind(KY_BIND_PER_PRIM); },
     "Geometry v has wrong normal per prim binding"},
    {{"NormalPerPrimIndexed"}, true, [](kyGeometry& g) { g.setNormalBind(KY_BIND_PER_PRIM); },
     "Geometry v has wrong normal per prim index binding"},
    {{"TexCoordOverall"}, false,
     [](kyGeometry& g) {
         // Unit 0 stays valid, so the failure can only come from unit 1.
         g.setTexBind(KY_BIND_OVERALL, 1);
         g.getTexCoordinateArray(1, true).setSize(0);
     },
     "Geometry v has wrong tex coord overall binding"},
    {{"TexCoordPerVertex"}, false, [](kyGeometry& g) { g.getTexCoordinateArray(0, true).setSize(5); },
     "Geometry v has wrong tex coord per vertex binding"},
    {{"TexCoordPerPrim"}, false, [](kyGeometry& g) { g.getTexCoordinateArray(1, true).setSize(3); },
     "Geometry v has wrong tex coord per prim binding"},
    {{"TexCoordPerPrimIndexed"}, true, [](kyGeometry& g) { g.getTexCoordinateArray(1, true).setSize(1); },
     "Geometry v has wrong tex coord per prim index binding"},
    {{"MoreBindingsThanTexCoordArrays"}, false,
     [](kyGeometry& g) {
         // The first two bindings keep their values, leaving the count of three against two arrays
         // as the only mismatch. The extra entry counts even though it binds nothing.
         g.setTexBindArray(array({KY_BIND_PER_VERTEX, KY_BIND_PER_PRIM, KY_BIND_NONE}));
     },
     "Geometry v has more tex coord bindings than tex coord arrays"},
    {{"FewerBindingsThanArraysPass"}, false,
     [](kyGeometry& g) { g.setTexBindArray(array({KY_BIND_PER_VERTEX})); }, nullptr},
    {{"SignedBindingsTestNothing"}, false,
     [](kyGeometry& g) {
         // With the value 6 even an empty colour array passes, so no length test applies to this
         // binding.
         g.setColorBind(static_cast<kyGeoAttribBinding>(6));
         g.setColorArray(kyArray<kyVec4>());
     },
     nullptr},
    // Only the first failure is told: the colours before the normals.
    {{"FirstFailureOnly"}, false,
     [](kyGeometry& g) {
         // Both bindings are wrong on their own: two colours and one normal against six vertices.
         g.setColorBind(KY_BIND_PER_VERTEX);
         g.setNormalBind(KY_BIND_PER_VERTEX);
     },
     "Geometry v has wrong color per vertex binding"},
    {{"QuadsPerPrimCountFours"}, false,
     [](kyGeometry& g) {
         // Six vertices hold 6 / 4 = 1 whole quad, the two left over being ignored, so both
         // per-primitive arrays shrink to one entry.
         g.setGeoPrimType(KY_PRIM_QUADS);
         g.getColorArray(true).setSize(1);
         g.getTexCoordinateArray(1, true).setSize(1);
     },
     nullptr},
    {{"StripsPerPrimCountLengths"}, false,
     [](kyGeometry& g) {
         // Each length is one strip. Two lengths match the two colours and the two unit 1
         // coordinates, and 3 + 3 = 6 uses exactly the coordinates present.
         g.setGeoPrimType(KY_PRIM_TRI_STRIPS);
         g.setPrimLengthArray(array({3u, 3u}));
     },
     nullptr},
};

class kyGeometryValidation : public ::testing::TestWithParam<ValidationRow>
{
};

TEST_P(kyGeometryValidation, FirstFailureIsToldOnce)
{
    const ValidationRow& row = GetParam();
    kyGeometryTestSupport::EngineFlags engine(true, true);
    kyRefPointer<kyGeometry> geometry = validGeometry(row.indexed);
    row.spoil(*geometry);
    // Read after the change, so that the comparison at the end covers validation alone: it must
    // not touch the update ID.
    const unsigned int id = geometry->getUpdateID();
    {
        kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL));
        EXPECT_EQ(geometry->checkValidGeometry(1), row.message ? 0 : 1);
        if (row.message) {
            // A fatal assertion, because the next lines index the first captured message.
            ASSERT_EQ(capture.size(), 1u);
            EXPECT_EQ(capture.lines()[0].text, row.message);
            EXPECT_EQ(capture.lines()[0].level, static_cast<kyMessageLevel>(0x4800));
        } else {
            EXPECT_EQ(capture.size(), 0u);
        }
    }
    {
        kyMessageCapture quiet(static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL));
        // Without reporting the result must be the same, but silent.
        EXPECT_EQ(geometry->checkValidGeometry(0), row.message ? 0 : 1);
        EXPECT_EQ(quiet.size(), 0u);
    }
    EXPECT_EQ(geometry->getUpdateID(), id);
}

INSTANTIATE_TEST_SUITE_P(kyGeometry, kyGeometryValidation, ::testing::ValuesIn(kValidationCases),
                         kyTestSupport::RowName());

TEST(kyGeometryValidationEngine, EngineTestsComeLast)
{
    // One capture serves the whole test, so it is cleared before a check whose messages are
    // counted.
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL));
    const kyString renderer = kyGraphicsEngine::getRenderer();
    for (kyGeoPrimType type : {KY_PRIM_QUADS, KY_PRIM_POLYS, KY_PRIM_QUAD_STRIPS}) {
        SCOPED_TRACE(static_cast<int>(type));
        kyGeometryTestSupport::EngineFlags engine(false, true);
        kyRefPointer<kyGeometry> geometry = validGeometry(false);
        geometry->setGeoPrimType(type);
        // Keeps the per-primitive arrays consistent: 6 / 4 = 1 for quads, and 0 for the other two
        // types, as no primitive lengths are set. Otherwise a binding failure would be told
        // instead of the engine's.
        geometry->getColorArray(true).setSize(type == KY_PRIM_QUADS ? 1 : 0);
        geometry->getTexCoordinateArray(1, true).setSize(type == KY_PRIM_QUADS ? 1 : 0);
        capture.clear();
        EXPECT_EQ(geometry->checkValidGeometry(1), 0);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, "Engine '" + kyTestSupport::text(renderer) +
                                               "' doesn't support QUAD och POLY primitives in Geometry v");
        // An array failure is told before the engine's.
        geometry->setNormalBind(KY_BIND_PER_VERTEX);
        capture.clear();
        geometry->checkValidGeometry(1);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, "Geometry v has wrong normal per vertex binding");
    }
    {
        kyGeometryTestSupport::EngineFlags engine(true, false);
        kyRefPointer<kyGeometry> geometry = validGeometry(true);
        capture.clear();
        EXPECT_EQ(geometry->checkValidGeometry(1), 0);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture.lines()[0].text,
                  "Engine '" + kyTestSupport::text(renderer) + "' doesn't support Indexed primitives in Geometry v");
        // The same engine accepts the geometry without indices, so the refusal above depends on
        // the index array.
        EXPECT_EQ(validGeometry(false)->checkValidGeometry(1), 1);
    }
    {
        // Both engine tests failing: the quad test is told.
        kyGeometryTestSupport::EngineFlags engine(false, false);
        kyRefPointer<kyGeometry> geometry = validGeometry(true);
        geometry->setGeoPrimType(KY_PRIM_POLYS);
        // Polygons without lengths would not match the two colours and two unit 1 coordinates, so
        // both are unbound to let validation reach the engine tests.
        geometry->setColorBind(KY_BIND_NONE);
        geometry->setTexBind(KY_BIND_NONE, 1);
        capture.clear();
        EXPECT_EQ(geometry->checkValidGeometry(1), 0);
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_NE(capture.lines()[0].text.find("QUAD och POLY"), std::string::npos);
    }
}

} // namespace
