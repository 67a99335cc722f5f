/*
 * Checks the kyNotifyMaster and kyNotifySlave templates through a concrete pair, Master and Slave,
 * that carries int data. subscribe() and unsubscribe() file requests, which updateSubscriptions()
 * or a delivery applies; postNotify() queues data, and triggerNotify() or immediate delivery
 * passes it to Slave::onNotify(). The table cases compare the statuses reported to both sides when
 * a link is made, refused, replaced or ended. The single tests cover order, filters, expiry and
 * slaves that post, subscribe or are destroyed during a delivery.
 */
#include "kyNotifyMaster.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class Master;

/// A slave that records its status reports and what it received.
class Slave : public kyNotifySlave<Master, Slave, int>
{
public:
    // Reports go to the given list, or to own when none is given. A given list must outlive the
    // slave and stays readable after the slave is deleted.
    explicit Slave(std::vector<int>* statuses = nullptr) : m_statuses(statuses ? statuses : &own) {}

    void onNotify(Master* master, int& data, unsigned long long sender) override;
    void onNotifyStatus(Master*, Slave*, kyNotifyState state) override { m_statuses->push_back(state); }

    std::vector<int> own;
    std::vector<int> received;
    std::vector<unsigned long long> senders;
    // Optional reaction to the data, run last in onNotify(). It may post, subscribe or even delete
    // the slave.
    std::function<void(Master*, int)> onData;

private:
    std::vector<int>* m_statuses;
};

/// A master that records the status reports it hears.
class Master : public kyNotifyMaster<Master, Slave, int>
{
public:
    explicit Master(std::vector<int>* statuses = nullptr) : m_statuses(statuses ? statuses : &own) {}

    void onNotifyStatus(Slave*, kyNotifyState state) override { m_statuses->push_back(state); }

    std::vector<int> own;

private:
    std::vector<int>* m_statuses;
};

// Records first and calls onData last, because onData may delete this slave; no member may be
// touched after that call.
void Slave::onNotify(Master* master, int& data, unsigned long long sender)
{
    received.push_back(data);
    senders.push_back(sender);
    if (onData)
        onData(master, data);
}

// Two senders; the filter is the sender's address, the key its value.
int senderA = 1;
int senderB = 2;
// postNotify() takes the sender as this number, while subscribe() takes the pointer itself. The
// tests post 0 when no sender matters.
unsigned long long key(const void* sender)
{
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(sender));
}

/// The parts of one table case; either side may be destroyed by the case,
/// so both live on the heap and record their statuses outside themselves.
struct Link
{
    // Declared before the two pointers, so the lists exist when their addresses are passed on and
    // are still there while the destructor below deletes both sides.
    std::vector<int> masterStates;
    std::vector<int> slaveStates;
    Master* master = new Master(&masterStates);
    Slave* slave = new Slave(&slaveStates);
    // A case that deletes a side sets its pointer to nullptr, and deleting null does nothing. The
    // slave goes first, while its master still exists. Statuses reported here come after the
    // comparison and do not count.
    ~Link()
    {
        delete slave;
        delete master;
    }
};

struct TemplateCase
{
    const char* name;
    std::function<void(Link&)> steps;
    std::vector<int> slaveSees;
    std::vector<int> masterSees;
    // Expected number of applied subscriptions; not compared when the case deleted the master.
    unsigned int activeAfter;
};

class kyNotifyTemplate : public ::testing::TestWithParam<TemplateCase>
{
};

TEST_P(kyNotifyTemplate, EachSideHearsItsStates)
{
    const TemplateCase& c = GetParam();
    Link link;
    c.steps(link);
    EXPECT_EQ(c.slaveSees, link.slaveStates);
    EXPECT_EQ(c.masterSees, link.masterStates);
    if (link.master) {
        EXPECT_EQ(c.activeAfter, link.master->getSubscriptionCount());
    }
}

