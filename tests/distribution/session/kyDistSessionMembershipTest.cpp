/*
 * Runs several clients of one manager through session membership: joining, resigning, subscribing
 * to events, objects and attributes, and sending. A test initializes its Recorder clients on a
 * local Manager, joins them to a session, issues requests with a timeout of -1, and then compares
 * what the recorders saw. Notifications and messages may arrive after the request returned, so the
 * tests poll with waitUntil for a count before they read a list. A false answer can be an error or
 * an ordinary outcome; kyMessageCapture tells the two apart, since only an error leaves a line in
 * it.
 */
#include "kyDistSessionTestSupport.h"

#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistObjectAttribute.h"
#include "kyDistTransaction.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kyDistSessionTestSupport;

// Wide enough that captures opened with it receive both the NOTICE and the WARNING lines tested
// below, so an empty capture counts as evidence that no such message was issued.
const kyMessageLevel kMemberAllMessages = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

/// Event classes: B derives from A; C stands apart.
class MemberEventA : public kyDistEvent
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(MemberEventA, kyDistEvent);
class MemberEventB : public MemberEventA
{
    KY_DECLARE_TYPE()
};
// Names the same parent as the C++ base. Events of this class are expected at subscribers of
// MemberEventB, MemberEventA and kyDistEvent alike.
KY_DEFINE_TYPE(MemberEventB, MemberEventA);
class MemberEventC : public kyDistEvent
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(MemberEventC, kyDistEvent);

/// Object classes: a gadget is a thing.
class MemberThing : public kyDistObject
{
    KY_DECLARE_TYPE()
public:
    explicit MemberThing(const kyString& name) : kyDistObject(name) {}
};
KY_DEFINE_TYPE(MemberThing, kyDistObject);
class MemberGadget : public MemberThing
{
    KY_DECLARE_TYPE()
public:
    explicit MemberGadget(const kyString& name) : MemberThing(name) {}
};
KY_DEFINE_TYPE(MemberGadget, MemberThing);

// Sends a new event of class E, so the template argument decides which subscribers match. The text
// in "tag" is what names() later returns for the event. The default destination is an empty
// instance ID, which addresses nobody in particular and so works as a broadcast. The local
// reference ends on return; the result is sendEvent's own answer.
template <class E>
bool sendTagged(kyDistClientInterface& sender, const kyRefPointer<kyDistSession>& session, const char* tag,
                const kyDistInstanceID& destination = kyDistInstanceID())
{
    kyRefPointer<kyDistEvent> event(new E());
    event->setAttributeValue(kyString("tag"), kyDynamicType(kyString(tag)));
    event->setDestination(destination);
    return sender.sendEvent(event.get(), session);
}

// Sorting removes the dependence on arrival order but keeps duplicates, so an event delivered
// twice still fails the comparison, which a set would hide.
std::vector<std::string> sortedNames(const std::vector<Seen>& seen)
{
    std::vector<std::string> found = names(seen);
    std::sort(found.begin(), found.end());
    return found;
}

