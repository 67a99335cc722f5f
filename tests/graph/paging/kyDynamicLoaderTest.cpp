/*
 * Checks the paging of scene content by kyDynamicLoader nodes and the manager threads that load
 * and unload for them. Most tests follow one path: a loader is asked for state 1 or 0, the request
 * waits in its manager's queue, a thread serves it, and subscribers write lines such as "a:2" into
 * a journal that the test compares. Tests that depend on the order of service first call
 * stopped(), queue their requests and only then start the managers or take a single step. Active
 * loader count, unload permission, render count, wait timeout and registered formats are
 * process-wide, so tests share them. Small formats defined here hold a load at a gate or throw
 * from the update pass.
 */
#include "kyDynamicLoader.h"

#include "kyAttach.h"
#include "kyChunkPool.h"
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoaderGlobalInfoInterface.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoaderManager.h"
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyPagingTestSupport.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// The kyd and zzd formats of the database library, for the whole run.
class PagingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { kyInitializeDbManagers(); }
    void TearDown() override
    {
        // The loader managers go down before the formats, because their threads call into the
        // registered formats while they serve a load.
        kyDynamicLoaderManager::shutDown();
        kyUninitializeDbManagers();
    }
};
// The initializer runs before main, so the environment is registered before the first test starts.
// GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment* const s_pagingEnvironment =
    ::testing::AddGlobalTestEnvironment(new PagingEnvironment);

/// A transform traversal of a node.
class PagingWalk : public kyTraverseAction
{
public:
    // Only the transform question is answered with true, so the walk counts neither as a render
    // nor as an intersection traversal.
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

// Journals what it is told about loaders, with a leading G to keep its lines apart from those of a
// per-loader subscriber. The tests only construct it and never pass it to addSubscriber. It keeps
// a reference, so the journal has to outlive it.
class PagingGlobalSubscriber : public kyDynamicLoaderGlobalInfoInterface
{
public:
    explicit PagingGlobalSubscriber(PagingJournal& journal) : m_journal(journal) {}
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) override
    {
        // A loader named a that reaches state 1 with a node gives "Ga:1+"; without a node the plus
        // sign is left off, as in "Ga:2".
        m_journal.add("G" + std::string(loader->getName().getString()) + ":" + std::to_string(state) +
                      (node ? "+" : ""));
    }

private:
    PagingJournal& m_journal;
};

/// A format whose loads pass through a gate and count how many run at once.
class PagingGateManager : public kyDbManager
{
public:
    kyNode* loadDB(kySerializeAdapter* /*adapter*/) override
    {
        // The incremented value includes this call, so the first load alone sees 1 and a second
        // one beside it sees 2.
        const int running = ++m_running;
        int seen = m_maxRunning;
        // Raises the maximum without a lock. A failed exchange puts the current maximum into seen,
        // so the loop ends either when this value is stored or when another thread has stored one
        // at least as large.
        while (running > seen && !m_maxRunning.compare_exchange_weak(seen, running)) {
        }
        // Counts the loads that came in, also those still held at the gate; unlike m_running it
        // never goes down.
        ++m_entered;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Leaves when the gate is open or when m_holdMs have passed, whichever comes first.
            // The predicate also covers spurious wake-ups and a gate that was opened before the
            // load arrived.
            m_changed.wait_for(lock, std::chrono::milliseconds(m_holdMs), [&] { return m_open; });
        }
        --m_running;
        // The file's bytes are never read, so a file of one byte is enough for a test that uses
        // this format.
        return new kyGroup("gated");
    }
    kyString getExtensions() const override { return "pgt"; }
    unsigned int getVersion(const kyString& /*extension*/) const override { return 1; }
    void open()
    {
        // The flag changes under the mutex, so a load cannot test it, find it closed and then miss
        // the notification before it sleeps. The gate stays open from then on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    std::atomic<int> m_running{0};
    std::atomic<int> m_maxRunning{0};
    std::atomic<int> m_entered{0};
    // A plain int that the loading threads read without a lock: set it before the first load is
    // requested. The default is long enough for loads on several threads to meet inside loadDB.
    int m_holdMs = 20;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

/// A loaded node whose update pass throws.
class PagingThrowingNode : public kyNode
{
public:
    PagingThrowingNode() : kyNode("throws") {}
    // The load itself succeeds and the exception comes later, from the update of the loaded node,
    // so a test reaches the handling of errors outside loadDB.
    void updateNodeData(bool /*force*/) override { throw kyFatalError("update failed on purpose"); }
};

/// A format whose loads answer a node that throws in its update pass.
class PagingThrowingManager : public kyDbManager
{
public:
    kyNode* loadDB(kySerializeAdapter* /*adapter*/) override { return new PagingThrowingNode; }
    kyString getExtensions() const override { return "pgx"; }
    unsigned int getVersion(const kyString& /*extension*/) const override { return 1; }
};

TEST_F(PagingTest, StateTableWithGlobalSubscribersToldFirst)
{
    PagingGlobalSubscriber global(m_journal);
    PagingSubscriber own(m_journal, "L");
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    a->addSubscriber(&own);

    a->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("La:1+"));
    // The states run from 2 (requested) over 4 (being loaded) to 1 (loaded), and only the last one
    // comes with a node. Each state appears as a pair, the G line ahead of the L line.
    EXPECT_EQ(m_journal.lines(), (Lines{"Ga:2", "La:2", "Ga:4", "La:4", "Ga:1+", "La:1+"}));
    ASSERT_EQ(a->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(a->getNode(0)->getName().getString()), "a");
    EXPECT_TRUE(a->isLoaded());
    EXPECT_FALSE(a->isPending());

    // A repeated request does nothing; a load request while loaded is not told.
    a->setLoadState(1);
    a->setLoadState(0);
    ASSERT_TRUE(m_journal.waitFor("La:0"));
    EXPECT_EQ(a->getNumberOfNodes(), 0u);
    EXPECT_EQ(a->getDynamicLoadingState(), KY_DYNAMIC_NOT_LOADED);
    a->setLoadState(0);
    // Six lines come from the load and two, "Ga:0" and "La:0", from the unload. The repeated
    // requests for 1 and for 0 add none, and unloading present content is not announced with a 3.
    EXPECT_EQ(m_journal.lines().size(), 8u);
    EXPECT_EQ(m_journal.lines().back(), "La:0");
    a->removeSubscriber(&own);
}

