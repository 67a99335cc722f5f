/*
 * Tests the tiled terrain database behind the "sba:" scheme, from parsing a URL's attributes to
 * the scene built for a tile and the paging of its children as the eye moves. Most tests load a
 * folder below kSbaTiles, then walk the returned tree and compare node types, child URLs, switch
 * distances and vertex positions with values worked out by hand. sbaVertices flattens a subtree
 * into points, and sbaTilesOf matches a tree loaded at once against a list of expected tiles. The
 * managers and the URL scheme are process-wide state, so the fixtures register them before a test
 * and remove them after it.
 */
#include "kyDbManager.h"
#include "kyDbManager_3ds.h"
#include "kyDbManager_sba.h"
#include "kyDbManager_sba_adapter.h"
#include "kyDbManager_sba_url.h"
#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyGeometry.h"
#include "kyLoadDependancyGroup.h"
#include "kyLod.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kyTestSupport.h"
#include "kyTransform.h"
#include "roi/kyRoiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Must not end in a slash: paths are made by appending "/" and a name.
const std::string kSbaTiles = KY_SBA_TILES;

/// The 3ds and sba managers registered for one test (the sba manager
/// registers the "sba:" scheme; its destruction unregisters it).
class kyDbManager_sbaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyDbManager::registerManager(m_3ds.get());
        m_sba = new kyDbManager_sba();
        kyDbManager::registerManager(m_sba.get());
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The manager leaves the registry while m_sba still holds it;
        // clearing m_sba then gives up the fixture's reference, and the scheme goes with the
        // manager.
        kyDbManager::unregisterManager(m_sba.get());
        m_sba = nullptr;
        kyDbManager::unregisterManager(m_3ds.get());
    }

    static kyRefPointer<kyNode> load(const std::string& url)
    {
        // The result is held by reference from here on, so raw node pointers taken out of the tree
        // stay good only while the caller keeps its root pointer. A refused URL or a broken tile
        // gives a null pointer.
        return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(url.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS,
                                                        0, kyString()));
    }
    /// The tile URL of a test database: "sba:<tiles>/<name>?<attributes>".
    static std::string tileURL(const std::string& name, const std::string& attributes = std::string())
    {
        // For example tileURL("four", "tile=x,y,z") ends in "/four?format=sba&tile=x,y,z"; without
        // attributes no "&" is added.
        return "sba:" + kSbaTiles + "/" + name + "?format=sba" + (attributes.empty() ? "" : "&" + attributes);
    }

    kyRefPointer<kyDbManager> m_3ds{new kyDbManager_3ds()};
    // Null until SetUp, because building the manager already registers the scheme.
    kyRefPointer<kyDbManager_sba> m_sba;
};

/// p through the column-major matrix m.
kyVec3 sbaApply(const kyMatrix4& m, const kyVec3& p)
{
    // The translation is in m[12] to m[14] and is added in full, as for a point with w = 1. The
    // elements m[3], m[7], m[11] and m[15] are ignored, so the result holds for affine matrices
    // and not for projections.
    return kyVec3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                  m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

/// The vertices of every geometry below node, moved by the transforms above them.
void sbaVertices(kyNode* node, std::vector<const kyMatrix4*>& path, std::vector<kyVec3>& out)
{
    // A null node adds nothing, so the result of a failed load can be passed straight in.
    if (!node)
        return;
    // A geometry is a leaf of the walk. The type test comes before the static_cast, which checks
    // nothing itself.
    if (node->isOfType(kyGeometry::getClassType())) {
        const kyArray<kyVec3>& coordinates = static_cast<kyGeometry*>(node)->getCoordinateArray();
        for (unsigned int i = 0; i < coordinates.getSize(); ++i) {
            kyVec3 p = coordinates.get(i);
            // path lists the outermost transform first, so it is run backwards: the transform
            // nearest the geometry applies first. With a scale by 2 above a translation by 1, x =
            // 3 becomes 4 and then 8; the forward order would give 7.
            for (auto it = path.rbegin(); it != path.rend(); ++it)
                p = sbaApply(**it, p);
            out.push_back(p);
        }
        return;
    }
    // A kyLod passes as a group here, so the geometry of all its children is collected whatever
    // their distance ranges.
    if (!node->isOfType(kyGroup::getClassType()))
        return;
    // Remembered so that the pop below matches the push; otherwise the siblings of this node would
    // inherit its matrix.
    const bool transform = node->isOfType(kyTransform::getClassType());
    // Only the address of the matrix is kept, so the tree must not change during the walk.
    if (transform)
        path.push_back(&static_cast<kyTransform*>(node)->getTransform());
    kyGroup* group = static_cast<kyGroup*>(node);
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
        sbaVertices(group->getNode(i), path, out);
    if (transform)
        path.pop_back();
}

std::vector<kyVec3> sbaVertices(kyNode* node)
{
    // The path starts empty, so the points are in the coordinates of node's parent: node's own
    // transform counts, those above it do not.
    std::vector<const kyMatrix4*> path;
    std::vector<kyVec3> out;
    sbaVertices(node, path, out);
    return out;
}

bool sbaHasVertex(const std::vector<kyVec3>& vertices, const kyVec3& p, float tolerance = 1e-3f)
{
    // The tolerance applies to each axis by itself and includes its bound. An empty list gives
    // false.
    for (const kyVec3& v : vertices)
        if (std::fabs(v.x - p.x) <= tolerance && std::fabs(v.y - p.y) <= tolerance && std::fabs(v.z - p.z) <= tolerance)
            return true;
    return false;
}

template <class T>
T* sbaAs(kyNode* node)
{
    // Derived types pass too: a kyLod is also found as a kyGroup. Null comes back for a null node
    // as well as for a wrong type, so one ASSERT_NE on the result covers both.
    return node && node->isOfType(T::getClassType()) ? static_cast<T*>(node) : nullptr;
}

// --- The manager and its URL scheme ----------------------------------------------------------

TEST(kyDbManager_sba, VersionExtensionAndSchemeRegistration)
{
    // Needs a process in which no sba manager is alive, hence a plain TEST without the fixture
    // that would create one.
    ASSERT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("sba:")));
    {
        kyRefPointer<kyDbManager_sba> first(new kyDbManager_sba());
        // The version does not depend on the extension asked for, not even on an empty one.
        EXPECT_EQ(first->getVersion(kyString("sba")), 100u);
        EXPECT_EQ(first->getVersion(kyString("3ds")), 100u);
        EXPECT_EQ(first->getVersion(kyString()), 100u);
        EXPECT_EQ(std::string(first->getExtensions().getString()), "sba");
        kySerializeURLManagerInterface* url = kySerializeAdapter::getURLManager(kyString("sba:"));
        ASSERT_NE(url, nullptr);
        {
            // A second manager registers nothing more; destroying it
            // unregisters the scheme.
            kyRefPointer<kyDbManager_sba> second(new kyDbManager_sba());
            // Passing the manager already found asks for a further one; null shows that the scheme
            // still has a single entry.
            EXPECT_EQ(kySerializeAdapter::getURLManager(kyString("sba:"), url), nullptr);
        }
        // first is still alive here, yet the scheme is gone: registrations are not counted.
        // Whoever holds two managers loses the scheme as soon as one of them is destroyed.
        EXPECT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("sba:")));
    }
    // Destroying first after the scheme has already gone changes nothing more.
    EXPECT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("sba:")));
    // The next manager constructed registers it again.
    kyRefPointer<kyDbManager_sba> again(new kyDbManager_sba());
    EXPECT_TRUE(kySerializeAdapter::hasRegisteredURLManager(kyString("sba:")));
}

