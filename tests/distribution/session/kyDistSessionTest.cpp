/*
 * Checks how a kyDistSession judges, finds, orders and locks its objects, mostly with a started
 * manager and clients that send it requests. Evaluators write to one shared log, so the order of
 * its entries shows who was asked and who was told the outcome. Two tests hold a lock through an
 * iterator, let a second thread start a request, and poll until the manager thread has done the
 * step just before that lock. Such a walk must reach its null end before the second thread is
 * joined, because the request can't finish while the lock is held.
 */
#include "kyDistSessionTestSupport.h"

#include "kyDistError.h"
#include "kyDistEvaluatorInterface.h"
#include "kyDistQueueInfo.h"
#include "kyDistSessionIterator.h"
#include "kyDistSessionObjectIterator.h"
#include "kyDistTransaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kyDistSessionTestSupport;

/// An object class and a subclass of it.
class LookupShape : public kyDistObject
{
    KY_DECLARE_TYPE()
public:
    explicit LookupShape(const kyString& name) : kyDistObject(name) {}
};
KY_DEFINE_TYPE(LookupShape, kyDistObject);

class LookupCircle : public LookupShape
{
    KY_DECLARE_TYPE()
public:
    explicit LookupCircle(const kyString& name) : LookupShape(name) {}
};
KY_DEFINE_TYPE(LookupCircle, LookupShape);

/// An evaluator that writes "<name>:<callback>" to a shared log and answers
/// as told.
class LoggingEvaluator : public kyDistEvaluatorInterface
{
public:
    // The log is kept by reference and shared among evaluators, so the vector has to exist for as
    // long as callbacks can come. With the default type an evaluator takes part for LookupShape
    // and LookupCircle alike; a narrower type limits it to that class.
    LoggingEvaluator(const char* name, std::vector<std::string>& log, kyType* type = &kyDistObject::s_type)
        : kyDistEvaluatorInterface(type), m_name(name), m_log(log)
    {
    }

    // Returned by each callback that goes through note. onResult ignores it and logs the outcome
    // it is handed.
    bool answer = true;
    // Set by note only, so it names the thread that asked the last question, not one that reported
    // a result.
    unsigned int thread = 0;
    /// The number of objects the session held when last asked.
    unsigned int objectsWhenAsked = 0;

    // The count is taken while the question is still open, which lets a test prove that the object
    // wasn't in the session yet.
    bool onNewObject(kyDistObject*, kyDistSession* session) override
    {
        objectsWhenAsked = session->getNumberOfObjects();
        return note("new");
    }
    bool onRemoveObject(kyDistObject*) override { return note("remove"); }
    bool onUpdateObject(kyDistTransaction*, kyDistObject*) override { return note("update"); }
    bool onRemoveAttributes(kyDistTransaction*, kyDistObject*) override { return note("removeAttributes"); }
    bool onEvent(kyDistEvent*, kyDistSession*) override { return note("event"); }
    void onResult(bool accepted) override { m_log.push_back(m_name + (accepted ? ":true" : ":false")); }

private:
    // Common path of the asking callbacks: it stores the calling thread, logs "B:new" for an
    // evaluator named B, and hands back answer.
    bool note(const char* what)
    {
        thread = kyThread::getThreadID();
        m_log.push_back(m_name + ":" + what);
        return answer;
    }

    std::string m_name;
    std::vector<std::string>& m_log;
};

/// An evaluator that overrides nothing.
class PlainEvaluator : public kyDistEvaluatorInterface
{
public:
    // A null type can be passed as well, which the registration test uses to get an evaluator that
    // the session must refuse.
    explicit PlainEvaluator(kyType* type) : kyDistEvaluatorInterface(type) {}
};

TEST(kyDistSession, GlobalWithoutAnEngineIsLocalWithError1)
{
    Manager manager("SessionGlobal");
    // Cleared first so that the error read below comes from the constructor call.
    kyDistClearLastError();
    kyRefPointer<kyDistSession> direct(
        new kyDistSession(manager.get(), kyString("direct"), true, KY_DIST_SERVER_PRIORITY_HIGH));
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_CHANNEL_MISSING);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_DEBUG);
    EXPECT_FALSE(direct->isGlobal());
    EXPECT_EQ(direct->getManager(), manager.get());
    direct->close();
    EXPECT_EQ(direct->getManager(), nullptr); // closing released the manager

    // The same request through the manager also ends in a local session instead of null.
    kyRefPointer<kyDistSession> asked = manager->getSession(kyString("g"), true, true);
    ASSERT_TRUE(asked.valid());
    EXPECT_FALSE(asked->isGlobal());
}

