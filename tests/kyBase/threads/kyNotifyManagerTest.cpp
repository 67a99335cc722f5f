/*
 * Posts notifications to a kyNotifyManager and checks which of them its subscribers receive, in
 * which order and with what contents. Subscriber keeps what onNotify() and onNotifyStatus() hand
 * it, and the address of a Sender serves as the sender key. A typical case subscribes, posts with
 * notify(), delivers through triggerNotify() or the last argument of notify(), and then compares
 * the recorded lists. The managers are local to their test except for the one from getManager(),
 * which the whole process shares.
 */
#include "kyNotifyManager.h"

#include "kyRefData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A subscriber that keeps every message it receives.
class Subscriber : public kyNotifyInterface
{
public:
    // Adds one entry to each of the four lists per delivery, so an index means the same delivery
    // in all of them. The messages are kept as well, because the tests read their data after the
    // delivery has ended.
    void onNotify(kyNotifyManager* manager, kyRefPointer<kyNotifyMessage>& message, unsigned long long sender) override
    {
        managers.push_back(manager);
        commands.push_back(message->getCommand().getString());
        senders.push_back(sender);
        messages.append(message.get());
    }
    void onNotifyStatus(kyNotifyManager*, kyNotifyInterface*, kyNotifyState state) override { states.push_back(state); }

    std::vector<kyNotifyManager*> managers;
    std::vector<std::string> commands;
    std::vector<unsigned long long> senders;
    kyRefList<kyNotifyMessage> messages;
    std::vector<int> states;
};

/// A sender is any object with a type interface.
class Sender : public kyReference
{
};

// The parameter type converts a Sender to its kyTypeInterface base before the cast, and the number
// is the address of that base, which is what onNotify() gets as sender.
unsigned long long key(kyTypeInterface* sender)
{
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(sender));
}

