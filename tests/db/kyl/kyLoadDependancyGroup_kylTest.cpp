// The element "kyLoadDependancyGroup" of the kyl format.

#include "kyKYLTestSupport.h"

#include "kyFileTestSupport.h"
#include "kyLoadDependancyGroup.h"
#include "kyRefPointer.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kyKYLTestSupport;

// Saves a root with one dependency group and loads the text again, comparing the exact class,
// since a dynamic_cast to kyGroup would also accept a plain group in its place.
TEST(kyLoadDependancyGroup_kyl, SavedAsItsOwnElementAndReadBackAsAPlainGroupWithItsChildren)
{
    // Must exist before the save and the load, which both find it through the registry.
    KylManager manager;
    kyTempDirectory folder;
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyLoadDependancyGroup* group = new kyLoadDependancyGroup("waits");
    // The counter is set so that the null manager checked at the end shows it was dropped by the
    // round trip.
    group->setDependacyManager(new kyRoiGenericDependancyCounter);
    group->addNode(new kyNode("inside"));
    root->addNode(group);
    const std::string text = saveText(root.get(), folder);
    EXPECT_NE(text.find("<kyLoadDependancyGroup name=\"waits\""), std::string::npos) << text;

    kyRefPointer<kyNode> back(loadText(text, folder));
    auto* backRoot = dynamic_cast<kyGroup*>(back.get());
    ASSERT_NE(backRoot, nullptr);
    ASSERT_EQ(backRoot->getNumberOfNodes(), 1u);
    ASSERT_TRUE(backRoot->getNode(0)->isExactType(kyLoadDependancyGroup::getClassType()));
    // The exact type check above is what permits this static_cast.
    auto* backGroup = static_cast<kyLoadDependancyGroup*>(backRoot->getNode(0));
    EXPECT_EQ(kyTestSupport::text(backGroup->getName()), "waits");
    ASSERT_EQ(backGroup->getNumberOfNodes(), 1u);
    EXPECT_EQ(kyTestSupport::text(backGroup->getNode(0)->getName()), "inside");
    // The manager is not part of the document.
    EXPECT_EQ(backGroup->getDependacyManager(), nullptr);
}

} // namespace