TEST(kyDistSession, EvaluatorsAreAskedByPriorityAndARefusalEndsTheAsking)
{
    Manager manager("SessionEvaluators");
    Recorder client("adder");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, client, "judged");
    ASSERT_TRUE(session.valid());

    std::vector<std::string> log;
    kyRefPointer<LoggingEvaluator> a(new LoggingEvaluator("A", log));
    kyRefPointer<LoggingEvaluator> b(new LoggingEvaluator("B", log));
    kyRefPointer<LoggingEvaluator> c(new LoggingEvaluator("C", log));
    kyRefPointer<LoggingEvaluator> circles(new LoggingEvaluator("circles", log, &LookupCircle::s_type));
    // Priorities 3, 7, 7 and 1 give the order B, C, A, circles: the higher number is asked first,
    // and B precedes C at 7 because it was registered first. A is registered before both, so plain
    // registration order would fail the check below.
    ASSERT_TRUE(session->registerObjectEvaluator(a.get(), 3));
    ASSERT_TRUE(session->registerObjectEvaluator(b.get(), 7));
    ASSERT_TRUE(session->registerObjectEvaluator(c.get(), 7));
    ASSERT_TRUE(session->registerObjectEvaluator(circles.get(), 1));

    // A plain shape: the circle evaluator takes no part.
    addObject<LookupShape>(client, session, "first");
    // All questions come before the first result, and the results follow the same order. circles
    // is missing from both halves since a LookupShape is not a LookupCircle.
    EXPECT_EQ(log, (std::vector<std::string>{"B:new", "C:new", "A:new", "B:true", "C:true", "A:true"}));
    // Asked on the requesting thread, before the request was queued.
    EXPECT_EQ(b->thread, kyThread::getThreadID());
    EXPECT_EQ(b->objectsWhenAsked, 0u);
    EXPECT_EQ(session->getNumberOfObjects(), 1u);

    log.clear();
    // B is first in line and now refuses, so C, A and circles get neither a question nor a result,
    // though a LookupCircle fits all of them.
    b->answer = false;
    kyRefPointer<kyDistObject> refused(new LookupCircle(kyString("refused")));
    EXPECT_FALSE(client.addObject(refused, session, -1));
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_OBJECT_REJECTED);
    EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_NOTICE);
    EXPECT_EQ(log, (std::vector<std::string>{"B:new", "B:false"}));
    // The refused object stays at mark 0, while an accepted one carries the hash of the session's
    // name, as the loose object shows below.
    EXPECT_EQ(refused->getEvaluationMark(), 0u);
    EXPECT_FALSE(session->findObject(kyString("refused")).valid());

    // Kind 3 without a transaction: the evaluators count as asked, none is
    // called, the answer is true and the object is stamped.
    log.clear();
    b->answer = true;
    kyRefPointer<kyDistObject> loose(new LookupCircle(kyString("loose")));
    EXPECT_TRUE(session->evaluate(loose.get(), KY_DIST_EVALUATE_UPDATE_OBJECT, nullptr));
    // circles takes part now because the object is a LookupCircle, last in line with priority 1.
    // The log holds results without questions, so no evaluator gave the true answer itself.
    EXPECT_EQ(log, (std::vector<std::string>{"B:true", "C:true", "A:true", "circles:true"}));
    EXPECT_EQ(loose->getEvaluationMark(), kyString("judged").hash());
    log.clear();
    kyRefPointer<kyDistTransaction> changes(new kyDistTransaction());
    // With a transaction at hand the evaluators really are called, starting with B. The object
    // already carries this session's stamp, which doesn't spare it the new questions.
    EXPECT_TRUE(session->evaluate(loose.get(), KY_DIST_EVALUATE_REMOVE_ATTRIBUTES, changes.get()));
    EXPECT_EQ(log.front(), "B:removeAttributes");
    // A null object is refused outright, unlike the loose object above, which passed without a
    // question to any evaluator.
    EXPECT_FALSE(session->evaluate(static_cast<kyDistObject*>(nullptr), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));

    // A refusing event evaluator stops the event on the sender's thread.
    log.clear();
    kyRefPointer<LoggingEvaluator> events(new LoggingEvaluator("events", log, &kyDistEvent::s_type));
    events->answer = false;
    // Event evaluators sit in a list of their own: A, B and C are still registered for objects,
    // yet the log below holds entries of events alone.
    ASSERT_TRUE(session->registerEventEvaluator(events.get(), 5));
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    EXPECT_FALSE(client.sendEvent(event.get(), session));
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_EVENT_REJECTED);
    EXPECT_EQ(log, (std::vector<std::string>{"events:event", "events:false"}));
    EXPECT_EQ(event->getSession(), nullptr);

    // An evaluator that overrides nothing accepts everything.
    EXPECT_TRUE(session->unregisterEventEvaluator(events.get()));
    EXPECT_FALSE(session->unregisterEventEvaluator(events.get()));
    kyRefPointer<PlainEvaluator> plain(new PlainEvaluator(&kyDistEvent::s_type));
    // With the refusing evaluator gone, the same event passes. Priority 10 is the upper end of the
    // accepted range.
    ASSERT_TRUE(session->registerEventEvaluator(plain.get(), 10));
    EXPECT_TRUE(session->evaluate(event.get()));
}