// Polls the clock instead of sleeping once, so it returns only when that clock has moved on by the
// given time.
void waitSeconds(double seconds)
{
    const double end = kyTime::systemSeconds() + seconds;
    while (kyTime::systemSeconds() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace

TEST(kyNotifyManager, HigherPriorityFirstEqualPrioritiesInPostingOrder)
{
    kyNotifyManager manager;
    Subscriber subscriber;
    subscriber.subscribe(&manager);
    Sender sender;
    // Posted with priorities 1, 5, 5, 3 and delivered as 5, 5, 3, 1; p5a stays before p5b because
    // it was posted first.
    manager.notify("p1", 1, 0.0, &sender);
    manager.notify("p5a", 5, 0.0, &sender);
    manager.notify("p5b", 5, 0.0, &sender);
    manager.notify("p3", 3, 0.0, &sender);
    // A manager delivers only when triggered (or asked for immediate delivery).
    EXPECT_TRUE(subscriber.commands.empty());
    EXPECT_TRUE(manager.triggerNotify());
    EXPECT_EQ((std::vector<std::string>{"p5a", "p5b", "p3", "p1"}), subscriber.commands);
    EXPECT_EQ(&manager, subscriber.managers.at(0));
    EXPECT_EQ(key(&sender), subscriber.senders.at(0));
    EXPECT_EQ((std::vector<int>{KY_NOTIFY_SUBSCRIBED}), subscriber.states);
}

TEST(kyNotifyManager, ImmediateDeliversBeforeNotifyReturns)
{
    kyNotifyManager manager;
    EXPECT_FALSE(manager.getImmediateDelivery());
    Subscriber subscriber;
    subscriber.subscribe(&manager);
    // With false as last argument the message waits in the queue. It has the same priority as the
    // next one, so it is also delivered before it.
    manager.notify("later", 0, 0.0, nullptr, nullptr, 0, false);
    EXPECT_TRUE(subscriber.commands.empty());
    manager.notify("now", 0, 0.0, nullptr, nullptr, 0, true);
    // The trigger delivers the whole queue.
    EXPECT_EQ((std::vector<std::string>{"later", "now"}), subscriber.commands);
}

TEST(kyNotifyManager, ExpiredNotificationIsDroppedAndValidityZeroNeverExpires)
{
    kyNotifyManager manager;
    Subscriber subscriber;
    subscriber.subscribe(&manager);
    // Valid for 0.05 s, so the wait of 0.1 s outlasts it; a validity of 0 sets no limit.
    manager.notify("short", 0, 0.05, nullptr);
    manager.notify("forever", 0, 0.0, nullptr);
    waitSeconds(0.1);
    manager.triggerNotify();
    EXPECT_EQ(std::vector<std::string>{"forever"}, subscriber.commands);
}

TEST(kyNotifyManager, WithoutSubscribersATriggerEmptiesTheQueue)
{
    kyNotifyManager manager;
    manager.notify("a", 0, 0.0, nullptr);
    manager.notify("b", 0, 0.0, nullptr);
    EXPECT_EQ(2u, manager.getQueuedCount());
    EXPECT_TRUE(manager.triggerNotify());
    EXPECT_EQ(0u, manager.getQueuedCount());
    Subscriber late;
    late.subscribe(&manager);
    manager.triggerNotify();
    EXPECT_TRUE(late.commands.empty());
}

TEST(kyNotifyManager, SenderFilter)
{
    kyNotifyManager manager;
    Sender mine;
    Sender other;
    Subscriber filtered;
    Subscriber everything;
    filtered.subscribe(&manager, static_cast<kyTypeInterface*>(&other));
    everything.subscribe(&manager);
    manager.notify("from mine", 0, 0.0, &mine);
    // This immediate post delivers the earlier one too. Both reach everything, while the filter
    // keeps the first from filtered.
    manager.notify("from other", 0, 0.0, &other, nullptr, 0, true);
    EXPECT_EQ(std::vector<std::string>{"from other"}, filtered.commands);
    EXPECT_EQ((std::vector<std::string>{"from mine", "from other"}), everything.commands);
}

TEST(kyNotifyManager, MessageIsSharedBetweenSubscribers)
{
    kyNotifyManager manager;
    Subscriber first;
    Subscriber second;
    first.subscribe(&manager);
    second.subscribe(&manager);
    kyRefPointer<kyReference> payload(new Sender);
    manager.notify("shared", 2, 0.0, nullptr, payload.get(), 42, true);
    ASSERT_EQ(1u, first.messages.getSize());
    kyNotifyMessage* message = first.messages.getFirst();
    // The same pointer is in both lists: the message is not copied per subscriber, so a change
    // made by one would be seen by the other.
    EXPECT_EQ(message, second.messages.getFirst());
    EXPECT_EQ(payload.get(), message->getData());
    EXPECT_EQ(42.0, message->getNumber());
    EXPECT_EQ(nullptr, message->getSender());
}

TEST(kyNotifyManager, StringNotificationCarriesACopyOfTheText)
{
    kyNotifyManager manager;
    Subscriber subscriber;
    subscriber.subscribe(&manager);
    manager.notify_kyString("text", "hello", nullptr, true);
    ASSERT_EQ(1u, subscriber.messages.getSize());
    // getData() returns the base type; the downcast below holds because notify_kyString() wraps
    // the text in a kyRefData<kyString>.
    kyReference* data = subscriber.messages.getFirst()->getData();
    ASSERT_NE(nullptr, data);
    // The payload is a reference-counted copy of the text.
    const kyString& text = *static_cast<kyRefData<kyString>*>(data);
    EXPECT_EQ(kyString("hello"), text);
    EXPECT_EQ(1u, data->getRef());
}

TEST(kyNotifyMessage, TimesNumberAndClone)
{
    Sender sender;
    // A validity of 0 gives the largest double as last valid time, which no clock reaches.
    kyRefPointer<kyNotifyMessage> forever(new kyNotifyMessage("c", 0.0, &sender, nullptr, 3.5));
    EXPECT_EQ(1.7976931348623157e308, forever->getLastValidTime().seconds());
    EXPECT_EQ(DBL_MAX, forever->getLastValidTime().seconds());
    EXPECT_EQ(3.5, forever->getNumber());
    EXPECT_STREQ("c", forever->getCommand().getString());
    EXPECT_EQ(&sender, forever->getSender());

    kyRefPointer<kyReference> shared(new Sender);
    // With this mode set, the clone below refers to the same payload object instead of a copy of
    // it.
    shared->setCopyMode(1);
    kyRefPointer<kyNotifyMessage> timed(new kyNotifyMessage("t", 2.0, nullptr, shared.get(), 0));
    EXPECT_DOUBLE_EQ(timed->getTime().seconds() + 2.0, timed->getLastValidTime().seconds());

    kyRefPointer<kyNotifyMessage> copy(static_cast<kyNotifyMessage*>(timed->clone()));
    EXPECT_NE(timed.get(), copy.get());
    EXPECT_EQ(shared.get(), copy->getData());
    EXPECT_EQ(timed->getTime(), copy->getTime());
    EXPECT_EQ(timed->getLastValidTime(), copy->getLastValidTime());
    EXPECT_STREQ("kyNotifyMessage", copy->getTypeName());
}

TEST(kyNotifyManager, DestroyedManagerDetachesItsSubscribers)
{
    Subscriber subscriber;
    {
        // The inner block destroys the manager while the subscriber lives on; the end of the block
        // is what causes the second status.
        kyNotifyManager manager;
        subscriber.subscribe(&manager);
        manager.triggerNotify();
        EXPECT_EQ(1u, subscriber.getMasterCount());
    }
    EXPECT_EQ(0u, subscriber.getMasterCount());
    EXPECT_EQ((std::vector<int>{KY_NOTIFY_SUBSCRIBED, KY_NOTIFY_MASTER_DESTROYED}), subscriber.states);
}

TEST(kyNotifyManager, ProcessWideManager)
{
    kyNotifyManager* manager = kyNotifyManager::getManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(manager, kyNotifyManager::getManager());
    Subscriber subscriber;
    subscriber.subscribe(manager);
    // The subscriber gets just this message if nothing else was left in the shared queue, since an
    // immediate post delivers whatever is waiting.
    manager->notify("global", 0, 0.0, nullptr, nullptr, 0, true);
    EXPECT_EQ(std::vector<std::string>{"global"}, subscriber.commands);
}