TEST(kyDbManager_sba, RegisteringReportsTheVersion)
{
    // Opened before the manager is built and registered, since the message comes out during those
    // steps. The text is searched for and not compared whole, as other messages may be captured
    // with it.
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyRefPointer<kyDbManager_sba> manager(new kyDbManager_sba());
    kyDbManager::registerManager(manager.get());
    kyDbManager::unregisterManager(manager.get());
    EXPECT_NE(capture.text().find("Registered 'sba' DataBase Manager version 100."), std::string::npos)
        << capture.text();
}

// One URL and the adapter fields it must give. When opens is false the remaining fields are not
// looked at.
struct SbaUrlRow : kyTestSupport::NamedRow
{
    const char* url;
    bool opens;
    const char* zipPath;
    unsigned int level, tileX, tileY, maxLevel;
    double center[3];
    bool dynamic;
};

// The archive path is <path>/<level>/<x>/map_<level>_<x>_<y>.zip, so tile=3,5,2 gives
// 3/5/map_3_5_2.zip. Missing or empty attributes mean tile 0,0,0, centre 0,0,0, maxlevel 15 and
// dynamic on. A maxlevel that is no number gives 0 and not 15, and -1 wraps to 0xFFFFFFFF. A tile
// or centre with too few numbers or with letters refuses the whole URL.
const SbaUrlRow kSbaUrlCases[] = {
    {{"Defaults"}, "sba:c:/maps/world?format=sba&tile=3,5,2", true, "c:/maps/world/3/5/map_3_5_2.zip", 3, 5, 2,
     15, {0, 0, 0}, true},
    {{"NoAttributes"}, "sba:/db/world", true, "/db/world/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0}, true},
    {{"EmptyValuesAreDefaults"}, "sba:/db/w?tile=&center=&maxlevel=&dynamic=", true, "/db/w/0/0/map_0_0_0.zip", 0,
     0, 0, 15, {0, 0, 0}, true},
    {{"MaxLevelZero"}, "sba:/db/w?maxlevel=0", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 0, {0, 0, 0}, true},
    {{"MaxLevelNoNumber"}, "sba:/db/w?maxlevel=deep", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 0, {0, 0, 0}, true},
    {{"MaxLevelNegative"}, "sba:/db/w?maxlevel=-1", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 0xFFFFFFFFu,
     {0, 0, 0}, true},
    {{"DynamicNo"}, "sba:/db/w?dynamic=no", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0}, false},
    {{"DynamicZero"}, "sba:/db/w?dynamic=0", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0}, false},
    {{"DynamicFalse"}, "sba:/db/w?dynamic=false", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0}, false},
    {{"DynamicOne"}, "sba:/db/w?dynamic=1", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0}, true},
    {{"DynamicTrueCapitals"}, "sba:/db/w?dynamic=TRUE", true, "/db/w/0/0/map_0_0_0.zip", 0, 0, 0, 15, {0, 0, 0},
     true},
    {{"CentreFractions"}, "sba:/db/w?center=12.75,3.5,-1.5&tile=1,1,0", true, "/db/w/1/1/map_1_1_0.zip", 1, 1, 0,
     15, {12.75, 3.5, -1.5}, true},
    {{"CentreFullPrecision"}, "sba:/db/w?center=1234567.0123456789,-0.1,7", true, "/db/w/0/0/map_0_0_0.zip", 0, 0,
     0, 15, {1234567.0123456789, -0.1, 7}, true},
    {{"TileTwoNumbers"}, "sba:/db/w?tile=3,5", false, "", 0, 0, 0, 0, {0, 0, 0}, false},
    {{"TileLetters"}, "sba:/db/w?tile=a,b,c", false, "", 0, 0, 0, 0, {0, 0, 0}, false},
    {{"CentreTwoNumbers"}, "sba:/db/w?center=1,2", false, "", 0, 0, 0, 0, {0, 0, 0}, false},
    {{"CentreLetters"}, "sba:/db/w?center=x,1,2", false, "", 0, 0, 0, 0, {0, 0, 0}, false},
};

// Needs no registered manager, because the test calls the adapter factory directly.
class kyDbManager_sbaUrl : public ::testing::TestWithParam<SbaUrlRow>
{
};

