// The kyl elements of references, external references, dynamic loaders,
// regions of interest, rotors, frame groups and keyframed transforms.

#include "kyKYLTestSupport.h"

#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyExtRef.h"
#include "kyFrame.h"
#include "kyFrameTransform.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kyKYLTestSupport;

// Reads small kyl documents and saves scenes built in code, then checks the nodes, the written
// text or the warnings that result. Most tests go one of two ways: load() turns a literal document
// into a scene, or roundTrip() saves a scene and reads that text again, leaving it in m_saved for
// the text checks and failure messages. Scenes are held by reference pointers, while the tests
// look at their children through plain pointers that are good only as long as the scene is held.
// The table near the end runs documents that must fail, and compares the captured text in full.
class kyKYLPagingAnimation : public ::testing::Test
{
protected:
    // Puts the XML declaration in front, so a test gives the root element alone. The test folder
    // serves as the document's place, which is what relative urls in it are completed from. The
    // result is null when the reader gives up, as the failure table relies on.
    kyRefPointer<kyNode> load(const std::string& document)
    {
        return loadText("<?xml version='1.0'?>" + document, m_folder);
    }
    // Saves to saved.kyl and reads the same text from back.kyl, so the saved file stays on disk
    // for the checks that open it afterwards. A test that calls this twice finds only the latest
    // text in m_saved.
    kyRefPointer<kyNode> roundTrip(kyNode* node)
    {
        m_saved = saveText(node, m_folder);
        return loadText(m_saved, m_folder, "back.kyl");
    }
    // googletest builds a new fixture object for each test, so tests share no folder and can reuse
    // the same file names.
    kyTempDirectory m_folder;
    // Declared after the folder, so it is constructed later and destroyed earlier: the folder is
    // there for the manager's whole life.
    KylManager m_manager;
    std::string m_saved;
};

// Gives the child at an index as a T, or null if the node is null or no group, the index is too
// high, or the child is of another class. Because null goes in as well as out, calls can be nested
// to go down several levels with one null check at the end. The pointer is borrowed from the
// scene.
template <class T>
T* paChild(kyNode* node, unsigned int index)
{
    auto* group = dynamic_cast<kyGroup*>(node);
    if (!group || index >= group->getNumberOfNodes())
        return nullptr;
    return dynamic_cast<T*>(group->getNode(index));
}

// --- References ---------------------------------------------------------------------------

TEST_F(kyKYLPagingAnimation, RefLinkWithoutRefIsOrdinaryContentAndWithRefAddsASecondParent)
{
    // The link without a ref makes no node of its own: its content takes its place. So the root
    // has three children, "inside", "shared" and "b", and not a group around the first. The node
    // with id 4 stands before the link that names it.
    kyRefPointer<kyNode> scene =
        load("<kyGroup name='a'><kyRefLink><kyNode name='inside'/></kyRefLink>"
             "<kyNode name='shared' id='4'/><kyGroup name='b'><kyRefLink ref='4'/></kyGroup></kyGroup>");
    ASSERT_TRUE(scene.valid());
    auto* root = static_cast<kyGroup*>(scene.get());
    ASSERT_EQ(root->getNumberOfNodes(), 3u);
    EXPECT_EQ(kyTestSupport::text(root->getNode(0)->getName()), "inside");
    kyNode* shared = root->getNode(1);
    auto* b = paChild<kyGroup>(root, 2);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->getNumberOfNodes(), 1u);
    // Compares addresses: a copy with the same name would not do. The two parents counted next are
    // the root, where the node was defined, and b, which holds the link.
    EXPECT_EQ(b->getNode(0), shared);
    EXPECT_EQ(shared->getNumberOfParents(), 2u);
}

