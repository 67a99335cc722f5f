/*
 * Builds session messages by hand, applies them to a session's copy and checks what changed, what
 * would be forwarded and what each client was told. A Message describes one record, ApplyRig
 * passes it to the session and returns an Applied snapshot, and the rig's text helpers read the
 * session's state back. GlobalRig adds a replicated server engine on a hand clock, so a test can
 * choose who serves the session and then run passes itself. Notifications reach the recorders on
 * dispatch threads, so a test drains before it reads them. Manager and recorders are declared
 * before the rig that uses them, because the rig closes its session first.
 */
#include "kyDistSessionTestSupport.h"

#include "../server/kyDistServerTestSupport.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistObjectAttribute.h"
#include "kyDistSessionMessage.h"
#include "kyDistSessionServer.h"
#include "kyDistTransaction.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Replicated session messages applied to a session's copy: messages are made
// here as the session server would hand them over, with clients of invented
// instances standing for the other processes. The session is not entered in
// its manager, so that the manager thread never touches it: the test thread
// plays the manager thread's part, and the manager only runs the clients'
// dispatch threads.

namespace {

using namespace kyDistSessionTestSupport;

// Two level bits joined into one value. It serves as the capture's filter and also as the exact
// level expected of the report about an update for a missing object, so changing it alters both
// uses.
const kyMessageLevel kApplyAllMessages = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

// The two event types form a chain, kyDistEvent, ApplyEventA, ApplyEventB. A subscription to
// kyDistEvent therefore covers both, while one to ApplyEventB leaves out a plain ApplyEventA.
class ApplyEventA : public kyDistEvent
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(ApplyEventA, kyDistEvent);
class ApplyEventB : public ApplyEventA
{
    KY_DECLARE_TYPE()
};
KY_DEFINE_TYPE(ApplyEventB, ApplyEventA);

/// An instance of another process: this machine's id moved by machine, this
/// process's id moved by process.
kyDistInstanceID elsewhere(unsigned int machine, unsigned int process = 1)
{
    // Equal arguments give equal instances: elsewhere(7) called twice names the same process,
    // while elsewhere(8) names one on another machine. Both ids are counted from this process's
    // own, so the result differs from the current instance wherever the tests run.
    const kyDistInstanceID& own = kyDistGetCurrentInstanceID();
    return kyDistInstanceID(own.getProcessID() + process, own.getMachineID() + machine);
}

/// A client of another instance.
kyDistClientID remoteClient(const char* name, unsigned int machine = 7)
{
    // Clients made with the default machine share one instance, whatever their names. The test of
    // a gone instance depends on this: gone1 and gone2 leave together, while the client made with
    // machine 8 stays.
    return kyDistClientID(kyString(name), elsewhere(machine));
}

// Wraps the value as a string, so figures such as "9" are stored as text and can be compared
// directly with what ApplyRig::value() returns.
kyDynamicType text(const char* value)
{
    return kyDynamicType(kyString(value));
}

// A vector of pairs rather than a map: the order written in a test is the order of the
// setAttributeValue calls, and comparisons with the values a recorder saw depend on order too.
typedef std::vector<std::pair<std::string, std::string>> Values;

// An empty list gives a valid transaction without attributes, which the update test uses to show
// that a request changing nothing still passes. For removal messages the keys say which attributes
// are to go.
kyRefPointer<kyDistTransaction> changes(const Values& values)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    for (const auto& value : values)
        transaction->setAttributeValue(kyString(value.first.c_str()), text(value.second.c_str()));
    return transaction;
}

/// A free object named name with text attributes.
kyRefPointer<kyDistObject> freeObject(const char* name, const Values& values)
{
    // Each call makes a separate object, so two calls with one name give twins. The tests use such
    // twins to try a name that is taken and to merge a received object into the session's own.
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString(name)));
    for (const auto& value : values)
        object->setAttributeValue(kyString(value.first.c_str()), text(value.second.c_str()));
    return object;
}

/// A session message of kind as a session server hands it over: the object
/// (or event) given, the names, the transaction and the client.
struct Message
{
    Message(unsigned int kind_, const kyDistClientID& client_) : kind(kind_), client(client_) {}

    unsigned int kind;
    kyDistClientID client;
    // The two names are plain pointers, copied into a kyString when make() runs. The text they
    // point to must live until then, which holds for literals and for a row's std::string that
    // outlasts the apply call.
    const char* objectName = nullptr;
    const char* attribute = nullptr;
    // Transaction, object and event are held by reference here as well, so a test can still look
    // at them after the record made from them is deleted, for example to see whether the
    // transaction may still be edited.
    kyRefPointer<kyDistTransaction> transaction;
    kyRefPointer<kyDistObject> object;
    kyRefPointer<kyDistEvent> event;

    // Returns a fresh record that the caller must delete or hand on. One Message can thus be
    // applied several times, but its records share the same transaction, object and event, and a
    // change to one of those shows in later records. Parts that were not given are left unset in
    // the record.
    kyDistSessionMessage* make() const
    {
        kyDistSessionMessage* message = new kyDistSessionMessage(kind);
        message->setClient(client);
        if (objectName)
            message->setObjectName(kyString(objectName));
        if (attribute)
            message->setExtraName(kyString(attribute));
        if (transaction.valid())
            message->setTransaction(transaction.get());
        if (object.valid())
            message->setObject(object.get());
        if (event.valid())
            message->setEvent(event.get());
        return message;
    }
};

/// What applying a message gave: whether it is to be forwarded, and its
/// kind, client and object name afterwards.
struct Applied
{
    bool forward;
    // An applied request is rewritten in place into its result kind, for example from
    // UPDATE_OBJECT to OBJECT_UPDATED. A refused request keeps its kind, so the tests check this
    // field together with forward.
    unsigned int kind;
    // For a released ownership this is the new owner rather than the client that sent the message,
    // and it is null when nobody was waiting.
    kyDistClientID client;
    std::string objectName;
};

/// A session of its own, not entered in the manager, with the manager's
/// clients joined by hand. Declared after the clients it holds, so that it
/// closes before they go.
class ApplyRig
{
public:
    ApplyRig(Manager& manager, std::initializer_list<Recorder*> clients)
        : ApplyRig(manager, clients, new kyDistSession(manager.get(), kyString("apply"), false,
                                                       KY_DIST_SERVER_PRIORITY_NORMAL))
    {
    }
    /// A global session whose session server works with the replicated
    /// server engine given and no session server engine: the test thread
    /// runs the session server's steps and the session's passes.
    ApplyRig(Manager& manager, std::initializer_list<Recorder*> clients, kyDistServerEngine& serverEngine,
             kyDistServerPriority priority)
        : ApplyRig(manager, clients, new kyDistSession(manager.get(), kyString("apply"), priority, nullptr,
                                                       &serverEngine))
    {
    }
    // The other two constructors end here. The session given is held by reference count and must
    // not be deleted by the caller. The manager and the recorders are kept as plain references and
    // pointers and have to outlive the rig.
    ApplyRig(Manager& manager, std::initializer_list<Recorder*> clients, kyDistSession* session)
        : m_manager(manager), m_session(session)
    {
        for (Recorder* client : clients) {
            // Each recorder is tied to the manager first, whose dispatch threads deliver its
            // notifications, and joins the session afterwards. As the rig does this itself, a test
            // passes in recorders that were not initialized before.
            EXPECT_TRUE(client->initialize(0.0, 3, false, manager.get()));
            EXPECT_TRUE(m_session->joinClient(client));
            m_clients.push_back(client);
        }
    }
    ~ApplyRig() { m_session->close(); }
    ApplyRig(const ApplyRig&) = delete;
    ApplyRig& operator=(const ApplyRig&) = delete;

    kyDistSession* session() const { return m_session.get(); }
    kyDistSessionServer* server() const { return m_session->getSessionServer(); }

