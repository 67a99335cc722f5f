#include "kyDistSessionTestSupport.h"

#include "kyDistDebugNotification.h"
#include "kyDistError.h"
#include "kyDistObjectAttribute.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kyDistSessionTestSupport;

const kyMessageLevel kOwnAllMessages = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

typedef std::vector<std::pair<std::string, std::string>> OwnValues;

kyDynamicType ownText(const char* text)
{
    return kyDynamicType(kyString(text));
}

/// A transaction of (name, text value) pairs.
kyRefPointer<kyDistTransaction> ownChanges(std::initializer_list<std::pair<const char*, const char*>> changes)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    for (const auto& change : changes)
        transaction->setAttributeValue(kyString(change.first), ownText(change.second));
    return transaction;
}

OwnValues ownSorted(OwnValues values)
{
    std::sort(values.begin(), values.end());
    return values;
}

/// (kind, name) of every notification client saw, in order.
std::vector<std::pair<int, std::string>> ownKinds(Recorder& client)
{
    std::vector<std::pair<int, std::string>> found;
    for (const Seen& one : client.seen())
        found.emplace_back(one.kind, one.name);
    return found;
}

/// An object free of any session named name with text attributes.
kyRefPointer<kyDistObject> ownObject(const char* name, std::initializer_list<std::pair<const char*, const char*>> values)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString(name)));
    for (const auto& value : values)
        object->setAttributeValue(kyString(value.first), ownText(value.second));
    return object;
}

/// Initializes each of others on manager (client thread 3) and joins it to
/// session, which first joined; false when a step failed.
bool ownJoinAll(Manager& manager, const kyRefPointer<kyDistSession>& session, std::initializer_list<Recorder*> others)
{
    if (!session.valid())
        return false;
    for (Recorder* client : others)
        if (!client->initialize(0.0, 3, false, manager.get()) || !client->joinSession(session, -1))
            return false;
    return true;
}

/// A client that records the debug reports it receives as
/// "type session/object.attribute owner [waiting...]".
class OwnDebugRecorder : public kyDistClientInterface
{
public:
    OwnDebugRecorder() : kyDistClientInterface(kyString("debug")) {}
    ~OwnDebugRecorder() override { uninitialize(false); }

    std::vector<std::string> reports()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reports;
    }

protected:
    void onDebugMessage(kyDistDebugNotification* report) override
    {
        std::string line = std::to_string(report->getDebugMessageType()) + " " +
                           report->getDebugSessionName().getString() + "/" +
                           report->getDebugObjectName().getString() + "." +
                           report->getDebugAttributeName().getString() + " " +
                           (report->getClientID() ? report->getClientID()->getName().getString() : "?");
        if (kyDistDebugClientList* clients = report->getDebugClients()) {
            line += " [";
            kyListIterator<kyRefData<kyDistClientID, kyReference>> walk(*clients);
            while (kyRefData<kyDistClientID, kyReference>* client = walk.iterate())
                line += std::string(client->getName().getString()) + ";";
            line += "]";
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reports.push_back(line);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

TEST(kyDistSessionObjects, AddingChecksTheEvaluationMarkAndTheName)
{
    kyRefPointer<kyDistSession> a(new kyDistSession(kyString("A")));
    kyRefPointer<kyDistSession> otherA(new kyDistSession(kyString("A")));
    kyRefPointer<kyDistSession> b(new kyDistSession(kyString("B")));
    const kyDistClientID nobody;

    kyRefPointer<kyDistObject> never = ownObject("never", {});
    kyRefPointer<kyDistObject> car = ownObject("car", {{"speed", "1"}});
    ASSERT_TRUE(a->evaluate(car.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
    struct Refusal
    {
        kyDistSession* session;
        kyDistObject* object;
        kyDistErrorCode code;
    };
    // Not evaluated at all, and evaluated for a session of another name.
    for (const Refusal& refusal : {Refusal{a.get(), never.get(), KY_DIST_ERROR_OBJECT_NOT_EVALUATED},
                                   Refusal{b.get(), car.get(), KY_DIST_ERROR_OBJECT_NOT_EVALUATED}}) {
        kyDistClearLastError();
        EXPECT_FALSE(refusal.session->addObject(refusal.object, nobody));
        const kyDistError error = kyDistGetLastError(true);
        EXPECT_EQ(error.getErrorCode(), refusal.code);
        EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_DEBUG);
    }
    EXPECT_EQ(b->getNumberOfObjects(), 0u);

    // The mark is the name's hash: another session named A accepts it.
    EXPECT_TRUE(otherA->addObject(car.get(), nobody));
    EXPECT_EQ(otherA->findObject(kyString("car")).get(), car.get());

    // A second add, and another object under a taken name: error 42.
    kyRefPointer<kyDistObject> twin = ownObject("car", {});
    otherA->evaluate(twin.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr);
    for (kyDistObject* object : {car.get(), twin.get()}) {
        kyDistClearLastError();
        EXPECT_FALSE(otherA->addObject(object, nobody));
        EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_OBJECT_ALREADY_IN_SESSION);
    }
    EXPECT_EQ(otherA->getNumberOfObjects(), 1u);

    // An empty name passes the checks but is not inserted, without error.
    kyRefPointer<kyDistObject> nameless = ownObject("", {});
    a->evaluate(nameless.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr);
    kyDistClearLastError();
    EXPECT_FALSE(a->addObject(nameless.get(), nobody));
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_NONE);
    EXPECT_FALSE(nameless->inSession());

    // Updating or removing attributes of another session's object: error 43.
    kyDistClearLastError();
    EXPECT_FALSE(b->updateObject(car.get(), ownChanges({{"speed", "2"}}).get(), nobody));
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_OBJECT_NOT_FOUND);
    EXPECT_FALSE(b->removeAttributes(ownChanges({{"speed", ""}}).get(), car.get(), nobody));
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(car->getAttributeString(kyString("speed")), kyString("1"));

    for (kyDistSession* session : {a.get(), otherA.get(), b.get()})
        session->close();
}

