/*
 * Drives a session server and its engine from both ends: a test pushes messages into the channel
 * as if received and takes what the session gets, or makes requests on the server and reads what
 * the channel was sent. The engine works on its own thread, so results are waited for, and a
 * message pushed last often marks the point by which those before it were handled. The role
 * decides the path, so tests make this instance the server or name another one; until then
 * ordinary traffic waits. The manager is declared before the rig or session, so it is destroyed
 * after them.
 */
#include "kyDistSessionServerTestSupport.h"

#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistObject.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistTransaction.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using namespace kyDistSessionServerTestSupport;
using kyDistServerTestSupport::kAll;
using kyDistServerTestSupport::neighbour;

/// An object class and an event class both processes know.
class Marker : public kyDistObject
{
    KY_DECLARE_TYPE()
public:
    // The default name lets new Marker() serve both as the prototype for the factory and as the
    // blank object that a received or sent body is restored into.
    explicit Marker(const kyString& name = kyString()) : kyDistObject(name) {}
    // Copies through the copy constructor, so the result is a Marker. A class derived from it
    // would need its own override, or its clones would be cut down to Marker.
    kyReference* clone() const override { return new Marker(*this); }
};
KY_DEFINE_TYPE(Marker, kyDistObject);

class Ping : public kyDistEvent
{
    KY_DECLARE_TYPE()
public:
    kyReference* clone() const override { return new Ping(*this); }
};
KY_DEFINE_TYPE(Ping, kyDistEvent);

/// A started manager (no channels) that knows Marker and Ping.
class FactoryManager
{
public:
    // The checks in the body are EXPECT because gtest's fatal assertions return from the function
    // and cannot be used in a constructor. If start fails, the test is marked failed but goes on
    // with the manager.
    explicit FactoryManager(const char* name) : m_manager(kyDistManager::getManager(true, kyString(name)))
    {
        EXPECT_TRUE(m_manager->start());
        // The prototypes have to be known before a message names their class: an event whose class
        // is unknown is dropped, as EventsOfUnknownClassesAreDropped shows with "NoSuchEvent".
        m_manager->registerFactory(kyRefPointer<kyDistObject>(new Marker()), true);
        m_manager->registerFactory(kyRefPointer<kyDistEvent>(new Ping()), true);
    }
    // Runs after the rig or session that uses the manager is gone, because the tests declare this
    // object first. Declaring it later in a test would shut the manager down under a running
    // engine.
    ~FactoryManager() { m_manager->shutDown(false); }
    // Hands out a plain pointer without a reference of its own, so it is good for as long as this
    // object, or another holder, keeps the manager.
    kyDistManager* get() const { return m_manager.get(); }

private:
    kyRefPointer<kyDistManager> m_manager;
};

kyRefPointer<kyDistObject> marker(const char* name, double x)
{
    // The returned pointer holds the object. In a call such as marker("m1", 4.0).get() that holder
    // is a temporary that ends with the full expression, so a callee that keeps the raw pointer
    // longer needs its own reference.
    kyRefPointer<kyDistObject> object(new Marker(kyString(name)));
    object->setAttributeValue(kyString("x"), kyDynamicType(x));
    return object;
}

// The client is passed apart from the sender, so a check of getClient against this constant shows
// that the client field itself was carried through, whichever instance the message came from.
const kyDistClientID kRemoteClient(kyString("remote"), 0x5151, 0x7777);

// --- Received messages, table-driven --------------------------------------------------

/// What the session server makes of a received message.
enum Outcome { KIND, FORWARDED, IGNORED };

// The rows are aggregate-initialised, with the first column going to the NamedRow base and the
// rest to these fields in order. Adding a constructor or reordering the fields breaks the table
// below.
struct ReceiveCase : kyTestSupport::NamedRow
{
    // True makes this instance the server before the message arrives; false names neighbour(5) as
    // the server instead.
    bool atServer;
    unsigned char type;
    /// The destination is this instance (else all).
    bool toMe;
    // Selects which checks run: the session takes the message, it is sent on to the server, or
    // neither happens.
    Outcome outcome;
    // Read when the outcome is KIND; the rows with another outcome leave it 0.
    unsigned int kind;
};

// One type can appear several times, because the result depends on role and destination as well.
// Type 7 to all gives ADD_OBJECT at the server but OBJECT_ADDED elsewhere. Type 15 away from the
// server goes to the session when sent to all, and on to the server when sent to this instance.
// Type 16 to this instance is still handled locally.
const ReceiveCase kReceiveCases[] = {
    // At the server results are handled as the requests they answer.
    {"ServerObjectAddedAsAdd", true, 7, false, KIND, KY_DIST_SESSION_ADD_OBJECT},
    {"ServerAddObject", true, 8, true, KIND, KY_DIST_SESSION_ADD_OBJECT},
    {"ServerObjectUpdatedAsUpdate", true, 9, false, KIND, KY_DIST_SESSION_UPDATE_OBJECT},
    {"ServerUpdateObject", true, 10, true, KIND, KY_DIST_SESSION_UPDATE_OBJECT},
    {"ServerObjectRemovedAsRemove", true, 11, false, KIND, KY_DIST_SESSION_REMOVE_OBJECT},
    {"ServerRemoveObject", true, 12, true, KIND, KY_DIST_SESSION_REMOVE_OBJECT},
    {"ServerAttributesRemovedAsRemove", true, 13, false, KIND, KY_DIST_SESSION_REMOVE_ATTRIBUTES},
    {"ServerRemoveAttributes", true, 14, true, KIND, KY_DIST_SESSION_REMOVE_ATTRIBUTES},
    {"ServerRequestOwnership", true, 15, true, KIND, KY_DIST_SESSION_REQUEST_OWNERSHIP},
    {"ServerDropOwnership", true, 16, true, KIND, KY_DIST_SESSION_DROP_OWNERSHIP},
    {"ServerOwnershipChanged", true, 17, false, KIND, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"ServerPullOwnership", true, 18, true, KIND, KY_DIST_SESSION_PULL_OWNERSHIP},
    {"ServerSynchronizeObjectAsAdd", true, 19, true, KIND, KY_DIST_SESSION_ADD_OBJECT},
    {"ServerEvent", true, 6, false, KIND, KY_DIST_SESSION_EVENT},
    // Elsewhere results are applied, requests forwarded or ignored.
    {"ObjectAdded", false, 7, false, KIND, KY_DIST_SESSION_OBJECT_ADDED},
    {"AddObjectToAllIgnored", false, 8, false, IGNORED, 0},
    {"AddObjectToMeForwarded", false, 8, true, FORWARDED, 0},
    {"ObjectUpdated", false, 9, false, KIND, KY_DIST_SESSION_OBJECT_UPDATED},
    {"UpdateObjectToAllIgnored", false, 10, false, IGNORED, 0},
    {"UpdateObjectToMeForwarded", false, 10, true, FORWARDED, 0},
    {"ObjectRemoved", false, 11, false, KIND, KY_DIST_SESSION_OBJECT_REMOVED},
    {"RemoveObjectToMeForwarded", false, 12, true, FORWARDED, 0},
    {"AttributesRemoved", false, 13, false, KIND, KY_DIST_SESSION_ATTRIBUTES_REMOVED},
    {"RemoveAttributesToAllIgnored", false, 14, false, IGNORED, 0},
    {"RequestOwnershipToAll", false, 15, false, KIND, KY_DIST_SESSION_REQUEST_OWNERSHIP},
    {"RequestOwnershipToMeForwarded", false, 15, true, FORWARDED, 0},
    {"DropOwnership", false, 16, true, KIND, KY_DIST_SESSION_DROP_OWNERSHIP},
    {"OwnershipChanged", false, 17, false, KIND, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"PullOwnershipToAll", false, 18, false, KIND, KY_DIST_SESSION_PULL_OWNERSHIP},
    {"PullOwnershipToMeForwarded", false, 18, true, FORWARDED, 0},
    {"SynchronizeObject", false, 19, true, KIND, KY_DIST_SESSION_OBJECT_TRANSFERRED},
    {"Event", false, 6, false, KIND, KY_DIST_SESSION_EVENT},
    {"UnknownTypeIgnored", false, 30, false, IGNORED, 0},
};