TEST_P(kyDbManager_sbaUrl, AttributesMakeTheTile)
{
    const SbaUrlRow& row = GetParam();
    // The flags 0x30 and the password are read back at the end, to show that the adapter keeps
    // what the factory was given.
    kyRefPointer<kyDbManager_sba_adapter> adapter(
        kyDbManager_sba_url::createURLAdapter(kyString(row.url), 0x30, kyString("pw")));
    // A refused URL gives a null adapter, so the rows that do not open must return before the
    // fields are read.
    ASSERT_EQ(adapter.valid(), row.opens);
    if (!row.opens)
        return;
    EXPECT_EQ(std::string(adapter->zipPath.getString()), row.zipPath);
    EXPECT_EQ(adapter->level, row.level);
    EXPECT_EQ(adapter->tileX, row.tileX);
    EXPECT_EQ(adapter->tileY, row.tileY);
    EXPECT_EQ(adapter->maxLevel, row.maxLevel);
    // Compared exactly, without a tolerance: a centre that had passed through float would lose the
    // digits of 1234567.0123456789 and fail.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(adapter->center[i], row.center[i]) << i;
    EXPECT_EQ(adapter->dynamic, row.dynamic);
    EXPECT_EQ(adapter->getAdapterFlags(), 0x30u);
    EXPECT_EQ(std::string(adapter->getPassword().getString()), "pw");
}

// Google Test requires the generated names to be unique and made of letters, digits and
// underscores, which limits the names in the table.
INSTANTIATE_TEST_SUITE_P(kyDbManager_sba, kyDbManager_sbaUrl, ::testing::ValuesIn(kSbaUrlCases),
                         kyTestSupport::RowName());

TEST_F(kyDbManager_sbaTest, TheUrlFactoryOpensTilesAndRefusesBadOnes)
{
    // Goes through the scheme registry, unlike the table above, and so depends on the manager from
    // SetUp. The attributes may come in either order: here tile precedes format.
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        kyString("sba:/db/world?tile=3,5,2&format=sba"), KY_SERIALIZE_INPUT, 0, kyString()));
    ASSERT_TRUE(adapter.valid());
    ASSERT_TRUE(adapter->isOfType(kyDbManager_sba_adapter::getClassType()));
    auto* tile = static_cast<kyDbManager_sba_adapter*>(adapter.get());
    EXPECT_EQ(std::string(tile->zipPath.getString()), "/db/world/3/5/map_3_5_2.zip");
    // The path is split at its last slash: "/db/" is the folder and "world" the name.
    EXPECT_EQ(std::string(tile->getDefaultPath().getString()), "/db/");
    EXPECT_EQ(std::string(tile->getName().getString()), "world");
    // No bytes: reading gives nothing, writing is dropped.
    unsigned char bytes[4] = {9, 9, 9, 9};
    EXPECT_EQ(adapter->read(bytes, 4), 0u);
    EXPECT_FALSE(adapter->hasData(1));
    adapter->write(bytes, 4);

    kyMessageCapture capture;
    // Two numbers instead of three: the factory refuses the URL and returns null.
    EXPECT_EQ(kySerializeAdapter::getURLAdapter(kyString("sba:/db/world?tile=3,5"), KY_SERIALIZE_INPUT,
                                                KY_ADAPTER_FLAG_QUIET, kyString()),
              nullptr);
    // The database "four" exists, so the null result comes from the tile attribute. It also shows
    // that the refusal reaches callers of loadDB.
    EXPECT_EQ(load(tileURL("four", "tile=x,y,z")).get(), nullptr);
}

// --- Tiles -----------------------------------------------------------------------------------

TEST_F(kyDbManager_sbaTest, ARootOnlyDatabaseIsTheOptimizedModelUnderItsTransform)
{
    kyRefPointer<kyNode> root = load(tileURL("rootonly"));
    ASSERT_TRUE(root.valid());
    // Without child tiles there is nothing to switch to, so neither a switch nor a dependency
    // group is put around the model.
    EXPECT_EQ(sbaAs<kyLod>(root.get()), nullptr);
    EXPECT_EQ(sbaAs<kyLoadDependancyGroup>(root.get()), nullptr);
    // translate 5 7 1 is the centre (7, -1, -5); the file's point (x, y, z)
    // lands at (y, -z, -x) less the centre.
    const std::vector<kyVec3> vertices = sbaVertices(root.get());
    ASSERT_FALSE(vertices.empty());
    // The file's origin stays (0, 0, 0) after the axis change, and taking off (7, -1, -5) gives
    // (-7, 1, 5). The second point is (10, 10, 0) in the file: it turns into (10, 0, -10) and
    // lands at (3, 1, -5).
    EXPECT_TRUE(sbaHasVertex(vertices, kyVec3(0 - 7, 0 + 1, 0 + 5)));
    EXPECT_TRUE(sbaHasVertex(vertices, kyVec3(10 - 7, 0 + 1, -10 + 5)));
}

/// The URL of loader i of the children switch, and the loader.
kyDynamicLoader* sbaLoader(kyLod* children, unsigned int i)
{
    // children must not be null, so the tests assert it first. A child of another type gives null.
    return sbaAs<kyDynamicLoader>(children->getNode(i));
}

