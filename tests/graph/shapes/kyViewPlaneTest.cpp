/*
 * Checks a view plane, a rectangle given in device coordinates or pixels, in four respects: its
 * defaults and copies, its placement in a viewport, its answers to ray queries and its stored
 * record. Placement runs as a table of cases on a viewport of 800 by 600. Queries put the plane
 * into a scene of their own and need both the plane's intersection flag and a projection. The
 * record is compared with bytes from a separate script and is then cut after each field, which
 * works because the sample differs from a new plane in every stored field.
 */
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyViewPlane.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

/// The sample plane of the record oracle.
kyRefPointer<kyViewPlane> viewPlaneSample()
{
    // Every value here differs from what a new plane has. The test with cut records depends on
    // that to tell a field that was read from one that was left alone, so a changed default may
    // need a changed sample.
    kyRefPointer<kyViewPlane> plane = new kyViewPlane(-0.5f, kyVec4(0.25f, 0.5f, 0.75f, 1.0f), "backdrop");
    plane->setCoordinates(kyVec2(10.0f, 20.0f), kyVec2(110.0f, 70.0f), 0);
    plane->setTexCoordinates(kyVec2(0.125f, 0.25f), kyVec2(0.875f, 0.75f));
    plane->setAlignment(KY_VIEW_PLANE_ALIGN_CENTER_TOP);
    plane->usePixelPosition(1);
    plane->setUseIntersection(1);
    return plane;
}

kyTestSupport::Bytes viewPlaneOracle()
{
    // Prefers the system's interpreter and falls back to whichever one the path finds. The script
    // prints hex text, which becomes the expected bytes, so they do not come from the class under
    // test.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return kyTestSupport::hexBytes(kyTestSupport::commandOutput(python + " " KY_VIEW_PLANE_ORACLE " sample"));
}

/// The node part the plane's record starts with (a plain node of its name).
kyTestSupport::Bytes viewPlaneNodePart(const char* name)
{
    kyRefPointer<kyNode> node = new kyNode(name);
    // The mask and the boundary flag repeat what a new view plane sets for itself. A plain node
    // without them would write other bytes than the node part of a plane's record.
    node->setIntersectMask(0x100);
    node->setForceRecursiveIncludeBoundary(true);
    kyTestSupport::ByteStream out;
    node->write(&out);
    return out.rest();
}

