/*
 * Tests how a sender hands events to its subscribed listeners: in what order, on which call, and
 * with which argument values. Listeners write each event into a shared log, and an optional action
 * run inside the handler lets a test send again, unsubscribe or throw in the middle of a pass.
 * Most tests send on the test thread and check the log straight after, so they depend on delivery
 * finishing before sendEvent returns. The last test sends from several threads and checks that
 * handlers of one sender do not overlap.
 */
#include "kyDynamicEvent.h"

#include "kyError.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/// One event as a listener saw it.
struct EventSeen
{
    std::string listener;
    unsigned long long id;
    // Holds all ten argument slots, a0 at index 0 to a9 at index 9, whether or not the sender
    // filled them.
    std::vector<kyDynamicType> values;
};

/// A listener that records what it receives into a shared log and may run an
/// action inside its handler.
class RecordingListener : public kyDynamicEventNotifyInterface
{
public:
    // The log is borrowed and may be null; a listener without one still stores the sender and runs
    // its action.
    RecordingListener(const char* name, std::vector<EventSeen>* log) : m_name(name), m_log(log) {}
    // Leaves its senders while the listener is still whole. The tests declare the sender before
    // its listeners, so reverse destruction runs this while the sender still exists.
    ~RecordingListener() override { leaveAllMasters(); }

    void onDynamicEvent(kyDynamicEventInterface* sender, unsigned long long id, const kyDynamicType& a0,
                        const kyDynamicType& a1, const kyDynamicType& a2, const kyDynamicType& a3,
                        const kyDynamicType& a4, const kyDynamicType& a5, const kyDynamicType& a6,
                        const kyDynamicType& a7, const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        m_sender = sender;
        if (m_log)
            m_log->push_back({m_name, id, {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}});
        // Runs after the event is logged, so an action that throws still leaves its entry in the
        // log.
        if (action)
            action(sender, id);
    }

    std::function<void(kyDynamicEventInterface*, unsigned long long)> action;
    kyDynamicEventInterface* m_sender = nullptr;

private:
    std::string m_name;
    std::vector<EventSeen>* m_log;
};

TEST(kyDynamicEvent, SendReachesListenersInSubscriptionOrderBeforeItReturns)
{
    kyDynamicEventInterface sender;
    std::vector<EventSeen> log;
    RecordingListener first("first", &log);
    RecordingListener second("second", &log);
    first.subscribe(&sender);
    second.subscribe(&sender);

    // Sends one argument only; the loop below expects the nine slots left out to arrive as void.
    sender.sendEvent(7, 1.0);

    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].listener, "first");
    EXPECT_EQ(log[1].listener, "second");
    for (const EventSeen& seen : log) {
        EXPECT_EQ(seen.id, 7u);
        EXPECT_TRUE(seen.values[0].is(kyDynTagNum));
        EXPECT_EQ(seen.values[0].getNumber(), 1.0);
        for (int i = 1; i < 10; ++i)
            EXPECT_TRUE(seen.values[i].is(kyDynTagVoid)) << "a" << i;
    }
    EXPECT_EQ(first.m_sender, &sender);
    EXPECT_EQ(sender.getQueuedCount(), 0u);
}

TEST(kyDynamicEvent, KeyedListenerHearsNothingFromSendEvent)
{
    kyDynamicEventInterface sender;
    std::vector<EventSeen> log;
    RecordingListener keyed("keyed", &log);
    RecordingListener all("all", &log);
    // The keyed listener subscribes first, so if it were served by mistake its entry would come
    // before the one from "all" and the checks on log[0] would fail.
    keyed.subscribe(&sender, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(5)));
    all.subscribe(&sender);

    sender.sendEvent(1, kyString("a"), kyString("b"));
    sender.sendEvent(2);

    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].listener, "all");
    EXPECT_EQ(log[0].values[1].getString(), kyString("b"));
    EXPECT_EQ(log[1].id, 2u);
}