TEST(kyDistSessionObjects, UpdatesRespectOwnersAndTellEachSubscriberOnce)
{
    Manager manager("OwnUpdates");
    Recorder a("A");
    Recorder b("B");
    Recorder c("C");
    Recorder d("D");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "road");
    ASSERT_TRUE(ownJoinAll(manager, session, {&b, &c, &d}));
    kyRefPointer<kyDistObject> car =
        addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}, {"gear", 2.0}, {"fuel", 3.0}});
    ASSERT_TRUE(a.requestOwnership(kyString("speed"), car, -1));
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), car, false, -1));
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("gear"), car, false, -1));
    ASSERT_TRUE(d.subscribeAttributeValue(kyString("gear"), car, false, -1));
    ASSERT_TRUE(c.subscribeAttributes(car, false, -1));
    drain(a, manager);
    a.forget();

    // B may not change A's attribute, nor anything in the same update; an
    // unowned attribute of the same object is free for B.
    EXPECT_FALSE(b.updateObject(ownChanges({{"speed", "5"}}), car, -1));
    EXPECT_FALSE(b.updateObject(ownChanges({{"speed", "5"}, {"fuel", "5"}}), car, -1));
    EXPECT_EQ(car->getAttributeNumber(kyString("speed")), 1.0);
    EXPECT_EQ(car->getAttributeNumber(kyString("fuel")), 3.0);
    EXPECT_TRUE(b.updateObject(ownChanges({{"fuel", "4"}}), car, -1));
    EXPECT_EQ(car->getAttributeString(kyString("fuel")), kyString("4"));
    for (Recorder* client : {&c, &d})
        drain(*client, manager);
    EXPECT_EQ(c.count(), 0u); // nobody subscribes to the fuel's value
    EXPECT_EQ(d.count(), 0u);

    // The owner changes two subscribed values and adds an attribute.
    EXPECT_TRUE(a.updateObject(ownChanges({{"speed", "9"}, {"gear", "8"}, {"colour", "red"}}), car, -1));
    for (Recorder* client : {&a, &c, &d})
        drain(*client, manager);
    EXPECT_EQ(car->getAttributeString(kyString("colour")), kyString("red"));
    const std::vector<Seen> toC = c.seen();
    ASSERT_EQ(toC.size(), 2u);
    EXPECT_EQ(toC[0].kind, KY_DIST_NOTIFY_UPDATE_ATTRIBUTES);
    EXPECT_EQ(ownSorted(toC[0].values), (OwnValues{{"gear", "8"}, {"speed", "9"}}));
    EXPECT_EQ(toC[1].kind, KY_DIST_NOTIFY_NEW_ATTRIBUTES);
    EXPECT_EQ(toC[1].values, (OwnValues{{"colour", "red"}}));
    const std::vector<Seen> toD = d.seen();
    ASSERT_EQ(toD.size(), 1u);
    EXPECT_EQ(toD[0].kind, KY_DIST_NOTIFY_UPDATE_ATTRIBUTES);
    EXPECT_EQ(toD[0].values, (OwnValues{{"gear", "8"}}));
    EXPECT_EQ(a.count(), 0u); // the owner subscribes to nothing

    // An equal value is still assigned and still announced.
    c.forget();
    EXPECT_TRUE(a.updateObject(ownChanges({{"speed", "9"}}), car, -1));
    drain(c, manager);
    ASSERT_EQ(c.count(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES), 1u);
    EXPECT_EQ(c.seen()[0].thread, c.getDispatchThread()->getThreadID()); // on C's client thread
}