const TemplateCase templateCases[] = {
    {"Subscribe",
     [](Link& l) {
         l.slave->subscribe(l.master);
         EXPECT_TRUE(l.slave->isListedAt(l.master));
         // Nothing happens until the requests are applied.
         EXPECT_EQ(0u, l.master->getSubscriptionCount());
         // True when there were requests to apply, false when none were waiting, as in the second
         // call.
         EXPECT_TRUE(l.master->updateSubscriptions());
         EXPECT_FALSE(l.master->updateSubscriptions());
     },
     {KY_NOTIFY_SUBSCRIBED},
     {KY_NOTIFY_SUBSCRIBED},
     1},
    {"RefusedWhenAlreadyReceiving",
     [](Link& l) {
         l.slave->subscribe(l.master);
         // The unfiltered request before it already covers all senders, so this narrower one is
         // refused, and so is the repeated one after the update. The master hears nothing of
         // refusals.
         l.slave->subscribe(l.master, &senderA);
         l.master->updateSubscriptions();
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
     },
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_REFUSED, KY_NOTIFY_REFUSED},
     {KY_NOTIFY_SUBSCRIBED},
     1},
    {"SameFilterRefusedOtherFilterAdded",
     [](Link& l) {
         l.slave->subscribe(l.master, &senderA);
         l.slave->subscribe(l.master, &senderA);
         l.slave->subscribe(l.master, &senderB);
         l.master->updateSubscriptions();
     },
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_REFUSED, KY_NOTIFY_SUBSCRIBED},
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED},
     2},
    {"EverySenderReplacesTheFilters",
     [](Link& l) {
         l.slave->subscribe(l.master, &senderA);
         l.slave->subscribe(l.master, &senderB);
         l.master->updateSubscriptions();
         // Takes the place of the A and B subscriptions: the count drops from 2 to 1, yet neither
         // side is told of an unsubscription. Had the A entry stayed, the 5 would arrive twice.
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
         // One subscription, which lets every sender through once.
         l.master->postNotify(5, key(&senderA));
         EXPECT_EQ(std::vector<int>{5}, l.slave->received);
     },
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED},
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED},
     1},
    {"UnsubscribeBeforeApplying",
     [](Link& l) {
         l.slave->subscribe(l.master);
         // The request is withdrawn before it took effect, so the slave hears UNSUBSCRIBED but the
         // master CANCELLED, and there is no SUBSCRIBED on either side.
         l.slave->unsubscribe(l.master);
         l.master->updateSubscriptions();
         EXPECT_FALSE(l.slave->isListedAt(l.master));
     },
     {KY_NOTIFY_UNSUBSCRIBED},
     {KY_NOTIFY_CANCELLED},
     0},
    {"SubscribeAgainAfterUnsubscribing",
     [](Link& l) {
         l.slave->subscribe(l.master);
         l.slave->unsubscribe(l.master);
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
     },
     {KY_NOTIFY_UNSUBSCRIBED, KY_NOTIFY_SUBSCRIBED},
     {KY_NOTIFY_CANCELLED, KY_NOTIFY_SUBSCRIBED},
     1},
    {"UnsubscribeAfterApplying",
     [](Link& l) {
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
         l.slave->unsubscribe(l.master);
         l.master->updateSubscriptions();
         EXPECT_FALSE(l.slave->isListedAt(l.master));
         l.master->postNotify(1, 0);
         EXPECT_TRUE(l.slave->received.empty());
     },
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_UNSUBSCRIBED},
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_UNSUBSCRIBED},
     0},
    {"SlaveDestroyed",
     [](Link& l) {
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
         // A slave gets no status about its own end, so its list stops at SUBSCRIBED. The post
         // that follows must find no entry for the deleted object.
         delete l.slave;
         l.slave = nullptr;
         l.master->postNotify(1, 0);
     },
     {KY_NOTIFY_SUBSCRIBED},
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SLAVE_DESTROYED},
     0},
    {"SlaveDestroyedWithARequestPending",
     [](Link& l) {
         l.slave->subscribe(l.master);
         delete l.slave;
         l.slave = nullptr;
         EXPECT_FALSE(l.master->updateSubscriptions());
     },
     {},
     {KY_NOTIFY_SLAVE_DESTROYED},
     0},
    {"MasterDestroyed",
     [](Link& l) {
         l.slave->subscribe(l.master);
         l.master->updateSubscriptions();
         delete l.master;
         l.master = nullptr;
         EXPECT_EQ(0u, l.slave->getMasterCount());
     },
     {KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_MASTER_DESTROYED},
     {KY_NOTIFY_SUBSCRIBED},
     0},
    {"MasterDestroyedWithARequestPending",
     [](Link& l) {
         l.slave->subscribe(l.master);
         // The slave's master count has to drop to 0 even though the request was never applied.
         delete l.master;
         l.master = nullptr;
         EXPECT_EQ(0u, l.slave->getMasterCount());
     },
     {KY_NOTIFY_MASTER_DESTROYED},
     {},
     0},
};