// Four subscribers sit at different places of the class tree: MemberEventA, MemberEventB, the
// common base, and the unrelated MemberEventC. The sender joins but does not subscribe, so it must
// not hear its own events.
TEST(kyDistSessionMembers, AnEventReachesEachTypeOfItsChainOnce)
{
    Manager manager("MemberEvents");
    Recorder onA("onA");
    Recorder onB("onB");
    Recorder onBase("onBase");
    Recorder onC("onC");
    Recorder sender("sender");
    // The clients are spread over thread numbers 5, 6 and 7 and the custom thread, so one event
    // has to be handed to several dispatch threads.
    ASSERT_TRUE(onA.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(onB.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager.get()));
    ASSERT_TRUE(onBase.initialize(0.0, 6, false, manager.get()));
    ASSERT_TRUE(onC.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(sender.initialize(0.0, 7, false, manager.get()));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("events"), true);
    for (Recorder* client : {&onA, &onB, &onBase, &onC, &sender})
        ASSERT_TRUE(client->joinSession(session, -1));
    ASSERT_TRUE(onA.subscribeEvents(&MemberEventA::s_type, session, -1));
    ASSERT_TRUE(onB.subscribeEvents(&MemberEventB::s_type, session, -1));
    ASSERT_TRUE(onBase.subscribeEvents(&kyDistEvent::s_type, session, -1));
    ASSERT_TRUE(onC.subscribeEvents(&MemberEventC::s_type, session, -1));

    ASSERT_TRUE(sendTagged<MemberEventB>(sender, session, "b-broadcast"));
    ASSERT_TRUE(sendTagged<MemberEventB>(sender, session, "b-here", kyDistGetCurrentInstanceID()));
    // For another instance: a local session has nobody to hand it to.
    ASSERT_TRUE(sendTagged<MemberEventB>(sender, session, "b-away", kyDistInstanceID(7, 7)));
    ASSERT_TRUE(sendTagged<MemberEventA>(sender, session, "a"));

    // The A subscriber gets two B events and the A event, 3 in all; the B subscriber gets 2,
    // because an A event is no B; the base subscriber gets 3. The event "b-away" is in none of
    // these counts although its send answered true.
    ASSERT_TRUE(manager.waitUntil([&] { return onA.count() == 3 && onB.count() == 2 && onBase.count() == 3; }));
    // Reaching the counts only proves that enough has arrived. Draining afterwards gives surplus
    // deliveries the chance to show, without which the two zero counts below would mean little.
    for (Recorder* client : {&onA, &onB, &onBase, &onC, &sender})
        drain(*client, manager);
    EXPECT_EQ(sortedNames(onA.seen()), (std::vector<std::string>{"a", "b-broadcast", "b-here"}));
    EXPECT_EQ(sortedNames(onB.seen()), (std::vector<std::string>{"b-broadcast", "b-here"}));
    EXPECT_EQ(sortedNames(onBase.seen()), (std::vector<std::string>{"a", "b-broadcast", "b-here"}));
    EXPECT_EQ(onC.count(), 0u);
    EXPECT_EQ(sender.count(), 0u);
    for (const Seen& seen : onB.seen()) {
        // The event keeps its own class on the way; the type recorded is not that of a base class.
        EXPECT_EQ(seen.type, &MemberEventB::s_type);
        EXPECT_NE(seen.thread, 0u);
    }
}