    /// Adds a free object with text attributes as the session's own.
    kyRefPointer<kyDistObject> add(const char* name, const Values& values)
    {
        // Suits the local session, where the object can be found as soon as addObject returns. At
        // the server of a global session addObject only queues a request, so tests there insert
        // objects through GlobalRig::received() instead.
        kyRefPointer<kyDistObject> object = freeObject(name, values);
        EXPECT_TRUE(m_session->evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
        EXPECT_TRUE(m_session->addObject(object.get(), kyDistClientID()));
        return object;
    }
    /// Applies message; the record is deleted afterwards, as the session
    /// server's hand-back would.
    Applied apply(const Message& message)
    {
        kyDistSessionMessage* made = message.make();
        // Braces matter here: initializers in a braced list are evaluated from left to right, so
        // the message is applied before its kind, client and name are read. Passed as ordinary
        // function arguments, they could be read before the change. The name is copied into a
        // std::string because the record is deleted next.
        Applied applied{m_session->applySessionMessage(made), made->getKind(), made->getClient(),
                        made->getObjectName() ? made->getObjectName()->getString() : ""};
        delete made;
        return applied;
    }
    /// Every notification queued so far has been delivered to every client.
    void drain()
    {
        // The namespace has to be written out, since inside the class the name drain finds this
        // member function and hides the free function that takes a client and the manager.
        for (Recorder* client : m_clients)
            kyDistSessionTestSupport::drain(*client, m_manager);
    }
    /// Text value of an attribute of the session's object, "-" when absent.
    std::string value(const char* object, const char* attribute)
    {
        // Looks the object up by name on each call, so the answer reflects the session's object at
        // that moment and not one the test still holds. A missing object and a missing attribute
        // both give "-", which is why no test uses that text as a value.
        kyRefPointer<kyDistObject> found = m_session->findObject(kyString(object));
        if (!found.valid() || !found->hasAttribute(kyString(attribute)))
            return "-";
        return found->getAttributeString(kyString(attribute)).getString();
    }
    /// "owner|waiting,waiting" of an attribute.
    std::string ownership(const char* object, const char* attribute)
    {
        // The parts are built as owner, bar, queue: "a|b,r" means that a owns while b and then r
        // wait, "x|" is an owner with an empty queue and "|" is an attribute nobody owns. A
        // missing object or attribute gives "-" instead, so the two cases stay apart.
        kyRefPointer<kyDistObject> found = m_session->findObject(kyString(object));
        kyDistObjectAttribute* owned = found.valid() ? found->findAttribute(kyString(attribute)) : nullptr;
        if (!owned)
            return "-";
        std::string state = owned->getOwner().getName().getString();
        state += "|";
        // The list of waiting clients may be null, in which case nothing follows the bar. The
        // comma depends on there being a next node, so the last name has none behind it.
        if (const kyList<kyDistClientID>* waiting = owned->getOwnershipRequests())
            for (const auto* node = waiting->getFirstNode(); node; node = node->m_next)
                state += std::string(node->m_item->getName().getString()) + (node->m_next ? "," : "");
        return state;
    }

private:
    Manager& m_manager;
    kyRefPointer<kyDistSession> m_session;
    std::vector<Recorder*> m_clients;
};

/// (kind, name) of what client saw, in order.
std::vector<std::pair<int, std::string>> kinds(Recorder& client)
{
    // For ownership notifications the name is object and attribute joined by a dot, such as "d.x".
    // Order is kept, so comparing the result also checks the sequence in which one client was
    // told; nothing is said about the order between clients.
    std::vector<std::pair<int, std::string>> found;
    for (const Seen& one : client.seen())
        found.emplace_back(one.kind, one.name);
    return found;
}

// What the client means depends on the kind: the new owner for OWNERSHIP_CHANGED, the one asking
// for a request or a pull, and the one letting go for a drop. The two names are kept as pointers,
// as in Message.
Message ownershipMessage(unsigned int kind, const kyDistClientID& client, const char* object, const char* attribute)
{
    Message message{kind, client};
    message.objectName = object;
    message.attribute = attribute;
    return message;
}

// --- Updates and attribute removal ------------------------------------------

TEST(kyDistSessionApply, UpdateRequestsPassTheOwnerTestWhole)
{
    // a is owned by x of another instance; b and absent names are free.
    struct Case
    {
        const char* by;
        Values update;
        bool applied;
        const char* a;
        const char* b;
        const char* c;
    };
    // In the first row y may not change a, so its change of b is refused as well and b stays "2".
    // Row three shows that an update can add an attribute, and the last row that an empty update
    // counts as applied.
    const Case cases[] = {
        {"y", {{"a", "9"}, {"b", "9"}}, false, "1", "2", "-"},
        {"y", {{"b", "7"}}, true, "1", "7", "-"},
        {"y", {{"c", "3"}}, true, "1", "2", "3"},
        {"x", {{"a", "5"}, {"b", "6"}}, true, "5", "6", "-"},
        {"y", {}, true, "1", "2", "-"},
    };
    Manager manager("ApplyUpdateOwners");
    Recorder values("values");
    ApplyRig rig(manager, {&values});
    int row = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(row);
        // Every row works on an object of its own, o0, o1 and so on, so that owners and values
        // left by one row cannot influence the next.
        const std::string name = "o" + std::to_string(row++);
        kyRefPointer<kyDistObject> object = rig.add(name.c_str(), {{"a", "1"}, {"b", "2"}});
        EXPECT_TRUE(rig.session()->subscribeAttributeValue(kyString("b"), object.get(), &values, false));
        // The owner is set through a result message, which takes effect without an owner test and
        // is not forwarded. The refusal in the first row depends on this state, so it is asserted
        // before the update is tried.
        EXPECT_FALSE(rig.apply(ownershipMessage(KY_DIST_SESSION_OWNERSHIP_CHANGED, remoteClient("x"), name.c_str(),
                                                "a")).forward);
        ASSERT_EQ(rig.ownership(name.c_str(), "a"), "x|");
        values.forget();

        Message update{KY_DIST_SESSION_UPDATE_OBJECT, remoteClient(one.by)};
        update.objectName = name.c_str();
        update.transaction = changes(one.update);
        const Applied applied = rig.apply(update);
        EXPECT_EQ(applied.forward, one.applied);
        EXPECT_EQ(applied.kind, one.applied ? KY_DIST_SESSION_OBJECT_UPDATED : KY_DIST_SESSION_UPDATE_OBJECT);
        // Applying an update freezes its transaction, while a refused one can still be edited. The
        // test's own reference makes this visible after the record is gone.
        EXPECT_EQ(update.transaction->isEditable(), !one.applied);
        EXPECT_EQ(rig.value(name.c_str(), "a"), one.a);
        EXPECT_EQ(rig.value(name.c_str(), "b"), one.b);
        EXPECT_EQ(rig.value(name.c_str(), "c"), one.c);
        rig.drain();
        // Naming b is not enough, the update must also have been applied. Rows two and four notify
        // the value subscriber once each; the first row names b too but is refused, so there the
        // count stays at zero.
        const bool bChanged = one.applied && std::any_of(one.update.begin(), one.update.end(),
                                                         [](const auto& value) { return value.first == "b"; });
        EXPECT_EQ(values.count(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES), bChanged ? 1u : 0u);
    }
}

TEST(kyDistSessionApply, AnUpdateForAnObjectNotInTheSessionIsReportedAndDropped)
{
    Manager manager("ApplyUpdateMissing");
    ApplyRig rig(manager, {});
    // The capture has to exist before the message is applied, and it goes on collecting, which is
    // why the later check for the silent case still expects the single line from the request.
    kyMessageCapture capture(kApplyAllMessages);
    Message update{KY_DIST_SESSION_UPDATE_OBJECT, remoteClient("x")};
    update.objectName = "nowhere";
    update.transaction = changes({{"a", "1"}});
    EXPECT_FALSE(rig.apply(update).forward);
    const std::vector<std::string> lines = capture.linesWith("Update on an non-session object (nowhere)");
    ASSERT_EQ(lines.size(), 1u);
    for (const kyMessageCapture::Line& line : capture.lines())
        if (line.text.find("non-session") != std::string::npos) {
            EXPECT_EQ(line.sender, "TolvaneDistribution");
            EXPECT_EQ(line.level, kApplyAllMessages);
        }
    // A result for a missing object is dropped without a word.
    Message result{KY_DIST_SESSION_OBJECT_UPDATED, remoteClient("x")};
    result.objectName = "nowhere";
    result.transaction = changes({{"a", "1"}});
    EXPECT_FALSE(rig.apply(result).forward);
    EXPECT_EQ(capture.linesWith("non-session").size(), 1u);
}