TEST_F(kyKYLPagingAnimation, ANodeUnderTwoGroupsRoundTripsAsOneNode)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyGroup* first = new kyGroup("first");
    kyGroup* second = new kyGroup("second");
    kyExtRef* shared = new kyExtRef("ext");
    shared->setResourceURL("models/tree.kyd");
    // The ampersand has to be escaped in the attribute and turned back on reading, so this id also
    // covers the escaping of attribute text.
    shared->setObjectID("oak & ash");
    first->addNode(shared);
    second->addNode(shared);
    root->addNode(first);
    root->addNode(second);
    kyRefPointer<kyNode> back = roundTrip(root.get());
    ASSERT_TRUE(back.valid()) << m_saved;
    // The second place of the shared node must be a link in the text. Written out twice, it would
    // come back as two nodes that look alike.
    EXPECT_NE(m_saved.find("<kyRefLink ref="), std::string::npos) << m_saved;
    auto* a = paChild<kyExtRef>(paChild<kyGroup>(back.get(), 0), 0);
    auto* b = paChild<kyExtRef>(paChild<kyGroup>(back.get(), 1), 0);
    // Checked for null before the comparison, since two failed lookups would also be equal.
    ASSERT_NE(a, nullptr) << m_saved;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getNumberOfParents(), 2u);
    EXPECT_EQ(kyTestSupport::text(a->getResourceURL()), "models/tree.kyd");
    EXPECT_EQ(kyTestSupport::text(a->getObjectID()), "oak & ash");
}

TEST_F(kyKYLPagingAnimation, AnExternalReferenceAlwaysCarriesAnId)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new kyExtRef("alone"));
    const std::string text = saveText(root.get(), m_folder);
    // The id is written although the node has one parent and nothing refers to it. The search text
    // also fixes the attribute order, with the empty url and object id written first and the name
    // after the id.
    EXPECT_NE(text.find("<kyExtRef resource_url=\"\" object_id=\"\" id=\"1\" name=\"alone\""), std::string::npos)
        << text;
}

// --- Dynamic loaders ----------------------------------------------------------------------

TEST_F(kyKYLPagingAnimation, LoaderUrlExpandsKeysAndCompletesRelativeUrlsFromTheDocument)
{
    const char* previous = std::getenv("KYTEST_KYL_TILES");
    // Copied before setenv, which may invalidate the pointer that getenv gave. Afterwards
    // "previous" serves only as a flag for whether the variable was set, since a string cannot be
    // built from null and an empty one could also be a real value.
    const std::string kept = previous ? previous : "";
    setenv("KYTEST_KYL_TILES", "/data/tiles", 1);
    kyRefPointer<kyNode> scene = load("<kyGroup><kyDynamicLoader url='$(KYTEST_KYL_TILES)/a.kyd'/>"
                                      "<kyDynamicLoader url='sub/b.kyd?lod=2'/></kyGroup>");
    // Restored before the first assertion, because a failing ASSERT leaves the function at once
    // and would hand the changed environment to later tests in the same process. A variable that
    // was not set is removed rather than set to an empty string.
    if (previous)
        setenv("KYTEST_KYL_TILES", kept.c_str(), 1);
    else
        unsetenv("KYTEST_KYL_TILES");
    ASSERT_TRUE(scene.valid());
    auto* keyed = paChild<kyDynamicLoader>(scene.get(), 0);
    auto* relative = paChild<kyDynamicLoader>(scene.get(), 1);
    ASSERT_NE(keyed, nullptr);
    ASSERT_NE(relative, nullptr);
    // The expanded key makes the url absolute, so nothing is put in front of it.
    EXPECT_EQ(kyTestSupport::text(keyed->getNodeURL()), "/data/tiles/a.kyd");
    const std::string url = kyTestSupport::text(relative->getNodeURL());
    // Compares the last 15 characters, query part included: "?lod=2" must survive the completion
    // and stay at the end. The next check asks only that the folder occurs somewhere before or
    // within the url, without fixing the form of the prefix.
    EXPECT_EQ(url.substr(url.size() - std::string("sub/b.kyd?lod=2").size()), "sub/b.kyd?lod=2") << url;
    EXPECT_NE(url.find(m_folder.path()), std::string::npos) << url;
}