// The case name becomes part of the test name, where GoogleTest accepts letters and digits but no
// spaces, and it has to be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, kyNotifyTemplate, ::testing::ValuesIn(templateCases),
                         [](const ::testing::TestParamInfo<TemplateCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

TEST(kyNotifyMaster, DeliversByPriorityThenPostingOrder)
{
    Master master;
    Slave slave;
    // Immediate delivery is on by default in this master; left on, the posts would arrive singly
    // in posting order and show nothing about priority.
    master.setImmediateDelivery(false);
    slave.subscribe(&master);
    master.postNotify(11, 0, 1);
    master.postNotify(51, 0, 5);
    master.postNotify(52, 0, 5);
    master.postNotify(31, 0, 3);
    EXPECT_TRUE(slave.received.empty());
    EXPECT_TRUE(master.triggerNotify());
    EXPECT_EQ((std::vector<int>{51, 52, 31, 11}), slave.received);
    EXPECT_FALSE(master.triggerNotify());
}

TEST(kyNotifyMaster, ImmediateDeliveryHappensBeforePostReturns)
{
    Master master;
    EXPECT_TRUE(master.getImmediateDelivery());
    Slave first;
    Slave second;
    first.subscribe(&master);
    second.subscribe(&master);
    master.postNotify(7, 0);
    EXPECT_EQ(std::vector<int>{7}, first.received);
    EXPECT_EQ(std::vector<int>{7}, second.received);
    EXPECT_EQ(0u, master.getQueuedCount());
}

TEST(kyNotifyMaster, SenderFilter)
{
    Master master;
    Slave onlyA;
    Slave everyone;
    onlyA.subscribe(&master, &senderA);
    everyone.subscribe(&master);
    master.postNotify(1, key(&senderA));
    master.postNotify(2, key(&senderB));
    EXPECT_EQ(std::vector<int>{1}, onlyA.received);
    EXPECT_EQ((std::vector<int>{1, 2}), everyone.received);
    EXPECT_EQ(key(&senderB), everyone.senders.at(1));
}

TEST(kyNotifyMaster, ExpiredDataIsDroppedAndDueDataWaits)
{
    Master master;
    master.setImmediateDelivery(false);
    Slave slave;
    slave.subscribe(&master);
    // The arguments after the sender are priority, earliest delivery time and validity in seconds.
    // Item 1 lapses after 0.05 s, item 2 has no limits, and item 3 is due 0.2 s from now.
    master.postNotify(1, 0, 0, 0, 0.05);
    master.postNotify(2, 0, 0, 0, 0);
    master.postNotify(3, 0, 0, kyTime::systemSeconds() + 0.2, 0);
    // Taken after the posts, so start + 0.25 lies past the due time of item 3.
    const double start = kyTime::systemSeconds();
    while (kyTime::systemSeconds() < start + 0.1)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(master.triggerNotify());
    // 1 expired, 3 is not due yet and stays queued.
    EXPECT_EQ(std::vector<int>{2}, slave.received);
    EXPECT_EQ(1u, master.getQueuedCount());
    while (kyTime::systemSeconds() < start + 0.25)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    master.triggerNotify();
    EXPECT_EQ((std::vector<int>{2, 3}), slave.received);
    EXPECT_EQ(0u, master.getQueuedCount());
}

TEST(kyNotifyMaster, WithoutSubscribersATriggerEmptiesTheQueue)
{
    Master master;
    master.setImmediateDelivery(false);
    master.postNotify(1, 0);
    master.postNotify(2, 0);
    EXPECT_EQ(2u, master.getQueuedCount());
    EXPECT_TRUE(master.triggerNotify());
    EXPECT_EQ(0u, master.getQueuedCount());
}

TEST(kyNotifyMaster, PostInsideOnNotifyIsDeliveredByAFollowingPass)
{
    Master master;
    Slave slave;
    int depth = 0;
    int deepest = 0;
    // Posts 2 from 1 and 3 from 2, then stops. If a post delivered from within, the calls would
    // nest and deepest would reach 3; it stays 1 because a post made during a delivery is queued
    // for a later pass.
    slave.onData = [&](Master* m, int data) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (data < 3)
            m->postNotify(data + 1, 0);
        --depth;
    };
    slave.subscribe(&master);
    master.postNotify(1, 0);
    // All delivered before the outer post returned, one pass after the other.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), slave.received);
    EXPECT_EQ(1, deepest);
    EXPECT_EQ(0u, master.getQueuedCount());
}