/// An object evaluator that shows what it was given and may change the
/// value of "speed" or refuse.
class SpeedEvaluator : public kyDistEvaluatorInterface
{
public:
    SpeedEvaluator() : kyDistEvaluatorInterface(&kyDistObject::s_type) {}
    bool onUpdateObject(kyDistTransaction* transaction, kyDistObject*) override
    {
        seen = ownSorted(valuesOf(*transaction));
        if (replacement)
            transaction->setAttributeValue(kyString("speed"), ownText(replacement));
        return answer;
    }
    static OwnValues valuesOf(const kyDistTransaction& transaction)
    {
        OwnValues values;
        kyDistTransactionIterator walk(transaction);
        while (walk())
            values.emplace_back(walk.current().getName().getString(),
                                walk.current().getValue().getString().getString());
        return values;
    }
    OwnValues seen;
    const char* replacement = nullptr;
    bool answer = true;
};

// The update of one attribute by name and value: the ownership test, value
// and attribute subscribers, and evaluators shown (and allowed to edit) a
// transaction of the change.
TEST(kyDistSessionObjects, AnUpdateByNameAndValueTakesTheTransactionsPath)
{
    Manager manager("OwnSingle");
    Recorder a("A");
    Recorder b("B");
    Recorder c("C");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "lane");
    ASSERT_TRUE(ownJoinAll(manager, session, {&b, &c}));
    kyRefPointer<kyDistObject> car = addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}, {"fuel", 3.0}});
    ASSERT_TRUE(a.requestOwnership(kyString("speed"), car, -1));
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), car, false, -1));
    ASSERT_TRUE(c.subscribeAttributes(car, false, -1));
    drain(c, manager);
    c.forget();

    // Another client's attribute is refused; a free one, and one the session
    // does not hold yet, are taken.
    EXPECT_FALSE(b.updateObject(kyString("speed"), ownText("5"), car, -1));
    EXPECT_EQ(car->getAttributeNumber(kyString("speed")), 1.0);
    EXPECT_TRUE(b.updateObject(kyString("fuel"), ownText("4"), car, -1));
    EXPECT_EQ(car->getAttributeString(kyString("fuel")), kyString("4"));
    EXPECT_TRUE(a.updateObject(kyString("speed"), ownText("9"), car, -1));
    EXPECT_TRUE(a.updateObject(kyString("colour"), ownText("red"), car, -1));
    drain(c, manager);
    const std::vector<Seen> toC = c.seen();
    ASSERT_EQ(toC.size(), 2u);
    EXPECT_EQ(toC[0].kind, KY_DIST_NOTIFY_UPDATE_ATTRIBUTES);
    EXPECT_EQ(toC[0].values, (OwnValues{{"speed", "9"}}));
    EXPECT_EQ(toC[1].kind, KY_DIST_NOTIFY_NEW_ATTRIBUTES);
    EXPECT_EQ(toC[1].values, (OwnValues{{"colour", "red"}}));

    // An evaluator sees the change as a transaction; what it changes is
    // what the session applies, and its refusal stops the update.
    kyRefPointer<SpeedEvaluator> judge(new SpeedEvaluator());
    ASSERT_TRUE(session->registerObjectEvaluator(judge.get(), 5));
    c.forget();
    judge->replacement = "7";
    EXPECT_TRUE(a.updateObject(kyString("speed"), ownText("8"), car, -1));
    EXPECT_EQ(judge->seen, (OwnValues{{"speed", "8"}}));
    drain(c, manager);
    EXPECT_EQ(car->getAttributeString(kyString("speed")), kyString("7"));
    ASSERT_EQ(c.count(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES), 1u);
    EXPECT_EQ(c.seen()[0].values, (OwnValues{{"speed", "7"}}));
    judge->replacement = nullptr;
    judge->answer = false;
    kyDistClearLastError();
    EXPECT_FALSE(a.updateObject(kyString("speed"), ownText("6"), car, -1));
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_OBJECT_REJECTED);
    EXPECT_EQ(car->getAttributeString(kyString("speed")), kyString("7"));
    EXPECT_TRUE(session->unregisterObjectEvaluator(judge.get()));

    // Without an evaluator again, an empty name and a long one travel whole.
    const std::string longName(300, 'n');
    EXPECT_TRUE(a.updateObject(kyString(""), ownText("e"), car, -1));
    EXPECT_TRUE(a.updateObject(kyString(longName.c_str()), ownText("l"), car, -1));
    EXPECT_EQ(car->getAttributeString(kyString("")), kyString("e"));
    EXPECT_EQ(car->getAttributeString(kyString(longName.c_str())), kyString("l"));
}

/// A client that keeps every value entry it is given, with the name and
/// value text each held when it arrived.
class EntryKeeper : public kyDistClientInterface
{
public:
    EntryKeeper() : kyDistClientInterface(kyString("keeper")) {}
    ~EntryKeeper() override { uninitialize(false); }

    struct Kept
    {
        kyRefPointer<kyDistNotificationData> entry;
        std::string name;
        std::string value;
    };
    std::vector<Kept> kept()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_kept;
    }

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject*, kyDistSession*) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        kyDistNotificationSetIterator walk(set);
        while (kyDistNotificationData* data = walk())
            m_kept.push_back({data, data->getAttributeName().getString(),
                              data->getAttributeValue().getString().getString()});
    }