// An owned attribute blocks a removal request from any client but its owner, and the test is made
// for the whole request at once. A result kind skips it, since the decision was already taken at
// the server.
TEST(kyDistSessionApply, AttributeRemovalRequestsPassTheOwnerTest)
{
    Manager manager("ApplyRemoveAttributes");
    Recorder watcher("watcher");
    ApplyRig rig(manager, {&watcher});
    kyRefPointer<kyDistObject> object = rig.add("r", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_TRUE(rig.session()->subscribeAttributes(object.get(), &watcher, false));
    rig.apply(ownershipMessage(KY_DIST_SESSION_OWNERSHIP_CHANGED, remoteClient("x"), "r", "a"));

    Message refused{KY_DIST_SESSION_REMOVE_ATTRIBUTES, remoteClient("y")};
    refused.objectName = "r";
    // b on its own would be allowed, as the next request proves. Together with a, which x owns,
    // the request fails as a whole and both values stay.
    refused.transaction = changes({{"a", ""}, {"b", ""}});
    EXPECT_FALSE(rig.apply(refused).forward);
    EXPECT_EQ(rig.value("r", "a"), "1");
    EXPECT_EQ(rig.value("r", "b"), "2");

    Message allowed{KY_DIST_SESSION_REMOVE_ATTRIBUTES, remoteClient("y")};
    allowed.objectName = "r";
    allowed.transaction = changes({{"b", ""}});
    const Applied applied = rig.apply(allowed);
    EXPECT_TRUE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_ATTRIBUTES_REMOVED);
    EXPECT_EQ(applied.objectName, "r");
    EXPECT_EQ(rig.value("r", "b"), "-");

    // The result kind removes whatever the owners say: the server decided.
    Message result{KY_DIST_SESSION_ATTRIBUTES_REMOVED, remoteClient("y")};
    result.objectName = "r";
    result.transaction = changes({{"a", ""}});
    EXPECT_FALSE(rig.apply(result).forward);
    EXPECT_EQ(rig.value("r", "a"), "-");
    EXPECT_EQ(rig.value("r", "c"), "3");
    rig.drain();
    // One entry comes from the allowed request and one from the result. The refused request leaves
    // no trace, although it named the free attribute b as well.
    EXPECT_EQ(kinds(watcher), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_REMOVE_ATTRIBUTES, "r"},
                                                                        {KY_DIST_NOTIFY_REMOVE_ATTRIBUTES, "r"}}));
}

// --- Objects ------------------------------------------------------------------

TEST(kyDistSessionApply, AddAndRemoveRequestsBecomeTheirResults)
{
    Manager manager("ApplyObjects");
    Recorder watcher("watcher");
    ApplyRig rig(manager, {&watcher});
    EXPECT_TRUE(rig.session()->subscribeObjects(&watcher, &kyDistObject::s_type, false));

    Message add{KY_DIST_SESSION_ADD_OBJECT, remoteClient("x")};
    add.object = freeObject("n", {{"a", "1"}});
    Applied applied = rig.apply(add);
    EXPECT_TRUE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_OBJECT_ADDED);
    EXPECT_EQ(rig.value("n", "a"), "1");

    // A taken name: deleted, and nobody hears of it.
    Message taken{KY_DIST_SESSION_ADD_OBJECT, remoteClient("x")};
    // An object twice under one name would break lookup by name, so the second is turned away: the
    // message keeps its request kind, is not forwarded, and the value stays "1" from the first
    // object.
    taken.object = freeObject("n", {{"a", "2"}});
    applied = rig.apply(taken);
    EXPECT_FALSE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_ADD_OBJECT);
    EXPECT_EQ(rig.value("n", "a"), "1");

    Message remove{KY_DIST_SESSION_REMOVE_OBJECT, remoteClient("x")};
    remove.objectName = "n";
    applied = rig.apply(remove);
    EXPECT_TRUE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_OBJECT_REMOVED);
    EXPECT_EQ(applied.objectName, "n");
    EXPECT_EQ(rig.session()->getNumberOfObjects(), 0u);
    // Gone already: not forwarded again.
    EXPECT_FALSE(rig.apply(remove).forward);

    // An object of the message that left the session is not the one meant:
    // the name finds the session's object of today.
    kyRefPointer<kyDistObject> stale = add.object;
    Message again{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    again.object = freeObject("n", {{"a", "3"}});
    EXPECT_FALSE(rig.apply(again).forward);
    Message staleRemove{KY_DIST_SESSION_REMOVE_OBJECT, remoteClient("x")};
    // The record carries the old object and the name "n", which by now belongs to a different
    // object. Success together with an empty session shows that the name decided and not the
    // object pointer.
    staleRemove.object = stale;
    staleRemove.objectName = "n";
    EXPECT_TRUE(rig.apply(staleRemove).forward);
    EXPECT_EQ(rig.session()->getNumberOfObjects(), 0u);

    rig.drain();
    // Two rounds of adding and removing give four entries. The rejected twin and the second
    // removal of the same name add nothing.
    EXPECT_EQ(kinds(watcher), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_NEW_OBJECT, "n"},
                                                                        {KY_DIST_NOTIFY_REMOVE_OBJECT, "n"},
                                                                        {KY_DIST_NOTIFY_NEW_OBJECT, "n"},
                                                                        {KY_DIST_NOTIFY_REMOVE_OBJECT, "n"}}));
}

// --- Ownership ------------------------------------------------------------------

TEST(kyDistSessionApply, ADropForAGoneObjectSetsError44)
{
    Manager manager("ApplyDropGone");
    Recorder owner("owner");
    ApplyRig rig(manager, {&owner});
    rig.add("d", {{"a", "1"}});
    struct Case
    {
        const char* object;
        const char* attribute;
        kyDistClientID client;
        bool forward;
        int error;
        const char* text;
    };
    // A missing object is the one case that sets an error, with the object's name as its
    // additional text. A missing attribute and a client that neither owns nor waits are ignored
    // quietly, and none of the rows is forwarded.
    const Case cases[] = {
        {"gone", "a", remoteClient("x"), false, KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, "gone"},
        {"d", "nothing", remoteClient("x"), false, 0, ""},
        // Neither owner nor waiting: nothing to release.
        {"d", "a", remoteClient("x"), false, 0, ""},
    };
    int row = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(row++);
        // The last error stays until it is cleared, so without this call the rows after the first
        // would still find the error for the missing object.
        kyDistClearLastError();
        EXPECT_EQ(rig.apply(ownershipMessage(KY_DIST_SESSION_DROP_OWNERSHIP, one.client, one.object, one.attribute))
                      .forward,
                  one.forward);
        const kyDistError error = kyDistGetLastError(true);
        EXPECT_EQ(static_cast<int>(error.getErrorCode()), one.error);
        if (one.error) {
            EXPECT_EQ(error.getErrorLevel(), KY_DIST_ERROR_LEVEL_DEBUG);
            EXPECT_STREQ(error.getAdditionalString().getString(), one.text);
        }
    }
}