TEST_F(kyKYLPagingAnimation, LoaderSettingsRoundTripAndScaleZeroIsNotWritten)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyDynamicLoader* loader = new kyDynamicLoader("pager");
    loader->setNodeURL("/tiles/t.kyd");
    // Bits 40 and 46 give 1099511627776 + 70368744177664 = 71468255805440, the number searched for
    // in the text. Both lie above the low 32 bits, so a path through a 32-bit integer would lose
    // them.
    loader->setLoadFlags((1ull << 40) | (1ull << 46));
    loader->setLoadPriority(2.5);
    loader->setExclusive(true);
    loader->setLoadOnAccess(true);
    root->addNode(loader);
    kyRefPointer<kyNode> back = roundTrip(root.get());
    EXPECT_NE(m_saved.find("flags=\"71468255805440\""), std::string::npos) << m_saved;
    // The scale was not set on this loader. Leaving it out of the text loses nothing, as the
    // loader read back has a scale of 0 again.
    EXPECT_EQ(m_saved.find("scale="), std::string::npos) << m_saved;
    auto* read = paChild<kyDynamicLoader>(back.get(), 0);
    ASSERT_NE(read, nullptr) << m_saved;
    EXPECT_EQ(read->getLoadFlags(), 71468255805440ull);
    EXPECT_EQ(read->getLoadPriority(), 2.5);
    EXPECT_TRUE(read->getExclusive());
    // Written too, so a saved scene keeps paging on access.
    EXPECT_TRUE(read->getLoadOnAccess());
    EXPECT_EQ(read->getScale(), 0.0f);
    EXPECT_EQ(kyTestSupport::text(read->getNodeURL()), "/tiles/t.kyd");
}

TEST_F(kyKYLPagingAnimation, LoaderWithLoadYesLoadsItsTileOnceCompleteAndWritesItAsChildren)
{
    // The tile is saved into the test folder first, because the document below names it by a
    // relative url that is completed from there.
    kyRefPointer<kyGroup> tile(new kyGroup("tile"));
    tile->addNode(new kyNode("tree"));
    ASSERT_TRUE(save(tile.get(), m_folder / "tile.kyl"));
    // The loader threads run once started (the system start-up does it).
    kyDynamicLoaderManager::startManager(0, true);
    // The loader has a child in the document as well as a tile to load, so the test can tell the
    // two apart and see their order.
    kyRefPointer<kyNode> scene =
        load("<kyGroup><kyDynamicLoader url='tile.kyl' load='yes' name='pager'><kyNode name='own'/>"
             "</kyDynamicLoader></kyGroup>");
    ASSERT_TRUE(scene.valid());
    auto* loader = paChild<kyDynamicLoader>(scene.get(), 0);
    ASSERT_NE(loader, nullptr);
    // The tile arrives on another thread, so the state is polled instead of read once. On a
    // timeout the url and both states are printed, which shows whether the url, the request or the
    // load itself got stuck.
    EXPECT_TRUE(kyTestSupport::eventually([loader] { return loader->isLoaded(); }))
        << kyTestSupport::text(loader->getNodeURL()) << " state " << loader->getDynamicLoadingState() << " request " << int(loader->getLoadState());
    // The document's own child comes first and the root of the tile file is added behind it.
    ASSERT_EQ(loader->getNumberOfNodes(), 2u);
    EXPECT_EQ(kyTestSupport::text(loader->getNode(0)->getName()), "own");
    EXPECT_EQ(kyTestSupport::text(loader->getNode(1)->getName()), "tile");
    const std::string text = saveText(scene.get(), m_folder, "again.kyl");
    EXPECT_NE(text.find("load=\"yes\""), std::string::npos) << text;
    // The "tree" node exists only in the tile file, so finding it here proves that the loaded
    // content was written into the document and not just the url.
    EXPECT_NE(text.find("<kyNode name=\"tree\""), std::string::npos) << text;
    // These are static calls on a manager that lives outside the fixture, so the test has to end
    // what it started. The threads are stopped before the manager is shut down.
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoaderManager::shutDown();
}