TEST_F(PagingTest, UnloadBeforeTheThreadRanIsToldThreeAndTheEntryDropped)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    a->addSubscriber(&own);
    // With the managers stopped, the request below stays in the queue until the single step, so
    // the unload is sure to overtake it.
    stopped();
    a->setLoadState(1);
    EXPECT_TRUE(a->isPending());
    a->setLoadState(0);
    EXPECT_FALSE(a->isPending());
    // Taking the request back ends the pending state at once but leaves the queue entry in place;
    // it is the thread that removes it when it gets there.
    EXPECT_EQ(a->getManager()->getQueuedRequests(), 1u);
    kyDynamicLoaderManager::singleStepLoading();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(a->getManager()->getQueuedRequests(), 0u);
    // There is no "a:4", so the dropped entry never began to load. The 3 tells of an unload asked
    // for while nothing was loaded.
    EXPECT_EQ(m_journal.lines(), (Lines{"a:2", "a:3"}));
    EXPECT_EQ(a->getNumberOfNodes(), 0u);
    EXPECT_EQ(a->getDynamicLoadingState(), KY_DYNAMIC_NOT_LOADED);
}

TEST_F(PagingTest, FailedLoadReturnsToNotLoadedOnlyThroughAServedUnload)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> f(loader("f", m_folder / "missing.kyd"));
    // The flag is added to those already set, so the other load flags keep their values.
    f->setLoadFlags(f->getLoadFlags() | KY_DB_FLAG_QUIET);
    f->addSubscriber(&own);
    f->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("f:7"));
    EXPECT_EQ(f->getNumberOfNodes(), 0u);

    stopped();
    f->setLoadState(0);  // not queued in state 7
    EXPECT_EQ(f->getManager()->getQueuedRequests(), 0u);
    f->setLoadState(1);  // queued; the thread would drop it
    f->setLoadState(0);
    // Neither the new load request nor its withdrawal moves the loader out of the failed state;
    // that takes a thread that serves the queued entry.
    EXPECT_EQ(f->getDynamicLoadingState(), KY_DYNAMIC_LOAD_FAILED);
    kyDynamicLoaderManager::startManager(0, true);
    ASSERT_TRUE(m_journal.waitFor("f:0"));
    // The first three lines are the failed load. The calls made while stopped then give 3 for the
    // first unload, 2 for the load request and 3 for the second unload. The final 0 comes from the
    // thread once it is started.
    EXPECT_EQ(m_journal.lines(), (Lines{"f:2", "f:4", "f:7", "f:3", "f:2", "f:3", "f:0"}));
    EXPECT_EQ(f->getDynamicLoadingState(), KY_DYNAMIC_NOT_LOADED);

    // Loadable again.
    f->setNodeURL(tile("f").c_str());
    f->setLoadState(1);
    EXPECT_TRUE(m_journal.waitFor("f:1+"));
}

TEST_F(PagingTest, OnlyHoldsThatAttachedContentAreCountedAsAttachHolds)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    kyRefPointer<kyDynamicLoader> f(loader("f", m_folder / "missing.kyd"));
    kyRefPointer<kyDynamicLoader> b(loader("b", tile("b")));
    f->setLoadFlags(f->getLoadFlags() | KY_DB_FLAG_QUIET);
    for (kyDynamicLoader* l : {a.get(), f.get(), b.get()})
        l->addSubscriber(&own);
    // The statistics belong to the class, not to a loader, so holds of earlier tests are cleared
    // before counting.
    kyDynamicLoader::resetAttachHold();
    EXPECT_EQ(kyDynamicLoader::getAttachHoldCount(), 0u);
    EXPECT_EQ(kyDynamicLoader::getAvgAttachHold(), 0.0);

    // A hold is counted once the thread gives it back (here when it idles).
    a->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("a:1+"));
    // The journal hears of the loaded state while the thread still has its hold, so the count may
    // lag behind the line just waited for and has to be polled.
    EXPECT_TRUE(kyTestSupport::eventually([] { return kyDynamicLoader::getAttachHoldCount() == 1; }));
    // A failed load and an unload attach nothing.
    f->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("f:7"));
    a->setLoadState(0);
    ASSERT_TRUE(m_journal.waitFor("a:0"));
    b->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("b:1+"));
    // The two holds are those that attached a and b; the failure of f and the unload of a in
    // between left the count at 1.
    EXPECT_TRUE(kyTestSupport::eventually([] { return kyDynamicLoader::getAttachHoldCount() == 2; }));
    // Once the thread has stopped, the figures can no longer change between the checks that
    // follow.
    stopped();
    EXPECT_EQ(kyDynamicLoader::getAttachHoldCount(), 2u);
    EXPECT_GE(kyDynamicLoader::getAvgAttachHold(), 0.0);
    EXPECT_LE(kyDynamicLoader::getAvgAttachHold(), kyDynamicLoader::getMaxAttachHold());
    kyDynamicLoader::resetAttachHold();
    EXPECT_EQ(kyDynamicLoader::getAttachHoldCount(), 0u);
    EXPECT_EQ(kyDynamicLoader::getMaxAttachHold(), 0.0);
    for (kyDynamicLoader* l : {a.get(), f.get(), b.get()})
        l->removeSubscriber(&own);
}

TEST_F(PagingTest, UnloadsFirstThenLowerPrioritiesThenRequestOrder)
{
    PagingGlobalSubscriber global(m_journal);
    kyRefPointer<kyDynamicLoader> d(loader("d", tile("d")));
    d->setLoadState(1);
    // The tile d has to be loaded before the stop, so that there is real content for the unload
    // request to remove.
    ASSERT_TRUE(m_journal.waitFor("Gd:1+"));
    stopped();
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    kyRefPointer<kyDynamicLoader> b(loader("b", tile("b")));
    kyRefPointer<kyDynamicLoader> c(loader("c", tile("c")));
    // A lower number is served earlier. Here a is requested first but has the highest number,
    // while b and c tie and fall back to the order of their requests.
    a->setLoadPriority(10.0);
    b->setLoadPriority(5.0);
    c->setLoadPriority(5.0);
    a->setLoadState(1);
    b->setLoadState(1);
    c->setLoadState(1);
    d->setLoadState(0);
    kyDynamicLoaderManager::startManager(0, true);
    // By the expected order a is the last to be served, so its loaded line means that the other
    // three have been dealt with.
    ASSERT_TRUE(m_journal.waitFor("Ga:1+"));
    Lines served;
    const Lines lines = m_journal.lines();
    // The search begins at "Gd:1+" to leave out d's own "Gd:4" from the first load. Of the rest
    // only lines of four characters that end in :4 or :0 are kept, the moments at which a request
    // is served, so loader names must be one letter long.
    for (const std::string& line : Lines(std::find(lines.begin(), lines.end(), "Gd:1+"), lines.end()))
        if (line.size() == 4 && (line.substr(2) == ":4" || line.substr(2) == ":0"))
            served.push_back(line);
    // The unload of d was requested last and still comes first; then b and c with priority 5 in
    // request order, then a with 10.
    EXPECT_EQ(served, (Lines{"Gd:0", "Gb:4", "Gc:4", "Ga:4"}));
}