TEST(kyDistSession, EvaluatorRegistrationErrors)
{
    // A session built from a name alone is enough here, since registration needs no manager or
    // members.
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("rules")));
    kyRefPointer<PlainEvaluator> shapes(new PlainEvaluator(&LookupShape::s_type));
    kyRefPointer<PlainEvaluator> typeless(new PlainEvaluator(nullptr));
    // One registration call with its expected return value and last error. text is compared with
    // the error's additional string: "" means that it must be empty, null that it isn't checked.
    struct Case
    {
        const char* what;
        std::function<bool()> call;
        bool result;
        kyDistErrorCode code;
        kyDistErrorLevel level;
        const char* text;
    };
    // The calls run in table order on one session, and rows build on earlier ones: "same list
    // again" is refused only because "first" put shapes in the object list, while "other list"
    // succeeds because event evaluators are kept apart. Moving rows changes the expected results.
    const Case cases[] = {
        {"null", [&] { return session->registerObjectEvaluator(nullptr, 5); }, false, KY_DIST_ERROR_ILLEGAL_EVALUATOR,
         KY_DIST_ERROR_LEVEL_WARNING, ""},
        {"no class type", [&] { return session->registerEventEvaluator(typeless.get(), 5); }, false,
         KY_DIST_ERROR_ILLEGAL_EVALUATOR, KY_DIST_ERROR_LEVEL_WARNING, ""},
        {"first", [&] { return session->registerObjectEvaluator(shapes.get(), 5); }, true, KY_DIST_ERROR_NONE,
         KY_DIST_ERROR_LEVEL_DEBUG, ""},
        {"same list again", [&] { return session->registerObjectEvaluator(shapes.get(), 6); }, false,
         KY_DIST_ERROR_EVALUATOR_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_NOTICE, "LookupShape"},
        {"other list", [&] { return session->registerEventEvaluator(shapes.get(), 5); }, true, KY_DIST_ERROR_NONE,
         KY_DIST_ERROR_LEVEL_DEBUG, ""},
        // A priority outside 1 to 10 is refused, not silently dropped.
        {"priority 0", [&] { return session->registerEventEvaluator(new PlainEvaluator(&kyDistEvent::s_type), 0); },
         false, KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, nullptr},
        {"priority 11",
         [&] { return session->registerObjectEvaluator(new PlainEvaluator(&kyDistObject::s_type), 11); }, false,
         KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, nullptr},
        {"unregister null", [&] { return session->unregisterObjectEvaluator(nullptr); }, false, KY_DIST_ERROR_NONE,
         KY_DIST_ERROR_LEVEL_DEBUG, ""},
    };
    for (const Case& c : cases) {
        // Without this, an error left by the previous row could show up in a row that expects
        // KY_DIST_ERROR_NONE.
        kyDistClearLastError();
        EXPECT_EQ(c.call(), c.result) << c.what;
        const kyDistError error = kyDistGetLastError(true);
        EXPECT_EQ(error.getErrorCode(), c.code) << c.what;
        // The level counts only where an error is expected; in the KY_DIST_ERROR_NONE rows it is a
        // filler that nothing compares.
        if (c.code != KY_DIST_ERROR_NONE) {
            EXPECT_EQ(error.getErrorLevel(), c.level) << c.what;
        }
        if (c.text) {
            EXPECT_STREQ(error.getAdditionalString().getString(), c.text) << c.what;
        }
    }
    // Nothing of the refused priorities stayed: one evaluator in each list.
    EXPECT_TRUE(session->unregisterObjectEvaluator(shapes.get()));
    EXPECT_FALSE(session->unregisterObjectEvaluator(shapes.get()));
    EXPECT_TRUE(session->unregisterEventEvaluator(shapes.get()));
    // Both lists have let go, so the reference held by shapes is the last one. The refused second
    // registration kept no count either.
    EXPECT_EQ(shapes->getRef(), 1u);
}