TEST_F(kyKYLPagingAnimation, LoaderUrlNamingRawMemoryIsRefused)
{
    // Has to exist before the load, since the warning is given while the document is read.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load("<kyGroup><kyDynamicLoader url='mem:1234,10'/></kyGroup>");
    ASSERT_TRUE(scene.valid());
    auto* loader = paChild<kyDynamicLoader>(scene.get(), 0);
    ASSERT_NE(loader, nullptr);
    // A refused url is no failure of the load: the loader is still made and joins the group, only
    // with an empty url. A loader with no url attribute at all ends the load, as the failure table
    // shows.
    EXPECT_TRUE(loader->getNodeURL().isEmpty());
    EXPECT_NE(capture.text().find("names raw memory"), std::string::npos) << capture.text();
}

// --- Regions of interest --------------------------------------------------------------------

TEST_F(kyKYLPagingAnimation, RegionsKeepDoublePrecisionRadiusAndDefaultPurgeDistance)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyRoi* roi = new kyRoi("roi");
    // A float near 6378137 moves in steps of 0.5 and one near 1e9 in steps of 64, so either
    // fraction would vanish if the position passed through single precision. The checks below use
    // exact equality, so the text must carry enough digits to give the same double again.
    roi->setPosition(kyVec3_<double>(6378137.123456789, -0.000001, 1e9 + 0.5));
    roi->setRadius(250.0);
    roi->setUseOnlyRoiNodes(1);
    kyRoiNode* region = new kyRoiNode("region");
    region->setPosition(kyVec3_<double>(1234567.890123, 2.5, -3.25));
    region->setLoadDistance(100.0);
    // Different from the load distance, so a reader or writer that swapped the two would be
    // noticed.
    region->setPurgeDistance(150.0);
    region->setCullRadius(12.5f);
    roi->addNode(region);
    root->addNode(roi);
    kyRefPointer<kyNode> back = roundTrip(root.get());
    auto* readRoi = paChild<kyRoi>(back.get(), 0);
    ASSERT_NE(readRoi, nullptr) << m_saved;
    EXPECT_EQ(readRoi->getPosition().x, 6378137.123456789) << m_saved;
    EXPECT_EQ(readRoi->getPosition().y, -0.000001);
    EXPECT_EQ(readRoi->getPosition().z, 1e9 + 0.5);
    EXPECT_EQ(readRoi->getRadius(), 250.0);
    EXPECT_TRUE(readRoi->getUseOnlyRoiNodes());
    auto* readRegion = paChild<kyRoiNode>(readRoi, 0);
    ASSERT_NE(readRegion, nullptr);
    EXPECT_EQ(readRegion->getPosition().x, 1234567.890123);
    EXPECT_EQ(readRegion->getLoadDistance(), 100.0);
    EXPECT_EQ(readRegion->getPurgeDistance(), 150.0);
    EXPECT_EQ(readRegion->getCullRadius(), 12.5f);

    // A newly made node supplies the expected purge distance, so the test follows the class if its
    // default changes.
    kyRefPointer<kyRoiNode> fresh(new kyRoiNode);
    // Only the position is given. It cannot be left out: the failure table has regions with a
    // missing or faulty position.
    kyRefPointer<kyNode> plain = load("<kyRoiNode position='{1,2,3}'/>");
    auto* bare = dynamic_cast<kyRoiNode*>(plain.get());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getPurgeDistance(), fresh->getPurgeDistance());
    EXPECT_EQ(bare->getLoadDistance(), 0.0);
}

// --- Animation ----------------------------------------------------------------------------