/// The prefix name and the body of a well-formed message of type.
void wellFormed(unsigned char type, const char*& name, BodyWriter& body)
{
    // Both outputs belong together: the types that carry a whole object or event put its class
    // name in the prefix, and the others put the object's name there. The names are string
    // literals, so the pointer handed back stays valid.
    switch (type) {
    case 6:
        name = "Ping";
        // The event is built when the writer runs, not here, so the writer holds nothing in
        // between. A failed store is reported but does not stop the caller, because EXPECT is not
        // fatal.
        body = [](kyDistSerializeAdapterMemory& adapter) {
            kyRefPointer<kyDistEvent> event(new Ping());
            event->setAttributeValue(kyString("tag"), kyDynamicType(kyString("hello")));
            EXPECT_TRUE(event->store(&adapter));
        };
        break;
    case 7:
    case 8:
    case 19:
        // The prefix has the class name "Marker" and the object's own name "m1" travels in the
        // body, which is where the test later finds it.
        name = "Marker";
        body = objectBody(marker("m1", 4.0).get());
        break;
    case 9:
    case 10:
    case 13:
    case 14:
        name = "m1";
        // Updates and attribute removals share this body. The receive test asks only whether "x"
        // is present, so the value 5.0 plays no part in its checks.
        body = transactionBody("x", 5.0);
        break;
    case 15:
    case 16:
    case 17:
    case 18:
        name = "m1";
        body = textBody("x");
        break;
    default:
        // Leaves body as the caller passed it, which is empty in the receive test. Removals (11
        // and 12) need no more than the prefix, and the unknown type 30 also ends here.
        name = "m1";
        break;
    }
}

class kyDistSessionServerReceive : public ::testing::TestWithParam<ReceiveCase>
{
};

// Sets the role, sends in one message and checks which way it took. A type 8 to this instance
// while neighbour(5) is the server must show up in the channel as a type 8 to neighbour(5), with
// nothing for the session; at the server the same message must reach the session as ADD_OBJECT
// with nothing sent.
TEST_P(kyDistSessionServerReceive, HandledByRole)
{
    const ReceiveCase& c = GetParam();
    FactoryManager manager("SessionServerReceive");
    SessionRig rig(manager.get());
    const kyDistInstanceID other = neighbour(5);
    if (c.atServer)
        rig.becomeServer();
    else
        rig.otherServer(other);
    const char* name = nullptr;
    BodyWriter body;
    wellFormed(c.type, name, body);
    // The sender is neither this instance nor the server at neighbour(5), so the destination and
    // source checks below cannot pass by mixing up the two.
    const kyDistInstanceID sender = neighbour(9);
    // A default-constructed instance id is the null destination, which means every instance.
    const kyDistInstanceID to = c.toMe ? kyDistGetCurrentInstanceID() : kyDistInstanceID();
    rig.channel().push(received(c.type, "shared", name, kRemoteClient, sender, to, body));

    if (c.outcome == KIND) {
        const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
        // Fatal because front() on an empty vector is undefined. The exact count also catches a
        // message that was handed over twice.
        ASSERT_EQ(taken.size(), 1u);
        const kyDistSessionMessage& local = *taken.front();
        EXPECT_EQ(local.getKind(), c.kind) << kyDistSessionMessage::getKindName(local.getKind());
        EXPECT_EQ(local.getClient(), kRemoteClient);
        // A received message, even a result, arrives unapplied: it is for the session to apply it
        // and to set the mark, as appliedAdd does for a result it sends out.
        EXPECT_FALSE(local.isApplied());
        switch (c.kind) {
        case KY_DIST_SESSION_EVENT:
            ASSERT_NE(local.getEvent(), nullptr);
            EXPECT_EQ(local.getEvent()->getType(), &Ping::s_type);
            EXPECT_STREQ(local.getEvent()->getAttributeString(kyString("tag")).getString(), "hello");
            EXPECT_EQ(local.getEvent()->getSource(), sender);
            break;
        case KY_DIST_SESSION_OBJECT_ADDED:
        case KY_DIST_SESSION_ADD_OBJECT:
        case KY_DIST_SESSION_OBJECT_TRANSFERRED:
            ASSERT_NE(local.getObject(), nullptr);
            EXPECT_EQ(local.getObject()->getType(), &Marker::s_type);
            EXPECT_STREQ(local.getObject()->getName().getString(), "m1");
            EXPECT_EQ(local.getObject()->getAttributeNumber(kyString("x")), 4.0);
            break;
        case KY_DIST_SESSION_OBJECT_UPDATED:
        case KY_DIST_SESSION_UPDATE_OBJECT:
        // Attribute removals travel as a transaction too, so they are checked like updates: the
        // transaction names the attribute, and the object is known by name.
        case KY_DIST_SESSION_ATTRIBUTES_REMOVED:
        case KY_DIST_SESSION_REMOVE_ATTRIBUTES:
            ASSERT_NE(local.getTransaction(), nullptr);
            EXPECT_TRUE(local.getTransaction()->hasAttribute(kyString("x")));
            ASSERT_NE(local.getObjectName(), nullptr);
            EXPECT_STREQ(local.getObjectName()->getString(), "m1");
            break;
        case KY_DIST_SESSION_OBJECT_REMOVED:
        case KY_DIST_SESSION_REMOVE_OBJECT:
            ASSERT_NE(local.getObjectName(), nullptr);
            EXPECT_STREQ(local.getObjectName()->getString(), "m1");
            break;
        // Covers the four ownership kinds. The attribute name comes from the body and arrives as
        // the extra name, while the object's name comes from the prefix.
        default:
            ASSERT_NE(local.getExtraName(), nullptr);
            EXPECT_STREQ(local.getExtraName()->getString(), "x");
            ASSERT_NE(local.getObjectName(), nullptr);
            EXPECT_STREQ(local.getObjectName()->getString(), "m1");
            break;
        }
        EXPECT_EQ(rig.channel().sentCount(), 0u) << "applied here, not sent on";
        return;
    }
    if (c.outcome == FORWARDED) {
        const auto sent = rig.sentAtLeast(1);
        // Type and client stay as they were received; the destination changes from this instance
        // to the server. A forwarded message must not be turned into a request made by this
        // instance.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front()->getMessageType(), c.type);
        EXPECT_EQ(sent.front()->getDestination(), other) << "on to the server";
        EXPECT_EQ(sent.front()->getClient(), kRemoteClient);
    } else {
        // There is no event to wait for when nothing should happen, so the engine is given time to
        // handle the message before the zero below is checked.
        rig.settle();
        rig.settle();
        EXPECT_EQ(rig.channel().sentCount(), 0u);
    }
    // Reached by the forwarded and the ignored rows alike: in neither case may the session see the
    // message.
    EXPECT_TRUE(rig.take().empty());
}

// gtest needs the names of the generated tests to be unique within the suite and made of letters,
// digits and underscores, so two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(kyDistSessionServer, kyDistSessionServerReceive, ::testing::ValuesIn(kReceiveCases),
                         kyTestSupport::RowName());

/// Bodies that do not parse: each is dropped with error 10 and nothing of it
/// reaches the session, and the well-formed message behind it still does.
struct BadBodyCase : kyTestSupport::NamedRow
{
    unsigned char type;
    // Goes into the message's name field: a class name for the event and object rows, an object
    // name for the transaction and ownership rows.
    const char* prefixName;
    // Passed to bytesBody as it stands, so a row can hold data that no store call would write.
    std::vector<unsigned char> body;
};

const BadBodyCase kBadBodyCases[] = {
    {"EventCountBeyondData", 6, "Ping", {0xff, 0xff}},
    {"ObjectEmpty", 7, "Marker", {}},
    {"ObjectTruncated", 7, "Marker", {'m', 0, 0x00, 0x05, 'x'}},
    {"TransactionTruncated", 9, "m1", {0x00, 0x03, 'x', 0}},
    {"RemovalWithoutObjectName", 11, "", {}},
    {"OwnershipWithoutAttribute", 17, "m1", {}},
};

class kyDistSessionServerBadBody : public ::testing::TestWithParam<BadBodyCase>
{
};

// Pushes a broken message and then a good one. Because they are handled in order, the arrival of
// the good one proves that the broken one was already dealt with, and that the engine's thread
// survived it.
TEST_P(kyDistSessionServerBadBody, DroppedWithError10AndTheThreadGoesOn)
{
    const BadBodyCase& c = GetParam();
    FactoryManager manager("SessionServerBadBody");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    // Made before the push, since the engine's thread may parse the message at once and the line
    // it logs would otherwise be missed.
    kyMessageCapture capture(kAll);
    rig.channel().push(
        received(c.type, "shared", c.prefixName, kRemoteClient, neighbour(5), kyDistInstanceID(), bytesBody(c.body)));
    // A removal needs no body, so a null writer still gives a well-formed message. Its name
    // "after" tells it apart from whatever the first might have produced.
    rig.channel().push(received(11, "shared", "after", kRemoteClient, neighbour(5), kyDistInstanceID(), nullptr));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_OBJECT_REMOVED);
    EXPECT_STREQ(taken.front()->getObjectName()->getString(), "after");
    EXPECT_EQ(capture.linesWith("Failed to parse buffer to remote message.").size(), 1u);
    EXPECT_TRUE(rig.engine().isRunning());
}