TEST(kyDynamicEvent, SendFromHandlerWaitsForTheNextPass)
{
    kyDynamicEventInterface sender;
    std::vector<std::string> trace;
    int depth = 0;
    int deepest = 0;
    RecordingListener listener("l", nullptr);
    // depth counts handler calls that are open at the same time. Delivering event 2 inside the
    // handler of event 1 would raise deepest to 2 and give the trace begin 1, begin 2, end 2, end
    // 1.
    listener.action = [&](kyDynamicEventInterface* from, unsigned long long id) {
        ++depth;
        deepest = std::max(deepest, depth);
        trace.push_back("begin " + std::to_string(id));
        if (id == 1)
            from->sendEvent(2);
        trace.push_back("end " + std::to_string(id));
        --depth;
    };
    listener.subscribe(&sender);

    sender.sendEvent(1);

    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
    EXPECT_EQ(sender.getQueuedCount(), 0u);
}

TEST(kyDynamicEvent, SendWithoutListenersDropsTheRecord)
{
    kyDynamicEventInterface sender;
    sender.sendEvent(3, 2.0);
    EXPECT_EQ(sender.getQueuedCount(), 0u);
    EXPECT_EQ(sender.getBaseClassReference(), nullptr);
}

TEST(kyDynamicEvent, HandlerErrorReachesTheSender)
{
    kyDynamicEventInterface sender;
    RecordingListener listener("l", nullptr);
    // The exception has to travel out of the handler and through sendEvent to the caller.
    listener.action = [](kyDynamicEventInterface*, unsigned long long) { throw kyWarningError("handler failed"); };
    listener.subscribe(&sender);
    EXPECT_THROW(sender.sendEvent(1), kyWarningError);
    // The sender still works afterwards.
    listener.action = nullptr;
    // The first listener has a null log, so the single entry expected below can only come from
    // "other".
    std::vector<EventSeen> log;
    RecordingListener other("other", &log);
    other.subscribe(&sender);
    sender.sendEvent(2);
    EXPECT_EQ(log.size(), 1u);
}

/// A sender whose two listeners' subscriptions are applied already and with
/// nothing queued, the usual state of a busy sender.
struct WarmSender
{
    WarmSender()
    {
        first.subscribe(&sender);
        second.subscribe(&sender);
        // The first send makes the new subscriptions take effect; its two log entries are then
        // cleared so that tests start from an empty log.
        sender.sendEvent(100);
        log.clear();
    }
    // Members are destroyed in reverse order, so both listeners leave the sender before the log
    // and the sender go away. Keep the listeners last.
    kyDynamicEventInterface sender;
    std::vector<EventSeen> log;
    RecordingListener first{"first", &log};
    RecordingListener second{"second", &log};
};