TEST_F(PagingTest, AnExceptionFailsItsRequestOnlyAndTheThreadGoesOn)
{
    kyRefPointer<PagingThrowingManager> throwing(new PagingThrowingManager);
    kyDbManager::registerManager(throwing.get());
    // The file has to exist for the load to reach the registered format, which ignores the byte in
    // it.
    kyWriteWholeFile(m_folder / "bad.pgx", std::vector<unsigned char>{1});
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> bad(loader("bad", m_folder / "bad.pgx"));
    kyRefPointer<kyDynamicLoader> good(loader("good", tile("good")));
    // The higher number puts good behind bad in the queue, so good can only load if the thread
    // survived the exception.
    good->setLoadPriority(1.0);
    bad->addSubscriber(&own);
    good->addSubscriber(&own);
    stopped();
    bad->setLoadState(1);
    good->setLoadState(1);
    // The capture is in place before the managers start, because the message is issued while a
    // thread serves the request.
    kyMessageCapture capture;
    kyDynamicLoaderManager::startManager(0, true);
    ASSERT_TRUE(m_journal.waitFor("good:1+"));
    EXPECT_FALSE(capture.linesWith("update failed on purpose").empty());
    // Both requests are announced while the managers are stopped. The exception then turns into
    // state 7 for bad alone, and good runs through the usual 4 and 1.
    EXPECT_EQ(m_journal.lines(), (Lines{"bad:2", "good:2", "bad:4", "bad:7", "good:4", "good:1+"}));
    EXPECT_EQ(bad->getNumberOfNodes(), 0u);
    EXPECT_TRUE(kyDynamicLoaderManager::isManagerRunning(0));
    // The format is taken out of the registry before the test's reference to it goes.
    kyDbManager::unregisterManager(throwing.get());
}

/// With KY_FUZZ_SEED_DIR set, leaves kyd files holding loaders (a plain and
/// a preload one) as seeds of the native-format fuzz target.
TEST(kyDynamicLoaderRecord, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    // An ordinary run has no seed folder and skips the test, so files are left behind only on
    // request.
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    kyTempDirectory scratch;
    kyRefPointer<kyGroup> scene(new kyGroup("paged"));
    kyDynamicLoader* plain = new kyDynamicLoader("plain");
    plain->setNodeURL("tiles/a.kyd");
    plain->setLoadOnAccess(true);
    plain->setAttachID(3);
    // The group takes a reference to the loader, so the raw pointer needs no delete; the same
    // holds for the preload loader and the group inside it.
    scene->addNode(plain);
    kyDynamicLoader* preload = new kyDynamicLoader("preload");
    preload->setNodeURL("cache:0,12,tiles/b.kyd");
    preload->setPreload(true);
    // Content is put below the preload loader so that the saved file also contains a loader with a
    // child.
    preload->addNode(new kyGroup("inside"));
    scene->addNode(preload);
    // The scene is saved to a scratch folder first, so that only the finished seed with its extra
    // leading byte reaches the seed folder.
    const std::string file = scratch / "loaders.kyd";
    ASSERT_TRUE(kyDbManager::saveDB(scene.get(), file.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    std::vector<unsigned char> bytes = kyReadWholeFile(file);
    bytes.insert(bytes.begin(), 0);  // the selector byte: kyd without a password
    kyWriteWholeFile(std::string(folder) + "/kyd-loaders", bytes);
}

TEST(kyDynamicLoaderManager, ActiveCountIsCappedAndZeroBindsLikeOne)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(25);
    // The request for 25 is cut to the upper limit of 10.
    EXPECT_EQ(kyDynamicLoaderManager::getNumberOfActiveLoaders(), 10);
    kyDynamicLoaderManager::setNumberOfActiveLoaders(0);
    kyRefPointer<kyDynamicLoader> a(new kyDynamicLoader("a"));
    a->setNodeURL("nowhere.kyd");
    // The load request is what binds the loader to a manager; with a count of 0 the binding still
    // ends at manager 0.
    a->setLoadState(1);
    EXPECT_EQ(a->getManager(), kyDynamicLoaderManager::getManager(0));
    // A bound loader refuses a different manager but accepts the one it already has.
    EXPECT_FALSE(a->useSpecificManager(3));
    EXPECT_TRUE(a->useSpecificManager(0));
    a->setLoadState(0);
    // The count is process-wide and would otherwise stay at 0 for the tests that run next.
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
}

TEST_F(PagingTest, AccessTimeoutUnloadsOnlyAfterTheTimeoutHasPassed)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    a->setLoadOnAccess(true);
    a->setAccessTimeout(10);
    a->addSubscriber(&own);
    kyRefPointer<kyDynamicLoader> x(loader("x", tile("x")));
    x->addSubscriber(&own);
    kyRefPointer<kyDynamicLoader> never(loader("n", tile("n")));
    never->setLoadOnAccess(true);
    never->setAccessTimeout(1);
    never->addSubscriber(&own);

    kyContext::updateCurrentRenderCount();
    const unsigned long long start = kyContext::getCurrentRenderCount();
    kyRefPointer<kyContext> context(new kyContext);
    // The context gets the same render count as the global counter, so the traversal stamps the
    // loader with a value the test knows.
    context->setRenderCount(start);
    PagingWalk walk;
    // The traversal both requests the content, as the loader loads on access, and records start as
    // its last access.
    walk.traverse(a.get(), context.get());
    never->setLoadState(1);  // loaded without a traversal: last access 0
    ASSERT_TRUE(m_journal.waitFor("a:1+"));
    ASSERT_TRUE(m_journal.waitFor("n:1+"));
    EXPECT_EQ(a->getLastAccessRenderCount(), start);
    // The entries are a and n; x does not load on access and is therefore not watched for a
    // timeout.
    EXPECT_EQ(a->getManager()->getAccessListSize(), 2u);

    // At start + 10 a pass (the one before x's load) keeps the content.
    while (kyContext::getCurrentRenderCount() < start + 10)
        kyContext::updateCurrentRenderCount();
    // The request gives the thread work, and the timeout pass it makes on the way finds a unused
    // for exactly 10 counts, which is not yet more than the timeout of 10.
    x->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("x:1+"));
    EXPECT_TRUE(a->isLoaded());

    // The count is now start + 11, so a has been unused for 11, more than 10, and is unloaded
    // without any request from the test.
    kyContext::updateCurrentRenderCount();
    ASSERT_TRUE(m_journal.waitFor("a:0"));
    EXPECT_EQ(a->getNumberOfNodes(), 0u);
    EXPECT_EQ(a->getLoadState(), 0);
    // One more request makes the thread go round again before the last check. The loader n is far
    // beyond its timeout of 1 but was never traversed, and it keeps its content.
    x->setLoadState(0);
    ASSERT_TRUE(m_journal.waitFor("x:0"));
    EXPECT_TRUE(never->isLoaded());
}

