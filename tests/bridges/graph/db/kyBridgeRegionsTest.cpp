/*
 * Passes values through the bridge functions for regions of interest, crossboards and external
 * references, and reads them back both through the bridge and from the engine object behind the
 * handle. Reading from both sides catches a setter and getter that agree with each other but miss
 * the object. Each test builds its own objects, so the tests share no state and need no order.
 * Handles of the wrong type are passed in as well: they must yield a zero or null result and one
 * message naming the kind of handle expected.
 */
#include "kyBridgeGroup.h"
#include "kyBridgeReference.h"
#include "kyBridgeRegions.h"
#include "kyBridgeTestSupport.h"
#include "kyCrossboard.h"
#include "kyExtRef.h"
#include "kyMessageCapture.h"
#include "kyRoi.h"
#include "kyRoiNode.h"

#include <gtest/gtest.h>

#include <string>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

TEST(kyGraphBridgeRoi, PositionsDistancesAndFlagsReachTheNodes)
{
    Held roi(Roi_create(u"region"));
    EXPECT_EQ(std::string(dynamic_cast<kyRoi*>(roi.get())->getName().getString()), "region");
    // These values are exact in binary floating point, so they can be compared for equality after
    // the round trip.
    const double here[3] = {1.5, -2.25, 1e9};
    Roi_setPosition(roi, here);
    double back[3] = {};
    Roi_getPosition(roi, back);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[1], -2.25);
    EXPECT_EQ(back[2], 1e9);

    Held node(RoiNode_create(u"cell"));
    const double at[3] = {10.0, 20.0, 30.0};
    RoiNode_setPosition(node, at);
    RoiNode_getPosition(node, back);
    EXPECT_EQ(back[1], 20.0);
    RoiNode_setLoadDistance(node, 250.0);
    RoiNode_setPurgeDistance(node, 400.0);
    EXPECT_EQ(RoiNode_getLoadDistance(node), 250.0);
    EXPECT_EQ(RoiNode_getPurgeDistance(node), 400.0);
    // The engine also offers the purge distance squared: 400 * 400 = 160000.
    EXPECT_EQ(dynamic_cast<kyRoiNode*>(node.get())->getPurgeDistanceSquared(), 160000.0);
    struct Case
    {
        int flag;
        int stored;
    };
    // Any nonzero flag is stored as 1, so 5 and -1 both read back as 1. The second 0 comes after a
    // 1 and checks that the flags can be cleared again.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{0, 0}, Case{5, 1}, Case{-1, 1}}) {
        RoiNode_setOrigoAtRoiNodePosition(node, c.flag);
        RoiNode_setRoiTranslation(node, c.flag);
        EXPECT_EQ(RoiNode_getOrigoAtRoiNodePosition(node), c.stored) << c.flag;
        EXPECT_EQ(RoiNode_getRoiTranslation(node), c.stored) << c.flag;
        EXPECT_EQ(dynamic_cast<kyRoiNode*>(node.get())->getRoiTranslation(), c.stored) << c.flag;
    }
}

