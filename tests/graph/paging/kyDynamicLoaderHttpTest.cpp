// Loader threads paging real kyd tiles over "http:" URLs from a Python tile
// server on 127.0.0.1 (kyTileHttpServer.py) whose slow answers wait at gates
// the test opens: nothing here depends on timing.

#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyNodeLock.h"
#include "kyPagingTestSupport.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "net/kyPipePeerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// The tile server on 127.0.0.1 serving the files of folder, stopped (and
/// reaped) when the object goes. Its paths and its record are described in
/// the script.
class TileHttpServer
{
public:
    explicit TileHttpServer(const std::string& folder)
        : m_folder(folder),
          m_process({::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3", "-u",
                     KY_TILE_HTTP_SERVER, folder},
                    true)
    {
        m_port = std::atoi(m_process.nextLine().c_str());
    }
    bool ready() const { return m_port > 0; }
    /// "http://127.0.0.1:<port>/" + path.
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }
    /// Lets every request waiting at gate (and every later one) through.
    void release(const std::string& gate) const
    {
        std::ofstream(m_folder + "/" + gate + ".release") << "go\n";
    }
    /// A number of the server's record (0 when it has none yet).
    long long state(const std::string& key) const
    {
        std::ifstream in(m_folder + "/server.state");
        std::string name;
        long long value = 0;
        while (in >> name >> value)
            if (name == key)
                return value;
        return 0;
    }
    /// Waits until the record's key reaches at least value.
    ::testing::AssertionResult waitState(const std::string& key, long long value) const
    {
        if (kyTestSupport::eventually([&] { return state(key) >= value; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << key << " is " << state(key) << ", never " << value;
    }

private:
    std::string m_folder;
    PipePeerProcess m_process;
    int m_port = 0;
};

/// The paging fixture with a tile server on its tile folder.
class PagingHttpTest : public PagingTest
{
protected:
    void SetUp() override
    {
        PagingTest::SetUp();
        m_server.reset(new TileHttpServer(m_folder.path()));
        ASSERT_TRUE(m_server->ready());
    }
    /// The server goes first: a load still held by it then ends at once.
    void TearDown() override
    {
        m_server.reset();
        PagingTest::TearDown();
    }
    /// A loader of the tile name (written now) through path + "/" + name + ".kyd".
    kyDynamicLoader* httpLoader(const std::string& name, const std::string& path, int children = 1)
    {
        tile(name, children);
        return loader(name, m_server->url(path + "/" + name + ".kyd"));
    }

    std::unique_ptr<TileHttpServer> m_server;
};

TEST_F(PagingHttpTest, SlowLoadStaysLoadingWhileTheServerSleepsAndAttachesOnceItAnswers)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> a(httpLoader("a", "hold/g"));
    a->addSubscriber(&own);
    a->setLoadState(1);
    ASSERT_TRUE(m_server->waitState("g.waiting", 1));
    EXPECT_EQ(a->getDynamicLoadingState(), KY_DYNAMIC_LOADING);
    // The children are looked at under the edit hold the thread attaches under.
    kyNodeLock::waitLockEdit();
    EXPECT_EQ(a->getNumberOfNodes(), 0u);
    kyNodeLock::unLock();
    EXPECT_EQ(m_journal.lines(), (Lines{"a:2", "a:4"}));

    m_server->release("g");
    ASSERT_TRUE(m_journal.waitFor("a:1+"));
    EXPECT_EQ(m_journal.lines(), (Lines{"a:2", "a:4", "a:1+"}));
    ASSERT_EQ(a->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(a->getNode(0)->getName().getString()), "a");
    ASSERT_TRUE(a->getNode(0)->isOfType(kyGroup::getClassType()));
    EXPECT_EQ(static_cast<kyGroup*>(a->getNode(0))->getNumberOfNodes(), 1u);
    EXPECT_EQ(m_server->state("g.arrived"), 1);
    a->removeSubscriber(&own);
}

TEST_F(PagingHttpTest, WaitForLoadedDataGivesUpBeforeTheServerAnswersAndALaterWaitSucceeds)
{
    const double timeout = kyDynamicLoader::getWaitLoadTimeout();
    kyRefPointer<kyDynamicLoader> w(httpLoader("w", "hold/w"));
    kyDynamicLoader::setWaitLoadTimeout(0.05);
    kyNodeLock::waitLockEdit();
    w->setLoadState(1);
    w->waitForLoadedData(false);
    EXPECT_FALSE(w->isLoaded());
    kyNodeLock::unLock();
    // The wait gave up while the request was still held by the server.
    ASSERT_TRUE(m_server->waitState("w.waiting", 1));
    EXPECT_EQ(w->getDynamicLoadingState(), KY_DYNAMIC_LOADING);

    // A wait that outlasts the answer sees the content attached.
    m_server->release("w");
    kyDynamicLoader::setWaitLoadTimeout(20.0);
    kyNodeLock::waitLockEdit();
    w->waitForLoadedData(false);
    EXPECT_TRUE(w->isLoaded());
    EXPECT_EQ(w->getNumberOfNodes(), 1u);
    kyNodeLock::unLock();
    kyDynamicLoader::setWaitLoadTimeout(timeout);
}

TEST_F(PagingHttpTest, MissingAndCutTilesFailTheirLoadsAndTheThreadGoesOn)
{
    PagingSubscriber own(m_journal, "");
    tile("cut", 200);
    // Not written: the server answers 404. Closed without an answer. The
    // others are announced whole and closed part-way through the body: at
    // its start, after one byte, half-way, one byte short of the end.
    const char* const paths[] = {"tiles/missing.kyd", "drop/cut.kyd",  "cut/0/cut.kyd",
                                 "cut/1/cut.kyd",     "cut/cut.kyd",   "cut/-1/cut.kyd"};
    std::vector<kyRefPointer<kyDynamicLoader>> failing;
    Lines expected;
    stopped();
    for (const char* path : paths) {
        const std::string name = "f" + std::to_string(failing.size());
        kyDynamicLoader* made = loader(name, m_server->url(path));
        failing.emplace_back(made);
        made->setLoadFlags(made->getLoadFlags() | KY_DB_FLAG_QUIET);
        made->addSubscriber(&own);
        made->setLoadState(1);
        expected.push_back(name + ":2");
    }
    kyRefPointer<kyDynamicLoader> good(httpLoader("good", "tiles"));
    good->setLoadPriority(1.0);
    good->addSubscriber(&own);
    good->setLoadState(1);
    expected.push_back("good:2");
    for (const kyRefPointer<kyDynamicLoader>& l : failing) {
        expected.push_back(std::string(l->getName().getString()) + ":4");
        expected.push_back(std::string(l->getName().getString()) + ":7");
    }
    expected.push_back("good:4");
    expected.push_back("good:1+");
    kyDynamicLoaderManager::startManager(0, true);
    ASSERT_TRUE(m_journal.waitFor("good:1+"));
    EXPECT_EQ(m_journal.lines(), expected);
    for (const kyRefPointer<kyDynamicLoader>& l : failing) {
        EXPECT_EQ(l->getNumberOfNodes(), 0u) << l->getNodeURL().getString();
        l->removeSubscriber(&own);
    }
    EXPECT_EQ(good->getNumberOfNodes(), 1u);
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(0));
    good->removeSubscriber(&own);
}