INSTANTIATE_TEST_SUITE_P(kyDistSessionServer, kyDistSessionServerBadBody, ::testing::ValuesIn(kBadBodyCases),
                         kyTestSupport::RowName());

// --- The session's operations ------------------------------------------------------------

/// The session's accepted add of object by client, to be broadcast.
kyDistSessionMessage* appliedAdd(kyDistObject* object, const kyDistClientID& client)
{
    // Made with new on the calling thread, so isEngineMade is false and this thread has to call
    // deleteSentMessages once it has been sent. Until then the message keeps a reference to the
    // object.
    kyDistSessionMessage* result = new kyDistSessionMessage(KY_DIST_SESSION_OBJECT_ADDED);
    result->setObject(object);
    result->setClient(client);
    result->setApplied(true);
    return result;
}

// Follows an add through both halves at the server: the request goes to the session first, and the
// broadcast comes only from the applied result that the session hands back.
TEST(kyDistSessionServer, AtTheServerAnAddGoesToTheSessionAndItsResultOutAsType7)
{
    FactoryManager manager("SessionServerAdd");
    SessionRig rig(manager.get());
    rig.becomeServer();
    const kyDistClientID client(kyString("local"), kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistObject> object = marker("box", 7.0);
    rig.server().addObject(object.get(), client);
    std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_ADD_OBJECT);
    // The very same object, not a copy: at the server a local request reaches the session without
    // being written out and restored.
    EXPECT_EQ(taken.front()->getObject(), object.get());
    rig.settle();
    EXPECT_EQ(rig.channel().sentCount(), 0u) << "nothing out before the session applied it";

    // The session accepted it: the result is broadcast.
    rig.server().sendServerMessage(appliedAdd(object.get(), client));
    const auto sent = rig.sentAtLeast(1);
    ASSERT_EQ(sent.size(), 1u);
    // The result goes out as type 7 (added), not as type 8, which is the request that was made.
    EXPECT_EQ(sent.front()->getMessageType(), 7);
    EXPECT_TRUE(sent.front()->getDestination().isNull()) << "to every instance";
    EXPECT_STREQ(sent.front()->getName().getString(), "Marker");
    EXPECT_EQ(sent.front()->getClient(), client);
    // Restores the sent bytes into a blank Marker, so the check covers what another instance would
    // read and not just the object still held here. The value 7.0 is exact in a double, so == is
    // sound.
    EXPECT_TRUE(readBody(*sent.front(), [](kyDistSerializeAdapterMemory& adapter) {
        kyRefPointer<kyDistObject> copy(new Marker());
        return copy->restore(&adapter) && copy->getName() == kyString("box") &&
               copy->getAttributeNumber(kyString("x")) == 7.0;
    }));
    // Broadcasting the result must not bring it back to this instance's session as a new message.
    EXPECT_TRUE(rig.take().empty());
}

// Uses the object's reference count as a sign of whether a message still exists, because the
// message holds a reference until it is deleted or let go.
TEST(kyDistSessionServer, EachMessageIsDeletedOnTheThreadThatMadeIt)
{
    FactoryManager manager("SessionServerRetire");
    SessionRig rig(manager.get());
    rig.becomeServer();
    const kyDistClientID client(kyString("local"), kyDistGetCurrentInstanceID());

    // A result made on this (the session's) thread is sent by the engine's
    // thread and waits for this one to delete it.
    kyRefPointer<kyDistObject> object = marker("box", 7.0);
    // The baseline for the comparisons below: each message made for the object adds one to it, and
    // the count must return to this value once that message is gone.
    const unsigned int held = object->getRef();
    kyDistSessionMessage* result = appliedAdd(object.get(), client);
    EXPECT_FALSE(result->isEngineMade());
    rig.server().sendServerMessage(result);
    ASSERT_EQ(rig.sentAtLeast(1).size(), 1u);
    rig.settle();
    // Still one above the baseline although the message was sent and the engine has run since: the
    // engine leaves the deletion to this thread.
    EXPECT_EQ(object->getRef(), held + 1) << "sent, not yet deleted";
    rig.server().deleteSentMessages();
    EXPECT_EQ(object->getRef(), held);

    // A received message is made on the engine's thread: handed back, the
    // engine deletes it after its next pass; a message made here is deleted at once.
    rig.channel().push(received(8, "shared", "Marker", kRemoteClient, neighbour(9), kyDistGetCurrentInstanceID(),
                                objectBody(marker("m1", 4.0).get())));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken.front()->isEngineMade());
    // Taken before the release, so that the object outlives the message and its count can still be
    // read afterwards.
    kyRefPointer<kyDistObject> restored(taken.front()->getObject());
    ASSERT_TRUE(restored.valid());
    EXPECT_GE(restored->getRef(), 2u) << "held by the message";
    rig.release(taken.front());
    // Once the message is gone only this test holds the object (the engine
    // may drop holds of its own on the way, at any time: no count taken
    // before the release is compared).
    EXPECT_TRUE(waitFor([&] { return restored->getRef() == 1; }));

    kyDistSessionMessage* local = new kyDistSessionMessage(KY_DIST_SESSION_OBJECT_ADDED);
    local->setObject(object.get());
    EXPECT_EQ(object->getRef(), held + 1);
    // The count is compared without waiting, unlike above, because a message made on this thread
    // is let go within the call.
    rig.server().releaseMessage(local);
    EXPECT_EQ(object->getRef(), held);
}

/// Pushes an update of "m1" from another instance and takes the session
/// message the server makes of it (null when none came).
kyDistSessionMessage* receiveUpdate(SessionRig& rig, const BodyWriter& body)
{
    // Type 9 becomes OBJECT_UPDATED at an instance that is not the server, so callers set another
    // server first; with none known the session would be given nothing. The caller has to release
    // the message.
    rig.channel().push(received(9, "shared", "m1", kRemoteClient, neighbour(9), kyDistInstanceID(), body));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    // Not fatal, because gtest's fatal assertions return without a value and this function returns
    // a pointer. Callers therefore check for null themselves.
    EXPECT_EQ(taken.size(), 1u);
    return taken.empty() ? nullptr : taken.front();
}

// Identity is judged by address: the third message must carry the transaction of the first,
// cleared and made editable again, while the second, still held by its message, keeps its own
// value.
TEST(kyDistSessionServer, AReceivedTransactionIsRestoredIntoAgainOnceTheSessionIsDoneWithIt)
{
    FactoryManager manager("SessionServerReuse");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    const auto receive = [&rig](const BodyWriter& body) { return receiveUpdate(rig, body); };
    // Counts are read through the raw pointers: a reference held here would
    // keep the transactions from being reused.
    kyDistSessionMessage* first = receive(transactionBody("x", 5.0));
    ASSERT_NE(first, nullptr);
    kyDistTransaction* firstTransaction = first->getTransaction();
    ASSERT_NE(firstTransaction, nullptr);
    // The reused transaction has to shed this state too; the isEditable check further down depends
    // on it being set here.
    firstTransaction->setReadOnly(); // as the session leaves an applied request

    // While the session holds the first, the next one is another transaction.
    kyDistSessionMessage* second = receive(transactionBody("y", 6.0));
    ASSERT_NE(second, nullptr);
    kyDistTransaction* secondTransaction = second->getTransaction();
    EXPECT_NE(secondTransaction, firstTransaction);
    EXPECT_EQ(secondTransaction->getNumberOfAttributes(), 1u);
    EXPECT_TRUE(secondTransaction->verifyAttribute(kyString("y"), kyDynamicType(6.0)));

    // Released (the engine deletes the message after a pass), the first is
    // taken again: it carries the new message's attributes and none of its own.
    rig.release(first);
    // One reference left means that the message has let go and the server alone keeps the
    // transaction. Fatal, because the next receive can take it again only from this state.
    ASSERT_TRUE(waitFor([&] { return firstTransaction->getRef() == 1; }));
    // Two attributes with new names: the count of 2 then shows both that the new ones arrived and
    // that "x" did not stay behind.
    kyDistSessionMessage* third = receive([](kyDistSerializeAdapterMemory& adapter) {
        kyRefPointer<kyDistTransaction> change(new kyDistTransaction(kyString("z"), kyDynamicType(7.0)));
        change->setAttributeValue(kyString("w"), kyDynamicType(kyString("text")));
        EXPECT_TRUE(change->store(&adapter));
    });
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getTransaction(), firstTransaction);
    EXPECT_TRUE(firstTransaction->isEditable());
    EXPECT_EQ(firstTransaction->getNumberOfAttributes(), 2u);
    EXPECT_FALSE(firstTransaction->hasAttribute(kyString("x")));
    EXPECT_TRUE(firstTransaction->verifyAttribute(kyString("z"), kyDynamicType(7.0)));
    EXPECT_TRUE(firstTransaction->verifyAttribute(kyString("w"), kyDynamicType(kyString("text"))));
    EXPECT_TRUE(secondTransaction->verifyAttribute(kyString("y"), kyDynamicType(6.0))) << "the held one untouched";
    rig.release(second);
    rig.release(third);

    // A large change is not kept (its values would stay in memory): held
    // here, its transaction ends up with this reference and the message's,
    // where a small one has the server's too (the engine's own reference
    // while it hands the message over goes at once).
    const auto heldBy = [&](const BodyWriter& body, unsigned int holders) {
        // A missing message counts as failure, so heldBy returns false and leaves the reporting to
        // the EXPECT around it.
        kyDistSessionMessage* message = receive(body);
        if (!message)
            return false;
        kyRefPointer<kyDistTransaction> transaction(message->getTransaction());
        // Waited for rather than read once, because the engine's own reference may still be
        // counted. A small change can read 4 for a moment before settling at 3: this pointer, the
        // message and the server.
        const bool held = waitFor([&] { return transaction->getRef() == holders; }, 5.0);
        rig.release(message);
        return held;
    };
    EXPECT_TRUE(heldBy(transactionBody("small", 1.0), 3u));
    const std::string large(8000, 'v');
    EXPECT_TRUE(heldBy(
        [&large](kyDistSerializeAdapterMemory& adapter) {
            kyRefPointer<kyDistTransaction> change(
                new kyDistTransaction(kyString("large"), kyDynamicType(kyString(large.c_str()))));
            EXPECT_TRUE(change->store(&adapter));
        },
        2u));
}