TEST(kyDistSession, WaitForObjectLooksOnceOrUntilClosed)
{
    Manager manager("SessionWait");
    Recorder client("waiter");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, client, "lobby");
    ASSERT_TRUE(session.valid());

    const double start = kyTime::systemSeconds();
    // A timeout of 0 makes one lookup and returns null if the object isn't there. Half a second is
    // a loose bound that only rules out a real wait.
    EXPECT_FALSE(session->waitForObject(kyString("late"), 0).valid());
    EXPECT_LT(kyTime::systemSeconds() - start, 0.5);

    // -1 waits until the object comes...
    kyRefPointer<kyDistObject> found;
    // The thread may start looking before or after the object is added, and either order must give
    // the same object. found is written by the thread and read only after join, so it needs no
    // lock.
    std::thread waiter([&] { found = session->waitForObject(kyString("late"), -1); });
    kyRefPointer<kyDistObject> late = addObject<LookupShape>(client, session, "late");
    waiter.join();
    EXPECT_EQ(found.get(), late.get());
    kyRefPointer<kyDistObject> out;
    EXPECT_TRUE(session->findObject(kyString("late"), out));
    EXPECT_EQ(out.get(), late.get());
    // out still holds late from the lookup before, so the next check shows that a failed search
    // clears it.
    EXPECT_FALSE(session->findObject(kyString("none"), out));
    EXPECT_FALSE(out.valid());

    // ... and gives up once the session is closed: a closed session gains
    // no objects.
    std::atomic<bool> returned{false};
    // No object of this name is ever added, so only closing the session can end the wait. If
    // closing didn't end it, the join below would hang.
    std::thread forever([&] {
        EXPECT_FALSE(session->waitForObject(kyString("never"), -1).valid());
        returned = true;
    });
    EXPECT_TRUE(client.resignSession(session, -1)); // the last member: the session closes
    forever.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(session->isClosed());
    EXPECT_FALSE(late->inSession()); // closing detached the objects
    EXPECT_FALSE(session->waitForObject(kyString("never"), 5).valid());
}

