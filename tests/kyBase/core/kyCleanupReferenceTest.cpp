#include "kyCleanupReference.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

/// Logs its id when destroyed; releaseRefs() answers as configured.
class Probe : public kyReference
{
public:
    Probe(int id, std::vector<int>& log, bool release = true) : m_id(id), m_log(log), m_release(release) {}
    ~Probe() override { m_log.push_back(m_id); }
    bool releaseRefs() override { return m_release; }
    void setRelease(bool release) { m_release = release; }

private:
    int m_id;
    std::vector<int>& m_log;
    bool m_release;
};

/// Runs body in a fresh child process: releasing every level of the process
/// (or level 0, the base library's) would also release the registrations of
/// other tests' pools. The child fails when any expectation in body fails.
template <class Body>
void runIsolated(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Levels 0 and 2 belong to the base library's own cleanups and are released
// only in isolated children; the other tests use levels nobody else uses here.
constexpr int LEVEL = 1;
constexpr int OTHER_LEVEL = 5;

TEST(kyCleanupReference, ReleaseAllByAscendingLevelNewestFirst)
{
    runIsolated([] {
        std::vector<int> log;
        kyCleanupReference a(new Probe(1, log), 2);
        kyCleanupReference b(new Probe(2, log), 0);
        kyCleanupReference c(new Probe(3, log), 1);
        kyCleanupReference d(new Probe(4, log), 0);
        kyCleanupReference::cleanUpReferences(-1);
        EXPECT_EQ(log, (std::vector<int>{4, 2, 3, 1}));
        // The holders stay, holding nothing.
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_EQ(d.get(), nullptr);
        EXPECT_EQ(d.getLevel(), 0);
    });
}

TEST(kyCleanupReference, ReleaseOneLevelLeavesTheOthers)
{
    std::vector<int> log;
    {
        kyCleanupReference a(new Probe(1, log), 0);
        kyCleanupReference b(new Probe(2, log), LEVEL);
        kyCleanupReference c(new Probe(3, log), OTHER_LEVEL);
        kyCleanupReference d(new Probe(4, log), LEVEL);
        kyCleanupReference::cleanUpReferences(LEVEL);
        EXPECT_EQ(log, (std::vector<int>{4, 2}));
        EXPECT_NE(a.get(), nullptr);
        EXPECT_NE(c.get(), nullptr);

        // Released holders are unregistered: a second call finds nothing more.
        kyCleanupReference::cleanUpReferences(LEVEL);
        EXPECT_EQ(log.size(), 2u);
        kyCleanupReference::cleanUpReferences(OTHER_LEVEL);
        EXPECT_EQ(log, (std::vector<int>{4, 2, 3}));
    }
    // Destroying a holder releases what it still holds.
    EXPECT_EQ(log, (std::vector<int>{4, 2, 3, 1}));
}

TEST(kyCleanupReference, RefusedReleaseIsOfferedAgain)
{
    std::vector<int> log;
    Probe* refusing = new Probe(1, log, false);
    kyCleanupReference holder(refusing, LEVEL);
    kyCleanupReference other(new Probe(2, log), LEVEL);

    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_EQ(holder.get(), refusing);

    refusing->setRelease(true);
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(holder.get(), nullptr);
}

TEST(kyCleanupReference, RegistrationFollowsTheHeldObject)
{
    std::vector<int> log;
    kyCleanupReference empty(nullptr, LEVEL);
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_TRUE(log.empty());

    // Assigning an object registers the holder at its own level.
    empty = new Probe(1, log);
    kyCleanupReference::cleanUpReferences(OTHER_LEVEL);
    EXPECT_TRUE(log.empty());
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{1}));

    // Assignment from another holder takes its level too.
    kyCleanupReference source(new Probe(2, log), OTHER_LEVEL);
    kyCleanupReference target(nullptr, LEVEL);
    target = source;
    EXPECT_EQ(target.getLevel(), OTHER_LEVEL);
    EXPECT_EQ(target->getRef(), 2u);
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log.size(), 1u);
    // Both holders let go; the object goes with the last.
    kyCleanupReference::cleanUpReferences(OTHER_LEVEL);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(target.get(), nullptr);

    // A copy of a holder of a shared object registers as well.
    Probe* shared = new Probe(3, log);
    shared->setCopyMode(1);
    kyCleanupReference original(shared, LEVEL);
    {
        kyCleanupReference copy(original);
        EXPECT_EQ(copy.get(), shared);
        EXPECT_EQ(shared->getRef(), 2u);
    }
    // The destroyed copy unregistered itself; the original is still released.
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

/// While it is released, destroys another registered holder and registers a new one.
class Rearranger : public kyReference
{
public:
    Rearranger(std::vector<int>& log, kyCleanupReference* victim, kyCleanupReference*& created)
        : m_log(log), m_victim(victim), m_created(created)
    {
    }
    ~Rearranger() override
    {
        m_log.push_back(0);
        delete m_victim;
        m_created = new kyCleanupReference(new Probe(9, m_log), LEVEL);
    }

private:
    std::vector<int>& m_log;
    kyCleanupReference* m_victim;
    kyCleanupReference*& m_created;
};

TEST(kyCleanupReference, ReleasedObjectsMayChangeTheList)
{
    std::vector<int> log;
    kyCleanupReference* created = nullptr;
    // The victim is older, so it comes after the rearranger in the walk; it is
    // destroyed before the walk reaches it and must not be touched again.
    kyCleanupReference* victim = new kyCleanupReference(new Probe(1, log), LEVEL);
    kyCleanupReference rearranger(new Rearranger(log, victim, created), LEVEL);

    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{0, 1}));
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->get(), nullptr);

    // The holder registered during the walk is released by the next one.
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 9}));
    delete created;
}

kyTestSupport::Signal* s_registered = nullptr;
std::vector<int> s_otherLog;

/// Its destructor waits for another thread to register a holder, as a pool
/// does when its cleanup and a first allocation meet on two threads.
class WaitsForRegistration : public kyReference
{
public:
    ~WaitsForRegistration() override
    {
        std::thread other([] {
            kyCleanupReference holder(new Probe(7, s_otherLog), OTHER_LEVEL);
            s_registered->raise();
        });
        if (s_registered->waitFor())
            other.join();
        else
            other.detach(); // blocked on the list lock: the fault this test catches
    }
};

TEST(kyCleanupReference, ObjectsAreReleasedOutsideTheListLock)
{
    // Left alive when the test fails: the detached thread may still raise it.
    s_registered = new kyTestSupport::Signal;
    kyCleanupReference holder(new WaitsForRegistration(), LEVEL);
    kyCleanupReference::cleanUpReferences(LEVEL);
    EXPECT_EQ(s_registered->count(), 1);
    if (s_registered->count() == 1)
        delete s_registered;
}

} // namespace