TEST(kyViewPlane, DefaultsCoverTheViewportAndAnswerNoQuery)
{
    kyRefPointer<kyViewPlane> plane = new kyViewPlane();
    EXPECT_EQ(plane->getDistance(), -1.0f);
    EXPECT_EQ(plane->getColor(), kyVec4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(plane->getLowerLeft(), kyVec2(-1.0f, -1.0f));
    EXPECT_EQ(plane->getUpperRight(), kyVec2(1.0f, 1.0f));
    EXPECT_EQ(plane->getLowerLeftTexCoord(), kyVec2(0.0f, 0.0f));
    EXPECT_EQ(plane->getUpperRightTexCoord(), kyVec2(1.0f, 1.0f));
    EXPECT_EQ(plane->getAlignment(), KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM);
    EXPECT_EQ(plane->getUseIntersection(), 0);
    EXPECT_EQ(plane->getIntersectMask(), 0x100u);
    EXPECT_TRUE(plane->getForceRecursiveIncludeBoundary());

    // The last argument makes the texture corners follow the rectangle: -0.5 lies a quarter of the
    // way from -1 to 1 and 0.5 lies three quarters along, hence 0.25 and 0.75.
    plane->setCoordinates(kyVec2(-0.5f, -0.5f), kyVec2(0.5f, 0.5f), 1);
    EXPECT_EQ(plane->getLowerLeftTexCoord(), kyVec2(0.25f, 0.25f));
    EXPECT_EQ(plane->getUpperRightTexCoord(), kyVec2(0.75f, 0.75f));
    plane->setCoordinates(kyVec2(0.0f, 0.0f), kyVec2(1.0f, 1.0f), 0);
    EXPECT_EQ(plane->getLowerLeftTexCoord(), kyVec2(0.25f, 0.25f)) << "kept without adjustment";

    // The sample is released at the end of this statement, so the checks below read values that
    // the copy holds by itself.
    kyRefPointer<kyViewPlane> copy = static_cast<kyViewPlane*>(viewPlaneSample()->clone());
    EXPECT_EQ(copy->getName(), kyString("backdrop"));
    EXPECT_EQ(copy->getUpperRight(), kyVec2(110.0f, 70.0f));
    EXPECT_EQ(copy->getAlignment(), KY_VIEW_PLANE_ALIGN_CENTER_TOP);
    EXPECT_EQ(copy->getUsePixelPosition(), 1);
}

// One placement on a viewport of 800 by 600. The corners are in pixels; device holds left, bottom,
// right and top in that order, each from -1 to 1.
struct PlacementCase
{
    const char* name;
    // Kept as a plain number, not as the enumeration, so that the table can also hold 99, which
    // names no alignment.
    unsigned int alignment;
    kyVec2 lowerLeft;
    kyVec2 upperRight;
    kyVec4 device;
};

class kyViewPlanePlacement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(kyViewPlanePlacement, KeepsThePixelSizeAgainstTheAlignedSide)
{
    const PlacementCase& c = GetParam();
    kyRefPointer<kyViewPlane> plane = new kyViewPlane();
    plane->setCoordinates(c.lowerLeft, c.upperRight, 0);
    plane->setAlignment(static_cast<kyViewPlaneAlign>(c.alignment));
    plane->usePixelPosition(1);
    kyVec4 device;
    ASSERT_TRUE(plane->getDeviceRectangle(800, 600, device));
    EXPECT_NEAR(device.x, c.device.x, 1e-6);
    EXPECT_NEAR(device.y, c.device.y, 1e-6);
    EXPECT_NEAR(device.z, c.device.z, 1e-6);
    EXPECT_NEAR(device.w, c.device.w, 1e-6);
    EXPECT_FALSE(plane->getDeviceRectangle(0, 600, device)) << "a zero viewport places nothing";
    EXPECT_FALSE(plane->getDeviceRectangle(800, 0, device));
}

// One pixel is 2 / 800 = 0.0025 across and 2 / 600 up, so 100 pixels are 0.25 wide. In
// CentreTopShifted the centred span is -0.125 to 0.125, and the left corner at pixel 10 moves it
// by 0.025 to -0.1 and 0.15. In RightCentreShifted 60 pixels give -0.1 to 0.1, and the lower
// corner at 30 raises that to 0 and 0.2.
const PlacementCase kPlacementCases[] = {
    {"LeftTop", 0, kyVec2(0, 0), kyVec2(100, 50), kyVec4(-1.0f, 1.0f - 100.0f / 600, -0.75f, 1.0f)},
    {"RightTop", 1, kyVec2(0, 0), kyVec2(100, 50), kyVec4(0.75f, 1.0f - 100.0f / 600, 1.0f, 1.0f)},
    {"LeftBottom", 2, kyVec2(0, 0), kyVec2(100, 50), kyVec4(-1.0f, -1.0f, -0.75f, -1.0f + 100.0f / 600)},
    {"RightBottom", 3, kyVec2(0, 0), kyVec2(100, 50), kyVec4(0.75f, -1.0f, 1.0f, -1.0f + 100.0f / 600)},
    {"CentreTopShifted", 4, kyVec2(10, 0), kyVec2(110, 40), kyVec4(-0.1f, 1.0f - 80.0f / 600, 0.15f, 1.0f)},
    {"CentreBottom", 5, kyVec2(0, 0), kyVec2(100, 50), kyVec4(-0.125f, -1.0f, 0.125f, -1.0f + 100.0f / 600)},
    {"LeftCentre", 6, kyVec2(0, 0), kyVec2(100, 60), kyVec4(-1.0f, -0.1f, -0.75f, 0.1f)},
    {"RightCentreShifted", 7, kyVec2(0, 30), kyVec2(100, 90), kyVec4(0.75f, 0.0f, 1.0f, 0.2f)},
    {"OutsideRangeAsLeftBottom", 99, kyVec2(8, 6), kyVec2(108, 56),
     kyVec4(-0.98f, -0.98f, -0.73f, -1.0f + 112.0f / 600)},
};

// The case's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Alignments, kyViewPlanePlacement, ::testing::ValuesIn(kPlacementCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

/// The results of one query from start along -z through a scene holding plane.
kyDynamicArray<kyIntersectorResult> viewPlaneQuery(kyViewPlane* plane, const kyVec3& start, bool projection,
                                                   kyIntersectQuery query = KY_INTERSECT_NEAREST | KY_INTERSECT_NODE)
{
    kyRefPointer<kyGroup> scene = new kyGroup("scene");
    scene->addNode(plane);
    scene->updateNode();
    kyRefPointer<kyIntersector> intersector = new kyIntersector();
    if (projection) {
        // Device x and y are half the eye's.
        kyMatrix4 half;
        half(0, 0) = 0.5f;
        half(1, 1) = 0.5f;
        intersector->setProjectionTransform(half);
    }
    intersector->setStartPosition(start);
    intersector->setDirection(kyVec3(0.0f, 0.0f, -1.0f));
    intersector->intersect(scene.get(), query);
    kyDynamicArray<kyIntersectorResult> results = intersector->getResult();
    // Detaches the plane from this local scene, so the caller can pass the same plane to the next
    // query. The results were taken out as a value before and outlive the intersector.
    scene->removeAllNodes();
    return results;
}

TEST(kyViewPlane, AnswersQueriesWithAProjectionUnderTheRayStart)
{
    kyRefPointer<kyViewPlane> plane = new kyViewPlane(-0.25f);
    plane->setCoordinates(kyVec2(-0.5f, -0.5f), kyVec2(0.5f, 0.25f), 0);
    // The same ray hits further down, where the flag and the projection are both present. Here and
    // in the next query just one of them is absent, so each is shown to be needed by itself.
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(0.4f, 0.2f, 0.0f), true).getSize(), 0u) << "use intersection clear";
    plane->setUseIntersection(1);
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(0.4f, 0.2f, 0.0f), false).getSize(), 0u) << "no projection";

    kyDynamicArray<kyIntersectorResult> results = viewPlaneQuery(plane.get(), kyVec3(0.4f, 0.2f, 0.0f), true);
    ASSERT_EQ(results.getSize(), 1u);
    // Device (0.2, 0.1) taken back through the projection at depth +0.25.
    EXPECT_NEAR(results[0].m_position.x, 0.4f, 1e-6);
    EXPECT_NEAR(results[0].m_position.y, 0.2f, 1e-6);
    EXPECT_NEAR(results[0].m_position.z, 0.25f, 1e-6);
    EXPECT_EQ(results[0].getNode(), plane.get());
    EXPECT_EQ(results[0].m_flags & KY_INTERSECT_NODE, KY_INTERSECT_NODE);

    // Edges count; beyond them nothing.
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(1.0f, 0.5f, 0.0f), true).getSize(), 1u) << "upper-right corner";
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(-1.0f, -1.0f, 0.0f), true).getSize(), 1u) << "lower-left corner";
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(1.01f, 0.0f, 0.0f), true).getSize(), 0u);
    EXPECT_EQ(viewPlaneQuery(plane.get(), kyVec3(0.0f, -1.01f, 0.0f), true).getSize(), 0u);

    results =
        viewPlaneQuery(plane.get(), kyVec3(0.0f, 0.0f, 0.0f), true, KY_INTERSECT_NEAREST | KY_INTERSECT_NODE_PATH);
    ASSERT_EQ(results.getSize(), 1u);
    // The node itself is filled in only when the query asks for it. This query asks for the path,
    // whose last entry is the plane.
    EXPECT_EQ(results[0].getNode(), nullptr);
    EXPECT_EQ(results[0].m_flags & KY_INTERSECT_NODE_PATH, KY_INTERSECT_NODE_PATH);
    EXPECT_EQ(results[0].getNodePath().getLast(), plane.get());
}