TEST_F(PagingTest, TimeoutPassChecksAThousandEntriesInTurn)
{
    stopped();
    kyContext::updateCurrentRenderCount();
    const unsigned long long start = kyContext::getCurrentRenderCount();
    kyRefPointer<kyContext> context(new kyContext);
    context->setRenderCount(start);
    context->setUpdateDynamicLoading(0);
    PagingWalk walk;
    PagingSubscriber own(m_journal, "");
    // Reserved: a copy of a node's pointer clones the node.
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(1500);
    kyDynamicLoaderManager* manager = kyDynamicLoaderManager::getManager(0);
    for (int i = 0; i < 1500; ++i) {
        kyDynamicLoader* made = loader("t", "nowhere.kyd");
        loaders.emplace_back(made);
        made->setLoadOnAccess(true);
        made->setAccessTimeout(1);
        made->addSubscriber(&own);
        walk.traverse(made, context.get());  // last access: start
        made->setLoadState(1);               // queued, not yet served
        // Asking for a load has not listed the loader yet, as this first explicit call succeeds;
        // the repeated call after the loop is refused because the entry is already there.
        ASSERT_TRUE(manager->addRenderTimeoutHandler(made));
    }
    EXPECT_FALSE(manager->addRenderTimeoutHandler(loaders[0].get()));
    // Served right after the first pass.
    kyRefPointer<kyDynamicLoader> x(loader("x", tile("x")));
    // The negative priority puts x ahead of the 1500 queued loaders, so its "x:4" line marks the
    // end of the first pass in the journal.
    x->setLoadPriority(-1.0);
    x->addSubscriber(&own);
    x->setLoadState(1);
    kyContext::updateCurrentRenderCount();
    // Two steps bring the count to start + 2. One step would leave the loaders unused for 1, which
    // does not exceed their timeout of 1.
    kyContext::updateCurrentRenderCount();
    kyDynamicLoaderManager::startManager(0, true);
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        const Lines lines = m_journal.lines();
        return std::count(lines.begin(), lines.end(), "t:3") == 1500;
    }));
    // Each timed-out entry is told 3 (unload of nothing loaded) by its pass.
    const Lines lines = m_journal.lines();
    const auto loading = std::find(lines.begin(), lines.end(), "x:4");
    ASSERT_NE(loading, lines.end());
    // Of the 1500 timed-out entries the first pass handles 1000 before x begins to load; the other
    // 500 follow in later passes.
    EXPECT_EQ(std::count(lines.begin(), loading, "t:3"), 1000);
    // An entry leaves the list when its timeout is handled, so nothing remains to be checked.
    EXPECT_EQ(manager->getAccessListSize(), 0u);
}

TEST_F(PagingTest, PreventUnloadKeepsContentAndSingleStepsGoOnAfterFailures)
{
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    a->addSubscriber(&own);
    a->setLoadState(1);
    ASSERT_TRUE(m_journal.waitFor("a:1+"));
    stopped();
    kyDynamicLoaderManager::preventUnload();
    EXPECT_FALSE(kyDynamicLoaderManager::isUnloadAllowed());
    a->setLoadState(0);
    // The step serves the unload request, but while unloading is prevented the content stays
    // attached.
    kyDynamicLoaderManager::singleStepLoading();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(a->isLoaded());
    EXPECT_EQ(a->getNumberOfNodes(), 1u);
    kyDynamicLoaderManager::allowUnload();
    kyDynamicLoaderManager::allowUnload();  // not below 0
    EXPECT_TRUE(kyDynamicLoaderManager::isUnloadAllowed());

    // A failed load does not end the step: the next request is served too.
    kyRefPointer<kyDynamicLoader> f(loader("f", m_folder / "missing.kyd"));
    f->setLoadFlags(f->getLoadFlags() | KY_DB_FLAG_QUIET);
    f->addSubscriber(&own);
    kyRefPointer<kyDynamicLoader> g(loader("g", tile("g")));
    // The higher number makes the step meet the failing f first, so a step that ended at a failure
    // would leave g unloaded.
    g->setLoadPriority(1.0);
    g->addSubscriber(&own);
    f->setLoadState(1);
    g->setLoadState(1);
    kyDynamicLoaderManager::singleStepLoading();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(f->getDynamicLoadingState(), KY_DYNAMIC_LOAD_FAILED);
    EXPECT_TRUE(g->isLoaded());
    EXPECT_EQ(a->getManager()->getQueuedRequests(), 0u);
}