// Compares how the two kinds of subscription treat a class and its ancestor. Both widen from the
// derived class to the base, but subscribing to the derived class afterwards is accepted for
// events and refused for objects.
TEST(kyDistSessionMembers, SubscriptionsWidenToAnAncestor)
{
    Manager manager("MemberWiden");
    Recorder events("events");
    Recorder wide("wide");
    Recorder narrow("narrow");
    Recorder outsider("outsider");
    for (Recorder* client : {&events, &wide, &narrow, &outsider})
        ASSERT_TRUE(client->initialize(0.0, 5, false, manager.get()));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("widen"), true);
    for (Recorder* client : {&events, &wide, &narrow})
        ASSERT_TRUE(client->joinSession(session, -1));
    // Opened after the joins, so that the lines it holds stem from the subscription calls alone.
    kyMessageCapture capture(kMemberAllMessages);

    // Events: B, then its ancestor A, leaves A only; B again changes nothing.
    ASSERT_TRUE(events.subscribeEvents(&MemberEventB::s_type, session, -1));
    ASSERT_TRUE(events.subscribeEvents(&MemberEventA::s_type, session, -1));
    EXPECT_FALSE(events.unsubscribeEvents(&MemberEventB::s_type, session, -1)); // emptied list: no error
    // A already covers B, so this answers true without adding an entry. The next unsubscribe of B
    // shows it: with an entry of its own it would have succeeded.
    ASSERT_TRUE(events.subscribeEvents(&MemberEventB::s_type, session, -1));
    EXPECT_FALSE(events.unsubscribeEvents(&MemberEventB::s_type, session, -1));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    ASSERT_TRUE(sendTagged<MemberEventB>(events, session, "once"));
    // The client asked for B twice and for A once, yet the B event has to arrive a single time,
    // through the A entry.
    ASSERT_TRUE(manager.waitUntil([&] { return events.count() == 1; }));
    drain(events, manager);
    EXPECT_EQ(names(events.seen()), (std::vector<std::string>{"once"}));
    // A type nobody ever subscribed to.
    EXPECT_FALSE(events.unsubscribeEvents(&MemberEventC::s_type, session, -1));
    // The message may be captured later than the false answer returns, so its arrival is awaited
    // before lines()[0] is read. Unlike B, whose list had merely been emptied, C was never
    // subscribed to in this session, and that counts as an error.
    ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 1; }));
    EXPECT_EQ(capture.lines()[0].text, "Client is not a subscriber of this type. (events)");
    // True because the failed attempts to unsubscribe B left the A entry alone.
    EXPECT_TRUE(events.unsubscribeEvents(&MemberEventA::s_type, session, -1));

    // Objects: gadget, then thing, leaves thing only; thing then gadget fails.
    capture.clear();
    ASSERT_TRUE(wide.subscribeObjects(&MemberGadget::s_type, session, false, -1));
    ASSERT_TRUE(wide.subscribeObjects(&MemberThing::s_type, session, false, -1));
    ASSERT_TRUE(narrow.subscribeObjects(&MemberThing::s_type, session, false, -1));
    // Narrowing an object subscription is refused with a notice, whereas the same step with events
    // above answered true and logged nothing.
    EXPECT_FALSE(narrow.subscribeObjects(&MemberGadget::s_type, session, false, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 1; }));
    EXPECT_EQ(capture.lines()[0].text, "Client is already subscriber. (narrow)");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    kyRefPointer<kyDistObject> gizmo = addObject<MemberGadget>(events, session, "gizmo");
    ASSERT_TRUE(events.removeObject(gizmo, -1));
    // Two notifications each, one for the new object and one for its removal. The wide client
    // subscribed to both classes, so a leftover gadget entry would show as extra notifications.
    ASSERT_TRUE(manager.waitUntil([&] { return wide.count() == 2 && narrow.count() == 2; }));
    drain(wide, manager);
    drain(narrow, manager);
    for (Recorder* client : {&wide, &narrow}) {
        EXPECT_EQ(client->count(KY_DIST_NOTIFY_NEW_OBJECT), 1u);
        EXPECT_EQ(client->count(KY_DIST_NOTIFY_REMOVE_OBJECT), 1u);
    }

    // Not joined: error 32 at level 2.
    capture.clear();
    // The outsider was initialized on this manager but left out of the join loop, so membership is
    // the one condition it fails.
    EXPECT_FALSE(outsider.subscribeEvents(&MemberEventA::s_type, session, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 1; }));
    EXPECT_EQ(capture.lines()[0].text, "Client is not joined. (outsider)");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
}