TEST(kyDistSession, ObjectsKeepInsertionOrderForWalksByType)
{
    Manager manager("SessionWalk");
    Recorder client("walker");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, client, "yard");
    ASSERT_TRUE(session.valid());
    // The second session supplies an object that the first doesn't hold, for the lookup from a
    // foreign starting point below.
    kyRefPointer<kyDistSession> other = manager->getSession(kyString("elsewhere"), true);
    ASSERT_TRUE(client.joinSession(other, -1));
    kyRefPointer<kyDistObject> c1 = addObject<LookupCircle>(client, session, "c1");
    kyRefPointer<kyDistObject> s1 = addObject<LookupShape>(client, session, "s1");
    kyRefPointer<kyDistObject> plain = addObject<kyDistObject>(client, session, "plain");
    kyRefPointer<kyDistObject> c2 = addObject<LookupCircle>(client, session, "c2");
    kyRefPointer<kyDistObject> foreign = addObject<LookupCircle>(client, other, "foreign");
    EXPECT_EQ(session->getNumberOfObjects(), 4u);

    // A null start means the head of the chain. From c1 the search steps over s1 and plain to c2,
    // and after c2 there is no other circle.
    EXPECT_EQ(session->getNextObject(nullptr, &LookupCircle::s_type).get(), c1.get());
    EXPECT_EQ(session->getNextObject(c1.get(), &LookupCircle::s_type).get(), c2.get());
    EXPECT_FALSE(session->getNextObject(c2.get(), &LookupCircle::s_type).valid());
    // The type only filters: asking for LookupShape from the same start c1 stops at s1, which the
    // LookupCircle search passed over. A null type matches nothing, and an object of another
    // session is no valid start.
    EXPECT_EQ(session->getNextObject(c1.get(), &LookupShape::s_type).get(), s1.get());
    EXPECT_FALSE(session->getNextObject(nullptr, nullptr).valid());
    EXPECT_FALSE(session->getNextObject(foreign.get(), &kyDistObject::s_type).valid());

    // Collects the names in chain order with a new iterator for each call. The loop runs to null,
    // which unlocks the session, so the manager thread is free to carry out the next add or remove
    // request.
    auto walk = [&](kyType* type) {
        std::vector<std::string> seen;
        kyDistSessionObjectIterator objects(session, type);
        while (kyDistObject* object = objects())
            seen.push_back(object->getName().getString());
        EXPECT_FALSE(objects.isLocked());
        return seen;
    };
    EXPECT_EQ(walk(&kyDistObject::s_type), (std::vector<std::string>{"c1", "s1", "plain", "c2"}));
    // c1 and c2 count as LookupShape through their base class; plain does not.
    EXPECT_EQ(walk(&LookupShape::s_type), (std::vector<std::string>{"c1", "s1", "c2"}));

    // Removing the first, a middle and the last object keeps the chain whole.
    ASSERT_TRUE(client.removeObject(s1, -1));
    EXPECT_EQ(walk(&kyDistObject::s_type), (std::vector<std::string>{"c1", "plain", "c2"}));
    // The chain is c1, plain, c2 at this point, so these two removals take its head and its tail.
    ASSERT_TRUE(client.removeObject(c1, -1));
    ASSERT_TRUE(client.removeObject(c2, -1));
    EXPECT_EQ(walk(&kyDistObject::s_type), (std::vector<std::string>{"plain"}));
    EXPECT_FALSE(c1->inSession());
    // A removed object can come back, at the end of the chain.
    c1 = addObject<LookupCircle>(client, session, "c1");
    // addObject built a new LookupCircle, so c1 is a second object under the old name, and it
    // stands behind plain instead of in its former place.
    EXPECT_EQ(walk(&kyDistObject::s_type), (std::vector<std::string>{"plain", "c1"}));

    kyDistSessionObjectIterator objects(session);
    EXPECT_EQ(objects(), plain.get());
    EXPECT_EQ(objects.current(), plain.get());
    // Giving the lock up early also ends the walk: the next call yields null although c1 hasn't
    // been visited. reset takes the lock again and starts over from the head.
    objects.unLockSession();
    EXPECT_EQ(objects(), nullptr);
    objects.reset();
    EXPECT_TRUE(objects.isLocked());
    EXPECT_EQ(objects(), plain.get());
}

TEST(kyDistSession, AnObjectIteratorHoldsOffTheManagersInsertion)
{
    Manager manager("SessionObjectLock");
    Recorder client("inserter");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, client, "held");
    ASSERT_TRUE(session.valid());
    addObject<LookupShape>(client, session, "old");

    kyDistSessionObjectIterator objects(session);
    kyRefPointer<kyDistObject> object(new LookupShape(kyString("new")));
    std::atomic<bool> added{false};
    std::thread adder([&] { added = client.addObject(object, session, -1); });
    // The manager thread links the object to the session, then waits for
    // the session lock this thread holds.
    ASSERT_TRUE(manager.waitUntil([&] { return object->getSession().get() == session.get(); }));
    // The object already names its session, but the request is unanswered and the chain unchanged:
    // getSession is set before the object can be counted or found by name.
    EXPECT_FALSE(added.load());
    EXPECT_EQ(session->getNumberOfObjects(), 1u); // the lock is recursive
    EXPECT_FALSE(session->findObject(kyString("new")).valid());
    EXPECT_EQ(objects()->getName(), kyString("old"));
    EXPECT_EQ(objects(), nullptr); // the end of the walk gives the lock back
    // Joining works only after the walk has ended. Placed before it, this thread would wait for
    // the adder, the adder for the manager thread, and that one for the lock held here.
    adder.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(session->findObject(kyString("new")).get(), object.get());
}