TEST_F(kyDbManager_sbaTest, FourChildrenAreLoadersACBDUnderADependencyGroup)
{
    kyRefPointer<kyNode> root = load(tileURL("four"));
    auto* group = sbaAs<kyLoadDependancyGroup>(root.get());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumberOfNodes(), 2u);
    auto* counter = dynamic_cast<kyRoiQuadDependancyCounter*>(group->getDependacyManager());
    ASSERT_NE(counter, nullptr);
    // No bit is set straight after the load, as no child has been asked for yet.
    EXPECT_EQ(counter->getDependancyMask(), 0u);

    auto* children = sbaAs<kyLod>(group->getNode(0));
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->getNumberOfNodes(), 4u);
    // translate 100 200 300 sets the centre (200, -300, -100): the root's
    // offset is 0 and the children carry that centre.
    const char* tiles[4] = {"1,0,0", "1,0,1", "1,1,0", "1,1,1"};
    // Loader i is the one for tiles[i] and must sit in slots[i]. A and C take slots 2 and 3, B and
    // D slots 0 and 1, so the counter's numbering differs from the order of the nodes in the
    // switch.
    const kyRoiQuadDependancyChild slots[4] = {KY_ROI_QUAD_CHILD_2, KY_ROI_QUAD_CHILD_3, KY_ROI_QUAD_CHILD_0,
                                               KY_ROI_QUAD_CHILD_1};
    for (unsigned int i = 0; i < 4; ++i) {
        kyDynamicLoader* loader = sbaLoader(children, i);
        ASSERT_NE(loader, nullptr) << i;
        // The whole text is compared, so it also fixes the order of the attributes and shows that
        // the defaults (maxlevel=15, dynamic=yes) are written out for the child.
        EXPECT_EQ(std::string(loader->getNodeURL().getString()),
                  "sba:" + kSbaTiles + "/four?tile=" + tiles[i] +
                      "&format=sba&center=200,-300,-100&maxlevel=15&dynamic=yes");
        EXPECT_EQ(counter->getLoader(slots[i]), loader) << i;
        EXPECT_TRUE(loader->getLoadOnAccess());
        EXPECT_TRUE(loader->getForceLocalIncludeBoundary());
        // Loaders made by the level 0 tile have priority 0; the paging test finds 1 on those made
        // by a level 1 tile.
        EXPECT_EQ(loader->getLoadPriority(), 0.0);
        // The group must be subscribed to each loader to hear of its loads.
        EXPECT_TRUE(loader->getSubscribers().contains(group));
        EXPECT_TRUE(loader->getName().isEmpty());
    }
    // The bounding box 0 20 0 20 0 0: R = 2 sqrt(800).
    const float R = static_cast<float>(2.0 * std::sqrt(800.0));
    unsigned char enabled = 0;
    float nearDistance = -1, farDistance = -1, nearFade = -1, farFade = -1;
    // R is twice the diagonal of the box: sqrt(20 * 20 + 20 * 20) is about 28.28, so R is about
    // 56.57. The children show from 0 to R with a far fade of R / 4, about 14.14.
    children->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
    EXPECT_EQ(enabled, 1);
    EXPECT_FLOAT_EQ(nearDistance, 0.0f);
    EXPECT_FLOAT_EQ(farDistance, R);
    EXPECT_FLOAT_EQ(nearFade, 0.0f);
    EXPECT_FLOAT_EQ(farFade, R / 4);
    EXPECT_TRUE(children->getForceLocalIncludeBoundary());
    // The tile has no centre in its URL and takes its own, so its offset against the centre is
    // zero.
    EXPECT_EQ(children->getCenter().x, 0.0f);
    EXPECT_EQ(children->getCenter().y, 0.0f);
    EXPECT_EQ(children->getCenter().z, 0.0f);

    auto* own = sbaAs<kyLod>(group->getNode(1));
    ASSERT_NE(own, nullptr);
    // The tile's own model takes over where the children end: its near distance and near fade
    // equal their far distance and far fade. A gap between the two ranges would leave a hole in
    // the terrain.
    own->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
    EXPECT_EQ(enabled, 1);
    EXPECT_FLOAT_EQ(nearDistance, R);
    // Only a lower bound is checked: the far end has to be practically unlimited, whatever large
    // value stands for it.
    EXPECT_GE(farDistance, 1e19f);
    EXPECT_FLOAT_EQ(nearFade, R / 4);
    EXPECT_FLOAT_EQ(farFade, 0.0f);
    EXPECT_EQ(own->useForceEnableMask(0), 0xFFFFFFFFu);
    ASSERT_EQ(own->getNumberOfNodes(), 1u);
    // The file's point (0, 0, 0) at (0 - 200, -0 + 300, -0 + 100).
    EXPECT_TRUE(sbaHasVertex(sbaVertices(own), kyVec3(-200, 300, 100)));
}

TEST_F(kyDbManager_sbaTest, OnlyChildrenBAndDGiveTwoLoadersWithCounterValuesZeroAndOne)
{
    kyRefPointer<kyNode> root = load(tileURL("bd"));
    auto* group = sbaAs<kyLoadDependancyGroup>(root.get());
    ASSERT_NE(group, nullptr);
    auto* counter = dynamic_cast<kyRoiQuadDependancyCounter*>(group->getDependacyManager());
    auto* children = sbaAs<kyLod>(group->getNode(0));
    ASSERT_TRUE(counter && children);
    ASSERT_EQ(children->getNumberOfNodes(), 2u);
    // The "&" in the search text closes the number, so that a longer one such as "1,1,01" could
    // not match.
    EXPECT_NE(std::string(sbaLoader(children, 0)->getNodeURL().getString()).find("tile=1,1,0&"), std::string::npos);
    EXPECT_NE(std::string(sbaLoader(children, 1)->getNodeURL().getString()).find("tile=1,1,1&"), std::string::npos);
    // The slot follows from which child it is, not from its index in the switch: B is node 0 here
    // and node 2 in "four", but sits in slot 0 both times. The slots of the missing A and C stay
    // null.
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_0), sbaLoader(children, 0));
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_1), sbaLoader(children, 1));
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_2), nullptr);
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_3), nullptr);
    // The bounding box 0 10 0 10 0 0: the model switch starts at 2 sqrt(200).
    float nearDistance = 0;
    // getLOD takes null for the values that are not wanted. The box is 10 by 10, so the distance
    // is 2 * sqrt(100 + 100), about 28.2843.
    sbaAs<kyLod>(group->getNode(1))->getLOD(0, nullptr, &nearDistance, nullptr, nullptr, nullptr);
    EXPECT_NEAR(nearDistance, 28.2843f, 1e-3f);
}

TEST_F(kyDbManager_sbaTest, ChildURLsCarryTheCentreAtFullPrecision)
{
    // The integer part alone would move every child tile against its parent.
    kyRefPointer<kyNode> root = load(tileURL("four", "center=12.75,3.5,-1.5&maxlevel=7&dynamic=true"));
    auto* group = sbaAs<kyLoadDependancyGroup>(root.get());
    ASSERT_NE(group, nullptr);
    auto* children = sbaAs<kyLod>(group->getNode(0));
    ASSERT_NE(children, nullptr);
    // The centre and maxlevel are handed down as given, while dynamic is written anew: "true" in
    // the parent's URL becomes "yes" in the child's.
    EXPECT_EQ(std::string(sbaLoader(children, 0)->getNodeURL().getString()),
              "sba:" + kSbaTiles + "/four?tile=1,0,0&format=sba&center=12.75,3.5,-1.5&maxlevel=7&dynamic=yes");
    // The tile is placed against the given centre: translate 100 200 300
    // is (200, -300, -100).
    EXPECT_FLOAT_EQ(children->getCenter().x, 200 - 12.75f);
    EXPECT_FLOAT_EQ(children->getCenter().y, -300 - 3.5f);
    EXPECT_FLOAT_EQ(children->getCenter().z, -100 + 1.5f);
}