TEST(kyDistSessionApply, DropsReleaseToTheNextWaitingClient)
{
    Manager manager("ApplyDrop");
    Recorder a("a");
    Recorder b("b");
    ApplyRig rig(manager, {&a, &b});
    rig.add("d", {{"x", "1"}});
    // a owns, b and a remote client wait.
    for (const kyDistClientID& client : {a.getID(), b.getID(), remoteClient("r")})
        rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, client, "d", "x"));
    // The first request found the attribute free and was granted at once, and the later two queued
    // in the order they came. The releases below depend on this order.
    ASSERT_EQ(rig.ownership("d", "x"), "a|b,r");

    // A waiting client leaves the queue: not forwarded.
    Applied applied = rig.apply(ownershipMessage(KY_DIST_SESSION_DROP_OWNERSHIP, remoteClient("r"), "d", "x"));
    EXPECT_FALSE(applied.forward);
    EXPECT_EQ(rig.ownership("d", "x"), "a|b");
    // The owner releases: the result names the new owner.
    applied = rig.apply(ownershipMessage(KY_DIST_SESSION_DROP_OWNERSHIP, a.getID(), "d", "x"));
    EXPECT_TRUE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_OWNERSHIP_CHANGED);
    // The record arrived naming a and leaves naming b, so whoever receives the result learns the
    // new owner without knowing the queue.
    EXPECT_EQ(applied.client, b.getID());
    EXPECT_EQ(applied.objectName, "d");
    // The last owner releases: the result names nobody.
    applied = rig.apply(ownershipMessage(KY_DIST_SESSION_DROP_OWNERSHIP, b.getID(), "d", "x"));
    EXPECT_TRUE(applied.forward);
    EXPECT_TRUE(applied.client.isNull());
    EXPECT_EQ(rig.ownership("d", "x"), "|");
    rig.drain();
    // While a owns the attribute it is told of each client that queues, here b and r, and finally
    // that it lost the ownership.
    EXPECT_EQ(kinds(a), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "d.x"},
                                                                  {KY_DIST_NOTIFY_OWNERSHIP_REQUEST, "d.x"},
                                                                  {KY_DIST_NOTIFY_OWNERSHIP_REQUEST, "d.x"},
                                                                  {KY_DIST_NOTIFY_OWNERSHIP_LOST, "d.x"}}));
    // r had left the queue before b became the owner, so b hears of no request, just of gaining
    // the attribute and of losing it by its own drop.
    EXPECT_EQ(kinds(b), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "d.x"},
                                                                  {KY_DIST_NOTIFY_OWNERSHIP_LOST, "d.x"}}));
}

// Uses a local session, so isServer() plays no part. The same kinds applied at a server are
// forwarded, as the last test of the file shows.
TEST(kyDistSessionApply, OwnershipRequestsAndPullsAwayFromTheServer)
{
    // Without being the session's server, a request queues or grants here
    // and a pull takes over; neither is forwarded.
    Manager manager("ApplyRequests");
    Recorder a("a");
    ApplyRig rig(manager, {&a});
    rig.add("q", {{"x", "1"}});
    Applied applied = rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, remoteClient("r"), "q", "x"));
    EXPECT_FALSE(applied.forward);
    EXPECT_EQ(applied.kind, KY_DIST_SESSION_REQUEST_OWNERSHIP);
    applied = rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, a.getID(), "q", "x"));
    EXPECT_FALSE(applied.forward);
    EXPECT_EQ(rig.ownership("q", "x"), "r|a");
    applied = rig.apply(ownershipMessage(KY_DIST_SESSION_PULL_OWNERSHIP, a.getID(), "q", "x"));
    EXPECT_FALSE(applied.forward);
    // The pull takes the attribute from r and also removes a's waiting entry; otherwise the new
    // owner would be queued behind itself as "a|a". r does not go back into the queue.
    EXPECT_EQ(rig.ownership("q", "x"), "a|");
    // Missing object or attribute: nothing.
    EXPECT_FALSE(rig.apply(ownershipMessage(KY_DIST_SESSION_PULL_OWNERSHIP, a.getID(), "none", "x")).forward);
    EXPECT_FALSE(rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, a.getID(), "q", "none")).forward);
    rig.drain();
    EXPECT_EQ(kinds(a), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "q.x"}}));
}

TEST(kyDistSessionApply, AGoneInstanceLeavesItsOwnershipsAndRequests)
{
    Manager manager("ApplyGone");
    Recorder a("a");
    ApplyRig rig(manager, {&a});
    rig.add("g", {{"x", "1"}, {"y", "2"}});
    // x: owned by gone1, waiting gone2 (same instance), a; y: owned by a,
    // waiting gone1, then a client of another instance.
    rig.apply(ownershipMessage(KY_DIST_SESSION_OWNERSHIP_CHANGED, remoteClient("gone1"), "g", "x"));
    rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, remoteClient("gone2"), "g", "x"));
    rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, a.getID(), "g", "x"));
    rig.apply(ownershipMessage(KY_DIST_SESSION_OWNERSHIP_CHANGED, a.getID(), "g", "y"));
    rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, remoteClient("gone1"), "g", "y"));
    rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, remoteClient("stays", 8), "g", "y"));
    ASSERT_EQ(rig.ownership("g", "x"), "gone1|gone2,a");
    ASSERT_EQ(rig.ownership("g", "y"), "a|gone1,stays");
    rig.drain();
    // Forgetting is done after the drain. A notification from the setup that was still on its way
    // would otherwise arrive later and be counted with those of the gone instance.
    a.forget();

    // The client has an empty name and just an instance, so the message concerns all clients of
    // that instance. On x the owner gone1 goes and gone2 is skipped, which leaves a as the owner;
    // on y a single waiting entry disappears.
    Message gone{KY_DIST_SESSION_INSTANCE_GONE, kyDistClientID(kyString(), elsewhere(7))};
    EXPECT_FALSE(rig.apply(gone).forward);
    EXPECT_EQ(rig.ownership("g", "x"), "a|");
    EXPECT_EQ(rig.ownership("g", "y"), "a|stays");
    rig.drain();
    // a is told about x, which it gained. Losing a waiting client on y does not change a's
    // ownership there, so no notification follows for it.
    EXPECT_EQ(kinds(a), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "g.x"}}));
}

// --- Whole objects ------------------------------------------------------------------

TEST(kyDistSessionApply, MergingAnObjectTellsAddedThenRemovedAttributes)
{
    Manager manager("ApplyMerge");
    Recorder attributes("attributes");
    Recorder valueOfA("valueOfA");
    Recorder valueOfB("valueOfB");
    ApplyRig rig(manager, {&attributes, &valueOfA, &valueOfB});
    kyRefPointer<kyDistObject> local = rig.add("m", {{"a", "1"}, {"b", "2"}});
    EXPECT_TRUE(rig.session()->subscribeAttributes(local.get(), &attributes, false));
    EXPECT_TRUE(rig.session()->subscribeAttributeValue(kyString("a"), local.get(), &valueOfA, false));
    EXPECT_TRUE(rig.session()->subscribeAttributeValue(kyString("b"), local.get(), &valueOfB, false));

    Message whole{KY_DIST_SESSION_OBJECT_TRANSFERRED, kyDistClientID()};
    // Compared with the local object, a is unchanged, b is missing and c is new. One merge thus
    // covers an untouched, a removed and an added attribute.
    whole.object = freeObject("m", {{"a", "1"}, {"c", "3"}});
    EXPECT_FALSE(rig.apply(whole).forward);
    // The local object stays in place and takes over the received attributes. Replacing it would
    // leave the subscriptions made above, and pointers held by clients, on an object outside the
    // session.
    EXPECT_EQ(rig.session()->findObject(kyString("m")).get(), local.get());
    EXPECT_EQ(rig.value("m", "a"), "1");
    EXPECT_EQ(rig.value("m", "b"), "-");
    EXPECT_EQ(rig.value("m", "c"), "3");
    rig.drain();
    const std::vector<Seen> seen = attributes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, KY_DIST_NOTIFY_NEW_ATTRIBUTES);
    EXPECT_EQ(seen[0].values, (Values{{"c", "3"}}));
    EXPECT_EQ(seen[1].kind, KY_DIST_NOTIFY_REMOVE_ATTRIBUTES);
    // The notification carries the value that b had before it was removed, as the received object
    // has no b to take it from.
    EXPECT_EQ(seen[1].values, (Values{{"b", "2"}}));
    EXPECT_EQ(valueOfA.count(), 0u);
    // A removed attribute's value subscribers hear nothing either.
    EXPECT_EQ(valueOfB.count(), 0u);

    // A changed value reaches its value subscribers once.
    Message changed{KY_DIST_SESSION_OBJECT_TRANSFERRED, kyDistClientID()};
    changed.object = freeObject("m", {{"a", "5"}, {"c", "3"}});
    rig.apply(changed);
    rig.drain();
    ASSERT_EQ(valueOfA.count(), 1u);
    EXPECT_EQ(valueOfA.seen()[0].values, (Values{{"a", "5"}}));
    // Changing a value neither adds nor removes an attribute, so the attribute subscriber stays at
    // the two notifications of the first merge.
    EXPECT_EQ(attributes.count(), 2u);
}