private:
    std::mutex m_mutex;
    std::vector<Kept> m_kept;
};

// A client's delivered value records, their sets and entries serve its later
// values: what each client sees stays exactly what was changed, in order,
// through names of other lengths and two-value updates, and an entry a
// callback kept (or another subscriber still holds) is never reused.
TEST(kyDistSessionObjects, ReusedValueRecordsTellEachUpdateAsMade)
{
    Manager manager("OwnReuse");
    Recorder a("A");
    Recorder c("C");
    Recorder d("D");
    EntryKeeper keeper;
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "loop");
    ASSERT_TRUE(ownJoinAll(manager, session, {&c, &d}));
    ASSERT_TRUE(keeper.initialize(0.0, 3, false, manager.get()));
    ASSERT_TRUE(keeper.joinSession(session, -1));
    kyRefPointer<kyDistObject> car = addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}, {"gear", 2.0}});
    // The keeper subscribes to the speed first and to the gear after C, so
    // entries it holds come from its own records and from C's.
    ASSERT_TRUE(keeper.subscribeAttributeValue(kyString("speed"), car, false, -1));
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), car, false, -1));
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("gear"), car, false, -1));
    ASSERT_TRUE(keeper.subscribeAttributeValue(kyString("gear"), car, false, -1));
    ASSERT_TRUE(d.subscribeAttributeValue(kyString("gear"), car, false, -1));

    std::vector<OwnValues> toC;
    std::vector<OwnValues> toD;
    for (int i = 0; i < 120; ++i) {
        const std::string value = std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), 'x');
        switch (i % 3) {
        case 0:
            EXPECT_TRUE(a.updateObject(kyString("speed"), ownText(value.c_str()), car, -1));
            toC.push_back({{"speed", value}});
            break;
        case 1:
            EXPECT_TRUE(a.updateObject(kyString("gear"), ownText(value.c_str()), car, -1));
            toC.push_back({{"gear", value}});
            toD.push_back({{"gear", value}});
            break;
        default:
            EXPECT_TRUE(a.updateObject(ownChanges({{"gear", value.c_str()}, {"speed", value.c_str()}}), car, -1));
            toC.push_back(ownSorted({{"gear", value}, {"speed", value}}));
            toD.push_back({{"gear", value}});
            break;
        }
        // Delivered before the next change, so each record can come back.
        for (kyDistClientInterface* client : {static_cast<kyDistClientInterface*>(&c),
                                              static_cast<kyDistClientInterface*>(&d),
                                              static_cast<kyDistClientInterface*>(&keeper)})
            drain(*client, manager);
    }
    std::vector<OwnValues> seenByC;
    for (const Seen& one : c.seen(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES))
        seenByC.push_back(ownSorted(one.values));
    EXPECT_EQ(seenByC, toC);
    std::vector<OwnValues> seenByD;
    for (const Seen& one : d.seen(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES))
        seenByD.push_back(one.values);
    EXPECT_EQ(seenByD, toD);
    const std::vector<EntryKeeper::Kept> kept = keeper.kept();
    EXPECT_EQ(kept.size(), 160u);
    for (const EntryKeeper::Kept& one : kept) {
        EXPECT_EQ(one.entry->getAttributeName().getString(), one.name);
        EXPECT_EQ(one.entry->getAttributeValue().getString().getString(), one.value);
    }
}

// Updates posted without waiting go in records the client reuses once the
// manager thread executed them: each still carries its own name and value,
// through names of other lengths, in the order posted.
TEST(kyDistSessionObjects, UpdatesPostedWithoutWaitingArriveAsPosted)
{
    Manager manager("OwnPosted");
    Recorder a("A");
    Recorder c("C");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "posted");
    ASSERT_TRUE(ownJoinAll(manager, session, {&c}));
    kyRefPointer<kyDistObject> car =
        addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}, {"gear", 2.0}, {"revolutions", 3.0}});
    for (const char* name : {"speed", "gear", "revolutions"})
        ASSERT_TRUE(c.subscribeAttributeValue(kyString(name), car, false, -1));
    const char* const names[] = {"speed", "gear", "revolutions", "gear"};
    std::vector<OwnValues> expected;
    for (int i = 0; i < 400; ++i) {
        const char* name = names[i % 4];
        const std::string value = std::to_string(i);
        EXPECT_TRUE(a.updateObject(kyString(name), ownText(value.c_str()), car, 0));
        expected.push_back({{name, value}});
        // Now and then the manager thread catches up, so records come back.
        if (i % 50 == 49) {
            EXPECT_TRUE(a.updateObject(kyString("speed"), ownText(value.c_str()), car, -1));
            expected.push_back({{"speed", value}});
        }
    }
    drain(c, manager);
    std::vector<OwnValues> seen;
    for (const Seen& one : c.seen(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES))
        seen.push_back(one.values);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(car->getAttributeString(kyString("gear")), kyString("399"));
    EXPECT_EQ(car->getAttributeString(kyString("revolutions")), kyString("398"));
}