TEST(kyNotifyMaster, SubscribingInsideOnNotifyTakesEffectAtTheNextPass)
{
    Master master;
    Slave first;
    Slave second;
    first.onData = [&](Master* m, int data) {
        // Subscribes for item 1 alone; doing it again for item 2 would add a REFUSED to
        // second.own. Item 2 is posted after the request, so the pass that carries it is the first
        // to include second.
        if (data == 1) {
            second.subscribe(m);
            m->postNotify(2, 0);
        }
    };
    first.subscribe(&master);
    master.postNotify(1, 0);
    EXPECT_EQ((std::vector<int>{1, 2}), first.received);
    EXPECT_EQ(std::vector<int>{2}, second.received);
    EXPECT_EQ(std::vector<int>{KY_NOTIFY_SUBSCRIBED}, second.own);
}

TEST(kyNotifyMaster, SlaveDestroyedInsideItsOwnOnNotify)
{
    Master master;
    Slave* doomed = new Slave;
    Slave after;
    bool gone = false;
    doomed->onData = [&](Master*, int) {
        // This function lives in the slave: nothing of it is used after the delete.
        gone = true;
        delete doomed;
    };
    doomed->subscribe(&master);
    // Subscribed behind the slave that deletes itself, so it shows that the pass goes on to the
    // remaining slave after the deletion.
    after.subscribe(&master);
    master.postNotify(1, 0);
    master.postNotify(2, 0);
    EXPECT_TRUE(gone);
    EXPECT_EQ((std::vector<int>{1, 2}), after.received);
    EXPECT_EQ(1u, master.getSubscriptionCount());
    EXPECT_EQ((std::vector<int>{KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_SLAVE_DESTROYED}), master.own);
}

TEST(kyNotifyMaster, SlaveDestroyedWhileAnotherThreadDelivers)
{
    // The slave leaves (from its own destructor) while a delivery runs on
    // another thread: the leave waits for that delivery and none follows.
    Master master;
    std::atomic<bool> inDelivery{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    Slave holder;
    Slave* leaving = new Slave;
    holder.onData = [&](Master*, int) {
        inDelivery = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    leaving->onData = [&](Master*, int) { ++calls; };
    // The order matters: holder is reached first and blocks there, so leaving is still ahead in
    // the same pass when the test asks it to go.
    holder.subscribe(&master);
    leaving->subscribe(&master);
    master.updateSubscriptions();
    std::thread deliverer([&] { master.postNotify(1, 0); });
    ASSERT_TRUE(kyTestSupport::eventually([&] { return inDelivery.load(); }));
    // leaveAllMasters() blocks the test thread until the delivery ends, so another thread has to
    // let holder go. The 30 ms give the call time to start waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    leaving->leaveAllMasters();
    // The delivery in progress reached it before it left.
    EXPECT_EQ(1, calls.load());
    delete leaving;
    releaser.join();
    deliverer.join();
    // release is still true, so holder returns at once this time.
    master.postNotify(2, 0);
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ((std::vector<int>{1, 2}), holder.received);
}