TEST_F(PagingTest, WrappingAndForceDisableMask)
{
    PagingSubscriber own(m_journal, "");
    // The three loaders share one file whose root node is named w, so differences below each
    // loader come from its own settings only.
    const std::string url = tile("w");
    kyRefPointer<kyDynamicLoader> plain(loader("p", url));
    kyRefPointer<kyDynamicLoader> scaled(loader("s", url));
    scaled->setScale(2.0f);
    kyRefPointer<kyDynamicLoader> attached(loader("t", url));
    attached->setAttachID(0x70A00001u);
    for (kyDynamicLoader* l : {plain.get(), scaled.get(), attached.get()}) {
        l->addSubscriber(&own);
        l->setLoadState(1);
    }
    ASSERT_TRUE(m_journal.waitFor("p:1+"));
    ASSERT_TRUE(m_journal.waitFor("s:1+"));
    ASSERT_TRUE(m_journal.waitFor("t:1+"));
    EXPECT_EQ(std::string(plain->getNode(0)->getName().getString()), "w");
    ASSERT_TRUE(scaled->getNode(0)->isOfType(kyTransform::getClassType()));
    // The start values differ from the expected ones, so a getter that wrote nothing would be
    // noticed.
    float sx = 0, sy = 0, sz = 0, h = 1, p = 1, r = 1;
    kyTransform* transform = static_cast<kyTransform*>(scaled->getNode(0));
    ASSERT_TRUE(transform->getScale(sx, sy, sz));
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    EXPECT_EQ(sz, 2.0f);
    transform->getHPR(h, p, r);
    EXPECT_EQ(h, 0.0f);
    // The loaded node hangs one level deeper here: the loader's child is the added transform, and
    // the file's root is the transform's child.
    EXPECT_EQ(std::string(transform->getNode(0)->getName().getString()), "w");
    ASSERT_TRUE(attached->getNode(0)->isOfType(kyAttach::getClassType()));
    EXPECT_EQ(static_cast<kyAttach*>(attached->getNode(0))->getAttachID(), 0x70A00001u);

    kyRefPointer<kyContext> context(new kyContext);
    PagingWalk walk;
    plain->setForceDisableMask(0x6);
    EXPECT_FALSE(plain->isTraversable(&walk, plain->getNode(0), 0, context.get()));  // state 1
    // The render lock is held from the pre step to the post step, as it would be around a real
    // traversal of the loader.
    kyNodeLock::waitLockRender();
    // The same child was refused just before this call; after the pre step the answer depends on
    // the masks alone.
    plain->preTraverseAction(&walk, context.get());
    const struct {
        unsigned int mask;
        // One shared bit is enough to disable the child: 0x4 & 0x6 is 0x4, so it is skipped, while
        // 0x1 & 0x6 is 0 and lets it through, as does an empty mask.
        bool traversable;
    } rows[] = {{0x4, false}, {0x6, false}, {0x1, true}, {0x0, true}};
    for (const auto& row : rows) {
        context->setForceLodMask(row.mask);
        EXPECT_EQ(plain->isTraversable(&walk, plain->getNode(0), 0, context.get()), row.traversable) << row.mask;
    }
    plain->postTraverseAction(&walk, context.get());
    kyNodeLock::unLock();
    // Whatever the pre step changed, the post step has left the loader in the plain loaded state.
    EXPECT_EQ(plain->getDynamicLoadingState(), KY_DYNAMIC_LOADED);
}

TEST_F(PagingTest, WaitForLoadedDataYieldsTheLocksItMayAndGivesUpAfterTheTimeout)
{
    kyRefPointer<kyDynamicLoader> a(loader("a", tile("a")));
    // The loader thread needs the edit lock to attach content. The wait can only succeed if it
    // gives up this thread's hold meanwhile.
    kyNodeLock::waitLockEdit();
    a->setLoadState(1);
    a->waitForLoadedData(false);
    EXPECT_TRUE(a->isLoaded());
    kyNodeLock::unLock();

    kyRefPointer<kyDynamicLoader> b(loader("b", tile("b")));
    stopped();
    b->setLoadState(1);
    kyNodeLock::waitLockRender();
    b->waitForLoadedData(false);  // render holds may not be given up
    EXPECT_FALSE(b->isLoaded());
    kyDynamicLoaderManager::startManager(0, true);
    // With true the wait may also give up the render hold, so the thread gets to attach b.
    b->waitForLoadedData(true);
    EXPECT_TRUE(b->isLoaded());
    kyNodeLock::unLock();

    kyRefPointer<PagingGateManager> gate(new PagingGateManager);
    // The gate stays closed for up to 20 seconds, far beyond the wait timeout of 0.2 seconds set
    // below, so it is the timeout that ends the wait.
    gate->m_holdMs = 20000;
    kyDbManager::registerManager(gate.get());
    kyWriteWholeFile(m_folder / "slow.pgt", std::vector<unsigned char>{1});
    kyRefPointer<kyDynamicLoader> slow(loader("slow", m_folder / "slow.pgt"));
    // The timeout is shared by all loaders; the old value is kept and put back after the
    // measurement.
    const double timeout = kyDynamicLoader::getWaitLoadTimeout();
    kyDynamicLoader::setWaitLoadTimeout(0.2);
    kyNodeLock::waitLockEdit();
    slow->setLoadState(1);
    const auto begin = std::chrono::steady_clock::now();
    slow->waitForLoadedData(false);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(slow->isLoaded());
    kyNodeLock::unLock();
    EXPECT_GE(waited, 0.2);
    // The upper bound lies well below the 20 seconds of the gate, so a wait that lasted until the
    // load finished would fail here, while a slow machine has room.
    EXPECT_LT(waited, 10.0);
    kyDynamicLoader::setWaitLoadTimeout(timeout);
    gate->open();
    // Giving up the wait does not cancel the request: the load finishes once the gate opens. It
    // also has to be over before the format is unregistered.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return slow->isLoaded(); }));
    kyDbManager::unregisterManager(gate.get());
}