/// A recorder whose first value callback waits (a minute at most) until the
/// test lets it go: its thread stays busy while later values come in.
class HeldRecorder : public Recorder
{
public:
    using Recorder::Recorder;
    ~HeldRecorder() override { uninitialize(false); }
    bool isHolding() const { return m_holding.load(std::memory_order_acquire); }
    void letGo() { m_go.store(true, std::memory_order_release); }

protected:
    void onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject* object, kyDistSession* session) override
    {
        Recorder::onUpdateAttributes(set, object, session);
        if (m_holding.exchange(true, std::memory_order_acq_rel))
            return;
        const double deadline = kyTime::systemSeconds() + 60.0;
        while (!m_go.load(std::memory_order_acquire) && kyTime::systemSeconds() < deadline)
            kyThread::kyDelayFunction(1);
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_go{false};
};

/// Posts held values (without waiting) while C's thread is held inside its
/// first callback, lets it go, posts more while it catches up, then one that
/// waits; C and D must each see every value once, in order.
void checkValuesPostedWhileBusy(const char* managerName, int held, int more)
{
    Manager manager(managerName);
    Recorder a("A");
    HeldRecorder c("C");
    Recorder d("D");
    ASSERT_TRUE(a.initialize(0.0, 3, true, manager.get()));
    kyRefPointer<kyDistSession> session = manager->getSession(kyString("busy"), true);
    ASSERT_TRUE(a.joinSession(session, -1));
    ASSERT_TRUE(c.initialize(0.0, 4, true, manager.get()));
    ASSERT_TRUE(d.initialize(0.0, 5, true, manager.get()));
    ASSERT_TRUE(c.joinSession(session, -1));
    ASSERT_TRUE(d.joinSession(session, -1));
    kyRefPointer<kyDistObject> car = addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}});
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), car, false, -1));
    ASSERT_TRUE(d.subscribeAttributeValue(kyString("speed"), car, false, -1));

    std::vector<OwnValues> expected;
    const auto post = [&](int i, int timeout) {
        const std::string value = std::to_string(i);
        EXPECT_TRUE(a.updateObject(kyString("speed"), ownText(value.c_str()), car, timeout));
        expected.push_back({{"speed", value}});
    };
    post(0, 0);
    const double deadline = kyTime::systemSeconds() + 60.0;
    while (!c.isHolding() && kyTime::systemSeconds() < deadline)
        kyThread::kyDelayFunction(1);
    ASSERT_TRUE(c.isHolding());
    for (int i = 1; i < held; ++i)
        post(i, 0);
    c.letGo();
    for (int i = held; i < held + more; ++i)
        post(i, 0);
    // Executed once this returns: its values are queued behind the others.
    post(held + more, -1);
    drain(c, manager);
    drain(d, manager);
    for (Recorder* client : {static_cast<Recorder*>(&c), &d}) {
        std::vector<OwnValues> seen;
        for (const Seen& one : client->seen(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES))
            seen.push_back(one.values);
        EXPECT_EQ(seen, expected) << client->getName().getString();
    }
}

// Immediate clients: values that reach a subscriber while its thread is
// inside a callback, or while the manager thread is busy with earlier
// requests, wake nobody (the busy thread comes back for them), and still
// all arrive, in order, at both subscribers of the attribute, one of which
// takes the shared entry's only reference first.
TEST(kyDistSessionObjects, ImmediateClientsGetValuesPostedWhileTheirThreadsAreBusy)
{
    checkValuesPostedWhileBusy("OwnBusy", 600, 300);
}

// A backlog longer than the 4,096 value records a subscriber keeps for reuse
// (and, when the manager thread falls that far behind, than the 1,024
// requests a poster keeps): the records past the bounds are made and freed
// beside the reused ones, and every value still arrives once, in order, with
// its own text.
TEST(kyDistSessionObjects, ValuesPastTheReuseBoundsArriveInOrder)
{
    checkValuesPostedWhileBusy("OwnBound", 5000, 5000);
}

/// An object that counts its destructions.
class CountedObject : public kyDistObject
{
public:
    explicit CountedObject(const kyString& name) : kyDistObject(name) {}
    ~CountedObject() override { s_gone.fetch_add(1); }
    static std::atomic<int> s_gone;
};
std::atomic<int> CountedObject::s_gone{0};