// Covers the flag that asks for the present state at subscription time, for objects, for an
// object's attribute list and for single values, and which repeated calls send again.
TEST(kyDistSessionMembers, SendExistingAndSendCurrent)
{
    Manager manager("MemberSend");
    Recorder owner("owner");
    Recorder watcher("watcher");
    ASSERT_TRUE(owner.initialize(0.0, 5, false, manager.get()));
    ASSERT_TRUE(watcher.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager.get()));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("send"), true);
    ASSERT_TRUE(owner.joinSession(session, -1));
    ASSERT_TRUE(watcher.joinSession(session, -1));
    // The objects exist before the watcher subscribes, so they can reach it only through the
    // send-existing flag. Of the four, "plain" is no MemberThing and must stay out, which leaves
    // 3.
    addObject<MemberThing>(owner, session, "t1");
    addObject<kyDistObject>(owner, session, "plain");
    addObject<MemberGadget>(owner, session, "g1");
    kyRefPointer<kyDistObject> knob =
        addObject<MemberThing>(owner, session, "knob", {{"x", 1.0}, {"y", 2.0}, {"z", 3.0}});

    ASSERT_TRUE(watcher.subscribeObjects(&MemberThing::s_type, session, true, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return watcher.count() == 3; }));
    drain(watcher, manager);
    EXPECT_EQ(sortedNames(watcher.seen(KY_DIST_NOTIFY_NEW_OBJECT)), (std::vector<std::string>{"g1", "knob", "t1"}));
    EXPECT_EQ(watcher.count(), 3u);

    // Every current attribute, each time it is asked for.
    watcher.forget();
    kyMessageCapture capture(kMemberAllMessages);
    EXPECT_TRUE(watcher.subscribeAttributes(knob, true, -1));
    EXPECT_FALSE(watcher.subscribeAttributes(knob, true, -1));
    // Two notifications although the second call answered false: the repeat adds no subscription
    // but still sends x, y and z again.
    ASSERT_TRUE(manager.waitUntil([&] { return watcher.count() == 2; }));
    for (const Seen& seen : watcher.seen()) {
        EXPECT_EQ(seen.kind, KY_DIST_NOTIFY_NEW_ATTRIBUTES);
        EXPECT_EQ(seen.values.size(), 3u);
    }

    // Values by a transaction naming a missing attribute: false, the other
    // two subscribed and sent together.
    watcher.forget();
    kyRefPointer<kyDistTransaction> wanted(new kyDistTransaction());
    for (const char* name : {"x", "missing", "z"})
        wanted->setAttributeValue(kyString(name), kyDynamicType(0.0));
    EXPECT_FALSE(watcher.subscribeAttributeValue(wanted, knob, true, -1));
    // Both values travel in one notification, so the count is 1 and not 2.
    ASSERT_TRUE(manager.waitUntil([&] { return watcher.count() == 1; }));
    drain(watcher, manager);
    ASSERT_EQ(watcher.count(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES), 1u);
    std::vector<std::pair<std::string, std::string>> values = watcher.seen()[0].values;
    // The order of values within a notification is not relied on, hence the sort by name.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"x", "1.000000"}, {"z", "3.000000"}}));
    // The false answer did not undo the part that worked: x has the watcher as a subscriber, while
    // y, which was not asked for, has not.
    EXPECT_TRUE(knob->findAttribute(kyString("x"))->getSubscribers().contains(&watcher));
    EXPECT_FALSE(knob->findAttribute(kyString("y"))->getSubscribers().contains(&watcher));
    // By name: a second time and a missing attribute answer false.
    EXPECT_FALSE(watcher.subscribeAttributeValue(kyString("x"), knob, true, -1));
    EXPECT_FALSE(watcher.subscribeAttributeValue(kyString("missing"), knob, true, -1));
    EXPECT_TRUE(watcher.subscribeAttributeValue(kyString("y"), knob, false, -1));
    EXPECT_TRUE(watcher.unsubscribeAttributeValue(kyString("y"), knob, -1));
    EXPECT_FALSE(watcher.unsubscribeAttributeValue(kyString("y"), knob, -1));
    // One call ends the subscription although subscribeAttributes was called twice, so
    // subscriptions are not counted.
    EXPECT_TRUE(watcher.unsubscribeAttributes(knob, -1));
    EXPECT_FALSE(watcher.unsubscribeAttributes(knob, -1));
    // None of the false answers above was an error.
    EXPECT_TRUE(owner.subscribeEvents(&kyDistEvent::s_type, session, -1));
    EXPECT_TRUE(capture.lines().empty()) << capture.text();
    drain(watcher, manager);
    // Still the single notification from the transaction. Asking again for the value of x sent
    // nothing despite the send-current flag, unlike the repeated subscribeAttributes above.
    EXPECT_EQ(watcher.count(), 1u); // no value came without send-current
}