// Guards against a search that stops at the oldest kept transaction: the first one is still
// referenced here, so the third message has to skip it and take the second.
TEST(kyDistSessionServer, ATransactionStillHeldKeepsNoLaterOneFromReuse)
{
    // The application holds the oldest received transaction on; a later one
    // the session is done with is restored into again all the same, and the
    // held one keeps its values.
    FactoryManager manager("SessionServerHeld");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    const auto receive = [&rig](const BodyWriter& body) { return receiveUpdate(rig, body); };
    kyDistSessionMessage* first = receive(transactionBody("x", 5.0));
    ASSERT_NE(first, nullptr);
    // This reference stands for the application's. It outlasts the release of the message, so the
    // first transaction is not free when the third message arrives.
    kyRefPointer<kyDistTransaction> held(first->getTransaction());
    kyDistSessionMessage* second = receive(transactionBody("y", 6.0));
    ASSERT_NE(second, nullptr);
    kyDistTransaction* secondTransaction = second->getTransaction();
    ASSERT_NE(secondTransaction, held.get());

    rig.release(first);
    rig.release(second);
    // Makes sure that the second transaction is free before the next message comes; otherwise a
    // new one could be made and the address check would fail by chance of timing.
    ASSERT_TRUE(waitFor([&] { return secondTransaction->getRef() == 1; }));
    kyDistSessionMessage* third = receive(transactionBody("z", 7.0));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getTransaction(), secondTransaction);
    EXPECT_TRUE(secondTransaction->verifyAttribute(kyString("z"), kyDynamicType(7.0)));
    EXPECT_FALSE(secondTransaction->hasAttribute(kyString("y")));
    EXPECT_EQ(held->getNumberOfAttributes(), 1u);
    EXPECT_TRUE(held->verifyAttribute(kyString("x"), kyDynamicType(5.0))) << "the held one untouched";
    rig.release(third);
}

// The order expected is kept[0], kept[1], then kept[2] for the large one, and after that kept[0],
// kept[1], kept[0] among the two that remain.
TEST(kyDistSessionServer, KeptTransactionsAreReusedOldestFirstAroundALargeOne)
{
    // Three kept, reused in turn with each message released before the
    // next; a large one takes its turn's transaction and lets it go, and the
    // two left go on in their order.
    FactoryManager manager("SessionServerKeptOrder");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    // Raw pointers on purpose: a counted one would itself keep the transaction in use, and free
    // could never see the count fall to 1.
    std::vector<kyDistTransaction*> kept;
    {
        std::vector<kyDistSessionMessage*> held;
        for (double value : {1.0, 2.0, 3.0}) {
            // The three messages are held at the same time, so none of their transactions can be
            // reused yet and three different ones come into being.
            held.push_back(receiveUpdate(rig, transactionBody("a", value)));
            ASSERT_NE(held.back(), nullptr);
            kept.push_back(held.back()->getTransaction());
        }
        for (kyDistSessionMessage* message : held)
            rig.release(message);
    }
    // A count of 1 means a single holder is left. For a kept transaction that is the server; for
    // the large one below it is this test.
    const auto free = [](kyDistTransaction* transaction) {
        return waitFor([transaction] { return transaction->getRef() == 1; });
    };
    for (kyDistTransaction* transaction : kept)
        ASSERT_TRUE(free(transaction));
    // Takes the next message with value into expected, which it releases.
    const auto takesTurn = [&](kyDistTransaction* expected, double value) {
        kyDistSessionMessage* message = receiveUpdate(rig, transactionBody("b", value));
        if (!message)
            return false;
        // Compared while the message is still held. After the release the transaction could be
        // taken again and its contents would no longer be this message's.
        const bool same = message->getTransaction() == expected &&
                          expected->verifyAttribute(kyString("b"), kyDynamicType(value)) &&
                          expected->getNumberOfAttributes() == 1u;
        rig.release(message);
        // Waits for the transaction to come free before the next turn. A turn starting earlier
        // would find it in use and pass over it, which would upset the order under test.
        return same && free(expected);
    };
    EXPECT_TRUE(takesTurn(kept[0], 4.0));
    EXPECT_TRUE(takesTurn(kept[1], 5.0));

    const std::string text(8000, 'v');
    kyDistSessionMessage* large = receiveUpdate(rig, [&text](kyDistSerializeAdapterMemory& adapter) {
        kyRefPointer<kyDistTransaction> change(
            new kyDistTransaction(kyString("large"), kyDynamicType(kyString(text.c_str()))));
        EXPECT_TRUE(change->store(&adapter));
    });
    ASSERT_NE(large, nullptr);
    // A counted pointer here, unlike for the kept ones: the server lets this transaction go, so
    // without it the transaction would be destroyed with the message and the check below would
    // read freed memory.
    kyRefPointer<kyDistTransaction> largeTransaction(large->getTransaction());
    EXPECT_EQ(largeTransaction.get(), kept[2]);
    rig.release(large);
    EXPECT_TRUE(free(largeTransaction.get())) << "only this test holds it: not kept";

    EXPECT_TRUE(takesTurn(kept[0], 6.0));
    EXPECT_TRUE(takesTurn(kept[1], 7.0));
    // With kept[2] gone the turn comes back to kept[0] after two messages instead of three.
    EXPECT_TRUE(takesTurn(kept[0], 8.0));
}