TEST_F(PagingHttpTest, LoadersOfASceneReadOverHttpPageTheirTilesFromTheSameServer)
{
    // The scene's loader names its tile beside the scene file: stored
    // relative to it, resolved against the URL the scene is read from.
    kyRefPointer<kyGroup> scene(new kyGroup("scene"));
    kyDynamicLoader* inner = loader("inner", tile("inner"));
    scene->addNode(inner);
    ASSERT_TRUE(kyDbManager::saveDB(scene.get(), (m_folder / "scene.kyd").c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0,
                                    kyString()));
    const std::string sceneURL = m_server->url("tiles/scene.kyd");
    kyRefPointer<kyNode> back(
        kyDbManager::loadDB(sceneURL.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->isOfType(kyGroup::getClassType()));
    ASSERT_EQ(static_cast<kyGroup*>(back.get())->getNumberOfNodes(), 1u);
    kyNode* child = static_cast<kyGroup*>(back.get())->getNode(0);
    ASSERT_TRUE(child->isOfType(kyDynamicLoader::getClassType()));
    kyDynamicLoader* paged = static_cast<kyDynamicLoader*>(child);
    EXPECT_EQ(std::string(paged->getNodeURL().getString()), m_server->url("tiles/inner.kyd"));

    PagingSubscriber own(m_journal, "");
    paged->addSubscriber(&own);
    paged->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("inner:1+"));
    ASSERT_EQ(paged->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(paged->getNode(0)->getName().getString()), "inner");
    // The server counts a request once its answer is written, which can be
    // after the client has read it.
    EXPECT_TRUE(m_server->waitState("served", 2));
    EXPECT_EQ(m_server->state("served"), 2);
    paged->removeSubscriber(&own);
}

TEST_F(PagingHttpTest, SlowTilesOnSeveralLoaderThreadsAreServedTogether)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(4);
    kyDynamicLoaderManager::startManager(0, true);
    PagingSubscriber own(m_journal, "");
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(4);
    for (unsigned char i = 0; i < 4; ++i) {
        kyDynamicLoader* made = httpLoader("p" + std::to_string(i), "hold/p");
        loaders.emplace_back(made);
        ASSERT_TRUE(made->useSpecificManager(i));
        made->addSubscriber(&own);
        made->setLoadState(1);
    }
    // Every thread's request is at the server at once: none waits for another.
    ASSERT_TRUE(m_server->waitState("p.waiting", 4));
    EXPECT_GE(m_server->state("max_inflight"), 4);
    for (const kyRefPointer<kyDynamicLoader>& l : loaders)
        EXPECT_EQ(l->getDynamicLoadingState(), KY_DYNAMIC_LOADING);
    m_server->release("p");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(m_journal.waitFor("p" + std::to_string(i) + ":1+"));
    for (const kyRefPointer<kyDynamicLoader>& l : loaders) {
        EXPECT_EQ(l->getNumberOfNodes(), 1u);
        l->removeSubscriber(&own);
    }
}

} // namespace