TEST_F(PagingTest, ExclusiveLoadsNeverOverlap)
{
    kyRefPointer<PagingGateManager> gate(new PagingGateManager);
    kyDbManager::registerManager(gate.get());
    kyWriteWholeFile(m_folder / "e.pgt", std::vector<unsigned char>{1});
    kyDynamicLoaderManager::setNumberOfActiveLoaders(4);
    // The true starts the other active managers along with manager 0, so four threads could enter
    // the gate side by side.
    kyDynamicLoaderManager::startManager(0, true);
    PagingSubscriber own(m_journal, "");
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(8);
    for (int i = 0; i < 8; ++i) {
        kyDynamicLoader* made = loader("e" + std::to_string(i), m_folder / "e.pgt");
        made->setExclusive(true);
        made->addSubscriber(&own);
        // The loader is handed to its owner before the request is made, because the threads are
        // already running and may serve it at once.
        loaders.emplace_back(made);
        made->setLoadState(1);
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(m_journal.waitFor("e" + std::to_string(i) + ":1+"));
    EXPECT_EQ(gate->m_entered, 8);
    // Each load stays about 20 ms inside the gate, so an overlap of two would show up as a maximum
    // of 2 or more.
    EXPECT_EQ(gate->m_maxRunning, 1);
    kyDbManager::unregisterManager(gate.get());
}

/// A loader thread that runs out of work clears the pending count only when
/// no other manager still holds queued requests: here the second manager is
/// stopped with a load queued.
TEST_F(PagingTest, AnIdleLoaderThreadKeepsTheCountOfAnotherThreadsQueue)
{
    stopped();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(2);
    // The false starts manager 0 alone; manager 1 stays stopped and keeps what is queued with it.
    kyDynamicLoaderManager::startManager(0, false);
    PagingSubscriber own(m_journal, "");
    kyRefPointer<kyDynamicLoader> first(loader("p", tile("p")));
    kyRefPointer<kyDynamicLoader> second(loader("q", tile("q")));
    first->addSubscriber(&own);
    second->addSubscriber(&own);
    first->setLoadState(1);
    second->setLoadState(1);
    // Binding alternates between the two active managers.
    kyDynamicLoaderManager* const running = kyDynamicLoaderManager::getManager(0);
    kyDynamicLoaderManager* const halted = kyDynamicLoaderManager::getManager(1);
    // Which of the two loaders was bound to the running manager is looked up instead of assumed,
    // since it depends on bindings made earlier in the process.
    kyDynamicLoader* served = first->getManager() == running ? first.get() : second.get();
    kyDynamicLoader* queued = served == first.get() ? second.get() : first.get();
    ASSERT_EQ(served->getManager(), running);
    ASSERT_EQ(queued->getManager(), halted);
    const std::string servedName = served->getName().getString();
    ASSERT_TRUE(m_journal.waitFor(servedName + ":1+"));
    served->setLoadState(0);
    ASSERT_TRUE(m_journal.waitFor(servedName + ":0"));
    // The running thread keeps its edit hold from serving that unload until
    // it has found its queue empty and waits: once this hold is ours, it has.
    kyNodeLock::waitLockEdit();
    // Read while the lock is held, so the running thread cannot be in the middle of serving; the
    // checks wait until the lock is free again.
    const unsigned int pending = kyDynamicLoader::getPendingWork();
    kyNodeLock::unLock();
    EXPECT_GE(pending, 1u);
    EXPECT_EQ(halted->getQueuedRequests(), 1u);

    kyDynamicLoaderManager::startManager(1, false);
    ASSERT_TRUE(m_journal.waitFor(std::string(queued->getName().getString()) + ":1+"));
    // With the second queue served as well, no manager holds work and the pending count may drop
    // to zero, a moment after the journal line.
    EXPECT_TRUE(kyTestSupport::eventually([] { return !kyDynamicLoader::isWorking(); }));
}

/// Four loader threads, two render threads and the application thread on
/// one set of load-on-access loaders: what a race detector checks.
TEST_F(PagingTest, LoaderRenderAndApplicationThreadsTogether)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(4);
    kyDynamicLoaderManager::startManager(0, true);
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(16);
    for (int i = 0; i < 16; ++i) {
        // Sixteen loaders share four files, as i % 4 picks the tile: r1, r5, r9 and r13 all load
        // the file of r1.
        kyDynamicLoader* made = loader("r" + std::to_string(i), tile("r" + std::to_string(i % 4)));
        made->setLoadOnAccess(true);
        made->setAccessTimeout(2);
        made->setLoadPriority(i % 3);
        loaders.emplace_back(made);
        root->addNode(made);
    }
    std::atomic<bool> done{false};
    auto render = [&] {
        // Each render thread has a context and a walk of its own; they share only the scene, the
        // counter and the stop flag.
        kyRefPointer<kyContext> context(new kyContext);
        PagingWalk walk;
        while (!done) {
            kyNodeLock::waitLockRender();
            kyContext::updateCurrentRenderCount();
            context->setRenderCount(kyContext::getCurrentRenderCount());
            walk.traverse(root.get(), context.get());
            kyNodeLock::unLock();
            std::this_thread::yield();
        }
    };
    std::thread first(render);
    std::thread second(render);
    for (int round = 0; round < 200; ++round) {
        kyDynamicLoader* l = loaders[round % loaders.size()].get();
        // The number of loaders is even, so a loader meets rounds of one parity only: even indices
        // are always asked to load and odd ones to unload. Round 17 asks loader 1 to unload,
        // against the render threads that want it loaded.
        l->setLoadState(round % 2 ? 0 : 1);
        // Unloading is prevented in rounds 0, 50, 100 and 150 and allowed again in rounds 25, 75,
        // 125 and 175, so the calls balance.
        if (round % 50 == 0)
            kyDynamicLoaderManager::preventUnload();
        if (round % 50 == 25)
            kyDynamicLoaderManager::allowUnload();
    }
    // This must not become an ASSERT: returning here would destroy threads that have not been
    // joined, which ends the program.
    EXPECT_TRUE(kyTestSupport::eventually([] { return kyDynamicLoader::getLoadCount() > 0; }));
    done = true;
    // The threads use done and root by reference, so they are joined before either goes out of
    // scope, and before the managers are stopped.
    first.join();
    second.join();
    kyDynamicLoaderManager::allowUnload();
    kyDynamicLoaderManager::stopManager(0, true);
    // Stopping lets no load remain half done: a loader may be in some other state, but none is
    // still being loaded. The loop takes references, since copying such a pointer would clone the
    // node.
    for (const kyRefPointer<kyDynamicLoader>& l : loaders)
        EXPECT_NE(l->getDynamicLoadingState(), KY_DYNAMIC_LOADING);
}

