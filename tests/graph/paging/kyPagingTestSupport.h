#ifndef KYPAGINGTESTSUPPORT_H
#define KYPAGINGTESTSUPPORT_H

// What the paging tests share: the journal of what subscribers were told, a
// subscriber that writes to it, and the fixture with one loader thread
// running and kyd tiles in a temporary folder.

#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

typedef std::vector<std::string> Lines;

/// What subscribers were told, as "<loader>:<state>" lines in order.
class PagingJournal
{
public:
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        m_signal.raise();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /// Waits until line has been told.
    ::testing::AssertionResult waitFor(const std::string& line)
    {
        if (kyTestSupport::eventually([&] {
                const std::vector<std::string> all = lines();
                return std::find(all.begin(), all.end(), line) != all.end();
            }))
            return ::testing::AssertionSuccess();
        std::string told;
        for (const std::string& each : lines())
            told += " " + each;
        return ::testing::AssertionFailure() << "never told " << line << "; told:" << told;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    kyTestSupport::Signal m_signal;
};

class PagingSubscriber : public kyDynamicLoaderInfoInterface
{
public:
    PagingSubscriber(PagingJournal& journal, const char* tag) : m_journal(journal), m_tag(tag) {}
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) override
    {
        // Every notification comes with the node lock held.
        if (!kyNodeLock::isLockedByMe())
            m_journal.add("unlocked");
        m_journal.add(m_tag + loader->getName().getString() + ":" + std::to_string(state) + (node ? "+" : ""));
    }

private:
    PagingJournal& m_journal;
    std::string m_tag;
};

/// One loader thread running; kyd tiles in a temporary folder.
class PagingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyDynamicLoaderManager::stopManager(0, true);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
        kyDynamicLoaderManager::startManager(0, true);
    }
    void TearDown() override
    {
        kyDynamicLoaderManager::setNumberOfActiveLoaders(10);
        kyDynamicLoaderManager::stopManager(0, true);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
        kyDbManager::setKeepRetryLoading(true);
    }

    /// A kyd tile holding a group named name with children children (the
    /// first named name + "-leaf").
    std::string tile(const std::string& name, int children = 1)
    {
        const std::string path = m_folder / (name + ".kyd");
        kyRefPointer<kyGroup> group(new kyGroup(name.c_str()));
        for (int i = 0; i < children; ++i)
            group->addNode(new kyNode((name + "-leaf" + (i ? std::to_string(i) : std::string())).c_str()));
        EXPECT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        return path;
    }
    kyDynamicLoader* loader(const std::string& name, const std::string& url)
    {
        kyDynamicLoader* made = new kyDynamicLoader(name.c_str());
        made->setNodeURL(url.c_str());
        return made;
    }
    static void stopped() { kyDynamicLoaderManager::stopManager(0, true); }
    static bool waitIdle()
    {
        return kyTestSupport::eventually([] { return !kyDynamicLoaderManager::isManagerRunning(0); });
    }

    kyTempDirectory m_folder;
    PagingJournal m_journal;
};

#endif
