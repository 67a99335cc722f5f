/*
 * Drives the bridge's loading functions and checks what they do against the engine's own classes.
 * A global environment brings the database managers up before the first test and takes them down
 * after the last. The tests write small scenes into temporary folders with the engine's writer,
 * then read them back through the bridge, either directly or by a paging loader on its own thread.
 * Loader settings, environment variables and the callback's record lists are shared by the whole
 * process, so most tests put back or blank what they changed, and the callback test waits for the
 * loader threads before it reads on.
 */
#include "kyBridgeLoading.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyGroup.h"
#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

namespace {

/// The scene formats for the whole run, through the bridge's own export.
class LoadingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { DbManager_initialize(); }
    void TearDown() override
    {
        // The loader threads are shut down first, while the database managers they load through
        // still exist.
        kyDynamicLoaderManager::shutDown();
        kyUninitializeDbManagers();
    }
};
// GoogleTest takes ownership of the environment and deletes it. The variable is there so that the
// registration runs during static initialisation, before main starts the tests.
const ::testing::Environment* const s_loadingEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoadingEnvironment);

/// A kyd file holding a group named name with one child, written by the
/// database library's own writer.
std::string writeTile(const kyTempDirectory& folder, const std::string& name)
{
    const std::string path = folder / (name + ".kyd");
    kyRefPointer<kyGroup> group(new kyGroup(name.c_str()));
    group->addNode(new kyNode((name + "-leaf").c_str()));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If the write fails, the path is still returned and the caller's load fails after it.
    EXPECT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    return path;
}

/// What the host's loader callback heard: "<loader>:<state>[+]" and the
/// thread it heard it on.
struct Heard
{
    std::string line;
    std::thread::id thread;
};
// Guards both lists. The callbacks append from the requesting thread as well as from a loader
// thread, while the test polls the same lists.
std::mutex s_heardMutex;
// One list for each callback, so a test can tell which of the two was called. Entries are only
// ever added, so expected sizes count from the start of the process: a second load adds to the
// lines of the first.
std::vector<Heard> s_heardA;
std::vector<Heard> s_heardB;

void record(std::vector<Heard>& into, unsigned int state, kyBridgeHandle loader, kyBridgeHandle node)
{
    // The name is read at once, on the calling thread, so the record does not depend on the loader
    // living on. A handle that is not a loader is recorded as "?". State 1 for the loader "paged"
    // with a node gives "paged:1+", and state 2 without one gives "paged:2".
    auto* l = dynamic_cast<kyDynamicLoader*>(loader);
    std::lock_guard<std::mutex> guard(s_heardMutex);
    into.push_back({std::string(l ? l->getName().getString() : "?") + ":" + std::to_string(state) + (node ? "+" : ""),
                    std::this_thread::get_id()});
}
void callbackA(unsigned int state, kyBridgeHandle loader, kyBridgeHandle node)
{
    record(s_heardA, state, loader, node);
}
void callbackB(unsigned int state, kyBridgeHandle loader, kyBridgeHandle node)
{
    record(s_heardB, state, loader, node);
}
std::vector<Heard> heard(const std::vector<Heard>& from)
{
    // Returns a copy made under the lock, so the caller can walk it while a loader thread goes on
    // appending to the original.
    std::lock_guard<std::mutex> guard(s_heardMutex);
    return from;
}
std::vector<std::string> lines(const std::vector<Heard>& from)
{
    std::vector<std::string> out;
    // The lock is taken and released inside heard(). The mutex is not recursive, so neither
    // function may be called with it held.
    for (const Heard& h : heard(from))
        out.push_back(h.line);
    return out;
}

} // namespace