TEST(kyDynamicEvent, SendsAfterTheFirstKeepOrderValuesAndNesting)
{
    WarmSender warm;
    kyDynamicEventInterface& sender = warm.sender;
    std::vector<EventSeen>& log = warm.log;
    RecordingListener& first = warm.first;
    RecordingListener& second = warm.second;

    const kyDynamicType given(4.0);
    // The void in the middle must keep its place: the text is expected at index 2, not moved up to
    // index 1.
    sender.sendEvent(1, given, kyDynamicTypeVoidValue(), kyString("text"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].listener, "first");
    EXPECT_EQ(log[1].listener, "second");
    for (const EventSeen& seen : log) {
        EXPECT_EQ(seen.id, 1u);
        EXPECT_EQ(seen.values[0].getNumber(), 4.0);
        EXPECT_TRUE(seen.values[1].is(kyDynTagVoid));
        EXPECT_EQ(seen.values[2].getString(), kyString("text"));
        EXPECT_TRUE(seen.values[9].is(kyDynTagVoid));
    }

    // A send from a handler waits for the pass to end, and reaches everyone.
    log.clear();
    // Only event 2 triggers a further send; without the check on the id, event 3 would send itself
    // again without end.
    first.action = [](kyDynamicEventInterface* from, unsigned long long id) {
        if (id == 2)
            from->sendEvent(3);
    };
    sender.sendEvent(2);
    // Two events for two listeners give four entries, with both entries for event 2 ahead of those
    // for event 3.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].id, 2u);
    EXPECT_EQ(log[1].id, 2u);
    EXPECT_EQ(log[1].listener, "second");
    EXPECT_EQ(log[2].id, 3u);
    EXPECT_EQ(log[3].id, 3u);
    EXPECT_EQ(sender.getQueuedCount(), 0u);

    // A listener that leaves during a pass hears nothing more of it.
    log.clear();
    // "first" subscribed earlier and so runs first, which removes "second" before its turn in the
    // same pass.
    first.action = [&second](kyDynamicEventInterface*, unsigned long long) { second.leaveAllMasters(); };
    sender.sendEvent(4);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, "first");
    EXPECT_EQ(sender.getSubscriptionCount(), 1u);

    // An error leaves the sender able to deliver the next event.
    first.action = [](kyDynamicEventInterface*, unsigned long long) { throw kyWarningError("handler failed"); };
    EXPECT_THROW(sender.sendEvent(5), kyWarningError);
    first.action = nullptr;
    // Event 5 was logged before its action threw, so that entry has to go before the next count.
    log.clear();
    sender.sendEvent(6);
    // One entry, not two, because "second" left during event 4.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, 6u);
}

TEST(kyDynamicEvent, QueuedEventsGoFirstAndKeepTheirValues)
{
    kyDynamicEventInterface sender;
    std::vector<EventSeen> log;
    RecordingListener listener("l", &log);
    listener.subscribe(&sender);
    // Gets the subscription applied before delivery is switched off, so that only event 1 is
    // waiting in the queue below.
    sender.sendEvent(100);
    log.clear();

    sender.setImmediateDelivery(false);
    {
        // The value is destroyed at the end of this block, before the event is delivered, so the
        // queued record must own what it needs.
        const kyDynamicType value(kyString("kept"));
        sender.sendEvent(1, value);
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(sender.getQueuedCount(), 1u);

    // With immediate delivery back on, the next send hands out the queued
    // event first.
    sender.setImmediateDelivery(true);
    sender.sendEvent(2, 2.0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].id, 1u);
    EXPECT_EQ(log[0].values[0].getString(), kyString("kept"));
    EXPECT_EQ(log[1].id, 2u);
    EXPECT_EQ(log[1].values[0].getNumber(), 2.0);
    EXPECT_EQ(sender.getQueuedCount(), 0u);
}

TEST(kyDynamicEvent, HandlersOfOneSenderNeverOverlapAcrossThreads)
{
    kyDynamicEventInterface sender;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> delivered{0};
    RecordingListener listener("l", nullptr);
    listener.action = [&](kyDynamicEventInterface*, unsigned long long) {
        // fetch_add returns the count before the increment, so anything other than 0 means another
        // thread is inside the handler.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Gives other threads a chance to run while this one is inside the handler, which makes an
        // overlap more likely to show.
        std::this_thread::yield();
        inside.fetch_sub(1);
        ++delivered;
    };
    listener.subscribe(&sender);

    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&sender, t] {
            for (int i = 0; i < perThread; ++i)
                sender.sendEvent(static_cast<unsigned long long>(t * perThread + i), static_cast<double>(i));
        });
    for (std::thread& thread : senders)
        thread.join();

    EXPECT_EQ(overlaps.load(), 0);
    // Checked right after the joins without waiting: all 4 * 200 = 800 events must have been
    // delivered, each once, by the time the last sendEvent returned.
    EXPECT_EQ(delivered.load(), threads * perThread);
}

} // namespace
