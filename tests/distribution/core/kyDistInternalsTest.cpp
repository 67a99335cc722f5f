/*
 * Checks the list of pending instances, which the functions of kyDistInternals share across the
 * whole process. An id is added once, and then each channel asks for it with its own handler
 * pointer. The first handler to ask is remembered in the entry, and a question from a different
 * handler removes it; both are answered true. An id that is not in the list is answered false.
 * Because the list outlives a test, the fixture clears it before and after each one.
 */
#include "kyDistInternals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

/// Starts and ends every case with an empty list.
class kyDistInternalsPending : public ::testing::Test
{
protected:
    void SetUp() override { kyDistInternals::kyDistClearPendingInstances(); }
    void TearDown() override { kyDistInternals::kyDistClearPendingInstances(); }

    // Only the addresses of these two members matter: they are two distinct handler pointers, one
    // for each channel.
    int m_channelA = 0;
    int m_channelB = 0;
};

TEST_F(kyDistInternalsPending, NotPendingAnswersFalseAndChangesNothing)
{
    kyDistInternals::kyDistAddPendingInstance(kyDistInstanceID(1, 1));
    // The first id differs in the process id and the next in the machine id: both parts must match
    // an entry.
    EXPECT_FALSE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(2, 1), &m_channelA));
    EXPECT_FALSE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(1, 2), nullptr));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 1u);
    // The entry still has no handler: A's question marks it, B's removes it.
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(1, 1), &m_channelA));
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(1, 1), &m_channelB));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 0u);
}

TEST_F(kyDistInternalsPending, SecondChannelRemovesTheEntry)
{
    const kyDistInstanceID peer(0x1234, 0x5678);
    kyDistInternals::kyDistAddPendingInstance(peer);
    // Adding again changes nothing: one entry, one handler slot.
    kyDistInternals::kyDistAddPendingInstance(kyDistInstanceID(0x1234, 0x5678));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 1u);

    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(peer, &m_channelA));
    // Channel A asking again keeps the entry.
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(peer, &m_channelA));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 1u);
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(peer, &m_channelB));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 0u);
    // Nothing is remembered about a removed peer, so even the channel that asked first now gets
    // false.
    EXPECT_FALSE(kyDistInternals::kyDistProcessPendingInstance(peer, &m_channelA));
}

TEST_F(kyDistInternalsPending, EntriesAreIndependentAndCleared)
{
    for (unsigned int i = 1; i <= 3; ++i)
        kyDistInternals::kyDistAddPendingInstance(kyDistInstanceID(i, 9));
    // Removing the middle entry leaves its neighbours.
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(2, 9), &m_channelA));
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(2, 9), &m_channelB));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 2u);
    // Channel B is the first to ask here: either channel may mark an entry, and a single question
    // leaves it in the list.
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(3, 9), &m_channelB));
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(1, 9), &m_channelB));
    kyDistInternals::kyDistClearPendingInstances();
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 0u);
    // Had the clear left the marked entry behind, this question from the other channel would be
    // answered true.
    EXPECT_FALSE(kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(1, 9), &m_channelA));
}

TEST_F(kyDistInternalsPending, TwoChannelThreadsForgetEveryPeerOnce)
{
    // An engine thread adds peers while two channel threads ask for each:
    // every peer is answered true exactly once per channel until it is gone.
    constexpr unsigned int peers = 500;
    // The number of the last peer added. It is stored after the add, so a channel that sees at
    // least i knows that peer i was already put in the list.
    std::atomic<unsigned int> added{0};
    std::atomic<int> answers[2] = {0, 0};
    std::thread engine([&] {
        for (unsigned int i = 1; i <= peers; ++i) {
            kyDistInternals::kyDistAddPendingInstance(kyDistInstanceID(i, 1));
            added = i;
        }
    });
    auto channel = [&](int index, void* handler) {
        for (unsigned int i = 1; i <= peers; ++i) {
            // Without this wait a channel could ask before the peer is added, get false and end
            // with fewer than 500 answers.
            while (added.load() < i) {
            }
            // Each channel asks once for each peer, so whichever comes first marks the entry and
            // the other removes it. Both get true only if looking up, marking and removing happen
            // as one step for the other threads.
            if (kyDistInternals::kyDistProcessPendingInstance(kyDistInstanceID(i, 1), handler))
                ++answers[index];
        }
    };
    std::thread a(channel, 0, &m_channelA);
    std::thread b(channel, 1, &m_channelB);
    // All three threads use local variables by reference, so they must end before the counts are
    // read and the test returns.
    engine.join();
    a.join();
    b.join();
    EXPECT_EQ(answers[0].load(), static_cast<int>(peers));
    EXPECT_EQ(answers[1].load(), static_cast<int>(peers));
    EXPECT_EQ(kyDistInternals::kyDistGetPendingInstanceCount(), 0u);
}

} // namespace