// A subscriber's delivered value records keep the object and session of
// their last value for the next one (no reference counted then), but only
// until the manager thread finds no work: an object removed after many
// values, and the object of a session whose clients all resigned, are freed
// once that thread is idle, while the subscriber stays and still gets the
// values of the objects left.
TEST(kyDistSessionObjects, SpareValueRecordsKeepNoRemovedObjectOrEndedSessionAlive)
{
    Manager manager("OwnSpareRefs");
    Recorder a("A");
    Recorder c("C");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "kept");
    ASSERT_TRUE(ownJoinAll(manager, session, {&c}));
    const int goneBefore = CountedObject::s_gone.load();
    kyRefPointer<kyDistObject> bus = addObject<kyDistObject>(a, session, "bus", {{"speed", 1.0}});
    ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), bus, false, -1));
    // C subscribes to an object's speed and gets 20 values one by one, so
    // its records come back holding the object.
    const auto subscribeAndUpdate = [&](const kyRefPointer<kyDistObject>& object) {
        ASSERT_TRUE(c.subscribeAttributeValue(kyString("speed"), object, false, -1));
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(a.updateObject(kyString("speed"), kyDynamicType(static_cast<double>(i)), object, -1));
            drain(c, manager);
        }
    };
    {
        kyRefPointer<kyDistObject> car = addObject<CountedObject>(a, session, "car", {{"speed", 1.0}});
        subscribeAndUpdate(car);
        EXPECT_TRUE(a.removeObject(car, -1));
        drain(c, manager);
    }
    EXPECT_TRUE(manager.waitUntil([&] { return CountedObject::s_gone.load() == goneBefore + 1; }));
    EXPECT_EQ(CountedObject::s_gone.load(), goneBefore + 1);

    // The records serve the objects left.
    c.forget();
    EXPECT_TRUE(a.updateObject(kyString("speed"), kyDynamicType(7.0), bus, -1));
    drain(c, manager);
    ASSERT_EQ(c.count(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES), 1u);
    EXPECT_EQ(c.seen(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES)[0].name, "bus");

    // A session whose clients all resign ends; its object goes with it.
    {
        kyRefPointer<kyDistSession> other = manager->getSession(kyString("ended"), true);
        ASSERT_TRUE(other.valid());
        ASSERT_TRUE(a.joinSession(other, -1));
        ASSERT_TRUE(c.joinSession(other, -1));
        subscribeAndUpdate(addObject<CountedObject>(a, other, "van", {{"speed", 1.0}}));
        EXPECT_TRUE(c.resignSession(other, -1));
        EXPECT_TRUE(a.resignSession(other, -1));
        drain(c, manager);
    }
    EXPECT_TRUE(manager.waitUntil([&] { return CountedObject::s_gone.load() == goneBefore + 2; }));
    EXPECT_EQ(CountedObject::s_gone.load(), goneBefore + 2);
}

// The values one batch of requests gives its subscribers reach each of them
// in order, for more subscribers than a batch holds back at once, and kind 5
// for an added attribute comes after the values before it.
TEST(kyDistSessionObjects, ManySubscribersGetEveryValueOfABatchInOrder)
{
    Manager manager("OwnMany");
    Recorder a("A");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "many");
    std::vector<std::unique_ptr<Recorder>> subscribers;
    for (int i = 0; i < 20; ++i) {
        subscribers.push_back(std::make_unique<Recorder>("S" + std::to_string(i)));
        ASSERT_TRUE(subscribers.back()->initialize(0.0, 6 + i % 2, i % 3 == 0, manager.get()));
        ASSERT_TRUE(subscribers.back()->joinSession(session, -1));
    }
    kyRefPointer<kyDistObject> car = addObject<kyDistObject>(a, session, "car", {{"speed", 1.0}});
    for (const auto& subscriber : subscribers) {
        ASSERT_TRUE(subscriber->subscribeAttributeValue(kyString("speed"), car, false, -1));
        ASSERT_TRUE(subscriber->subscribeAttributes(car, false, -1));
    }
    std::vector<OwnValues> expected;
    for (int i = 0; i < 60; ++i) {
        const std::string value = std::to_string(i);
        EXPECT_TRUE(a.updateObject(kyString("speed"), ownText(value.c_str()), car, 0));
        expected.push_back({{"speed", value}});
    }
    EXPECT_TRUE(a.updateObject(kyString("colour"), ownText("red"), car, 0));
    EXPECT_TRUE(a.updateObject(kyString("speed"), ownText("last"), car, -1));
    expected.push_back({{"speed", "last"}});
    for (const auto& subscriber : subscribers) {
        drain(*subscriber, manager);
        std::vector<OwnValues> seen;
        std::size_t newAt = 0;
        for (const Seen& one : subscriber->seen()) {
            if (one.kind == KY_DIST_NOTIFY_UPDATE_ATTRIBUTES)
                seen.push_back(one.values);
            else if (one.kind == KY_DIST_NOTIFY_NEW_ATTRIBUTES)
                newAt = seen.size();
        }
        EXPECT_EQ(seen, expected) << subscriber->getName().getString();
        EXPECT_EQ(newAt, 60u) << subscriber->getName().getString();
    }
}