/// Tiles below node of a tree loaded at once: (level, column, row) of each
/// tile whose model is found, walked with the children order A, C, B, D.
void sbaTilesOf(kyNode* node, unsigned int L, unsigned int X, unsigned int Y,
                const std::map<std::tuple<unsigned, unsigned, unsigned>, bool>& exists, unsigned int maxLevel,
                std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<kyVec3>>& found)
{
    // The expected children come from the list of tiles and not from the scene, so the scene is
    // tested against it. Tile (1, 1, 0), for example, may have (2, 2, 0), (2, 2, 1), (2, 3, 0) and
    // (2, 3, 1). Their order must be that of the nodes in the switch, since the two are matched by
    // index.
    std::vector<std::tuple<unsigned, unsigned, unsigned>> kids;
    if (L < maxLevel)
        for (const auto& [dx, dy] : {std::pair{0u, 0u}, {0u, 1u}, {1u, 0u}, {1u, 1u}})
            if (exists.count({L + 1, 2 * X + dx, 2 * Y + dy}))
                kids.emplace_back(L + 1, 2 * X + dx, 2 * Y + dy);
    // A tile without children has no switches around it, so its node is the model itself.
    if (kids.empty()) {
        found[{L, X, Y}] = sbaVertices(node);
        return;
    }
    auto* group = sbaAs<kyGroup>(node);
    // A failed ASSERT leaves only this call. The callers go on, and the tiles below are missing
    // from found, which the size checks of the tests then show.
    ASSERT_NE(group, nullptr) << L << " " << X << " " << Y;
    ASSERT_EQ(group->getNumberOfNodes(), 2u);
    auto* children = sbaAs<kyLod>(group->getNode(0));
    auto* own = sbaAs<kyLod>(group->getNode(1));
    ASSERT_TRUE(children && own);
    // Only the second switch is read: taking the vertices of node would mix in those of all the
    // tiles below.
    found[{L, X, Y}] = sbaVertices(own);
    // Checked before the loop, which indexes the nodes by the number of expected children.
    ASSERT_EQ(children->getNumberOfNodes(), kids.size());
    for (unsigned int i = 0; i < kids.size(); ++i)
        sbaTilesOf(children->getNode(i), std::get<0>(kids[i]), std::get<1>(kids[i]), std::get<2>(kids[i]), exists,
                   maxLevel, found);
}

/// The tiles of the "deep" database: three full levels.
std::map<std::tuple<unsigned, unsigned, unsigned>, bool> sbaDeepTree()
{
    std::map<std::tuple<unsigned, unsigned, unsigned>, bool> exists;
    // Level L has 2^L columns and 2^L rows, so the tree holds 1 + 4 + 16 = 21 tiles. Lookups test
    // whether a key is present, not the value stored with it.
    for (unsigned L = 0; L < 3; ++L)
        for (unsigned x = 0; x < (1u << L); ++x)
            for (unsigned y = 0; y < (1u << L); ++y)
                exists[{L, x, y}] = true;
    return exists;
}

TEST_F(kyDbManager_sbaTest, WithoutPagingTheWholeTreeLoadsAtOnce)
{
    const std::map<std::tuple<unsigned, unsigned, unsigned>, bool> exists = sbaDeepTree();
    // maxlevel: how deep the tree goes; a negative one sets no limit.
    const std::pair<const char*, unsigned int> cases[] = {{"maxlevel=0", 0}, {"maxlevel=1", 1}, {"maxlevel=-1", 2}};
    // For "maxlevel=-1" the limit wraps to the largest unsigned number, so the tree ends where the
    // tiles do, at level 2.
    for (const auto& [attribute, depth] : cases) {
        SCOPED_TRACE(attribute);
        kyRefPointer<kyNode> root = load(tileURL("deep", std::string("dynamic=no&") + attribute));
        ASSERT_TRUE(root.valid());
        // At depth 0 the root is the bare model, without the group that holds the two switches.
        if (depth > 0) {
            // A tree loaded at once has no loads to wait for, so a plain group stands in place of
            // the dependency group.
            EXPECT_EQ(sbaAs<kyLoadDependancyGroup>(root.get()), nullptr);
            EXPECT_NE(sbaAs<kyGroup>(root.get()), nullptr);
        }
        std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<kyVec3>> found;
        sbaTilesOf(root.get(), 0, 0, 0, exists, depth, found);
        // A full level L has 4^L tiles, which is 1 << (2 * L): the sums are 1, 5 and 21 for depths
        // 0, 1 and 2.
        unsigned int expected = 0;
        for (unsigned L = 0; L <= depth; ++L)
            expected += 1u << (2 * L);
        EXPECT_EQ(found.size(), expected);
        for (const auto& [tile, vertices] : found)
            EXPECT_FALSE(vertices.empty());
    }
}

TEST_F(kyDbManager_sbaTest, OnlyGeometriesNamedDSMOrZeroStay)
{
    kyRefPointer<kyNode> root = load(tileURL("prune"));
    ASSERT_TRUE(root.valid());
    // The objects' squares lie at heights 0 (DSM), 1 (other), 2 ("0") and 3
    // (more, nested below "0" and "other"); translate 1 2 3 makes the
    // centre (2, -3, -1), and height z lands at 3 - z.
    std::set<float> heights;
    for (const kyVec3& v : sbaVertices(root.get()))
        heights.insert(v.y);
    // Heights 0 and 2 land at 3 and 1. Comparing whole sets also proves that the pruned squares
    // are gone, which would show up at 2 and 0. The numbers are small integers, so exact float
    // comparison holds.
    EXPECT_EQ(heights, (std::set<float>{3.0f, 1.0f}));
}