TEST_F(kyKYLPagingAnimation, RotorWithoutAttributesKeepsItsDefaults)
{
    kyRefPointer<kyNode> scene = load("<kyRotor name='r'><kyNode name='blade'/></kyRotor>");
    auto* rotor = dynamic_cast<kyRotor*>(scene.get());
    ASSERT_NE(rotor, nullptr);
    // The expected defaults come from a new rotor and not from numbers in the test, so an absent
    // attribute must leave the constructor's value alone.
    kyRefPointer<kyRotor> fresh(new kyRotor);
    EXPECT_EQ(rotor->getRotationAxis(), fresh->getRotationAxis());
    EXPECT_EQ(rotor->getRunning(), fresh->getRunning());
    EXPECT_EQ(rotor->getSpeed(), fresh->getSpeed());
    EXPECT_EQ(rotor->getNumberOfNodes(), 1u);

    rotor->setRotationAxis(kyVec3(1, 0, 0));
    rotor->setSpeed(45.0f);
    rotor->setRunning(false);
    // The rotor is the scene's root here, so the result is cast directly instead of being looked
    // up as a child. The scene pointer keeps the rotor alive while it is changed and saved.
    kyRefPointer<kyNode> back = roundTrip(rotor);
    auto* read = dynamic_cast<kyRotor*>(back.get());
    ASSERT_NE(read, nullptr) << m_saved;
    EXPECT_EQ(read->getRotationAxis(), kyVec3(1, 0, 0));
    EXPECT_EQ(read->getSpeed(), 45.0f);
    EXPECT_FALSE(read->getRunning());
    EXPECT_EQ(read->getNumberOfNodes(), 1u);
}

TEST_F(kyKYLPagingAnimation, FrameGroupWithStateUserDataAndDurationsRoundTripsWhole)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyFrame* frame = new kyFrame("flip");
    // Three frames but only two children are set up: durations belong to frames, so the list must
    // come back with three entries and not be cut to the number of children.
    frame->setNumberOfFrames(3);
    frame->setSpeedFactor(2.0f);
    frame->setFrameType(KY_FRAME_TYPE_SWING);
    // These durations are binary fractions, and so are read back exactly and compared without a
    // tolerance.
    frame->setFrameDuration(0, 0.5f);
    frame->setFrameDuration(1, 0.25f);
    frame->setFrameDuration(2, 1.0f);
    frame->setState(new kyState);
    kyRefPointer<kyUserDataAttributeContainer> data(new kyUserDataAttributeContainer);
    frame->addUserData("info", data.get());
    frame->addNode(new kyNode("one"));
    frame->addNode(new kyNode("two"));
    root->addNode(frame);
    kyRefPointer<kyNode> back = roundTrip(root.get());
    ASSERT_TRUE(back.valid()) << m_saved;
    auto* read = paChild<kyFrame>(back.get(), 0);
    ASSERT_NE(read, nullptr) << m_saved;
    // The frame group's state, user data and duration list are nested in its element. If one of
    // them were taken for a sibling node, the root would have more than one child. The count of
    // two further down checks the same for the frame group itself.
    EXPECT_EQ(static_cast<kyGroup*>(back.get())->getNumberOfNodes(), 1u) << m_saved;
    EXPECT_EQ(read->getNumberOfFrames(), 3u);
    EXPECT_EQ(read->getSpeedFactor(), 2.0f);
    EXPECT_EQ(read->getFrameType(), KY_FRAME_TYPE_SWING);
    EXPECT_FALSE(read->getUniformFrames());
    // Asserted, because the lines below read the entries 0 to 2.
    ASSERT_EQ(read->getNumberOfDefinedFrameDurations(), 3u) << m_saved;
    EXPECT_EQ(read->getFrameDuration(0u), 0.5f);
    EXPECT_EQ(read->getFrameDuration(1u), 0.25f);
    EXPECT_EQ(read->getFrameDuration(2u), 1.0f);
    EXPECT_NE(read->getState(), nullptr);
    EXPECT_NE(read->getUserData("info"), nullptr);
    ASSERT_EQ(read->getNumberOfNodes(), 2u);
    EXPECT_EQ(kyTestSupport::text(read->getNode(1)->getName()), "two");
    // Runs on the file that roundTrip() left behind, so the mix of text and child elements is also
    // judged by a parser other than the kyl reader.
    EXPECT_TRUE(xmllintAccepts(m_folder / "saved.kyl"));
}