TEST(kyDistSessionApply, MergingANewObjectInsertsIt)
{
    Manager manager("ApplyMergeNew");
    Recorder watcher("watcher");
    ApplyRig rig(manager, {&watcher});
    EXPECT_TRUE(rig.session()->subscribeObjects(&watcher, &kyDistObject::s_type, false));
    Message whole{KY_DIST_SESSION_OBJECT_TRANSFERRED, kyDistClientID()};
    whole.object = freeObject("fresh", {{"a", "1"}});
    // The attribute is free, so this request on the object itself makes x its owner at once. The
    // ownership then has to arrive in the session along with the object.
    whole.object->findAttribute(kyString("a"))->requestOwnership(remoteClient("x"));
    rig.apply(whole);
    // With no object of that name present there is nothing to merge into, and the received object
    // itself enters the session rather than a copy of it.
    EXPECT_EQ(rig.session()->findObject(kyString("fresh")).get(), whole.object.get());
    EXPECT_EQ(rig.ownership("fresh", "a"), "x|");
    rig.drain();
    EXPECT_EQ(kinds(watcher), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_NEW_OBJECT, "fresh"}}));
}

TEST(kyDistSessionApply, MergingOwnershipTellsWhoLostAndWhoGained)
{
    Manager manager("ApplyMergeOwners");
    Recorder a("a");
    Recorder b("b");
    Recorder c("c");
    ApplyRig rig(manager, {&a, &b, &c});
    std::map<std::string, Recorder*> clients{{"a", &a}, {"b", &b}, {"c", &c}};
    // A name beginning with r stands for a client of another instance, which has no recorder here.
    // Other names must be a, b or c, since at() throws for an unknown key.
    auto id = [&](const std::string& name) {
        return name[0] == 'r' ? remoteClient(name.c_str()) : clients.at(name)->getID();
    };
    struct Case
    {
        std::vector<std::string> local;    // owner first, then waiting; empty: none
        std::vector<std::string> received; // the same
        std::map<std::string, std::vector<int>> told;
        const char* after;
    };
    const int gained = KY_DIST_NOTIFY_OWNERSHIP_GAINED;
    const int lost = KY_DIST_NOTIFY_OWNERSHIP_LOST;
    const int asked = KY_DIST_NOTIFY_OWNERSHIP_REQUEST;
    // A client that was waiting and is missing from the received queue is told LOST although it
    // never owned, as c in the fourth row. One that waits before and after hears nothing. A new
    // owner is told GAINED and then REQUEST if somebody waits behind it, as b in the row from
    // "a|c" to "b|c".
    const Case cases[] = {
        {{"a"}, {"b"}, {{"a", {lost}}, {"b", {gained}}}, "b|"},
        {{"a"}, {"r1"}, {{"a", {lost}}}, "r1|"},
        {{"a"}, {"a"}, {}, "a|"},
        {{"a", "c"}, {"a"}, {{"c", {lost}}}, "a|"},
        {{"a", "c"}, {}, {{"a", {lost}}, {"c", {lost}}}, "|"},
        {{}, {"a", "b"}, {{"a", {gained, asked}}}, "a|b"},
        {{"a", "b"}, {"b"}, {{"a", {lost}}, {"b", {gained}}}, "b|"},
        {{"a", "c"}, {"b", "c"}, {{"a", {lost}}, {"b", {gained, asked}}}, "b|c"},
        {{}, {}, {}, "|"},
    };
    int row = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(row);
        const std::string name = "w" + std::to_string(row++);
        rig.add(name.c_str(), {{"x", "1"}});
        // Requests applied in list order build the local state: the first client is granted the
        // attribute and the rest queue. The received object gets its state in the same way below,
        // but directly on its attribute, as it is not in a session yet.
        for (const std::string& client : one.local)
            rig.apply(ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, id(client), name.c_str(), "x"));
        rig.drain();
        for (auto& client : clients)
            client.second->forget();
        Message whole{KY_DIST_SESSION_OBJECT_TRANSFERRED, kyDistClientID()};
        whole.object = freeObject(name.c_str(), {{"x", "1"}});
        for (const std::string& client : one.received)
            whole.object->findAttribute(kyString("x"))->requestOwnership(id(client));
        rig.apply(whole);
        EXPECT_EQ(rig.ownership(name.c_str(), "x"), one.after);
        rig.drain();
        for (auto& client : clients) {
            std::vector<int> seen;
            for (const Seen& notification : client.second->seen())
                seen.push_back(notification.kind);
            // A client without an entry in told is expected to have seen nothing. All three
            // recorders are checked in every row, so a notification sent to the wrong client fails
            // the test as well.
            const auto expected = one.told.find(client.first);
            EXPECT_EQ(seen, expected == one.told.end() ? std::vector<int>() : expected->second) << client.first;
        }
    }
}

// --- Events ------------------------------------------------------------------

TEST(kyDistSessionApply, EventsReachTheSubscribersOfTheirTypeChainOnce)
{
    Manager manager("ApplyEvents");
    Recorder all("all");
    Recorder onB("onB");
    Recorder none("none");
    ApplyRig rig(manager, {&all, &onB, &none});
    EXPECT_TRUE(rig.session()->subscribeEvents(&all, &kyDistEvent::s_type));
    EXPECT_TRUE(rig.session()->subscribeEvents(&onB, &ApplyEventB::s_type));

    // Takes a newly made event and returns the reference that keeps it alive. The tag is what
    // names() later reports for the event, so every tag must be unique for the lists to be told
    // apart.
    auto tagged = [](kyDistEvent* event, const char* tag) {
        event->setAttributeValue(kyString("tag"), text(tag));
        return kyRefPointer<kyDistEvent>(event);
    };
    // Received from other instances: delivered here whatever they name.
    Message a{KY_DIST_SESSION_EVENT, remoteClient("x")};
    a.event = tagged(new ApplyEventA(), "from-a");
    Message b{KY_DIST_SESSION_EVENT, remoteClient("x")};
    b.event = tagged(new ApplyEventB(), "from-b");
    b.event->setHighPriority();
    EXPECT_FALSE(rig.apply(a).forward);
    EXPECT_FALSE(rig.apply(b).forward);
    // The event was made without a session; applying the message ties it to the one it is
    // delivered in.
    EXPECT_EQ(b.event->getSession(), rig.session());

    // Sent here: delivered for all, for this instance and for every process
    // of this machine; not for another instance or another machine.
    const kyDistInstanceID& here = kyDistGetCurrentInstanceID();
    // A zero process id addresses every process of the given machine, and an instance with neither
    // id set addresses everybody. The last two rows miss this process by one, once in the process
    // and once in the machine id.
    const struct
    {
        const char* tag;
        kyDistInstanceID destination;
    } sent[] = {
        {"all", kyDistInstanceID()},
        {"here", here},
        {"machine", kyDistInstanceID(0, here.getMachineID())},
        {"other-process", kyDistInstanceID(here.getProcessID() + 1, here.getMachineID())},
        {"other-machine", kyDistInstanceID(0, here.getMachineID() + 1)},
    };
    for (const auto& one : sent) {
        kyRefPointer<kyDistEvent> event = tagged(new ApplyEventB(), one.tag);
        event->setDestination(one.destination);
        // True is expected for every row, also for the two events that are not delivered here, so
        // the return value does not say whether a local client will receive the event.
        EXPECT_TRUE(rig.session()->sendEvent(event.get(), all.getID()));
    }
    rig.drain();
    // The high-priority event may pass the other on its way to a client.
    auto sorted = [](std::vector<std::string> found) {
        std::sort(found.begin(), found.end());
        return found;
    };
    // Sorting removes the order but keeps repeats, so an event delivered twice would still fail
    // the comparison. The tag "from-a" is missing from the second list because its type lies above
    // ApplyEventB.
    EXPECT_EQ(sorted(names(all.seen())), sorted({"from-a", "from-b", "all", "here", "machine"}));
    EXPECT_EQ(sorted(names(onB.seen())), sorted({"from-b", "all", "here", "machine"}));
    EXPECT_EQ(none.count(), 0u);
}