TEST(kyGraphBridgeRoi, TheClosestNodeIsFoundAmongTheRegionsChildrenAndNullWithoutAny)
{
    Held roi(Roi_create(u"region"));
    const double origin[3] = {0.0, 0.0, 0.0};
    EXPECT_EQ(Roi_getClosestRoiNode(roi, origin), nullptr);

    // Plain handles and not Held, so that once the nodes are added the region owns the only
    // reference to each. The count of 1 below depends on this.
    kyBridgeHandle near = RoiNode_create(u"near");
    kyBridgeHandle far = RoiNode_create(u"far");
    const double nearAt[3] = {5.0, 0.0, 0.0};
    const double farAt[3] = {500.0, 0.0, 0.0};
    RoiNode_setPosition(near, nearAt);
    RoiNode_setPosition(far, farAt);
    // The far node goes in first, so returning simply the first child would fail the query from
    // the origin.
    Group_addNode(roi, far, -1);
    Group_addNode(roi, near, -1);
    EXPECT_EQ(Roi_getClosestRoiNode(roi, origin), near);
    // From here the far node is about 51 away (50 along x, 10 along y) and the near one about 445,
    // so the answer changes with the position.
    const double there[3] = {450.0, 10.0, 0.0};
    kyBridgeHandle closest = Roi_getClosestRoiNode(roi, there);
    EXPECT_EQ(closest, far);
    EXPECT_EQ(Reference_getRef(closest), 1u); // the region's reference only

    kyMessageCapture capture;
    // The two kinds are swapped on purpose: a region node is passed as a region, then a region as
    // a region node. Each call must report under its own function name.
    EXPECT_EQ(Roi_getClosestRoiNode(near, origin), nullptr);
    EXPECT_EQ(RoiNode_getLoadDistance(roi), 0.0);
    EXPECT_EQ(capture.linesWith("Roi_getClosestRoiNode: invalid region of interest handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("RoiNode_getLoadDistance: invalid region node handle").size(), 1u);
}

TEST(kyGraphBridgeCrossboard, ArraysAreTheCrossboardsOwnStorage)
{
    Held board(Crossboard_create(u"trees"));
    auto* c = dynamic_cast<kyCrossboard*>(board.get());
    ASSERT_NE(c, nullptr);
    int count = -1;
    // A marker address that is never read through. It shows whether a refused call touched the
    // pointer.
    void* data = reinterpret_cast<void*>(0x1);
    // No objects: the count 0, false, the pointer left alone.
    EXPECT_EQ(Crossboard_getObjectPositions(board, &count, &data), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(Crossboard_getObjectData(board, &count, &data), 0);
    EXPECT_EQ(Crossboard_getColorData(board, &count, &data), 0);

    c->setNumberOfObjects(3);
    EXPECT_EQ(Crossboard_getObjectPositions(board, &count, &data), 1);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(data, static_cast<void*>(&c->getObjectPositionArray()[0]));
    // Positions lie as three floats per object, so y of object 2 is element 3 * 2 + 1 = 7. The
    // write must show up in the crossboard, which proves that the pointer leads to its storage and
    // not to a copy.
    static_cast<float*>(data)[3 * 2 + 1] = 42.0f; // object 2, y
    EXPECT_EQ(c->getObjectPosition(2).y, 42.0f);
    EXPECT_EQ(Crossboard_getObjectData(board, &count, &data), 1);
    EXPECT_EQ(data, static_cast<void*>(&c->getObjectDataArray()[0]));

    // Colours off: false, with the count written.
    count = -1;
    data = nullptr;
    EXPECT_EQ(Crossboard_getUseColors(board), 0);
    EXPECT_EQ(Crossboard_getColorData(board, &count, &data), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(data, nullptr);
    // Flag 5 switches them on: white for every object.
    Crossboard_setUseColors(board, 5);
    EXPECT_EQ(Crossboard_getUseColors(board), 1);
    EXPECT_EQ(Crossboard_getColorData(board, &count, &data), 1);
    ASSERT_NE(data, nullptr);
    const float* colours = static_cast<const float*>(data);
    // Three objects with four colour components each make 12 floats.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(colours[i], 1.0f) << i;
    Crossboard_setUseColors(board, 0);
    EXPECT_EQ(Crossboard_getColorData(board, &count, &data), 0);
}

TEST(kyGraphBridgeCrossboard, DistancesAreTheCrossboardsOwn)
{
    Held board(Crossboard_create(nullptr));
    // Four different values, so that a function wired to the wrong distance shows up.
    Crossboard_setNear(board, 1.0f);
    Crossboard_setNearFade(board, 2.0f);
    Crossboard_setFar(board, 300.0f);
    Crossboard_setFarFade(board, 50.0f);
    auto* c = dynamic_cast<kyCrossboard*>(board.get());
    EXPECT_EQ(c->getNear(), 1.0f);
    EXPECT_EQ(c->getNearFade(), 2.0f);
    EXPECT_EQ(c->getFar(), 300.0f);
    EXPECT_EQ(c->getFarFade(), 50.0f);
    EXPECT_EQ(Crossboard_getNear(board), 1.0f);
    EXPECT_EQ(Crossboard_getNearFade(board), 2.0f);
    EXPECT_EQ(Crossboard_getFar(board), 300.0f);
    EXPECT_EQ(Crossboard_getFarFade(board), 50.0f);

    kyMessageCapture capture;
    Held notBoard(RoiNode_create(u"x"));
    EXPECT_EQ(Crossboard_getFar(notBoard), 0.0f);
    // An invalid handle is refused before any output is written, so 7 survives and the null data
    // pointer does no harm. A valid but empty crossboard differs: it sets the count to 0.
    int count = 7;
    EXPECT_EQ(Crossboard_getObjectPositions(nullptr, &count, nullptr), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(capture.linesWith("invalid crossboard handle").size(), 2u);
}

TEST(kyGraphBridgeExtRef, ResourceAndObjectAreStoredAsGiven)
{
    Held ref(ExtRef_create(u"ref"));
    // Unlike a loader's node URL, this text is stored with its $(...) key unexpanded.
    ExtRef_setResourceURL(ref, u"$(NOT_EXPANDED)/parts.kyd");
    ExtRef_setObjectID(ref, u"wheel \u00E9");
    EXPECT_EQ(utf8(ExtRef_getResourceURL(ref)), "$(NOT_EXPANDED)/parts.kyd");
    // U+00E9 takes two bytes in UTF-8, C3 A9, so this checks the conversion in both directions.
    EXPECT_EQ(utf8(ExtRef_getObjectID(ref)), "wheel \xC3\xA9");
    EXPECT_EQ(std::string(dynamic_cast<kyExtRef*>(ref.get())->getResourceURL().getString()),
              "$(NOT_EXPANDED)/parts.kyd");
    // A null identifier is stored as an empty string, replacing the earlier one.
    ExtRef_setObjectID(ref, nullptr);
    EXPECT_EQ(utf8(ExtRef_getObjectID(ref)), "");
}