TEST_F(kyKYLPagingAnimation, FrameDurationListsMissingShortOrUniform)
{
    // A missing list defines nothing; a short one sets what it gives.
    kyRefPointer<kyNode> missing = load("<kyFrame frame_duration_length='3'><kyNode/></kyFrame>");
    // The announced length of 3 creates no entries by itself, and the child is still added.
    auto* none = dynamic_cast<kyFrame*>(missing.get());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getNumberOfDefinedFrameDurations(), 0u);
    EXPECT_EQ(none->getNumberOfNodes(), 1u);
    // The blanks around the numbers and the comma are skipped. 0.5 goes to frame 0 and 2 to frame
    // 1, and with no third number the count of defined durations is 2, although the attribute says
    // 3. A comma with nothing after it is an error, as the table below shows.
    kyRefPointer<kyNode> shortList = load("<kyFrame frame_duration_length='3'> 0.5 ,2 <kyNode/></kyFrame>");
    auto* part = dynamic_cast<kyFrame*>(shortList.get());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getNumberOfDefinedFrameDurations(), 2u);
    EXPECT_EQ(part->getFrameDuration(1u), 2.0f);

    kyRefPointer<kyFrame> uniform(new kyFrame("u"));
    uniform->setUniformFrames(true);
    // The overload without an index sets the one duration shared by the frames. It is written as
    // an attribute, and neither a list nor its length appears.
    uniform->setFrameDuration(0.125f);
    kyRefPointer<kyNode> back = roundTrip(uniform.get());
    EXPECT_NE(m_saved.find("uniform_frame_duration=\"0.125\""), std::string::npos) << m_saved;
    EXPECT_EQ(m_saved.find("frame_duration_length"), std::string::npos) << m_saved;
    auto* read = dynamic_cast<kyFrame*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getFrameDuration(), 0.125f);
}

TEST_F(kyKYLPagingAnimation, KeysAreWrittenAfterTheChildrenKindByKindInFrameOrder)
{
    kyRefPointer<kyFrameTransform> transform(new kyFrameTransform("keys"));
    // Set in the order 20, 0, 10, so the ascending order expected below cannot come from the order
    // of the calls.
    transform->setFrameTranslation(20, 3, 0, 0);
    transform->setFrameTranslation(0, 1, 0, 0);
    transform->setFrameTranslation(10, 2, 0, 0);
    // The rotation is set before the scale but expected after it: the kinds are written as
    // translations, scales, rotations, whatever the frame numbers or the order of setting.
    transform->setFrameRotation(0, kyVec3(0, 0, 1), 90.0f);
    transform->setFrameScale(5, 2, 2, 2);
    transform->addNode(new kyNode("child"));
    kyRefPointer<kyNode> back = roundTrip(transform.get());
    // A flat listing of the saved elements with unquoted attributes, in document order, so
    // positions in this string stand for positions in the file.
    const std::string elements = documentElements(m_folder / "saved.kyl");
    const size_t child = elements.find("kyNode name=child");
    const size_t t0 = elements.find("kyFrameTransformKeyTranslation frame_transform=1 frame=0 ");
    const size_t t10 = elements.find("kyFrameTransformKeyTranslation frame_transform=1 frame=10 ");
    const size_t t20 = elements.find("kyFrameTransformKeyTranslation frame_transform=1 frame=20 ");
    const size_t s5 = elements.find("kyFrameTransformKeyScale frame_transform=1 frame=5 ");
    const size_t r0 = elements.find("kyFrameTransformKeyRotation frame_transform=1 frame=0 axis={0,0,1} angle=90");
    // This one check covers the other positions too. A missing element gives npos, the largest
    // size_t, and the chain below requires each position to be smaller than the next, up to r0.
    // With r0 known to be found, none of the others can be npos.
    ASSERT_NE(r0, std::string::npos) << elements;
    EXPECT_LT(child, t0) << elements;
    EXPECT_LT(t0, t10);
    EXPECT_LT(t10, t20);
    EXPECT_LT(t20, s5);
    EXPECT_LT(s5, r0);
    auto* read = dynamic_cast<kyFrameTransform*>(back.get());
    ASSERT_NE(read, nullptr) << m_saved;
    ASSERT_EQ(read->getTranslationKeys().size(), 3u);
    float x = 0, y = 0, z = 0;
    // Frame 10 has a key of its own, so x must be exactly the 2 that was set third.
    ASSERT_TRUE(read->getFrameTranslation(10, x, y, z));
    EXPECT_EQ(x, 2.0f);
    ASSERT_EQ(read->getScaleKeys().size(), 1u);
    ASSERT_EQ(read->getRotationKeys().size(), 1u);
    EXPECT_EQ(read->getNumberOfNodes(), 1u);
}