// Follows a session from its first member to its end, including what a resigning client leaves
// behind and which sessions can no longer be joined.
TEST(kyDistSessionMembers, JoiningResigningAndTheLastResign)
{
    Manager manager("MemberJoin");
    Recorder watcher("watcher");
    Recorder leaver("leaver");
    Recorder heir("heir");
    Recorder stranger("stranger");
    for (Recorder* client : {&watcher, &leaver, &heir, &stranger})
        ASSERT_TRUE(client->initialize(0.0, 5, false, manager.get()));
    // The watcher subscribes before the session exists and never joins it, so it can report the
    // removal without keeping the session open as a member.
    ASSERT_TRUE(watcher.subscribeSessions(false, -1));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("club"), true);
    ASSERT_TRUE(leaver.joinSession(session, -1));
    ASSERT_TRUE(heir.joinSession(session, -1));

    kyMessageCapture capture(kMemberAllMessages);
    EXPECT_FALSE(leaver.joinSession(session, -1));
    EXPECT_FALSE(stranger.resignSession(session, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 2; }));
    EXPECT_EQ(capture.lines()[0].text, "Client already exists. (leaver)");
    EXPECT_EQ(capture.lines()[1].text, "Client is not joined. (stranger)");
    // Neither refusal changed the membership: the leaver is not counted twice, and the stranger
    // removed nobody.
    EXPECT_EQ(session->getNumberOfClients(), 2u);

    // An attribute the leaver owns passes to the client waiting for it.
    kyRefPointer<kyDistObject> crown(new MemberThing(kyString("crown")));
    crown->setAttributeValue(kyString("holder"), kyDynamicType(1.0));
    crown->setAttributeValue(kyString("free"), kyDynamicType(2.0));
    // Order matters here: the first request on an unowned attribute makes the leaver its owner,
    // and the second puts the heir in the queue. Both are made before the object is in the
    // session, so the one notification the heir gets later stems from the resignation.
    crown->findAttribute(kyString("holder"))->requestOwnership(leaver.getID());
    crown->findAttribute(kyString("holder"))->requestOwnership(heir.getID());
    crown->findAttribute(kyString("free"))->requestOwnership(leaver.getID());
    ASSERT_TRUE(leaver.addObject(crown, session, -1));
    // These subscriptions give the resignation something to clean up; the subscriber list of the
    // object is checked for it below.
    ASSERT_TRUE(leaver.subscribeAttributes(crown, false, -1));
    ASSERT_TRUE(leaver.subscribeEvents(&kyDistEvent::s_type, session, -1));
    ASSERT_TRUE(leaver.resignSession(session, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return heir.count() == 1; }));
    EXPECT_EQ(names(heir.seen(KY_DIST_NOTIFY_OWNERSHIP_GAINED)), (std::vector<std::string>{"crown.holder"}));
    EXPECT_TRUE(crown->isOwnerOf(kyString("holder"), heir.getID()));
    EXPECT_FALSE(crown->findAttribute(kyString("free"))->hasOwner()); // nobody waited
    EXPECT_FALSE(crown->getSubscribers().contains(&leaver));
    EXPECT_FALSE(session->isJoined(leaver.getID()));

    // The last resign removes and closes the session.
    ASSERT_TRUE(heir.resignSession(session, -1));
    EXPECT_TRUE(session->isClosed());
    // The test's own reference keeps the closed session object readable after the manager has let
    // go of it.
    EXPECT_EQ(session->getManager(), nullptr);
    // Called without the second argument, getSession does not create the session, so an invalid
    // pointer shows that the name is gone. With true, as further down, the name gets a new
    // session.
    EXPECT_FALSE(manager->getSession(kyString("club")).valid());
    ASSERT_TRUE(manager.waitUntil([&] { return watcher.count(KY_DIST_NOTIFY_REMOVE_SESSION) == 1; }));
    EXPECT_EQ(names(watcher.seen(KY_DIST_NOTIFY_REMOVE_SESSION)), (std::vector<std::string>{"club"}));

    // A closed session belongs to no manager: refused on the calling thread.
    EXPECT_FALSE(heir.joinSession(session, -1));
    // This refusal is read as the last error of the calling thread, not from the capture that
    // serves for refusals made on the manager thread.
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_INVALID_PARAMETER);
    // A session of this manager that is not the one registered under its
    // name: refused by the manager thread.
    kyRefPointer<kyDistSession> registered = manager->getSession(kyString("club"), true);
    // Built directly instead of through getSession. It has the right manager and the right name
    // but was never registered.
    kyRefPointer<kyDistSession> impostor(
        new kyDistSession(manager.get(), kyString("club"), false, KY_DIST_SERVER_PRIORITY_NORMAL));
    capture.clear();
    EXPECT_FALSE(heir.joinSession(impostor, -1));
    ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 1; })) << capture.text();
    EXPECT_EQ(capture.lines()[0].text, "Session not found.");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
    // The join was not redirected to the registered session of the same name.
    EXPECT_EQ(registered->getNumberOfClients(), 0u);
    // The test created this session outside the manager's registry, so it also closes it itself.
    impostor->close();
}