TEST(kyDistSession, SessionIteratorHoldsTheRegistry)
{
    {
        // No manager "Def": error 38, nothing to walk.
        kyDistClearLastError();
        kyDistSessionIterator none(nullptr);
        EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_NO_MANAGER);
        EXPECT_EQ(none(), nullptr);
    }
    Manager manager("SessionRegistry");
    {
        // An empty registry has to be unlocked too: the first call finds the end at once and gives
        // the lock back.
        kyDistSessionIterator empty(manager.get());
        EXPECT_EQ(empty(), nullptr);
        EXPECT_FALSE(empty.isLocked());
    }
    // The registry was given back: the manager thread can add sessions.
    Recorder member("member");
    ASSERT_TRUE(member.initialize(0.0, 3, false, manager.get()));
    // The sessions are created in the order b, a, while the walk below yields a and then b, so it
    // does not follow creation order.
    kyRefPointer<kyDistSession> b = manager->getSession(kyString("b"), true);
    kyRefPointer<kyDistSession> a = manager->getSession(kyString("a"), true);
    ASSERT_TRUE(a.valid() && b.valid());
    // Only a gets a member. b is never joined and is still listed at the end, so a session goes
    // when its last member leaves, not merely for having none.
    ASSERT_TRUE(member.joinSession(a, -1));

    kyDistSessionIterator sessions(manager.get());
    EXPECT_EQ(sessions(), a.get());
    // The last member leaves "a": the manager thread resigns it, then waits
    // for the registry to take the session out.
    std::thread leaver([&] { EXPECT_TRUE(member.resignSession(a, -1)); });
    // Zero clients while the registry is held marks the moment between resigning the member and
    // taking the session out. The manager thread can't get further, so the isClosed check below
    // doesn't depend on timing.
    ASSERT_TRUE(manager.waitUntil([&] { return a->getNumberOfClients() == 0; }));
    EXPECT_EQ(sessions(), b.get());
    EXPECT_EQ(sessions.current(), b.get());
    EXPECT_FALSE(a->isClosed());
    EXPECT_EQ(sessions(), nullptr); // the end of the walk unlocks
    EXPECT_FALSE(sessions.isLocked());
    leaver.join();
    EXPECT_TRUE(a->isClosed());
    // The new walk starts from the front, where b is now the first and only entry. Running on to
    // null leaves the registry unlocked again.
    sessions.reset();
    EXPECT_EQ(sessions(), b.get());
    EXPECT_EQ(sessions(), nullptr);
}

TEST(kyDistSession, QueueRowsAndPendingDataOfMembers)
{
    Manager manager("SessionQueues");
    Recorder first("first");
    Recorder second("second");
    ASSERT_TRUE(first.initialize(0.0, 3, false, manager.get()));
    ASSERT_TRUE(second.initialize(0.0, 3, false, manager.get()));
    kyRefPointer<kyDistSession> one = manager->getSession(kyString("one"), true);
    kyRefPointer<kyDistSession> two = manager->getSession(kyString("two"), true);
    for (Recorder* client : {&first, &second}) {
        ASSERT_TRUE(client->joinSession(one, -1));
        ASSERT_TRUE(client->joinSession(two, -1));
    }
    EXPECT_EQ(one->getNumberOfClients(), 2u);
    EXPECT_TRUE(one->isJoined(first.getID()));
    // The lookup returns the joined client object itself, and null for an identifier that no
    // member has.
    EXPECT_EQ(one->findJoinedClient(second.getID()), &second);
    EXPECT_EQ(one->findJoinedClient(kyDistClientID(kyString("stranger"))), nullptr);
    kyRefList<kyDistQueueInfo> rows;
    ASSERT_TRUE(manager->getQueueInfo(rows));
    std::vector<std::string> names;
    kyListIterator<kyDistQueueInfo> walk(rows);
    while (kyDistQueueInfo* row = walk.iterate())
        names.push_back(row->getName().getString());
    // One row per client, though both joined both sessions.
    EXPECT_EQ(names, (std::vector<std::string>{"Tolvane Distribution Manager", "first", "second"}));
    EXPECT_FALSE(manager->hasPendingData());

    // Uninitializing resigns a client everywhere; emptied sessions go.
    ASSERT_TRUE(first.uninitialize(false));
    EXPECT_EQ(one->getNumberOfClients(), 1u);
    EXPECT_FALSE(one->isJoined(first.getID()));
    // second was the last member of both sessions, so its departure closes both. getSession
    // without the second argument then finds nothing named "one", which shows that the session
    // also left the registry.
    ASSERT_TRUE(second.uninitialize(false));
    EXPECT_TRUE(one->isClosed());
    EXPECT_TRUE(two->isClosed());
    EXPECT_FALSE(manager->getSession(kyString("one")).valid());
}

} // namespace