TEST_F(kyKYLPagingAnimation, RotationKeyDefaultsAndScaleKeyWithoutScale)
{
    // The keys name their transform by id even though they are nested in it, so the transform
    // needs an id.
    kyRefPointer<kyNode> scene = load("<kyFrameTransform id='1'><kyFrameTransformKeyRotation frame_transform='1' "
                                      "frame='4'/><kyFrameTransformKeyScale frame_transform='1' frame='2'/>"
                                      "</kyFrameTransform>");
    auto* transform = dynamic_cast<kyFrameTransform*>(scene.get());
    ASSERT_NE(transform, nullptr);
    kyVec3 axis;
    // Starts at a value that is not the expected 0, so the check fails if the call leaves the
    // angle alone. The axis of a key that gives none is (0,1,0).
    float angle = -1;
    ASSERT_TRUE(transform->getFrameRotation(4, axis, angle));
    EXPECT_EQ(axis, kyVec3(0, 1, 0));
    EXPECT_EQ(angle, 0.0f);
    // A scale key without a scale attribute adds no key, unlike the rotation key, which is filled
    // with defaults.
    EXPECT_FALSE(transform->hasScaleFrames());
}

TEST_F(kyKYLPagingAnimation, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    // Without a folder to write to, the test is reported as skipped, so an ordinary run shows that
    // no seeds were written.
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    // One well-formed document that touches each element kind of the tests above, with the
    // duration list standing between two children. The loader has load='no'.
    const std::string paging =
        "<?xml version='1.0'?><kyGroup><kyExtRef resource_url='a' object_id='b' id='1'/><kyRefLink ref='1'/>"
        "<kyDynamicLoader url='t.kyl' flags='71468255805440' load='no'/><kyRoi position='{1,2,3}'>"
        "<kyRoiNode position='{1.5,2,3}' load_distance='10'/></kyRoi><kyRotor speed='2'/>"
        "<kyFrame frame_duration_length='2'><kyNode/>0.5,1<kyNode/></kyFrame><kyFrameTransform id='2'>"
        "<kyFrameTransformKeyTranslation frame_transform='2' frame='3' translation='{1,2,3}'/>"
        "<kyFrameTransformKeyRotation frame_transform='2'/></kyFrameTransform></kyGroup>";
    const std::string boards =
        "<?xml version='1.0'?><kyGroup><kyParticlePointEmitter name='e'/><kyParticleSystemSmoke/>"
        "<kyCrossboard count='2' id='1' use_colors='1'><kyCrossboardItem crossboard='1' index='1' pos='{1,2,3}' "
        "color='{1,0,0,1}' heading='90'/></kyCrossboard></kyGroup>";
    // Built from the iterators, so the seeds hold the characters of the document without a
    // terminating zero.
    kyTestSupport::writeFuzzSeeds(folder, {{"kyl-paging", std::vector<unsigned char>(paging.begin(), paging.end())},
                                           {"kyl-boards", std::vector<unsigned char>(boards.begin(), boards.end())}});
}

// --- Failures -------------------------------------------------------------------------------

struct PaFailureCase : kyTestSupport::NamedRow
{
    const char* document;
    // The complete text expected in the capture, so a further warning makes the row fail as well.
    const char* message;
};