TEST(kyDistSessionObjects, RequestWaitDropAndPullTellTheClientsConcerned)
{
    Manager manager("OwnSequence");
    Recorder a("A");
    Recorder b("B");
    Recorder c("C");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "race");
    ASSERT_TRUE(ownJoinAll(manager, session, {&b, &c}));
    kyRefPointer<kyDistObject> flag = addObject<kyDistObject>(a, session, "flag", {{"pole", 1.0}});
    const kyString pole("pole");
    // A debug client hears of every change of the owner record.
    OwnDebugRecorder debug;
    ASSERT_TRUE(debug.initialize(0.0, 4, false, manager.get()));
    session->setDebugClient(&debug);
    kyDistObjectAttribute* attribute = flag->findAttribute(pole);
    const auto settle = [&] {
        for (Recorder* client : {&a, &b, &c})
            drain(*client, manager);
    };
    typedef std::vector<std::pair<int, std::string>> Kinds;

    // A asks for the ownerless attribute and owns it.
    ASSERT_TRUE(a.requestOwnership(pole, flag, -1));
    settle();
    EXPECT_EQ(ownKinds(a), (Kinds{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "flag.pole"}}));
    // B and then C ask: they wait, and A hears of each.
    ASSERT_TRUE(b.requestOwnership(pole, flag, -1));
    ASSERT_TRUE(c.requestOwnership(pole, flag, -1));
    settle();
    const std::vector<Seen> asked = a.seen(KY_DIST_NOTIFY_OWNERSHIP_REQUEST);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].values, (OwnValues{{"by", "B"}}));
    EXPECT_EQ(asked[1].values, (OwnValues{{"by", "C"}}));
    EXPECT_EQ(b.count() + c.count(), 0u);
    EXPECT_TRUE(attribute->hasOwnershipRequest(b.getID()));

    // A drops: A loses it, B owns it and learns that C still waits.
    a.forget();
    ASSERT_TRUE(a.dropOwnership(pole, flag, -1));
    settle();
    EXPECT_EQ(ownKinds(a), (Kinds{{KY_DIST_NOTIFY_OWNERSHIP_LOST, "flag.pole"}}));
    EXPECT_EQ(ownKinds(b), (Kinds{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "flag.pole"},
                                  {KY_DIST_NOTIFY_OWNERSHIP_REQUEST, "flag.pole"}}));
    EXPECT_EQ(b.seen(KY_DIST_NOTIFY_OWNERSHIP_REQUEST)[0].values, (OwnValues{{"by", "C"}}));
    EXPECT_TRUE(attribute->isOwner(b.getID()));

    // C pulls: B loses it and does not wait; C owns it and left the queue.
    a.forget();
    b.forget();
    ASSERT_TRUE(c.pullOwnership(pole, flag, -1));
    settle();
    EXPECT_EQ(ownKinds(b), (Kinds{{KY_DIST_NOTIFY_OWNERSHIP_LOST, "flag.pole"}}));
    EXPECT_EQ(ownKinds(c), (Kinds{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "flag.pole"}}));
    EXPECT_EQ(a.count(), 0u);
    EXPECT_TRUE(attribute->isOwner(c.getID()));
    EXPECT_FALSE(attribute->hasOwnershipRequest(b.getID()));
    EXPECT_FALSE(attribute->hasOwnershipRequest(c.getID()));

    // A drop by a client that only waits leaves the queue; the session
    // answers false, the manager true, and nobody is told.
    ASSERT_TRUE(a.requestOwnership(pole, flag, -1));
    settle();
    EXPECT_EQ(c.seen(KY_DIST_NOTIFY_OWNERSHIP_REQUEST).back().values, (OwnValues{{"by", "A"}}));
    for (Recorder* client : {&a, &b, &c})
        client->forget();
    kyMessageCapture capture(kOwnAllMessages);
    EXPECT_TRUE(a.dropOwnership(pole, flag, -1));
    settle();
    EXPECT_FALSE(attribute->hasOwnershipRequest(a.getID()));
    EXPECT_TRUE(attribute->isOwner(c.getID()));
    EXPECT_EQ(names(a.seen()), std::vector<std::string>());
    EXPECT_EQ(names(b.seen()), std::vector<std::string>());
    EXPECT_EQ(names(c.seen()), std::vector<std::string>());
    EXPECT_EQ(capture.size(), 0u) << capture.text();

    // Release C's ownership: nobody owns and the report names an empty client.
    ASSERT_TRUE(c.dropOwnership(pole, flag, -1));
    drain(debug, manager);
    session->setDebugClient(nullptr);
    EXPECT_EQ(debug.reports(), (std::vector<std::string>{
                                   "12 race/flag.pole A",        // A requests and owns
                                   "12 race/flag.pole A [B;]",   // B waits
                                   "12 race/flag.pole A [B;C;]", // C waits
                                   "12 race/flag.pole B [C;]",   // A drops
                                   "12 race/flag.pole C",        // C pulls
                                   "12 race/flag.pole C [A;]",   // A waits
                                   "12 race/flag.pole C",        // A leaves the queue
                                   "12 race/flag.pole ",         // C drops
                               }));
}