TEST(kyGraphBridgeLoading, LoadDBExpandsKeysAndReadsFlagsThroughAPointerThatMayBeNull)
{
    kyTempDirectory folder;
    writeTile(folder, "tile");
    // The folder name differs from run to run, so the URL below reaches it through an environment
    // variable that the bridge has to expand.
    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_SCENES", folder.path().c_str());

    const unsigned long long quiet = KY_DB_FLAG_NO_PROGRESS;
    Held loaded(DbManager_loadDB(u"$(KYGRAPHBRIDGE_TEST_SCENES)/tile.kyd", nullptr, &quiet, 0, nullptr, nullptr));
    ASSERT_NE(loaded.get(), nullptr);
    auto* root = dynamic_cast<kyGroup*>(loaded.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->getName().getString()), "tile");
    EXPECT_EQ(root->getNumberOfNodes(), 1u);

    // A null flags pointer loads with flags 0; the extension may name the format.
    Held again(DbManager_loadDB(u16((folder / "tile.kyd").c_str()).c_str(), u"kyd", nullptr, 0,
                                nullptr, nullptr));
    ASSERT_NE(again.get(), nullptr);
    // Both results are still held here, so different addresses prove that the second call built a
    // new scene and did not hand back the first.
    EXPECT_NE(again.get(), loaded.get());

    kyMessageCapture capture;
    EXPECT_EQ(DbManager_loadDB(u"$(KYGRAPHBRIDGE_TEST_SCENES)/missing.kyd", nullptr, &quiet, 0, nullptr, nullptr),
              nullptr);
    // A null URL gives a null result, just as a missing document does.
    EXPECT_EQ(DbManager_loadDB(nullptr, nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_SCENES", "");
}

TEST(kyGraphBridgeLoading, AKylDocumentThatXmllintAcceptsLoadsThroughItsKey)
{
    kyTempDirectory folder;
    const std::string path = folder / "scene.kyl";
    {
        // The inner scope drops the written group before the document is read, so the names
        // checked below come from the loaded copy.
        kyRefPointer<kyGroup> group(new kyGroup("document"));
        group->addNode(new kyNode("first"));
        group->addNode(new kyNode("second"));
        ASSERT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    }
    // Starts at a value other than 0, so that a status left unset cannot pass for success.
    int status = -1;
    kyBridgeTestSupport::runCommand("xmllint --noout '" + path + "' 2>&1", status);
    ASSERT_EQ(status, 0) << "xmllint refused " << path;

    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_DOCUMENTS", folder.path().c_str());
    const unsigned long long quiet = KY_DB_FLAG_NO_PROGRESS;
    Held loaded(DbManager_loadDB(u"$(KYGRAPHBRIDGE_TEST_DOCUMENTS)/scene.kyl", u"", &quiet, 0, nullptr, nullptr));
    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_DOCUMENTS", "");
    auto* root = dynamic_cast<kyGroup*>(loaded.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->getName().getString()), "document");
    // Fatal, because getNode(1) below needs a second child.
    ASSERT_EQ(root->getNumberOfNodes(), 2u);
    EXPECT_EQ(std::string(root->getNode(1)->getName().getString()), "second");
}

TEST(kyGraphBridgeLoading, LoaderManagerArgumentsKeepTheirLowEightBits)
{
    struct Case
    {
        int number;
        unsigned int active;
    };
    // The int is cut to its low eight bits before it is used: 260 gives 4, 257 gives 1 and -246
    // gives 10. 300 leaves 44, but the count expected is 10, so the manager's own upper limit
    // applies after the cut.
    for (const Case& c : {Case{300, 10}, Case{260, 4}, Case{257, 1}, Case{3, 3}, Case{-246, 10}}) {
        DynamicLoaderManager_setNumberOfActiveLoaders(c.number);
        EXPECT_EQ(kyDynamicLoaderManager::getNumberOfActiveLoaders(), c.active) << c.number;
    }
    // Two loaders are needed for index 1 to exist in the steps below.
    DynamicLoaderManager_setNumberOfActiveLoaders(2);
    // Index 257 is loader thread 1.
    DynamicLoaderManager_stopManager(1, 0);
    // A first argument of 0 addresses the one loader given by the second, and 1 addresses all of
    // them. 257 is 256 + 1, so loader 1 starts and loader 0 has to stay stopped.
    DynamicLoaderManager_startManager(0, 257);
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(1));
    EXPECT_FALSE(kyDynamicLoaderManager::isManagerRunning(0));
    DynamicLoaderManager_stopManager(0, 257);
    // The thread may still be running when the stop call returns, so its end is polled for.
    EXPECT_TRUE(kyTestSupport::eventually([] { return !kyDynamicLoaderManager::isManagerRunning(1); }));
    DynamicLoaderManager_startManager(1, 0);
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(0));
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(1));
    DynamicLoaderManager_stopManager(1, 0);
    DynamicLoaderManager_setNumberOfActiveLoaders(1);
}

TEST(kyGraphBridgeLoading, PreCacheIsOffOnlyForOne)
{
    // The setting belongs to the whole process. It is saved here and put back at the end so that
    // the order of the tests does not matter.
    const bool before = kyDynamicLoader::getUsePreCache();
    struct Case
    {
        int value;
        bool on;
    };
    // 1 appears twice, the second time after 0 has switched the cache on, so switching it off is
    // checked whatever the state was at the start. 2 and -1 show that other nonzero values do not
    // count as 1.
    for (const Case& c : {Case{1, false}, Case{0, true}, Case{1, false}, Case{2, true}, Case{-1, true}}) {
        DynamicLoader_usePreCache(c.value);
        EXPECT_EQ(kyDynamicLoader::getUsePreCache(), c.on) << c.value;
    }
    kyDynamicLoader::usePreCache(before);
}