// The inner braces fill the NamedRow base. The messages must match the reader character for
// character, spelling included, so a change there has to be made here too. A key naming an unknown
// id gives "Missing reference"; a key naming a node of the wrong class, or giving no id at all,
// gives "No valid frame_transform".
const PaFailureCase kPaFailureCases[] = {
    {{"RefLink"}, "<kyGroup><kyRefLink ref='7'/></kyGroup>", "Missing reference in kyRefLink ref='7'"},
    {{"RefLinkClass"}, "<kyGroup><kyNode id='1'/><kyRefLink ref='1' class='kyNoSuch'/></kyGroup>",
     "Missing KYL Reader class kyNoSuch"},
    {{"LoaderUrl"}, "<kyGroup><kyDynamicLoader/></kyGroup>", "Missing 'url' attribute in kyDynamicLoader"},
    {{"RoiPosition"}, "<kyRoi position='{1,2}'/>", "Failed to parse 'position' in kyRoi"},
    {{"RoiMissing"}, "<kyRoi/>", "Failed to parse 'position' in kyRoi"},
    {{"RoiNodePosition"}, "<kyGroup><kyRoiNode position='x'/></kyGroup>", "Failed to parse 'position' in kyRoiNode"},
    {{"RotorAxis"}, "<kyRotor rotation_axis='{1,0}'/>", "Failed to parse rotation_axis in kyRotor"},
    {{"FrameList"}, "<kyFrame frame_duration_length='2'>1,</kyFrame>", "Missing number after ','"},
    {{"TranslationRef"}, "<kyFrameTransform><kyFrameTransformKeyTranslation frame_transform='9'/></kyFrameTransform>",
     "Missing reference in kyFrameTransformKeyTranslation frame_transform='9'"},
    {{"ScaleRef"}, "<kyFrameTransform><kyFrameTransformKeyScale frame_transform='9'/></kyFrameTransform>",
     "Missing reference in kyFrameTransformKeyScale frame_transform='9'"},
    {{"RotationRef"}, "<kyFrameTransform><kyFrameTransformKeyRotation frame_transform='9'/></kyFrameTransform>",
     "Missing reference in kyFrameTransformKeyRotation frame_transform='9'"},
    {{"TranslationGroup"},
     "<kyGroup id='1'><kyFrameTransformKeyTranslation frame_transform='1' translation='{1,2,3}'/></kyGroup>",
     "No valid frame_transform refrenced in kyFrameTransformKeyTranslation"},
    {{"ScaleNoTransform"}, "<kyGroup><kyFrameTransformKeyScale/></kyGroup>",
     "No valid frame_transform refrenced in kyFrameTransformKeyScale"},
    {{"RotationGroup"}, "<kyGroup id='1'><kyFrameTransformKeyRotation frame_transform='1'/></kyGroup>",
     "No valid frame_transform refrenced in kyFrameTransformKeyRotation"},
    {{"Translation"},
     "<kyFrameTransform id='1'><kyFrameTransformKeyTranslation frame_transform='1' translation='{1}'/>"
     "</kyFrameTransform>",
     "Failed to parse translation in kyFrameTransformKeyTranslation"},
    {{"Scale"}, "<kyFrameTransform id='1'><kyFrameTransformKeyScale frame_transform='1' scale='s'/></kyFrameTransform>",
     "Failed to parse scale in kyFrameTransformKeyScale"},
    {{"Axis"},
     "<kyFrameTransform id='1'><kyFrameTransformKeyRotation frame_transform='1' axis='{0,1}'/></kyFrameTransform>",
     "Failed to parse axis in kyFrameTransformKeyRotation"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base next
// to the one of the fixture.
class kyKYLPagingFailures : public kyKYLPagingAnimation, public ::testing::WithParamInterface<PaFailureCase>
{
};

TEST_P(kyKYLPagingFailures, EndTheLoadWithTheirText)
{
    const PaFailureCase& c = GetParam();
    // Created before the load and for this row alone, so the text compared below holds nothing
    // from other rows.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyNode> scene = load(c.document);
    // An error gives no scene at all, not the part that was read before it.
    EXPECT_FALSE(scene.valid());
    EXPECT_EQ(capture.text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, kyKYLPagingFailures, ::testing::ValuesIn(kPaFailureCases), kyTestSupport::RowName());

} // namespace