TEST(kyDynamicLoader, CloneStartsUnboundUnsubscribedAndNotLoaded)
{
    PagingJournal journal;
    PagingSubscriber own(journal, "");
    kyRefPointer<kyDynamicLoader> a(new kyDynamicLoader("a"));
    a->setNodeURL("dir\\tile.kyd");
    a->setLoadPriority(3.0);
    a->setExclusive(true);
    a->addSubscriber(&own);
    // An unbound loader accepts the manager it is given; that binding is what the clone must not
    // take over.
    ASSERT_TRUE(a->useSpecificManager(2));
    kyRefPointer<kyDynamicLoader> copy(static_cast<kyDynamicLoader*>(a->clone()));
    EXPECT_EQ(std::string(copy->getNodeURL().getString()), "dir/tile.kyd");
    EXPECT_EQ(copy->getLoadPriority(), 3.0);
    EXPECT_TRUE(copy->getExclusive());
    // Settings such as URL, priority and exclusiveness are copied, while ties to a manager, to
    // subscribers and to loaded content are not.
    EXPECT_EQ(copy->getManager(), nullptr);
    EXPECT_TRUE(copy->getSubscribers().isEmpty());
    EXPECT_EQ(copy->getDynamicLoadingState(), KY_DYNAMIC_NOT_LOADED);
    // The subscriber still lists the original alone, so cloning leaves the subscriber's side
    // untouched as well.
    EXPECT_EQ(own.getSubscribedLoaders().getSize(), 1u);
}

TEST(kyDynamicLoader, UrlsKeepTheirTextWithForwardSlashes)
{
    const struct {
        kyString url;
        std::string stored;
    } rows[] = {{kyString("cache:100,-1,/data/tileFile_3.tpf"), "cache:100,-1,/data/tileFile_3.tpf"},
                {kyString("dir\\sub\\tile.kyd"), "dir/sub/tile.kyd"},
                {kyString(), ""},
                // A zero byte ends the stored URL.
                {kyString("a.kyd\0b", 7), "a.kyd"}};
    for (const auto& row : rows) {
        // Given as it is and given to be taken over: the same URL.
        kyRefPointer<kyDynamicLoader> l(new kyDynamicLoader("l"));
        l->setNodeURL(row.url);
        kyRefPointer<kyDynamicLoader> moved(new kyDynamicLoader("moved"));
        // The copy is what gets moved from, so the row keeps its text for the comparison.
        kyString given(row.url);
        moved->setNodeURL(std::move(given));
        for (const kyDynamicLoader* loader : {l.get(), moved.get()}) {
            EXPECT_EQ(std::string(loader->getNodeURL().getString()), row.stored);
            EXPECT_EQ(loader->getNodeURL().length(), row.stored.size());
            EXPECT_TRUE(loader->getNodeURL() == kyString(row.stored.c_str()));
        }
    }
}

TEST(kyDynamicLoader, AUrlSetUnderAPoolKeepsItsTextThroughEveryChange)
{
    // The first URL a loader is given while a chunk pool is installed lies
    // in a pool block with its text. Each form of setNodeURL reads back as
    // without a pool; changes of the same or another length, the adoption of
    // an equal interned text and an empty URL never hand that block to the
    // heap (the sanitizer build reports a bad free); getNodeURL() stays the
    // same string throughout; the loaders outlive the pool and give its
    // chunk back when they go on another thread.
    const std::size_t before = kyChunkPool::liveChunks();
    const std::string tile = "cache:100,-1,/data/tileFile_3.tpf";
    const kyString given(tile.c_str());
    kyString interned("dir/interned.kyd");
    // Interning gives the string a unique ID, which the loader of the last row is expected to
    // share.
    interned.makeUnique();
    const char zeroInside[] = {'a', '.', 'k', 'y', 'd', 0, 'b'};
    const struct {
        const char* name;
        // Plain function pointers are enough because the lambdas capture nothing; all inputs are
        // passed to each of them, and each uses what it needs.
        void (*set)(kyDynamicLoader*, const kyString& given, const kyString& interned, const char* zeroInside);
        std::string stored;
    } rows[] = {
        {"text", [](kyDynamicLoader* l, const kyString& g, const kyString&, const char*) {
             l->setNodeURL(g.getString(), g.length());
         }, tile},
        {"string", [](kyDynamicLoader* l, const kyString& g, const kyString&, const char*) { l->setNodeURL(g); },
         tile},
        {"taken over", [](kyDynamicLoader* l, const kyString& g, const kyString&, const char*) {
             l->setNodeURL(kyString(g));
         }, tile},
        {"backslashes", [](kyDynamicLoader* l, const kyString&, const kyString&, const char*) {
             l->setNodeURL("dir\\sub\\tile.kyd", 16);
         }, "dir/sub/tile.kyd"},
        {"zero byte", [](kyDynamicLoader* l, const kyString&, const kyString&, const char* z) {
             l->setNodeURL(z, 7);
         }, "a.kyd"},
        {"interned", [](kyDynamicLoader* l, const kyString&, const kyString& i, const char*) { l->setNodeURL(i); },
         "dir/interned.kyd"},
    };
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    {
        kyChunkPool pool;
        // The scope installs the pool for the lines up to the closing brace. Being declared after
        // the pool, it is also destroyed before it.
        kyChunkPool::Scope scope(&pool);
        for (const auto& row : rows) {
            loaders.emplace_back(new kyDynamicLoader());
            row.set(loaders.back().get(), given, interned, zeroInside);
        }
    }
    // The pool object is gone, yet its one chunk lives on because the loaders' URLs still lie in
    // it.
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const kyString& url = loaders[i]->getNodeURL();
        EXPECT_EQ(std::string(url.getString()), rows[i].stored) << rows[i].name;
        EXPECT_EQ(url.length(), rows[i].stored.size()) << rows[i].name;
        EXPECT_EQ(url.hash(), kyString(rows[i].stored.c_str()).hash()) << rows[i].name;
    }
    // Index 5 is the "interned" row; its URL carries the ID of the string it was set from.
    EXPECT_EQ(loaders[5]->getNodeURL().getUniqueID(), interned.getUniqueID());

    // Changes after the pool went, through a reference taken before them.
    const kyString& url = loaders[0]->getNodeURL();
    // This text has exactly as many characters as the old one, only 1 becomes 2, which covers a
    // change that needs no more room.
    const std::string sameLength = "cache:200,-1,/data/tileFile_3.tpf";
    loaders[0]->setNodeURL(kyString(sameLength.c_str()));
    EXPECT_EQ(std::string(url.getString()), sameLength);
    EXPECT_EQ(url.hash(), kyString(sameLength.c_str()).hash());
    kyString equalInterned(sameLength.c_str());
    equalInterned.makeUnique();
    EXPECT_TRUE(url == equalInterned);
    // The texts are equal, so both strings share one ID, although the loader's URL was itself set
    // from a string that had not been interned.
    EXPECT_EQ(url.getUniqueID(), equalInterned.getUniqueID());
    loaders[0]->setNodeURL("tile_1_0_1.tpt", 14);
    EXPECT_EQ(std::string(url.getString()), "tile_1_0_1.tpt");
    loaders[0]->setNodeURL(kyString("a\\longer\\url\\than\\before.kyd"));
    EXPECT_EQ(std::string(url.getString()), "a/longer/url/than/before.kyd");
    // The loader still returns the same string object after all these changes, so the reference
    // taken earlier shows the current text.
    EXPECT_EQ(&loaders[0]->getNodeURL(), &url);
    loaders[0]->setNodeURL(kyString());
    EXPECT_TRUE(url.isEmpty());
    loaders[1]->setNodeURL(kyString("tile_2_0_1.tpt"));
    EXPECT_EQ(std::string(loaders[1]->getNodeURL().getString()), "tile_2_0_1.tpt");
    // The clone is made with no pool installed, and its URL must not depend on the chunk that the
    // original's URL lies in.
    kyRefPointer<kyDynamicLoader> copy(static_cast<kyDynamicLoader*>(loaders[3]->clone()));
    EXPECT_EQ(std::string(copy->getNodeURL().getString()), "dir/sub/tile.kyd");
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);

    // The thread is joined at once, so the loaders are gone before the chunks are counted; only
    // the release itself happens on the other thread.
    std::thread([&] { loaders.clear(); }).join();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
    // The chunk has been given back while the clone still reads its URL, so the clone has text of
    // its own.
    EXPECT_EQ(std::string(copy->getNodeURL().getString()), "dir/sub/tile.kyd");
}