TEST(kyGraphBridgeLoading, LoaderURLsAreExpandedAndInvalidHandlesReported)
{
    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_TILES", "/tiles");
    Held loader(DynamicLoader_create(u"pager"));
    EXPECT_EQ(std::string(dynamic_cast<kyDynamicLoader*>(loader.get())->getName().getString()), "pager");
    DynamicLoader_setNodeURL(loader, u"$(KYGRAPHBRIDGE_TEST_TILES)/a.kyd");
    // The getter returns the expanded path, not the text that was passed in.
    EXPECT_EQ(utf8(DynamicLoader_getNodeURL(loader)), "/tiles/a.kyd");
    EXPECT_EQ(DynamicLoader_getLastAccessRenderCount(loader), 0u);
    kySetEnvironmentVariable("KYGRAPHBRIDGE_TEST_TILES", "");

    kyMessageCapture capture;
    Held node(static_cast<kyReference*>(new kyNode("not a loader")));
    DynamicLoader_setNodeURL(node, u"x");
    EXPECT_EQ(DynamicLoader_getNodeURL(nullptr), nullptr);
    EXPECT_EQ(DynamicLoader_getLastAccessRenderCount(node), 0u);
    // One line for each of the three refused calls: setting on a plain node, reading from null,
    // and the render count of a plain node.
    EXPECT_EQ(capture.linesWith("invalid dynamic loader handle").size(), 3u);
}

TEST(kyGraphBridgeLoading, TheCallbackHearsEveryStateChangeOnTheLoaderThreadsUntilRemoved)
{
    kyTempDirectory folder;
    const std::string url = writeTile(folder, "paged");
    // With a single loader thread, the load and the merge that follows it are reported in a fixed
    // order by the same thread.
    DynamicLoaderManager_setNumberOfActiveLoaders(1);
    DynamicLoaderManager_startManager(1, 0);

    // Set twice: one forwarder, so every change arrives once, at the second.
    DynamicLoader_SetCallback(callbackA);
    DynamicLoader_SetCallback(callbackB);
    Held loader(DynamicLoader_create(u"paged"));
    DynamicLoader_setNodeURL(loader, u16(url.c_str()).c_str());
    auto* l = dynamic_cast<kyDynamicLoader*>(loader.get());
    l->setLoadState(1);
    // The load runs on another thread, so the lines are waited for before their exact order is
    // compared. The node is passed only with the last of the three, hence its "+".
    ASSERT_TRUE(kyTestSupport::eventually([] { return lines(s_heardB).size() >= 3; }));
    EXPECT_EQ(lines(s_heardB), (std::vector<std::string>{"paged:2", "paged:4", "paged:1+"}));
    EXPECT_TRUE(heard(s_heardA).empty());
    const std::vector<Heard> loads = heard(s_heardB);
    EXPECT_EQ(loads[0].thread, std::this_thread::get_id()); // the request, on the caller's thread
    EXPECT_NE(loads[1].thread, std::this_thread::get_id()); // the load, on the loader thread
    EXPECT_EQ(loads[2].thread, loads[1].thread);
    ASSERT_EQ(l->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(l->getNode(0)->getName().getString()), "paged");

    l->setLoadState(0);
    ASSERT_TRUE(kyTestSupport::eventually([] { return lines(s_heardB).size() >= 4; }));
    EXPECT_EQ(lines(s_heardB).back(), "paged:0");
    // The loader has to be idle before the callback is removed, or a late change could still
    // arrive and upset the count of 4 below.
    ASSERT_TRUE(kyTestSupport::eventually([] { return !kyDynamicLoader::isWorking(); }));

    // Removed: the next load reaches nobody.
    DynamicLoader_SetCallback(nullptr);
    l->setLoadState(1);
    ASSERT_TRUE(kyTestSupport::eventually([&] { return l->isLoaded(); }));
    EXPECT_EQ(lines(s_heardB).size(), 4u);
    EXPECT_TRUE(heard(s_heardA).empty());
    l->setLoadState(0);
    // Waits for the unload and for idle threads before the manager is stopped and the loader and
    // its folder go out of scope.
    ASSERT_TRUE(kyTestSupport::eventually([&] { return !l->isLoaded() && !kyDynamicLoader::isWorking(); }));
    DynamicLoaderManager_stopManager(1, 0);
}