// --- Duplicates and reordering ------------------------------------------------------

TEST(kyDistSessionApply, RepeatedAndEarlyMessagesChangeNothingTwice)
{
    Manager manager("ApplyRepeats");
    Recorder objects("objects");
    Recorder values("values");
    Recorder owner("owner");
    Recorder asker("asker");
    ApplyRig rig(manager, {&objects, &values, &owner, &asker});
    EXPECT_TRUE(rig.session()->subscribeObjects(&objects, &kyDistObject::s_type, false));

    Message early{KY_DIST_SESSION_OBJECT_UPDATED, remoteClient("x")};
    early.objectName = "d";
    early.transaction = changes({{"a", "0"}});
    Message added{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    added.object = freeObject("d", {{"a", "1"}});
    Message addedAgain{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    addedAgain.object = freeObject("d", {{"a", "1"}});
    Message updated{KY_DIST_SESSION_OBJECT_UPDATED, remoteClient("x")};
    updated.objectName = "d";
    updated.transaction = changes({{"a", "2"}});
    const Message owned = ownershipMessage(KY_DIST_SESSION_OWNERSHIP_CHANGED, owner.getID(), "d", "a");
    const Message asked = ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, asker.getID(), "d", "a");
    const Message askedByOwner = ownershipMessage(KY_DIST_SESSION_REQUEST_OWNERSHIP, owner.getID(), "d", "a");
    Message removed{KY_DIST_SESSION_OBJECT_REMOVED, remoteClient("x")};
    removed.objectName = "d";

    // The update comes before its object exists and is dropped, not kept for later. The value is
    // therefore "1" from the added object and not "0", and the second add changes nothing.
    rig.apply(early);
    rig.apply(added);
    rig.apply(addedAgain);
    EXPECT_EQ(rig.value("d", "a"), "1");
    EXPECT_TRUE(rig.session()->subscribeAttributeValue(kyString("a"), added.object.get(), &values, false));
    rig.apply(updated);
    // Going round twice repeats each ownership message in full. The owner is not granted the
    // attribute again, the asker is not queued a second time, and a request by the owner itself
    // leaves the queue alone.
    for (int twice = 0; twice < 2; ++twice) {
        rig.apply(owned);
        rig.apply(asked);
        rig.apply(askedByOwner);
    }
    EXPECT_EQ(rig.ownership("d", "a"), "owner|asker");
    rig.apply(removed);
    rig.apply(removed);
    // After the removal this update finds no object, so the value subscriber keeps its count of
    // one.
    rig.apply(updated);
    rig.drain();
    EXPECT_EQ(kinds(objects), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_NEW_OBJECT, "d"},
                                                                        {KY_DIST_NOTIFY_REMOVE_OBJECT, "d"}}));
    ASSERT_EQ(values.count(), 1u);
    EXPECT_EQ(values.seen()[0].values, (Values{{"a", "2"}}));
    // One grant and one request are reported although each message was applied twice, so repeated
    // delivery does not disturb the clients.
    EXPECT_EQ(kinds(owner), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_OWNERSHIP_GAINED, "d.a"},
                                                                      {KY_DIST_NOTIFY_OWNERSHIP_REQUEST, "d.a"}}));
    EXPECT_EQ(asker.count(), 0u);
}

// --- Global sessions ------------------------------------------------------------------