// Checks the reuse of message records made on this thread: a released record drops its references
// at once, and the next request gets the same record with no trace of the last one.
TEST(kyDistSessionServer, ARecycledRecordLetsGoAtOnceAndReadsAsNew)
{
    FactoryManager manager("SessionServerRecycle");
    SessionRig rig(manager.get());
    rig.becomeServer();
    const kyDistClientID writer(kyString("writer"), kyDistGetCurrentInstanceID());
    const kyDistClientID asker(kyString("asker"), kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistObject> object = marker("box", 7.0);
    kyRefPointer<kyDistTransaction> update(new kyDistTransaction(kyString("x"), kyDynamicType(8.0)));
    const unsigned int objectHeld = object->getRef();
    const unsigned int updateHeld = update->getRef();

    // At the server a request goes straight to the session.
    rig.server().updateObject(update.get(), object.get(), writer);
    std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    kyDistSessionMessage* first = taken.front();
    // Changes the request into a result in place, as a session would. Both the mark and the kind
    // are state that the next use of the record has to reset.
    first->setApplied(true);
    first->setKind(KY_DIST_SESSION_OBJECT_UPDATED);
    rig.release(first);
    // Kept for the next message, the record holds nothing of this one.
    EXPECT_EQ(object->getRef(), objectHeld);
    EXPECT_EQ(update->getRef(), updateHeld);

    // The next messages made read as made new: only their own fields.
    rig.server().requestOwnership(kyString("x"), object.get(), asker);
    taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    kyDistSessionMessage* second = taken.front();
    // The old pointer is compared, not read through, until the check shows that it is the new
    // message's address.
    EXPECT_EQ(second, first) << "the record was not reused";
    EXPECT_EQ(second->getKind(), KY_DIST_SESSION_REQUEST_OWNERSHIP);
    EXPECT_EQ(second->getObject(), object.get());
    ASSERT_NE(second->getObjectName(), nullptr);
    EXPECT_EQ(*second->getObjectName(), kyString("box"));
    ASSERT_NE(second->getExtraName(), nullptr);
    EXPECT_EQ(*second->getExtraName(), kyString("x"));
    // The last message in this record carried a transaction; an ownership request has none, so
    // anything found here would be left over.
    EXPECT_EQ(second->getTransaction(), nullptr);
    EXPECT_EQ(second->getClient(), asker);
    EXPECT_FALSE(second->isApplied());
    EXPECT_FALSE(second->hasPriority());
    EXPECT_FALSE(second->isEngineMade());
    rig.release(second);

    kyRefPointer<kyDistObject> other = marker("crate", 1.0);
    rig.server().addObject(other.get(), writer);
    taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_ADD_OBJECT);
    EXPECT_EQ(taken.front()->getObject(), other.get());
    // An add carries the object alone, so the names set by the ownership request before it must be
    // gone.
    EXPECT_EQ(taken.front()->getObjectName(), nullptr);
    EXPECT_EQ(taken.front()->getExtraName(), nullptr);
    EXPECT_EQ(taken.front()->getClient(), writer);
    EXPECT_EQ(object->getRef(), objectHeld);
}

// The counterpart for records made on the engine's thread. These are not free at once: the engine
// has to pick up the released message during a pass before it can use the record again.
TEST(kyDistSessionServer, AReceivedMessagesRecordComesBackWithOnlyTheNextMessagesFields)
{
    // The engine keeps the records of received messages once the session is
    // done with them and makes the next received message in one: it carries
    // that message's fields and nothing of the last one's.
    FactoryManager manager("SessionServerEngineRecords");
    SessionRig rig(manager.get());
    rig.becomeServer();
    const kyDistClientID pinger(kyString("pinger"), neighbour(9));
    const char* name = nullptr;
    BodyWriter body;
    wellFormed(6, name, body);
    // The final true gives the message priority, a flag that the next message in the same record
    // must not inherit.
    rig.channel().push(received(6, "shared", name, pinger, neighbour(9), kyDistInstanceID(), body, true));
    std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    kyDistSessionMessage* first = taken.front();
    ASSERT_TRUE(first->hasPriority());
    // Holding the event makes its count visible from outside; when it falls to 1, the record has
    // let go of it.
    kyRefPointer<kyDistEvent> event(first->getEvent());
    ASSERT_TRUE(event.valid());
    rig.release(first);
    // Kept once the engine's pass let go of the event with it.
    ASSERT_TRUE(waitFor([&] { return event->getRef() == 1; }));

    const kyDistClientID asker(kyString("asker"), neighbour(8));
    rig.channel().push(received(15, "shared", "m1", asker, neighbour(8), kyDistGetCurrentInstanceID(), textBody("x")));
    taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    kyDistSessionMessage* second = taken.front();
    EXPECT_EQ(second, first) << "the record was not reused";
    EXPECT_EQ(second->getKind(), KY_DIST_SESSION_REQUEST_OWNERSHIP);
    EXPECT_TRUE(second->isEngineMade());
    EXPECT_FALSE(second->hasPriority());
    EXPECT_FALSE(second->isApplied());
    EXPECT_EQ(second->getEvent(), nullptr);
    // A received ownership request names its object without pointing to it, while one made locally
    // also carries the object itself.
    EXPECT_EQ(second->getObject(), nullptr);
    EXPECT_EQ(second->getTransaction(), nullptr);
    ASSERT_NE(second->getObjectName(), nullptr);
    EXPECT_EQ(*second->getObjectName(), kyString("m1"));
    ASSERT_NE(second->getExtraName(), nullptr);
    EXPECT_EQ(*second->getExtraName(), kyString("x"));
    EXPECT_EQ(second->getClient(), asker);
    rig.release(second);
}

/// A request made away from the server travels to it with its fields.
struct RequestCase : kyTestSupport::NamedRow
{
    // Picks the call made on the server object.
    unsigned int kind;
    // The message type expected in the channel for that call, which also decides how the test
    // reads the body back.
    unsigned char type;
};

const RequestCase kRequestCases[] = {
    {"AddObject", KY_DIST_SESSION_ADD_OBJECT, 8},
    {"RemoveObject", KY_DIST_SESSION_REMOVE_OBJECT, 12},
    {"UpdateObject", KY_DIST_SESSION_UPDATE_OBJECT, 10},
    {"RemoveAttributes", KY_DIST_SESSION_REMOVE_ATTRIBUTES, 14},
    {"RequestOwnership", KY_DIST_SESSION_REQUEST_OWNERSHIP, 15},
    {"DropOwnership", KY_DIST_SESSION_DROP_OWNERSHIP, 16},
    {"PullOwnership", KY_DIST_SESSION_PULL_OWNERSHIP, 18},
};

class kyDistSessionServerRequest : public ::testing::TestWithParam<RequestCase>
{
};