TEST_F(kyDbManager_sbaTest, BrokenDescriptionsLoadNothing)
{
    kyMessageCapture capture;
    for (const char* name :
         {"noxml", "notranslate", "nobbox", "shortbbox", "lettertranslate", "elementtranslate", "notxml", "absent"}) {
        // Names the database in a failure message, as the check is the same line for all of them.
        SCOPED_TRACE(name);
        EXPECT_EQ(load(tileURL(name)).get(), nullptr);
    }
    // A description without a model: nothing to draw, and no crash.
    kyRefPointer<kyNode> empty = load(tileURL("nomodel"));
    // Holds for a null result as well as for a node without geometry, since sbaVertices accepts
    // both.
    EXPECT_TRUE(sbaVertices(empty.get()).empty());
}

TEST_F(kyDbManager_sbaTest, AChildThatFailsToLoadAtOnceAddsNothing)
{
    kyMessageCapture capture;
    kyRefPointer<kyNode> root = load(tileURL("brokenchild", "dynamic=no"));
    // The child counts as present when the tile is built, so both switches are made although its
    // load then fails.
    auto* group = sbaAs<kyGroup>(root.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(sbaAs<kyLoadDependancyGroup>(root.get()), nullptr);
    ASSERT_EQ(group->getNumberOfNodes(), 2u);
    auto* children = sbaAs<kyLod>(group->getNode(0));
    ASSERT_NE(children, nullptr);
    // The failed child leaves no null entry behind, so code that walks the switch meets only real
    // nodes.
    EXPECT_EQ(children->getNumberOfNodes(), 0u);
    ASSERT_NE(sbaAs<kyLod>(group->getNode(1)), nullptr);
    EXPECT_EQ(sbaAs<kyLod>(group->getNode(1))->getNumberOfNodes(), 1u);
}

TEST_F(kyDbManager_sbaTest, NumbersBeyondTheFloatRangeGiveInfiniteDistances)
{
    kyRefPointer<kyNode> huge = load(tileURL("huge", "dynamic=no"));
    ASSERT_NE(sbaAs<kyGroup>(huge.get()), nullptr);
    float nearDistance = 0;
    ASSERT_NE(sbaAs<kyLod>(sbaAs<kyGroup>(huge.get())->getNode(1)), nullptr);
    sbaAs<kyLod>(sbaAs<kyGroup>(huge.get())->getNode(1))->getLOD(0, nullptr, &nearDistance, nullptr, nullptr, nullptr);
    // The near distance is computed from the size of the bounding box. Numbers too large for float
    // end as infinity, and the load still succeeds with both switches in place.
    EXPECT_TRUE(std::isinf(nearDistance));
}

TEST_F(kyDbManager_sbaTest, DatabaseFilesNameTheRootTileInTheirFolder)
{
    // "maxlevel=0&dynamic=no": the root tile alone.
    kyRefPointer<kyNode> single = load(kSbaTiles + "/four/four.sba");
    ASSERT_TRUE(single.valid());
    // "four" has children on disk, but maxlevel=0 stops at the root, so the model comes without a
    // switch or a group.
    EXPECT_EQ(sbaAs<kyLod>(single.get()), nullptr);
    EXPECT_EQ(sbaAs<kyLoadDependancyGroup>(single.get()), nullptr);
    EXPECT_FALSE(sbaVertices(single.get()).empty());

    // An empty file: the root tile with every default.
    kyRefPointer<kyNode> defaults = load(kSbaTiles + "/four/empty.sba");
    auto* group = sbaAs<kyLoadDependancyGroup>(defaults.get());
    ASSERT_NE(group, nullptr);
    auto* children = sbaAs<kyLod>(group->getNode(0));
    ASSERT_TRUE(children && children->getNumberOfNodes() == 4u);
    // The base of the child URLs is the folder of the database file with its closing slash, hence
    // "four/?tile=" here and "four?tile=" for a tile URL. Node 3 is child D, tile (1, 1, 1).
    EXPECT_EQ(std::string(sbaLoader(children, 3)->getNodeURL().getString()),
              "sba:" + kSbaTiles + "/four/?tile=1,1,1&format=sba&center=200,-300,-100&maxlevel=15&dynamic=yes");

    // The text ends at a zero byte: "dynamic=no" loads the three levels.
    kyRefPointer<kyNode> whole = load(kSbaTiles + "/deep/whole.sba");
    ASSERT_TRUE(whole.valid());
    const std::map<std::tuple<unsigned, unsigned, unsigned>, bool> exists = sbaDeepTree();
    std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<kyVec3>> found;
    // 15 is the default maxlevel; the list of tiles ends the walk at level 2 long before that.
    sbaTilesOf(whole.get(), 0, 0, 0, exists, 15, found);
    EXPECT_EQ(found.size(), 21u);
}

// --- The terrain cut by GDAL -----------------------------------------------------------------

/// One tile of terrain.txt: its numbers and its four corners in world
/// coordinates (x, y, height).
struct SbaTerrainTile
{
    unsigned int L, X, Y;
    // Kept in double, so that the centre is taken off before anything is rounded to float.
    double corners[4][3];
};

std::vector<SbaTerrainTile> sbaTerrainTiles()
{
    // A file that cannot be opened gives an empty list, which checkTerrain catches with its
    // minimum count.
    std::vector<SbaTerrainTile> tiles;
    std::ifstream in(kSbaTiles + "/terrain.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SbaTerrainTile tile{};
        fields >> tile.L >> tile.X >> tile.Y;
        for (auto& corner : tile.corners)
            fields >> corner[0] >> corner[1] >> corner[2];
        // A line needs 3 tile numbers and 12 corner numbers; a shorter or unreadable one sets the
        // fail bit and is dropped. Reaching the end of the line after the last number does not set
        // that bit.
        if (fields)
            tiles.push_back(tile);
    }
    return tiles;
}

class kyDbManager_sbaTerrain : public kyDbManager_sbaTest
{
protected:
    /// Loads the whole terrain with the centre given (or none), checks each
    /// tile's corners against centre, and that neighbouring tiles share
    /// their edge's vertices.
    void checkTerrain(const std::string& attributes, const double centre[3])
    {
        const std::vector<SbaTerrainTile> tiles = sbaTerrainTiles();
        ASSERT_GE(tiles.size(), 9u);
        std::map<std::tuple<unsigned, unsigned, unsigned>, bool> exists;
        for (const SbaTerrainTile& t : tiles)
            exists[{t.L, t.X, t.Y}] = true;
        // gdal2tiles' pyramid is sparse: tile (1, 1, 0) has children A and C only.
        EXPECT_TRUE(exists.count({2, 2, 0}) && exists.count({2, 2, 1}));
        // A and C of tile (1, 1, 0) are in column 2 * 1 + 0 = 2; B and D would be in column 3.
        // This makes sure the test data really has a tile with only some of its children.
        EXPECT_FALSE(exists.count({2, 3, 0}) || exists.count({2, 3, 1}));

        kyRefPointer<kyNode> root = load(tileURL("terrain", "dynamic=no" + attributes));
        ASSERT_TRUE(root.valid());
        std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<kyVec3>> found;
        sbaTilesOf(root.get(), 0, 0, 0, exists, 15, found);
        // Must hold before the lookups below, since found[...] would quietly add an empty entry
        // for a tile that was not reached.
        ASSERT_EQ(found.size(), tiles.size());
        for (const SbaTerrainTile& t : tiles) {
            const std::vector<kyVec3>& vertices = found[{t.L, t.X, t.Y}];
            for (const auto& c : t.corners) {
                // A world point (x, y, height) lands at (y, -height, -x) less the centre. With the
                // centre (3000, 0, -1000) the point (1000, 3000, 0) comes out at the origin. The
                // difference is formed in double and only then cut to float.
                const kyVec3 expected(static_cast<float>(c[1] - centre[0]), static_cast<float>(-c[2] - centre[1]),
                                      static_cast<float>(-c[0] - centre[2]));
                EXPECT_TRUE(sbaHasVertex(vertices, expected, 2e-3f))
                    << "tile " << t.L << "," << t.X << "," << t.Y << " corner " << c[0] << " " << c[1];
            }
        }
        // Neighbours at one level share the vertices along their edge.
        for (const SbaTerrainTile& t : tiles)
            for (const auto& [dx, dy] : {std::pair{1u, 0u}, {0u, 1u}}) {
                // Looking only one column and one row onwards visits each pair of neighbours once.
                // find is used because [] would add the missing tiles to the map.
                auto next = found.find({t.L, t.X + dx, t.Y + dy});
                if (next == found.end())
                    continue;
                unsigned int shared = 0;
                // Each vertex of this tile that the neighbour also has adds one, so a position
                // listed twice here counts twice.
                for (const kyVec3& v : found[{t.L, t.X, t.Y}])
                    shared += sbaHasVertex(next->second, v, 2e-3f);
                EXPECT_GE(shared, 5u) << "tiles " << t.L << "," << t.X << "," << t.Y << " +" << dx << "," << dy;
            }
    }
};

TEST_F(kyDbManager_sbaTerrain, CornersLandAtTheirWorldPositionsAndTilesMeet)
{
    // The root's translate (1000, 3000, 0) is the centre (3000, 0, -1000).
    const double centre[3] = {3000.0, 0.0, -1000.0};
    // Without a centre attribute the root's own translate sets it, and the expected corners have
    // to be measured from that same point.
    checkTerrain("", centre);
}

TEST_F(kyDbManager_sbaTerrain, ACentreWithFractionsPlacesEveryLevelAlike)
{
    // Must agree with the attribute text in the call below. The fractions are exact in binary, so
    // any shift between levels comes from how the centre is handed down and not from rounding.
    const double centre[3] = {2000.75, -40.5, -2000.25};
    checkTerrain("&center=2000.75,-40.5,-2000.25", centre);
}

// --- Fuzz seeds ------------------------------------------------------------------------------

/// With KY_FUZZ_SEED_DIR set, leaves seeds of kyDbSbaFuzz: a mode byte (bit 0
/// a database file, bit 1 paging, bits 2 to 5 the children A to D, bits 6
/// and 7 the deepest level), then a description or a database file's text.
TEST(kyDbManager_sba, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> seeds;
    // Puts the mode byte in front of the text. A name used twice would replace the earlier seed.
    auto add = [&](const std::string& name, unsigned char mode, const std::string& text) {
        std::vector<unsigned char> bytes{mode};
        bytes.insert(bytes.end(), text.begin(), text.end());
        seeds[name] = bytes;
    };
    const std::string good = "<tile><position><translate>100 200 300</translate></position>"
                             "<bbox>0 10 0 10 0 0</bbox></tile>";
    add("root_only", 0x00, good);
    // 0x40 sets the deepest level to 1, 0x3C has the bits of all four children and 0x02 turns
    // paging on.
    add("four_paged", 0x40 | 0x3C | 0x02, good);
    // 0x80 sets the deepest level to 2, and 0x28 is 0x08 for B plus 0x20 for D. Bit 1 is clear, so
    // the tiles load at once.
    add("bd_at_once", 0x80 | 0x28, good);
    add("no_bbox", 0x40 | 0x3C, "<tile><translate>1 2 3</translate></tile>");
    add("letters", 0x40 | 0x3C, "<tile><translate>1 b 3</translate><bbox>0 1 0 1 0 1</bbox></tile>");
    // Puts translate and bbox at different depths and writes the numbers with a fraction, a sign
    // and an exponent; 0x04 leaves child A alone.
    add("nested", 0x40 | 0x04, "<a><b><translate>1.5 -2 3e2</translate></b><c><bbox>0 1 0 1 0 1</bbox></c></a>");
    add("file_empty", 0x01, "");
    add("file_attributes", 0x01, "maxlevel=2&dynamic=no&center=12.75,3.5,-1.5");
    add("file_tile", 0x01, "tile=1,1,0&dynamic=yes");
    add("file_bad_tile", 0x01, "tile=1,x&maxlevel=-1");
    kyTestSupport::writeFuzzSeeds(folder, seeds);
}

// --- Paging ----------------------------------------------------------------------------------

class kyDbManager_sbaPaging : public kyDbManager_sbaTest
{
protected:
    void TearDown() override
    {
        // The loader threads go first, because the base TearDown removes the managers through
        // which tiles are loaded.
        m_threads.reset();
        kyDbManager_sbaTest::TearDown();
    }

    /// One transform traversal with the eye at eye in a new render, then the
    /// wait until no loader below root has a load in progress.
    void frame(kyNode* root, const kyVec3_<double>& eye)
    {
        // The count is advanced first and then given to the context, so that the traversal runs as
        // a new render. The loaders' access timeout is measured in renders, so repeated frames are
        // what makes unused tiles expire.
        kyContext::updateCurrentRenderCount();
        m_context->setRenderCount(kyContext::getCurrentRenderCount());
        kyRoiTest::place(m_context.get(), eye, 1.0);
        // Held only for the traversal and released straight after it, as the tests take the same
        // lock again when they poll the loaders.
        kyNodeLock::waitLockRender();
        m_walk.traverse(root, m_context.get());
        kyNodeLock::unLock();
    }

    std::unique_ptr<kyRoiTest::LoaderThreads> m_threads{new kyRoiTest::LoaderThreads()};
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRoiTest::Walk m_walk;
};

/// The loaders below node and whether each has content attached.
void sbaLoaders(kyNode* node, std::vector<kyDynamicLoader*>& out)
{
    // Loaders are groups themselves, so the walk goes on into the content they have loaded. One
    // that is still empty is listed but leads no further.
    auto* group = sbaAs<kyGroup>(node);
    if (!group)
        return;
    if (auto* loader = sbaAs<kyDynamicLoader>(node))
        out.push_back(loader);
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
        sbaLoaders(group->getNode(i), out);
}

TEST_F(kyDbManager_sbaPaging, ChildrenPageInAsTheCameraDescendsAndGoAfterTheirTimeout)
{
    kyRefPointer<kyNode> root = load(tileURL("terrain"));
    auto* group = sbaAs<kyLoadDependancyGroup>(root.get());
    ASSERT_NE(group, nullptr);
    auto* counter = dynamic_cast<kyRoiQuadDependancyCounter*>(group->getDependacyManager());
    ASSERT_NE(counter, nullptr);
    auto* children = sbaAs<kyLod>(group->getNode(0));
    // The terrain's root has only A and B, so the switch holds two loaders, and these sit in slots
    // 2 and 0 of the counter.
    ASSERT_TRUE(children && children->getNumberOfNodes() == 2u);
    kyDynamicLoader* a = sbaLoader(children, 0);
    kyDynamicLoader* b = sbaLoader(children, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_2), a);
    EXPECT_EQ(counter->getLoader(KY_ROI_QUAD_CHILD_0), b);

    // Far above the terrain the root's own model shows: nothing loads.
    // The terrain spans scene x -2048..0 and z -2048..0 around the centre.
    frame(root.get(), kyVec3_<double>(-1000.0, 20000.0, -1000.0));
    // State 0 means that no load has been started. At a height of 20000 the eye is beyond the
    // root's switch distance, so the children switch is not entered.
    EXPECT_EQ(a->getLoadState(), 0);
    EXPECT_EQ(b->getLoadState(), 0);

    // Lower, within the root's switch distance: both children load, and
    // when they are in, the counter's mask and the group's count are clear.
    auto settled = [&](kyDynamicLoader* loader) {
        // Loads finish on other threads, so the state is polled, and read under the render lock.
        // Both conditions are needed: a loader that was not asked to load yet is not in progress
        // either.
        return kyTestSupport::eventually([&] {
            kyNodeLock::waitLockRender();
            const bool done = !loader->isInLoadProgress() && loader->isLoaded();
            kyNodeLock::unLock();
            return done;
        });
    };
    frame(root.get(), kyVec3_<double>(-1500.0, 300.0, -500.0));
    ASSERT_TRUE(settled(a));
    ASSERT_TRUE(settled(b));
    EXPECT_TRUE(kyTestSupport::eventually([&] { return counter->getDependancyMask() == 0u; }));
    EXPECT_EQ(group->getPendingCount(), 0u);
    // A loaded tile hangs below its loader as a single node.
    ASSERT_EQ(a->getNumberOfNodes(), 1u);
    // Tile (1, 0, 0) has four children of its own: its group of loaders.
    auto* childGroup = sbaAs<kyLoadDependancyGroup>(a->getNode(0));
    ASSERT_NE(childGroup, nullptr);
    std::vector<kyDynamicLoader*> grandchildren;
    sbaLoaders(childGroup, grandchildren);
    // The tiles of level 2 have no children of their own, so the count stays 4 even if some of
    // them are already loaded.
    EXPECT_EQ(grandchildren.size(), 4u);
    for (kyDynamicLoader* loader : grandchildren)
        EXPECT_EQ(loader->getLoadPriority(), 1.0);

    // Down to the ground over tile (2, 0, 0): the third level pages in.
    for (int i = 0; i < 3; ++i)
        frame(root.get(), kyVec3_<double>(-200.0, 10.0, -200.0));
    // Collected anew after the frames, since loaders inside a tile exist only once that tile is
    // in.
    std::vector<kyDynamicLoader*> all;
    sbaLoaders(root.get(), all);
    unsigned int loaded = 0;
    // Loaders the traversal did not reach still have state 0 and are skipped first; waiting for
    // those in settled would only run into its time limit.
    for (kyDynamicLoader* loader : all)
        if (loader->getLoadState() != 0 && settled(loader) && loader->getNumberOfNodes() == 1)
            ++loaded;
    // Both tiles of level 1 and at least tile (2, 0, 0) below the eye.
    EXPECT_GE(loaded, 3u);
    EXPECT_TRUE(kyTestSupport::eventually([&] { return counter->getDependancyMask() == 0u; }));

    // Up and away: the children switch is no longer entered, and after the
    // access timeout of renders the loaders drop their tiles.
    for (int i = 0; i < 30; ++i)
        frame(root.get(), kyVec3_<double>(-1000.0, 20000.0, -1000.0));
    // Each poll also advances the render count without a traversal, so the loaders keep ageing
    // while the test waits. The pointers a and b stay good because root still holds the switch;
    // only the content below the loaders goes.
    EXPECT_TRUE(kyTestSupport::eventually([&] {
        kyContext::updateCurrentRenderCount();
        kyNodeLock::waitLockRender();
        const bool gone = a->getNumberOfNodes() == 0 && b->getNumberOfNodes() == 0;
        kyNodeLock::unLock();
        return gone;
    }));
}

} // namespace