/// A replicated server engine on a hand clock, with a global session whose
/// session server's copy it runs.
struct GlobalRig
{
    explicit GlobalRig(Manager& manager, std::initializer_list<Recorder*> clients,
                       kyDistServerPriority priority = KY_DIST_SERVER_PRIORITY_HIGH)
        : session(manager, clients, engines.engine(), priority)
    {
    }
    /// Alone, a copy of priority 1 takes the active role after 4 s: this
    /// instance becomes the session's server.
    void becomeServer()
    {
        // The clock has to move before the step, because the step is where the session server
        // takes up the changed role. A failed ASSERT leaves just this helper and the test goes on,
        // so later failures may have their cause here.
        engines.advance(4.0);
        session.server()->step();
        ASSERT_TRUE(session.server()->isServer());
    }
    /// The session's object name with text attributes, added by another
    /// instance's client (a result as the server sends it).
    kyRefPointer<kyDistObject> received(const char* name, const Values& values)
    {
        // Goes through a result message because, unlike addObject at the server, it takes effect
        // at once and queues nothing to send. Returns what the session then finds under the name,
        // which is null if the object was not accepted.
        Message added{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
        added.object = freeObject(name, values);
        session.apply(added);
        return session.session()->findObject(kyString(name));
    }
    /// Another instance's copy says it is active: it is the session's server.
    void followOther(const kyDistInstanceID& other)
    {
        // The first argument is the replicated server ping. The name at the end must match the one
        // used by the server of the session called "apply"; renaming the session in ApplyRig means
        // changing it here too.
        engines.deliver(1, other, KY_DIST_SERVER_STATUS_ACTIVE, 1, "ss_apply");
        session.server()->step();
        ASSERT_EQ(session.server()->getServerInstance(), other);
        ASSERT_FALSE(session.server()->isServer());
    }

    // Order matters: the session is built with a pointer to the engine, so the engines come first.
    // Members are destroyed in reverse, which closes the session while its engine still exists.
    kyDistServerTestSupport::Rig engines;
    ApplyRig session;
};

// Makes a request from a client of another instance. A test that needs the server's result instead
// sets kind to KY_DIST_SESSION_OBJECT_UPDATED before calling make(), as the rest of the record is
// the same.
Message updateOf(const char* object, const char* attribute, const std::string& value)
{
    Message update{KY_DIST_SESSION_UPDATE_OBJECT, remoteClient("x")};
    update.objectName = object;
    update.transaction = changes({{attribute, value}});
    return update;
}

TEST(kyDistSessionApply, AMessageByNameFindsTheObjectOfThatNameInTheSessionNow)
{
    // Messages in a row name the same object, then others, one removed and
    // added anew: each change lands on the session's object of the name
    // at the time (the first object is gone by then: a lookup that kept it
    // would read freed memory).
    Manager manager("ApplyByName");
    ApplyRig rig(manager, {});
    rig.add("n", {{"a", "0"}});
    rig.add("m", {{"a", "0"}});
    // Values carry over from step to step, so each row lists both objects afterwards. Going from n
    // to m and back shows that a remembered lookup must not be used for another name; the last row
    // names no object and changes neither.
    const struct
    {
        const char* object;
        const char* value;
        bool applied;
        const char* n;
        const char* m;
    } steps[] = {
        {"n", "1", true, "1", "0"}, {"n", "2", true, "2", "0"}, {"m", "3", true, "2", "3"},
        {"n", "4", true, "4", "3"}, {"x", "5", false, "4", "3"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        EXPECT_EQ(rig.apply(updateOf(step.object, "a", step.value)).forward, step.applied);
        EXPECT_EQ(rig.value("n", "a"), step.n);
        EXPECT_EQ(rig.value("m", "a"), step.m);
    }
    Message remove{KY_DIST_SESSION_REMOVE_OBJECT, remoteClient("x")};
    remove.objectName = "n";
    EXPECT_TRUE(rig.apply(remove).forward);
    kyMessageCapture capture(kApplyAllMessages);
    EXPECT_FALSE(rig.apply(updateOf("n", "a", "6")).forward);
    EXPECT_EQ(capture.linesWith("Update on an non-session object (n)").size(), 1u);

    Message again{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    again.object = freeObject("n", {{"a", "new"}});
    EXPECT_FALSE(rig.apply(again).forward);
    EXPECT_TRUE(rig.apply(updateOf("n", "a", "7")).forward);
    // Read from the object added last and not through the session, which proves that the update
    // reached the new object and not the one removed before it.
    EXPECT_EQ(again.object->getAttributeString(kyString("a")), kyString("7"));
    // A result by name lands likewise.
    Message result = updateOf("n", "a", "8");
    result.kind = KY_DIST_SESSION_OBJECT_UPDATED;
    EXPECT_FALSE(rig.apply(result).forward);
    EXPECT_EQ(rig.value("n", "a"), "8");
    EXPECT_EQ(rig.value("m", "a"), "3");
}

TEST(kyDistSessionApply, ABatchIsAppliedSixteenMessagesAPass)
{
    Manager manager("ApplyBatch");
    GlobalRig rig(manager, {});
    Message added{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    added.object = freeObject("b", {{"n", "-1"}});
    rig.session.apply(added);
    kyDistSessionServer* server = rig.session.server();
    // The records are handed over and not deleted here. They are numbered 0 to 39, so the value of
    // n later tells exactly how many have been applied.
    for (int i = 0; i < 40; ++i)
        server->sendSessionMessage(updateOf("b", "n", std::to_string(i)).make());
    // No server known: the batch waits in the session server.
    EXPECT_FALSE(rig.session.session()->processSessionMessages());
    EXPECT_EQ(rig.session.value("b", "n"), "-1");

    rig.becomeServer();
    const struct
    {
        bool worked;
        const char* last;
        unsigned int forwarded;
    } passes[] = {{true, "15", 16}, {true, "31", 32}, {true, "39", 40}, {false, "39", 40}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.last);
        EXPECT_EQ(rig.session.session()->processSessionMessages(), pass.worked);
        EXPECT_EQ(rig.session.value("b", "n"), pass.last);
        // At the server every applied request goes out as its result.
        EXPECT_EQ(server->getPendingCount(), pass.forwarded);
    }
}

TEST(kyDistSessionApply, APassGivesEachClientItsNotificationsInTheOrderApplied)
{
    // The values of a pass wait to enter each client's queue together; a new
    // attribute, an event or the pass's end sends what waits first. Two
    // passes of 16 and 6 messages, results from the server (nothing goes
    // out): value updates with a new attribute and an event among them.
    Manager manager("ApplyPassOrder");
    Recorder all("all");
    Recorder values("values");
    GlobalRig rig(manager, {&all, &values});
    kyDistSession* session = rig.session.session();
    kyRefPointer<kyDistObject> object = rig.received("v", {{"n", "-1"}});
    ASSERT_TRUE(object.valid());
    EXPECT_TRUE(session->subscribeEvents(&all, &kyDistEvent::s_type));
    EXPECT_TRUE(session->subscribeAttributes(object.get(), &all, false));
    for (Recorder* client : {&all, &values})
        EXPECT_TRUE(session->subscribeAttributeValue(kyString("n"), object.get(), client, false));
    rig.becomeServer();

    typedef std::pair<int, std::string> Step; // (notification kind, value or tag)
    std::vector<Step> expected;
    std::vector<std::string> expectedValues;
    kyDistSessionServer* server = rig.session.server();
    // Sends one update and notes what should be seen for it, so the messages and the expectation
    // cannot drift apart. Any attribute other than n is taken to be new, which is right as long as
    // such a name is sent once.
    auto update = [&](const char* attribute, const std::string& value) {
        Message result = updateOf("v", attribute, value);
        result.kind = KY_DIST_SESSION_OBJECT_UPDATED;
        server->sendSessionMessage(result.make());
        const bool isNew = std::string(attribute) != "n";
        expected.emplace_back(isNew ? KY_DIST_NOTIFY_NEW_ATTRIBUTES : KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, value);
        if (!isNew)
            expectedValues.push_back(value);
    };
    for (int i = 0; i < 5; ++i)
        update("n", std::to_string(i));
    update("m", "new");
    for (int i = 5; i < 9; ++i)
        update("n", std::to_string(i));
    Message event{KY_DIST_SESSION_EVENT, remoteClient("x")};
    event.event = kyRefPointer<kyDistEvent>(new ApplyEventA());
    event.event->setAttributeValue(kyString("tag"), text("event"));
    server->sendSessionMessage(event.make());
    expected.emplace_back(KY_DIST_NOTIFY_EVENT, "event");
    for (int i = 9; i < 20; ++i)
        update("n", std::to_string(i));

    EXPECT_TRUE(session->processSessionMessages());
    // The first pass covers the values 0 to 4, the new attribute, the values 5 to 8 and the event,
    // which is 11 messages, and then five more values, 9 to 13. The six that remain, 14 to 19,
    // form the second pass.
    EXPECT_EQ(rig.session.value("v", "n"), "13");
    EXPECT_TRUE(session->processSessionMessages());
    EXPECT_EQ(rig.session.value("v", "n"), "19");
    // Results were applied at the server, and unlike requests they are not sent on, so nothing
    // waits to go out.
    EXPECT_EQ(server->getPendingCount(), 0u);
    rig.session.drain();
    std::vector<Step> seen;
    for (const Seen& one : all.seen())
        seen.emplace_back(one.kind, one.kind == KY_DIST_NOTIFY_EVENT ? one.name : one.values.at(0).second);
    EXPECT_EQ(seen, expected);
    std::vector<std::string> seenValues;
    for (const Seen& one : values.seen())
        seenValues.push_back(one.values.at(0).second);
    // This client subscribed to the values of n alone. It must see 0 to 19 without a gap or
    // repeat, even where the new attribute or the event split the updates into groups.
    EXPECT_EQ(seenValues, expectedValues);
}

TEST(kyDistSessionApply, PriorityMessagesAreAppliedBeforeAServerIsKnown)
{
    Manager manager("ApplyPriority");
    Recorder listener("listener");
    GlobalRig rig(manager, {&listener});
    EXPECT_TRUE(rig.session.session()->subscribeEvents(&listener, &kyDistEvent::s_type));
    Message added{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    added.object = freeObject("p", {{"n", "0"}});
    rig.session.apply(added);
    kyDistSessionServer* server = rig.session.server();
    server->sendSessionMessage(updateOf("p", "n", "1").make());
    for (const char* tag : {"urgent-1", "urgent-2"}) {
        Message urgent{KY_DIST_SESSION_EVENT, remoteClient("x")};
        urgent.event = kyRefPointer<kyDistEvent>(new ApplyEventA());
        urgent.event->setAttributeValue(kyString("tag"), text(tag));
        urgent.event->setHighPriority();
        kyDistSessionMessage* message = urgent.make();
        // The record has a priority mark of its own beside the one on the event. It is the
        // record's mark that lets the message pass the ordinary update sent before it.
        message->setPriority(true);
        server->sendSessionMessage(message);
    }
    // Applied, but no batch was there to work on.
    EXPECT_FALSE(rig.session.session()->processSessionMessages());
    EXPECT_EQ(rig.session.value("p", "n"), "0");
    rig.session.drain();
    std::vector<std::string> seen = names(listener.seen());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"urgent-1", "urgent-2"}));

    // Another instance serves the session: a request that reached this
    // session meanwhile goes on to it unapplied.
    rig.followOther(elsewhere(3));
    // With a server known the waiting batch is taken up, which counts as work. The request is
    // passed on instead of being applied, so n stays "0" and one message is pending for the other
    // instance.
    EXPECT_TRUE(rig.session.session()->processSessionMessages());
    EXPECT_EQ(rig.session.value("p", "n"), "0");
    EXPECT_EQ(server->getPendingCount(), 1u);
}

TEST(kyDistSessionApply, AtTheServerClientChangesWaitForTheirTurn)
{
    Manager manager("ApplyAtServer");
    Recorder a("a");
    GlobalRig rig(manager, {&a});
    rig.becomeServer();
    kyDistSession* session = rig.session.session();
    EXPECT_TRUE(session->subscribeObjects(&a, &kyDistObject::s_type, false));
    kyRefPointer<kyDistObject> object = freeObject("s", {{"x", "1"}});
    ASSERT_TRUE(session->evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
    kyRefPointer<kyDistObject> twin = freeObject("s", {{"x", "2"}});
    // Both evaluations succeed because the first object is not in the session yet. The clash of
    // names is found later, when the queued requests are applied in order.
    ASSERT_TRUE(session->evaluate(twin.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
    EXPECT_TRUE(session->addObject(object.get(), a.getID()));
    EXPECT_TRUE(session->addObject(twin.get(), a.getID()));
    // Requests at the server go back to the session, not out.
    EXPECT_EQ(session->getNumberOfObjects(), 0u);
    EXPECT_EQ(rig.session.server()->getPendingCount(), 0u);
    EXPECT_TRUE(session->processSessionMessages());
    EXPECT_EQ(session->findObject(kyString("s")).get(), object.get());
    // The first is sent to all as added; the twin, its name taken, is gone.
    EXPECT_EQ(rig.session.server()->getPendingCount(), 1u);

    kyRefPointer<kyDistTransaction> update = changes({{"x", "5"}});
    // True means that the request was accepted, not that it was carried out. The old value is
    // still there on the next line and changes with the following pass.
    EXPECT_TRUE(session->updateObject(object.get(), update.get(), a.getID()));
    EXPECT_EQ(rig.session.value("s", "x"), "1");
    EXPECT_TRUE(session->requestOwnership(kyString("x"), object.get(), &a));
    EXPECT_EQ(rig.session.ownership("s", "x"), "|");
    EXPECT_TRUE(session->processSessionMessages());
    EXPECT_EQ(rig.session.value("s", "x"), "5");
    EXPECT_EQ(rig.session.ownership("s", "x"), "a|");
    // The added object accounts for one, the update and the granted ownership for the other two.
    EXPECT_EQ(rig.session.server()->getPendingCount(), 3u);

    // An event for this instance stays here; others go out too.
    const kyDistInstanceID& here = kyDistGetCurrentInstanceID();
    for (const kyDistInstanceID& destination :
         {here, kyDistInstanceID(), kyDistInstanceID(0, here.getMachineID()), elsewhere(4)}) {
        kyRefPointer<kyDistEvent> event(new ApplyEventA());
        event->setDestination(destination);
        EXPECT_TRUE(session->sendEvent(event.get(), a.getID()));
    }
    // Three of the four events leave this instance: the one for everybody, the one for this
    // machine and the one for another instance. Added to the three pending messages that makes
    // six.
    EXPECT_EQ(rig.session.server()->getPendingCount(), 6u);

    EXPECT_TRUE(session->removeObject(object.get(), a.getID()));
    EXPECT_EQ(session->getNumberOfObjects(), 1u);
    EXPECT_TRUE(session->processSessionMessages());
    EXPECT_EQ(session->getNumberOfObjects(), 0u);
    EXPECT_EQ(rig.session.server()->getPendingCount(), 7u);
    rig.session.drain();
    // The rejected twin causes no notification, and the events do not show up because this client
    // did not subscribe to any.
    EXPECT_EQ(kinds(a), (std::vector<std::pair<int, std::string>>{{KY_DIST_NOTIFY_NEW_OBJECT, "s"},
                                                                  {KY_DIST_NOTIFY_OWNERSHIP_GAINED, "s.x"},
                                                                  {KY_DIST_NOTIFY_REMOVE_OBJECT, "s"}}));
}

TEST(kyDistSessionApply, AwayFromTheServerClientChangesTravelAsRequests)
{
    Manager manager("ApplyAway");
    Recorder a("a");
    GlobalRig rig(manager, {&a}, KY_DIST_SERVER_PRIORITY_NORMAL);
    // The other server has to be known before the client acts, so that the changes below become
    // requests to it and do not wait in the session server for an unknown one.
    rig.followOther(elsewhere(5));
    kyDistSession* session = rig.session.session();
    kyRefPointer<kyDistObject> object = rig.received("f", {{"x", "1"}});
    ASSERT_TRUE(object.valid());

    kyRefPointer<kyDistTransaction> update = changes({{"x", "5"}});
    EXPECT_TRUE(session->updateObject(object.get(), update.get(), a.getID()));
    EXPECT_TRUE(session->requestOwnership(kyString("x"), object.get(), &a));
    EXPECT_TRUE(session->removeObject(object.get(), a.getID()));
    // Nothing changes here until the server's results come back.
    EXPECT_FALSE(session->processSessionMessages());
    EXPECT_EQ(rig.session.value("f", "x"), "1");
    EXPECT_EQ(rig.session.ownership("f", "x"), "|");
    EXPECT_EQ(rig.session.server()->getPendingCount(), 3u);
}

TEST(kyDistSessionApply, AtTheServerOwnershipRequestsGoOutAsTheirResults)
{
    Manager manager("ApplyServerOwners");
    GlobalRig rig(manager, {});
    rig.becomeServer();
    Message added{KY_DIST_SESSION_OBJECT_ADDED, remoteClient("x")};
    added.object = freeObject("o", {{"x", "1"}});
    rig.session.apply(added);
    struct Case
    {
        unsigned int kind;
        const char* by;
        const char* attribute;
        bool forward;
        unsigned int becomes;
        const char* client; // the message's client afterwards
        const char* after;
    };
    // The rows share one attribute and must keep their order, since each starts from the state the
    // row before it left. After the pull by r3 the former owner r1 is gone while r2 still waits,
    // so the drop by r3 hands the attribute to r2. The repeated request by r2 changes nothing and
    // is not sent out.
    const Case cases[] = {
        {KY_DIST_SESSION_REQUEST_OWNERSHIP, "r1", "x", true, KY_DIST_SESSION_OWNERSHIP_CHANGED, "r1", "r1|"},
        // Queued behind the owner: still a request for the others to queue.
        {KY_DIST_SESSION_REQUEST_OWNERSHIP, "r2", "x", true, KY_DIST_SESSION_REQUEST_OWNERSHIP, "r2", "r1|r2"},
        {KY_DIST_SESSION_REQUEST_OWNERSHIP, "r2", "x", false, KY_DIST_SESSION_REQUEST_OWNERSHIP, "r2", "r1|r2"},
        {KY_DIST_SESSION_PULL_OWNERSHIP, "r3", "x", true, KY_DIST_SESSION_OWNERSHIP_CHANGED, "r3", "r3|r2"},
        {KY_DIST_SESSION_DROP_OWNERSHIP, "r3", "x", true, KY_DIST_SESSION_OWNERSHIP_CHANGED, "r2", "r2|"},
        {KY_DIST_SESSION_DROP_OWNERSHIP, "r2", "x", true, KY_DIST_SESSION_OWNERSHIP_CHANGED, "", "|"},
        {KY_DIST_SESSION_PULL_OWNERSHIP, "r1", "none", false, KY_DIST_SESSION_PULL_OWNERSHIP, "r1", "|"},
    };
    int row = 0;
    for (const Case& one : cases) {
        SCOPED_TRACE(row++);
        const Applied applied = rig.session.apply(ownershipMessage(one.kind, remoteClient(one.by), "o", one.attribute));
        EXPECT_EQ(applied.forward, one.forward);
        EXPECT_EQ(applied.kind, one.becomes);
        EXPECT_STREQ(applied.client.getName().getString(), one.client);
        EXPECT_EQ(rig.session.ownership("o", "x"), one.after);
        if (one.forward)
            EXPECT_EQ(applied.objectName, "o");
    }
}

} // namespace