// Makes the request while no server is known, checks that it is held as pending, then names a
// server and checks that it goes there, after which the pending count is back to 0.
TEST_P(kyDistSessionServerRequest, SentToTheServerOnceOneIsKnown)
{
    const RequestCase& c = GetParam();
    FactoryManager manager("SessionServerRequest");
    SessionRig rig(manager.get());
    const kyDistClientID client(kyString("local"), kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistObject> object = marker("box", 1.0);
    kyRefPointer<kyDistTransaction> change(new kyDistTransaction(kyString("x"), kyDynamicType(2.0)));
    kyDistSessionServer& server = rig.server();
    switch (c.kind) {
    case KY_DIST_SESSION_ADD_OBJECT: server.addObject(object.get(), client); break;
    case KY_DIST_SESSION_REMOVE_OBJECT: server.removeObject(object.get(), client); break;
    case KY_DIST_SESSION_UPDATE_OBJECT: server.updateObject(change.get(), object.get(), client); break;
    case KY_DIST_SESSION_REMOVE_ATTRIBUTES: server.removeAttributes(change.get(), object.get(), client); break;
    case KY_DIST_SESSION_REQUEST_OWNERSHIP: server.requestOwnership(kyString("x"), object.get(), client); break;
    case KY_DIST_SESSION_DROP_OWNERSHIP: server.dropOwnership(kyString("x"), object.get(), client); break;
    default: server.pullOwnership(kyString("x"), object.get(), client); break;
    }
    rig.settle();
    // The one pending message below shows that the request was kept, so the zero here is not
    // simply a lost request.
    EXPECT_EQ(rig.channel().sentCount(), 0u) << "no server known: it waits";
    EXPECT_EQ(server.getPendingCount(), 1u);
    const kyDistInstanceID other = neighbour(5);
    rig.otherServer(other);
    const auto sent = rig.sentAtLeast(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front()->getMessageType(), c.type);
    EXPECT_EQ(sent.front()->getDestination(), other);
    EXPECT_EQ(sent.front()->getClient(), client);
    // An add sends the class name, since the receiver has to create the object and finds its name
    // in the body. The other requests concern an existing object and send its name.
    EXPECT_STREQ(sent.front()->getName().getString(), c.type == 8 ? "Marker" : "box");
    EXPECT_TRUE(readBody(*sent.front(), [&c](kyDistSerializeAdapterMemory& adapter) {
        switch (c.type) {
        case 8: {
            kyRefPointer<kyDistObject> copy(new Marker());
            return copy->restore(&adapter) && copy->getName() == kyString("box");
        }
        case 10:
        case 14: {
            kyRefPointer<kyDistTransaction> copy(new kyDistTransaction());
            return copy->restore(&adapter) && copy->hasAttribute(kyString("x"));
        }
        case 12:
            // A removal says everything in its prefix, so not even one byte may follow.
            return !adapter.hasData(1);
        // The ownership types 15, 16 and 18 carry the attribute's name as their whole payload.
        default: {
            kySerializeString text;
            text.read(&adapter);
            return static_cast<const kyString&>(text) == kyString("x");
        }
        }
    }));
    EXPECT_EQ(server.getPendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistSessionServer, kyDistSessionServerRequest, ::testing::ValuesIn(kRequestCases),
                         kyTestSupport::RowName());

/// Each fragment's used length and its bytes behind the header gap (the gap
/// is the channel's to fill).
std::vector<std::pair<unsigned int, std::vector<unsigned char>>> payloads(const kyDistRemoteMessageSession& message)
{
    typedef std::vector<unsigned char> Bytes;
    std::vector<std::pair<unsigned int, Bytes>> out;
    for (auto* node = message.getFragments().getFirstNode(); node; node = node->m_item ? node->m_next : nullptr) {
        // The used length counts the header gap as well, which is why the bytes start kHeaderSize
        // in. A fragment used to kHeaderSize + 10 gives 10 bytes, and one with nothing behind the
        // gap gives an empty list.
        const unsigned int used = node->m_item->getUsedLength();
        const unsigned char* data = node->m_item->getData();
        out.emplace_back(used, used > kHeaderSize ? Bytes(data + kHeaderSize, data + used) : Bytes());
    }
    return out;
}

class kyDistSessionServerSent : public ::testing::TestWithParam<SessionChannel::Keep>
{
};

INSTANTIATE_TEST_SUITE_P(WhatTheChannelKeeps, kyDistSessionServerSent,
                         ::testing::Values(SessionChannel::Keep::SHARED_FRAGMENTS, SessionChannel::Keep::COPIED_BYTES,
                                           SessionChannel::Keep::MESSAGE));

// Builds each message a second time with plain calls and compares the two fragment by fragment, so
// both the bytes and the places where fragments end must agree.
TEST_P(kyDistSessionServerSent, TransactionsHoldTheBytesOfAPlainWrite)
{
    // The session server writes a message's prefix and body through its
    // adapter with inline writes, into the record (and its lone fragment)
    // of the message before once the channel has let go of them: every
    // message must hold the bytes that a new record written with plain
    // calls holds, across fragment ends and after longer and shorter ones,
    // whether the channel keeps the fragments, nothing, or the record.
    FactoryManager manager("SessionServerSentBytes");
    SessionRig rig(manager.get());
    rig.channel().setKeep(GetParam());
    rig.otherServer(neighbour(5));
    const kyDistClientID client(kyString("local client"), kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistObject> object = marker("box", 1.0);
    // Text lengths that put the body's end in the first fragment, at and
    // about its end, in a second and a third.
    const unsigned int lengths[] = {0, 5, 900, 940, 955, 970, 1000, 2500, 3, 1990, 1};
    // The channel's list is not cleared between rounds, so each round waits for one message more
    // than the last and looks at the back of the list.
    std::size_t count = 0;
    std::set<unsigned int> fragmentCounts;
    for (const unsigned int length : lengths) {
        SCOPED_TRACE(length);
        kyRefPointer<kyDistTransaction> change(new kyDistTransaction());
        change->setAttributeValue(kyString("t"), kyDynamicType(kyString(std::string(length, 'a').c_str())));
        change->setAttributeValue(kyString("x"), kyDynamicType(static_cast<double>(length)));
        rig.server().updateObject(change.get(), object.get(), client);
        const auto sent = rig.sentAtLeast(++count);
        ASSERT_EQ(sent.size(), count);
        const kyDistRemoteMessageSession& message = *sent.back();

        // The reference message has to match the sent one in session name, type, name and client,
        // because the prefix is written from them; type 10 is an update request.
        kyRefPointer<kyDistRemoteMessageSession> plain(
            new kyDistRemoteMessageSession(message.getSessionName(), KY_DIST_REMOTE_MESSAGE_SESSION, 10));
        plain->setName(kyString("box"));
        plain->setClient(client);
        kyDistSerializeAdapterMemory adapter;
        // Set before any writing, so that this adapter leaves the same gap at the front of its
        // fragments. With another gap the fragments would end at other places and the comparison
        // would fail.
        adapter.setHeaderSize(kHeaderSize);
        adapter.setStore(&plain->getFragments());
        plain->writePrefix(adapter);
        ASSERT_TRUE(change->store(&adapter));
        adapter.setStore(nullptr);
        EXPECT_EQ(payloads(message), payloads(*plain));
        fragmentCounts.insert(message.getFragments().getSize());
        // The kept fragment of a one-fragment message ends where this one
        // ends, whatever the message before left.
        if (message.getFragments().getSize() == 1)
            EXPECT_EQ(message.getFragments().getFirst()->getUsedLength(), kHeaderSize + payloads(*plain)[0].second.size());
    }
    // Proves that the chosen lengths really reach one, two and three fragments. If the fragment
    // size changes, this fails and the lengths need choosing again.
    EXPECT_EQ(fragmentCounts, (std::set<unsigned int>{1, 2, 3}));
    // A record the channel keeps is never written again.
    if (GetParam() == SessionChannel::Keep::MESSAGE) {
        // A set of addresses drops duplicates, so its size equals the number of messages only when
        // no record was used twice.
        std::set<const kyDistRemoteMessageSession*> records;
        for (const auto& message : rig.channel().sent())
            records.insert(message.get());
        EXPECT_EQ(records.size(), count);
    }
}

TEST(kyDistSessionServer, EventsCarryTheirDestinationAndPriority)
{
    FactoryManager manager("SessionServerEvents");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    const kyDistClientID client(kyString("local"), kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistEvent> plain(new Ping());
    kyRefPointer<kyDistEvent> urgent(new Ping());
    urgent->setHighPriority();
    urgent->setDestination(neighbour(7));
    // Both wait while the engine is held, so that one step sees both.
    ASSERT_TRUE(rig.channel().hold());
    // Queued first but expected second: the urgent event overtakes it.
    rig.server().sendEvent(plain.get(), client);
    rig.server().sendEvent(urgent.get(), client);
    rig.channel().release();
    const auto sent = rig.sentAtLeast(2);
    ASSERT_EQ(sent.size(), 2u);
    // The priority queue goes first.
    EXPECT_EQ(sent[0]->getPriority(), 1);
    EXPECT_EQ(sent[0]->getDestination(), neighbour(7));
    EXPECT_EQ(sent[1]->getPriority(), 0);
    EXPECT_TRUE(sent[1]->getDestination().isNull());
    for (const auto& message : sent) {
        EXPECT_EQ(message->getMessageType(), 6);
        EXPECT_STREQ(message->getName().getString(), "Ping");
    }
}

TEST(kyDistSessionServer, PriorityEventIsHandedOverWhileNoServerIsKnown)
{
    FactoryManager manager("SessionServerPriority");
    SessionRig rig(manager.get());
    rig.channel().push(received(6, "shared", "Ping", kRemoteClient, neighbour(3), kyDistInstanceID(),
                                [](kyDistSerializeAdapterMemory& adapter) {
                                    kyRefPointer<kyDistEvent> event(new Ping());
                                    EXPECT_TRUE(event->store(&adapter));
                                },
                                true));
    // An ordinary result waits in the incoming queue until a server is known.
    rig.channel().push(received(11, "shared", "gone", kRemoteClient, neighbour(3), kyDistInstanceID(), nullptr));
    kyDistSessionMessage* urgent = nullptr;
    // The predicate stores what it fetched, since fetching takes the message out of the queue;
    // asking again afterwards would not give the same one.
    ASSERT_TRUE(waitFor([&] { return (urgent = rig.server().getPriorityMessage()) != nullptr; }));
    std::unique_ptr<kyDistSessionMessage> owned(urgent);
    EXPECT_EQ(urgent->getKind(), KY_DIST_SESSION_EVENT);
    EXPECT_TRUE(urgent->hasPriority());
    EXPECT_TRUE(urgent->getEvent()->isHighPriority());
    rig.settle();
    // Shows that the wait applies to ordinary messages: the event is already here, while the
    // removal pushed after it is still queued.
    EXPECT_TRUE(rig.take().empty()) << "no server known: the incoming queue stays";
    rig.otherServer(neighbour(5));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_OBJECT_REMOVED);
}

TEST(kyDistSessionServer, EventsOfUnknownClassesAreDropped)
{
    FactoryManager manager("SessionServerUnknownEvent");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    // The body is a properly stored event, so the class name in the prefix is the one thing that
    // can make it fail.
    rig.channel().push(received(6, "shared", "NoSuchEvent", kRemoteClient, neighbour(3), kyDistInstanceID(),
                                [](kyDistSerializeAdapterMemory& adapter) {
                                    kyRefPointer<kyDistEvent> event(new kyDistEvent());
                                    EXPECT_TRUE(event->store(&adapter));
                                }));
    // Its arrival alone shows that the unknown event was passed over and that the engine went on
    // to the next message.
    rig.channel().push(received(11, "shared", "after", kRemoteClient, neighbour(3), kyDistInstanceID(), nullptr));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_OBJECT_REMOVED);
}

TEST(kyDistSessionServer, AWaitingForwardGoesOnceAServerIsKnown)
{
    FactoryManager manager("SessionServerForward");
    SessionRig rig(manager.get());
    // Away from the server a request to this instance is passed on, but with no server known there
    // is nowhere to send it, so it has to be kept and not dropped.
    rig.channel().push(received(12, "shared", "m1", kRemoteClient, neighbour(3), kyDistGetCurrentInstanceID(), nullptr));
    rig.settle();
    rig.settle();
    EXPECT_EQ(rig.channel().sentCount(), 0u);
    rig.otherServer(neighbour(5));
    const auto sent = rig.sentAtLeast(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front()->getDestination(), neighbour(5));
}

// --- Transfers ------------------------------------------------------------------------------

/// Makes this instance the server with neighbour(2) known (a standby copy
/// of no priority), then asks for a transfer of type request from it.
void requestTransfer(SessionRig& rig, unsigned int request, unsigned int times)
{
    // The standby has to be known before it asks, so its ping is delivered with passes of the
    // server engine in between, while the requests below are only queued.
    rig.becomeServer();
    rig.servers().deliver(kPing, neighbour(2), KY_DIST_SERVER_STATUS_STANDBY, 0, rig.serverName().c_str());
    // Both requests reach the session server in one step.
    ASSERT_TRUE(rig.channel().hold());
    for (unsigned int i = 0; i < times; ++i)
        rig.servers().feed(request, neighbour(2), KY_DIST_SERVER_STATUS_STANDBY, 0, rig.serverName().c_str());
    // The server engine handles the requests while the session channel is still held. Releasing it
    // afterwards lets the session server see them together.
    rig.servers().settle();
    rig.channel().release();
}

// Two requests are logged but one transfer starts and ends. With no objects the end goes out
// straight away and the session channel stays unused.
TEST(kyDistSessionServer, ASessionWithoutObjectsEndsATransferAtOnceAndASecondRequestIsDropped)
{
    FactoryManager manager("SessionServerEmptyTransfer");
    SessionRig rig(manager.get());
    kyMessageCapture capture(kAll);
    requestTransfer(rig, kRequestSynchronize, 2);
    ASSERT_TRUE(waitFor([&] {
        return !kyDistServerTestSupport::sentOfType(rig.servers().channel().sent(), kEndSynchronize).empty();
    }));
    const auto ends = kyDistServerTestSupport::sentOfType(rig.servers().channel().sent(), kEndSynchronize);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends.front().destination, neighbour(2));
    EXPECT_EQ(capture.linesWith("Update (type 7) requested").size(), 2u);
    EXPECT_EQ(capture.linesWith("Start update (type 7)").size(), 1u) << "the second request was dropped";
    EXPECT_EQ(capture.linesWith("End update (type 7)").size(), 1u);
    EXPECT_EQ(rig.channel().sentCount(), 0u);
}

struct TransferCase : kyTestSupport::NamedRow
{
    // The message type the asker sends over the server channel.
    unsigned int request;
    // The type in which the objects are sent: 19 for a synchronisation, 8 for an update.
    unsigned char objectType;
    // Closes the transfer on the server channel, not on the session channel that carries the
    // objects.
    unsigned int end;
};

const TransferCase kTransferCases[] = {
    {"Synchronize", kRequestSynchronize, 19, kEndSynchronize},
    {"Update", kRequestUpdate, 8, kEndUpdate},
};

class kyDistSessionServerTransfer : public ::testing::TestWithParam<TransferCase>
{
};

TEST_P(kyDistSessionServerTransfer, EveryObjectGoesToTheAskerThenTheEnd)
{
    const TransferCase& c = GetParam();
    FactoryManager manager("SessionServerTransfer");
    SessionRig rig(manager.get());
    const kyDistClientID owner(kyString("local"), kyDistGetCurrentInstanceID());
    // The objects are put into the session directly and not through the server, so the channel
    // later holds the transfer's messages and nothing else. Each object is evaluated before it is
    // added.
    for (int i = 0; i < 23; ++i) {
        kyRefPointer<kyDistObject> object = marker(("o" + std::to_string(i)).c_str(), i);
        ASSERT_TRUE(rig.session().evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
        ASSERT_TRUE(rig.session().addObject(object.get(), owner));
    }
    requestTransfer(rig, c.request, 1);
    ASSERT_TRUE(waitFor([&] {
        return !kyDistServerTestSupport::sentOfType(rig.servers().channel().sent(), c.end).empty();
    }));
    // Read after the end was seen, so finding 23 messages proves that the objects went out before
    // the end. They are expected in the order they were added, o0 to o22.
    const auto sent = rig.channel().sent();
    ASSERT_EQ(sent.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(sent[i]->getMessageType(), c.objectType);
        EXPECT_EQ(sent[i]->getDestination(), neighbour(2));
        EXPECT_TRUE(sent[i]->getClient().getName().isEmpty());
        EXPECT_TRUE(readBody(*sent[i], [i](kyDistSerializeAdapterMemory& adapter) {
            kyRefPointer<kyDistObject> copy(new Marker());
            return copy->restore(&adapter) && copy->getName() == kyString(("o" + std::to_string(i)).c_str());
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistSessionServer, kyDistSessionServerTransfer, ::testing::ValuesIn(kTransferCases),
                         kyTestSupport::RowName());

// --- Instances that leave, and the engine ------------------------------------------------

TEST(kyDistSessionServer, AnInstanceThatLeavesGivesKind14)
{
    FactoryManager manager("SessionServerGone");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    // The instance first has to be known as a standby; the second message then reports that it
    // leaves, and that change is what the session is told about.
    rig.servers().deliver(kPing, neighbour(6), KY_DIST_SERVER_STATUS_STANDBY, 0, rig.serverName().c_str());
    rig.servers().deliver(kPing, neighbour(6), KY_DIST_SERVER_STATUS_LEAVING, 0, rig.serverName().c_str());
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getKind(), KY_DIST_SESSION_INSTANCE_GONE);
    EXPECT_EQ(taken.front()->getClient().getInstance(), neighbour(6));
}

// Builds engine and servers by hand instead of using the rig, because it needs several servers
// with the same session name on one engine.
TEST(kyDistSessionServerEngine, ASecondServerForOneNameStaysUninstalled)
{
    FactoryManager manager("SessionServerTwice");
    kyRefPointer<kyDistSession> session(new kyDistSession(manager.get(), kyString("twice"), false,
                                                          KY_DIST_SERVER_PRIORITY_HIGH));
    kyRefPointer<SessionChannel> channel(new SessionChannel);
    kyDistSessionServerEngine engine(channel.get());
    ASSERT_TRUE(engine.run(false));
    ASSERT_TRUE(waitFor([&] { return engine.isRunning(); }));
    kyMessageCapture capture(kAll);
    kyDistSessionServer first(session.get(), KY_DIST_SERVER_PRIORITY_HIGH, &engine, nullptr);
    EXPECT_TRUE(first.isInstalled());
    {
        // Lives in its own block so that its destructor runs before the next check, which proves
        // that tearing down a refused server does not uninstall the one that holds the name.
        kyDistSessionServer second(session.get(), KY_DIST_SERVER_PRIORITY_HIGH, &engine, nullptr);
        EXPECT_FALSE(second.isInstalled());
        EXPECT_EQ(capture.linesWith("Server for session 'twice' is already installed").size(), 1u);
        EXPECT_EQ(engine.getInstalledCount(), 1u);
    }
    EXPECT_TRUE(first.isInstalled()) << "the refused one's shut-down leaves the first in place";
    first.shutdown();
    EXPECT_FALSE(first.isInstalled());
    EXPECT_EQ(engine.getInstalledCount(), 0u);
    // Uninstalled and installed again between two passes: installed.
    kyDistSessionServer third(session.get(), KY_DIST_SERVER_PRIORITY_HIGH, &engine, nullptr);
    EXPECT_TRUE(third.isInstalled());
    // Stopped while the third server still exists, to show that the engine itself uninstalls it
    // and closes the channel.
    engine.stop(true);
    EXPECT_FALSE(third.isInstalled()) << "a stopped engine leaves every server uninstalled";
    EXPECT_FALSE(channel->isOpen());
    session->close();
}

TEST(kyDistSessionServerEngine, InstallOnAStoppedEngineFailsWithError55)
{
    FactoryManager manager("SessionServerStopped");
    kyRefPointer<kyDistSession> session(new kyDistSession(manager.get(), kyString("stopped"), false,
                                                          KY_DIST_SERVER_PRIORITY_HIGH));
    kyDistSessionServerEngine engine(nullptr);
    // Clears what earlier code may have left, so the error read below can only come from this
    // installation attempt.
    kyDistClearLastError();
    kyDistSessionServer server(session.get(), KY_DIST_SERVER_PRIORITY_HIGH, &engine, nullptr);
    EXPECT_FALSE(server.isInstalled());
    EXPECT_EQ(kyDistGetLastError(true).getErrorCode(), KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED);
    session->close();
}

TEST(kyDistSessionServerEngine, ForeignClassesAndSessionsAreNotRouted)
{
    FactoryManager manager("SessionServerForeign");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    kyMessageCapture capture(kAll);
    // A message of another class altogether, where the one after it has the right class but names
    // a session that is not installed here.
    kyRefPointer<kyDistRemoteMessageServer> stray(new kyDistRemoteMessageServer(1));
    rig.channel().push(std::move(stray));
    rig.channel().push(received(11, "elsewhere", "m1", kRemoteClient, neighbour(3), kyDistInstanceID(), nullptr));
    rig.channel().push(received(11, "shared", "m1", kRemoteClient, neighbour(3), kyDistInstanceID(), nullptr));
    const std::vector<kyDistSessionMessage*> taken = rig.takeAtLeast(1);
    // Three messages went in and one comes out. The last one reaching the session shows that the
    // two before it were consumed and did not block the queue.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(capture.linesWith("Session server engine received a non-session message. (1)").size(), 1u);
}

TEST(kyDistSessionServerEngine, EndlessControlTrafficStillLetsThePassEnd)
{
    FactoryManager manager("SessionServerFlood");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    rig.channel().flood(true);
    // Every receive call consumes a datagram without a message; the pass
    // ends at its receive limit, ticks the channel and sends.
    ASSERT_TRUE(rig.channel().waitPasses(3));
    rig.server().removeObject(marker("m1", 0).get(), kRemoteClient);
    EXPECT_EQ(rig.sentAtLeast(1).size(), 1u);
    // Turned off before the rig is torn down, so the engine's last passes are not spent on the
    // flood.
    rig.channel().flood(false);
}

TEST(kyDistSessionServer, PendingCountIncludesTheChannel)
{
    FactoryManager manager("SessionServerPending");
    SessionRig rig(manager.get());
    rig.channel().setPending(3);
    // Waited for, because the value set on the channel need not show in the server's count at
    // once.
    EXPECT_TRUE(waitFor([&] { return rig.server().getPendingCount() == 3; }));
    rig.channel().setPending(0);
    EXPECT_TRUE(waitFor([&] { return rig.server().getPendingCount() == 0; }));
}

TEST(kyDistSessionServer, HeavyLoadIsReportedAtExactly10000)
{
    FactoryManager manager("SessionServerHeavy");
    SessionRig rig(manager.get());
    kyMessageCapture capture(kAll);
    const kyDistClientID client(kyString("local"), kyDistGetCurrentInstanceID());
    // One more than the limit: a report repeated for each message beyond 10,000 would give two
    // lines, so the single line shows that it is made once, on reaching the limit.
    for (int i = 0; i < 10001; ++i) {
        kyDistSessionMessage* message = new kyDistSessionMessage(KY_DIST_SESSION_REMOVE_OBJECT);
        message->setObjectName(kyString("m"));
        message->setClient(client);
        rig.server().sendServerMessage(message);
    }
    EXPECT_EQ(capture.linesWith("Heavy load on kyDistSessionServer::sendServerMessage").size(), 1u);
    // No server known: nothing went out; the queue is released with the server.
    EXPECT_EQ(rig.channel().sentCount(), 0u);
}

TEST(kyDistSessionServer, ReceivedMessagesReachTheSessionInOrderAStepsWorthAtOnce)
{
    FactoryManager manager("SessionServerHandOver");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    // All of them are there for one receive step; each step hands the
    // session its 20 (the last 5) together, in the order they came.
    constexpr std::size_t kCount = 45;
    // Keeps the engine from receiving until the 45 messages are queued. Otherwise a step could
    // find just a few and hand over a smaller group.
    ASSERT_TRUE(rig.channel().hold());
    for (std::size_t i = 0; i < kCount; ++i)
        rig.channel().push(received(11, "shared", ("m" + std::to_string(i)).c_str(), kRemoteClient, neighbour(5),
                                    kyDistInstanceID(), nullptr));
    rig.channel().release();
    std::vector<std::string> names;
    std::vector<std::size_t> totals;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<kyDistSessionMessage*> taken = rig.take();
        for (kyDistSessionMessage* message : taken)
            names.push_back(message->getObjectName() ? message->getObjectName()->getString() : "");
        // Records the running total after each take, not the size of the take, since one take may
        // cover several steps.
        if (!taken.empty())
            totals.push_back(names.size());
        return names.size() >= kCount;
    }));
    ASSERT_EQ(names.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(names[i], "m" + std::to_string(i));
    // With 45 messages the totals may be 20, 40, 45, or skip some of these when the test polls
    // late. A total such as 25 would mean that a step's messages were handed over in parts.
    for (const std::size_t total : totals)
        EXPECT_TRUE(total % 20 == 0 || total == kCount) << "taken with " << total << " handed over";
}

TEST(kyDistSessionServer, HeavyLoadOfReceivedMessagesIsReportedAtExactly10000)
{
    FactoryManager manager("SessionServerHeavyIncoming");
    SessionRig rig(manager.get());
    kyMessageCapture capture(kAll);
    // No server known: the session takes nothing and the incoming queue grows.
    for (int i = 0; i < 10001; ++i)
        rig.channel().push(received(11, "shared", "m", kRemoteClient, neighbour(5), kyDistInstanceID(), nullptr));
    const char* const heavy = "Heavy load on kyDistSessionServer::sendSessionMessage";
    // The report comes from the engine's thread here, so it is waited for, whereas the one for
    // sent messages is made on the calling thread.
    ASSERT_TRUE(waitFor([&] { return !capture.linesWith(heavy).empty(); }));
    // Gives the engine time to handle the message beyond the limit, so that a second report, if
    // one were made, would be seen.
    rig.settle();
    rig.settle();
    EXPECT_EQ(capture.linesWith(heavy).size(), 1u);
}

TEST(kyDistSessionServerEngine, TheFuzzSeedsLeaveTheEngineRunning)
{
    // Each seed: the type (6 + first byte modulo 14), the situation (bit 1
    // to this instance, bit 2 priority), then prefix and body.
    FactoryManager manager("SessionServerSeeds");
    SessionRig rig(manager.get());
    rig.otherServer(neighbour(5));
    unsigned int fed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KY_DIST_SESSION_SERVER_FUZZ_SEEDS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // The first two bytes choose the type and the situation; a shorter file has no complete
        // head and is skipped.
        if (bytes.size() < 2)
            continue;
        // The modulo keeps the type within 6 to 19, the known types: a first byte of 0 gives 6, 13
        // gives 19, and 20 gives 6 + 6 = 12.
        kyRefPointer<kyDistRemoteMessageSession> message = fromPayload(
            static_cast<unsigned char>(6 + bytes[0] % 14), std::vector<unsigned char>(bytes.begin() + 2, bytes.end()));
        if (!message.valid())
            continue;
        message->setSessionName(kyString("shared"));
        message->setSender(neighbour(3));
        // The mask 2 chooses between this instance and all, and the mask 4 below sets the
        // priority, so a second byte of 6 gives a priority message to this instance.
        message->setDestination((bytes[1] & 2) ? kyDistGetCurrentInstanceID() : kyDistInstanceID());
        message->setPriority((bytes[1] & 4) ? 1 : 0);
        rig.channel().push(std::move(message));
        ++fed;
    }
    // Without a lower bound, an empty seed directory or seeds that all fail to convert would let
    // the test pass without trying anything.
    EXPECT_GE(fed, 10u);
    rig.channel().push(received(11, "shared", "last", kRemoteClient, neighbour(3), kyDistInstanceID(), nullptr));
    bool last = false;
    ASSERT_TRUE(waitFor([&] {
        // Goes through the whole batch and remembers a hit, since messages made from the seeds may
        // arrive together with the last one. Some carry no object name, hence the null check.
        for (kyDistSessionMessage* message : rig.take())
            last = last || (message->getObjectName() && *message->getObjectName() == kyString("last"));
        return last;
    }));
    EXPECT_TRUE(rig.engine().isRunning());
}

} // namespace