// Puts the whole life of a client, from initialize to uninitialize, on eight threads at once
// against one session and checks that no event is lost or repeated for anyone.
TEST(kyDistSessionMembers, EightClientThreadsJoinSubscribeSendAndResignAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kEvents = 25;
    // 8 threads times 25 events make 200. Each client also hears its own events, because it
    // subscribes to a base of the class it sends.
    constexpr std::size_t kAll = kThreads * kEvents;
    Manager manager("MemberCrowd");
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("crowd"), true);
    // A client on the custom thread (this one) keeps the session open and
    // hears everything too.
    Recorder custom("custom");
    ASSERT_TRUE(custom.initialize(0.0, kyDistClientThreadPool::CUSTOM_THREAD, false, manager.get()));
    ASSERT_TRUE(custom.joinSession(session, -1));
    ASSERT_TRUE(custom.subscribeEvents(&kyDistEvent::s_type, session, -1));

    // Holds every thread until all eight have subscribed. Without it, early events would miss late
    // subscribers and their counts would stay below 200.
    std::barrier<> subscribed(kThreads);
    std::vector<std::vector<std::string>> heard(kThreads);
    // Sized before the threads start, with one slot per thread, so no lock is needed; the main
    // thread reads the slots after the joins. Failures are counted instead of asserted, since a
    // thread leaving early would never arrive at the barrier and would block the others.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            Recorder client("crowd" + std::to_string(i));
            int& failed = failures[static_cast<std::size_t>(i)];
            // Each false answer adds 1. The remainder spreads the eight clients over client
            // threads 20, 21 and 22 as 3, 3 and 2, so clients also share dispatch threads.
            failed += !client.initialize(0.0, 20 + static_cast<unsigned int>(i % 3), false, manager.get());
            failed += !client.joinSession(session, -1);
            // Half subscribe to the base class, half to the sent class's parent.
            kyType* type = i % 2 ? &MemberEventA::s_type : &kyDistEvent::s_type;
            failed += !client.subscribeEvents(type, session, -1);
            subscribed.arrive_and_wait();
            for (int k = 0; k < kEvents; ++k) {
                const std::string tag = std::to_string(i) + "-" + std::to_string(k);
                failed += !sendTagged<MemberEventB>(client, session, tag.c_str());
            }
            // The deadline turns a lost event into a short list that fails the comparison below,
            // instead of a thread that never ends.
            const double end = kyTime::systemSeconds() + 30.0;
            while (client.count() < kAll && kyTime::systemSeconds() < end)
                kyThread::kyDelayFunction(1);
            client.invoke(kyDistInvokeMessage(1, kyDynamicType(0.0)), true);
            heard[static_cast<std::size_t>(i)] = names(client.seen());
            failed += !client.resignSession(session, -1);
            failed += !client.uninitialize(false);
        });
    }
    // The result is stored and checked after the joins. An assertion returning here would destroy
    // threads that are still joinable, which terminates the program.
    const bool customHeard = manager.waitUntil([&] { return custom.count() >= kAll; }, 60.0);
    for (std::thread& thread : threads)
        thread.join();
    drain(custom, manager);

    std::set<std::string> expected;
    for (int i = 0; i < kThreads; ++i)
        for (int k = 0; k < kEvents; ++k)
            expected.insert(std::to_string(i) + "-" + std::to_string(k));
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(failures[static_cast<std::size_t>(i)], 0) << i;
        const std::vector<std::string>& got = heard[static_cast<std::size_t>(i)];
        // Size and set belong together: 200 entries that form the set of 200 distinct tags leave
        // no room for a missing or a repeated one. The order is left open, as eight senders
        // interleave.
        EXPECT_EQ(got.size(), kAll) << i;
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << i;
    }
    EXPECT_TRUE(customHeard);
    EXPECT_EQ(custom.count(), kAll);
    // Only the custom client is left; the eight others resigned.
    EXPECT_EQ(session->getNumberOfClients(), 1u);
}

} // namespace