TEST(kyDynamicLoader, ASubscriberThatGoesLeavesEveryLoader)
{
    PagingJournal journal;
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    for (const char* name : {"a", "b", "c"})
        loaders.emplace_back(new kyDynamicLoader(name));
    PagingSubscriber kept(journal, "");
    {
        PagingSubscriber going(journal, "");
        for (const kyRefPointer<kyDynamicLoader>& l : loaders) {
            l->addSubscriber(&going);
            l->addSubscriber(&kept);
        }
        // A second subscription of the same pair is listed once.
        loaders[1]->addSubscriber(&going);
        // Four calls were made for three loaders; the repeated one adds no entry.
        EXPECT_EQ(going.getSubscribedLoaders().getSize(), 3u);
    }
    for (const kyRefPointer<kyDynamicLoader>& l : loaders) {
        // No removeSubscriber was called: the destructor of the subscriber took it off each loader
        // and left the other one listed.
        ASSERT_EQ(l->getSubscribers().getSize(), 1u);
        EXPECT_EQ(l->getSubscribers().getFirst(), &kept);
    }
    EXPECT_EQ(kept.getSubscribedLoaders().getSize(), 3u);
}

TEST(kyDynamicLoader, SubscribingBeforePublishingListsAsAddSubscriberDoes)
{
    // Steps of (loader, subscriber) made once through addSubscriber and once
    // through subscribeUnpublished: both leave the same lists (each loader's
    // subscribers, then each subscriber's loaders), a repeated pair moved to
    // the end of both.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> steps;
        std::string lists;
    } rows[] = {{"new pairs", {{0, 0}, {1, 0}, {0, 1}}, "a:12 b:1 ab a "},
                {"a pair again moves to the end", {{0, 0}, {0, 1}, {1, 0}, {0, 0}}, "a:21 b:1 ba a "},
                {"a null loader does nothing", {{0, 0}, {-1, 1}, {1, 1}}, "a:1 b:2 a b "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PagingJournal journal;
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(way == 0 ? "addSubscriber" : "subscribeUnpublished");
            // Loaders and subscribers are made anew for each way, so lists left by the first
            // cannot influence the second.
            kyRefPointer<kyDynamicLoader> loaders[] = {new kyDynamicLoader("a"), new kyDynamicLoader("b")};
            PagingSubscriber first(journal, "1");
            PagingSubscriber second(journal, "2");
            PagingSubscriber* subscribers[] = {&first, &second};
            for (const auto& [l, s] : row.steps) {
                // An index of -1 stands for a null loader. A member function cannot be called on
                // it, so the first way skips the step, while the second passes the null on.
                kyDynamicLoader* loader = l < 0 ? nullptr : loaders[l].get();
                if (way == 0 && loader)
                    loader->addSubscriber(subscribers[s]);
                else if (way == 1)
                    subscribers[s]->subscribeUnpublished(loader);
            }
            std::string lists;
            for (const kyRefPointer<kyDynamicLoader>& loader : loaders) {
                lists += loader->getName().getString() + std::string(":");
                // The lists are walked link by link, because their order, and not just their
                // members, is being compared.
                for (auto* link = loader->getSubscribers().getFirstNode(); link; link = link->m_next)
                    lists += link->m_item == &first ? "1" : "2";
                lists += " ";
            }
            for (PagingSubscriber* subscriber : subscribers) {
                for (auto* link = subscriber->getSubscribedLoaders().getFirstNode(); link; link = link->m_next)
                    lists += link->m_item->getName().getString();
                lists += " ";
            }
            EXPECT_EQ(lists, row.lists);
        }
    }
}

TEST(kyDynamicLoader, DirtyContentIsSavedOnlyToALocalFileName)
{
    kyTempDirectory folder;
    const struct {
        std::string url;
        bool saved;
    } rows[] = {{folder / "back.kyd", true}, {"http://host/tile.kyd", false}, {"../up.kyd", false}};
    for (const auto& row : rows) {
        kyRefPointer<kyDynamicLoader> l(new kyDynamicLoader("l"));
        l->setNodeURL(row.url.c_str());
        l->addNode(new kyGroup("content"));
        l->setDirtySaveData(true);
        EXPECT_TRUE(l->hasDirtySaveData());
        EXPECT_EQ(l->saveDirtyData(kyString()), row.saved) << row.url;
        // A refused save leaves the content marked as dirty, and only a successful one clears the
        // mark.
        EXPECT_EQ(l->hasDirtySaveData(), !row.saved) << row.url;
    }
    kyRefPointer<kyNode> back(kyDbManager::loadDB((folder / "back.kyd").c_str(), kyString(), 0, 0, kyString()));
    ASSERT_TRUE(back);
    // The root of the saved file is the group below the loader and not the loader itself, so the
    // file can serve again as the loader's content.
    EXPECT_EQ(std::string(back->getName().getString()), "content");
}

} // namespace