TEST(kyDistSessionObjects, OwnershipRequestsReportTheirErrors)
{
    Manager manager("OwnErrors");
    Recorder a("A");
    Recorder outsider("out");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, a, "errs");
    ASSERT_TRUE(session.valid());
    ASSERT_TRUE(outsider.initialize(0.0, 3, false, manager.get()));
    kyRefPointer<kyDistObject> box = addObject<kyDistObject>(a, session, "box", {{"lid", 1.0}});
    ASSERT_TRUE(a.requestOwnership(kyString("lid"), box, -1));

    struct Case
    {
        const char* what;
        std::function<bool()> request;
        bool answer;
        const char* text;
        kyMessageLevel level;
    };
    const kyMessageLevel warning = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
    const kyMessageLevel notice = static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    const Case cases[] = {
        {"request by an outsider", [&] { return outsider.requestOwnership(kyString("lid"), box, -1); }, false,
         "Client is not joined. (out, <requestOwnership>)", warning},
        {"request of a missing attribute", [&] { return a.requestOwnership(kyString("hinge"), box, -1); }, false,
         "Attribute not found in object. (hingeA, <requestOwnership>)", warning},
        {"request by the owner", [&] { return a.requestOwnership(kyString("lid"), box, -1); }, false,
         "Client already owner of attribute. (A, lid)", notice},
        {"drop of a missing attribute", [&] { return a.dropOwnership(kyString("hinge"), box, -1); }, true,
         "Attribute not found in object. (hingeA, <dropOwnership>)", warning},
        {"drop by a client neither owning nor waiting", [&] { return outsider.dropOwnership(kyString("lid"), box, -1); },
         true, "Client already owner of attribute. (out)", notice},
        {"pull by an outsider", [&] { return outsider.pullOwnership(kyString("lid"), box, -1); }, true,
         "Client is not joined. (out)", warning},
        {"pull of a missing attribute", [&] { return a.pullOwnership(kyString("hinge"), box, -1); }, true,
         "Attribute not found in object. (hinge)", warning},
        {"pull by the owner", [&] { return a.pullOwnership(kyString("lid"), box, -1); }, true,
         "Client already owner of attribute. (A)", notice},
    };
    for (const Case& one : cases) {
        kyMessageCapture capture(kOwnAllMessages);
        EXPECT_EQ(one.request(), one.answer) << one.what;
        ASSERT_TRUE(manager.waitUntil([&] { return capture.size() == 1; })) << one.what << capture.text();
        EXPECT_EQ(capture.lines()[0].text, one.text) << one.what;
        EXPECT_EQ(capture.lines()[0].level, one.level) << one.what;
    }
    EXPECT_TRUE(box->isOwnerOf(kyString("lid"), a.getID()));
}

TEST(kyDistSessionObjects, RemovingAttributesTellsAttributeSubscribersOnly)
{
    Manager manager("OwnRemove");
    Recorder owner("owner");
    Recorder other("other");
    Recorder watcher("watcher");
    kyRefPointer<kyDistSession> session = joinNewSession(manager, owner, "yard");
    ASSERT_TRUE(ownJoinAll(manager, session, {&other, &watcher}));
    kyRefPointer<kyDistObject> shed = addObject<kyDistObject>(owner, session, "shed", {{"door", 1.0}, {"roof", 2.0}});
    ASSERT_TRUE(owner.requestOwnership(kyString("door"), shed, -1));
    ASSERT_TRUE(owner.subscribeAttributeValue(kyString("door"), shed, false, -1));
    ASSERT_TRUE(watcher.subscribeAttributes(shed, false, -1));
    drain(owner, manager);
    owner.forget();

    // The owned door refuses another client's removal, also beside the roof.
    EXPECT_FALSE(other.removeAttribute(kyString("door"), shed, -1));
    EXPECT_FALSE(other.removeAttributes(ownChanges({{"door", ""}, {"roof", ""}}), shed, -1));
    EXPECT_EQ(shed->getNumberOfAttributes(), 2u);
    // A name that does not exist removes nothing and tells nobody.
    EXPECT_TRUE(other.removeAttribute(kyString("chimney"), shed, -1));

    EXPECT_TRUE(owner.removeAttributes(ownChanges({{"door", ""}, {"chimney", ""}}), shed, -1));
    for (Recorder* client : {&owner, &other, &watcher})
        drain(*client, manager);
    EXPECT_FALSE(shed->hasAttribute(kyString("door")));
    EXPECT_EQ(shed->getOwnedAttributeCount(), 0u);
    const std::vector<Seen> told = watcher.seen();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, KY_DIST_NOTIFY_REMOVE_ATTRIBUTES);
    EXPECT_EQ(told[0].name, "shed");
    EXPECT_EQ(told[0].values.size(), 1u);
    EXPECT_EQ(told[0].values[0].first, "door");
    EXPECT_EQ(owner.count(), 0u); // neither as owner nor as value subscriber
    EXPECT_EQ(other.count(), 0u);

    // The roof is unowned: the other client removes it.
    EXPECT_TRUE(other.removeAttribute(kyString("roof"), shed, -1));
    EXPECT_EQ(shed->getNumberOfAttributes(), 0u);
}

} // namespace