TEST(kyViewPlane, RecordMatchesTheIndependentWriterAndACutRecordKeepsTheRest)
{
    const kyTestSupport::Bytes own = viewPlaneOracle();
    // The fields take 4 bytes for the distance, 16 for the colour, four times 8 for the corners, 4
    // for the alignment and 1 for each of the two flags, 58 in all.
    ASSERT_EQ(own.size(), 58u);
    const kyTestSupport::Bytes node = viewPlaneNodePart("backdrop");
    kyTestSupport::ByteStream out;
    kyRefPointer<kyViewPlane> sample = viewPlaneSample();
    sample->write(&out);
    kyTestSupport::Bytes whole = node;
    whole.insert(whole.end(), own.begin(), own.end());
    EXPECT_EQ(kyTestSupport::hexText(out.rest()), kyTestSupport::hexText(whole));
    EXPECT_EQ(sample->getDataSize(nullptr), whole.size());

    // Cut after every field: the fields read take the record's values, the
    // rest keep the reader's.
    const unsigned int ends[] = {0, 4, 20, 28, 36, 44, 52, 56, 57, 58};
    for (unsigned int end : ends) {
        kyTestSupport::Bytes cut = node;
        cut.insert(cut.end(), own.begin(), own.begin() + end);
        // Up to here the next field is at least four bytes long, so one extra byte is only a part
        // of it and must be ignored. From 56 on the fields are single bytes, and the extra one
        // would be read as a full value.
        if (end < 56)
            cut.push_back(0xEE); // a partial value never counts
        kyRefPointer<kyViewPlane> plane = new kyViewPlane();
        kyTestSupport::ByteStream in(cut);
        plane->read(&in);
        SCOPED_TRACE(end);
        EXPECT_EQ(plane->getName(), kyString("backdrop"));
        EXPECT_EQ(plane->getDistance(), end >= 4 ? -0.5f : -1.0f);
        EXPECT_EQ(plane->getColor(), end >= 20 ? kyVec4(0.25f, 0.5f, 0.75f, 1.0f) : kyVec4(1.0f, 1.0f, 1.0f, 1.0f));
        EXPECT_EQ(plane->getLowerLeft(), end >= 28 ? kyVec2(10.0f, 20.0f) : kyVec2(-1.0f, -1.0f));
        EXPECT_EQ(plane->getUpperRight(), end >= 36 ? kyVec2(110.0f, 70.0f) : kyVec2(1.0f, 1.0f));
        EXPECT_EQ(plane->getLowerLeftTexCoord(), end >= 44 ? kyVec2(0.125f, 0.25f) : kyVec2(0.0f, 0.0f));
        EXPECT_EQ(plane->getUpperRightTexCoord(), end >= 52 ? kyVec2(0.875f, 0.75f) : kyVec2(1.0f, 1.0f));
        EXPECT_EQ(plane->getAlignment(), end >= 56 ? KY_VIEW_PLANE_ALIGN_CENTER_TOP : KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM);
        EXPECT_EQ(plane->getUsePixelPosition(), end >= 57 ? 1 : 0);
        EXPECT_EQ(plane->getUseIntersection(), end >= 58 ? 1 : 0);
    }

    // Only the node part when the adapter asks for base records.
    kyTestSupport::ByteStream in(whole);
    in.setAdapterFlags(0x80000000ull);
    kyRefPointer<kyViewPlane> base = new kyViewPlane();
    base->read(&in);
    // The stream holds -0.5 for the distance, so the default of -1 shows that reading stopped
    // after the node part.
    EXPECT_EQ(base->getDistance(), -1.0f);
    EXPECT_GE(in.length(), 58u) << "the plane's own fields are left unread";
}

} // namespace
