/*
 * Checks kyDistSessionMessage and kyDistInstanceUpdate as plain data, without a manager or client
 * threads. A table drives one parameterised test of the functions that derive sent type, request
 * flag and result kind from a message kind. The other tests fill a message and read it back,
 * watching the reference counts of what it holds and what happens when the same message is given a
 * second name or client.
 */
#include "kyDistEvent.h"
#include "kyDistInstanceUpdate.h"
#include "kyDistObject.h"
#include "kyDistSessionMessage.h"
#include "kyDistTransaction.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

/// One row per kind: the type it travels as (0: never sent), whether it is a
/// request, and its result kind.
struct KindCase : kyTestSupport::NamedRow
{
    unsigned int kind;
    unsigned char sentType;
    bool request;
    unsigned int resultKind;
};

// The leading string of a row fills the NamedRow base. A kind that is no request has itself as
// result; a request has the kind that reports its outcome, and request, drop and pull of ownership
// share one. The last row takes a number beyond the named kinds and expects the neutral answers:
// type 0, no request, and the number itself as result.
const KindCase kKindCases[] = {
    {"Event", KY_DIST_SESSION_EVENT, 6, false, KY_DIST_SESSION_EVENT},
    {"ObjectAdded", KY_DIST_SESSION_OBJECT_ADDED, 7, false, KY_DIST_SESSION_OBJECT_ADDED},
    {"AddObject", KY_DIST_SESSION_ADD_OBJECT, 8, true, KY_DIST_SESSION_OBJECT_ADDED},
    {"ObjectRemoved", KY_DIST_SESSION_OBJECT_REMOVED, 11, false, KY_DIST_SESSION_OBJECT_REMOVED},
    {"RemoveObject", KY_DIST_SESSION_REMOVE_OBJECT, 12, true, KY_DIST_SESSION_OBJECT_REMOVED},
    {"ObjectUpdated", KY_DIST_SESSION_OBJECT_UPDATED, 9, false, KY_DIST_SESSION_OBJECT_UPDATED},
    {"UpdateObject", KY_DIST_SESSION_UPDATE_OBJECT, 10, true, KY_DIST_SESSION_OBJECT_UPDATED},
    {"AttributesRemoved", KY_DIST_SESSION_ATTRIBUTES_REMOVED, 13, false, KY_DIST_SESSION_ATTRIBUTES_REMOVED},
    {"RemoveAttributes", KY_DIST_SESSION_REMOVE_ATTRIBUTES, 14, true, KY_DIST_SESSION_ATTRIBUTES_REMOVED},
    {"ObjectTransferred", KY_DIST_SESSION_OBJECT_TRANSFERRED, 0, false, KY_DIST_SESSION_OBJECT_TRANSFERRED},
    {"RequestOwnership", KY_DIST_SESSION_REQUEST_OWNERSHIP, 15, true, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"OwnershipChanged", KY_DIST_SESSION_OWNERSHIP_CHANGED, 17, false, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"DropOwnership", KY_DIST_SESSION_DROP_OWNERSHIP, 16, true, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"PullOwnership", KY_DIST_SESSION_PULL_OWNERSHIP, 18, true, KY_DIST_SESSION_OWNERSHIP_CHANGED},
    {"InstanceGone", KY_DIST_SESSION_INSTANCE_GONE, 0, false, KY_DIST_SESSION_INSTANCE_GONE},
    {"BeyondTheKinds", 15, 0, false, 15},
};

// Adds nothing of its own; a value-parameterised test needs a fixture class derived from
// TestWithParam.
class kyDistSessionMessageKinds : public ::testing::TestWithParam<KindCase>
{
};

TEST_P(kyDistSessionMessageKinds, TypeRequestAndResult)
{
    const KindCase& c = GetParam();
    EXPECT_EQ(kyDistSessionMessage::getSentType(c.kind), c.sentType);
    EXPECT_EQ(kyDistSessionMessage::isRequestKind(c.kind), c.request);
    EXPECT_EQ(kyDistSessionMessage::getResultKind(c.kind), c.resultKind);
    EXPECT_STRNE(kyDistSessionMessage::getKindName(c.kind), "");
}

// RowName takes the test's name from the row, so the names in the table have to be unique and
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(kyDistSessionMessage, kyDistSessionMessageKinds, ::testing::ValuesIn(kKindCases),
                         kyTestSupport::RowName());

TEST(kyDistSessionMessage, HoldsItsFieldsAndReleasesThem)
{
    kyRefPointer<kyDistObject> object = new kyDistObject(kyString("box"));
    kyRefPointer<kyDistTransaction> transaction = new kyDistTransaction();
    {
        // Lives in a block of its own so that its destructor has run before the counts are
        // checked: 2 while the message holds the object, 1 afterwards.
        kyDistSessionMessage message(KY_DIST_SESSION_UPDATE_OBJECT);
        // A name that was never set reads as null, which differs from a name set to the empty
        // string.
        EXPECT_EQ(message.getObjectName(), nullptr);
        EXPECT_EQ(message.getExtraName(), nullptr);
        EXPECT_FALSE(message.isApplied());
        EXPECT_FALSE(message.hasPriority());
        message.setObject(object.get());
        message.setTransaction(transaction.get());
        message.setObjectName(kyString("box"));
        message.setObjectName(kyString("box2")); // replaces the first copy
        message.setExtraName(kyString("position"));
        message.setClient(kyDistClientID(kyString("c1"), 7, 9));
        EXPECT_EQ(object->getRef(), 2u);
        EXPECT_EQ(message.getObject(), object.get());
        EXPECT_EQ(message.getEvent(), nullptr) << "an object is no event";
        EXPECT_EQ(message.getTransaction(), transaction.get());
        EXPECT_STREQ(message.getObjectName()->getString(), "box2");
        EXPECT_STREQ(message.getExtraName()->getString(), "position");
        EXPECT_EQ(message.getClient().getInstance(), kyDistInstanceID(7, 9));
        // Turns the request into its result in place, from UPDATE_OBJECT to OBJECT_UPDATED, with
        // the fields already set left in the message.
        message.setKind(kyDistSessionMessage::getResultKind(message.getKind()));
        message.setApplied(true);
        EXPECT_EQ(message.getKind(), KY_DIST_SESSION_OBJECT_UPDATED);
        EXPECT_TRUE(message.isApplied());
    }
    EXPECT_EQ(object->getRef(), 1u);
    EXPECT_EQ(transaction->getRef(), 1u);

    kyRefPointer<kyDistEvent> event = new kyDistEvent();
    // Created without a kind, it reads as kind 0, where the payload is an event and getObject
    // answers null. The explicit delete lets the next line see that the event's reference was
    // given back.
    kyDistSessionMessage* message = new kyDistSessionMessage();
    message->setEvent(event.get());
    message->setPriority(true);
    EXPECT_EQ(message->getEvent(), event.get());
    EXPECT_EQ(message->getObject(), nullptr) << "kind 0 holds an event";
    delete message;
    EXPECT_EQ(event->getRef(), 1u);
}

TEST(kyDistSessionMessage, AnObjectNameReadsAsTheLastOneSet)
{
    // A name equal to the one held is kept; any other, of the same length
    // or not, replaces it.
    kyDistSessionMessage message(KY_DIST_SESSION_UPDATE_OBJECT);
    // The order covers an equal name, another of the same length, a longer one, a shorter one, the
    // empty one, growth from empty, and a last byte above 127 appended to the name held.
    for (const char* name : {"box", "box", "bag", "bags", "b", "", "bag", "bag\xff"}) {
        SCOPED_TRACE(name);
        const kyString own(name); // a buffer of its own each time
        message.setObjectName(own);
        // The empty name has to count as set, so null is wrong here for every entry.
        ASSERT_NE(message.getObjectName(), nullptr);
        EXPECT_EQ(*message.getObjectName(), kyString(name));
        EXPECT_EQ(message.getObjectName()->length(), own.length());
    }
}

TEST(kyDistSessionMessage, AClientReadsAsTheLastOneSet)
{
    // A client whose name holds the bytes held takes only its instance; any
    // other name, of the same length or not, and an interned one, replaces it.
    kyString interned("session message client");
    // Needed for the ID comparison below: the last two rows hold the same text, once interned and
    // once not.
    ASSERT_TRUE(interned.makeUnique());
    // The second row changes the instance alone, "reader" has the length of "writer", "reader2" is
    // longer, and the empty name appears with two different instances.
    const struct
    {
        kyString name;
        unsigned int process;
        unsigned int machine;
    } rows[] = {{kyString("writer"), 1, 2},  {kyString("writer"), 3, 4}, {kyString("reader"), 3, 4},
                {kyString("reader2"), 0, 0}, {kyString(""), 5, 6},        {kyString(""), 0, 0},
                {interned, 7, 8},            {kyString("session message client"), 7, 8}};
    kyDistSessionMessage message(KY_DIST_SESSION_OBJECT_UPDATED);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.getString());
        const kyDistClientID client(row.name, row.process, row.machine);
        message.setClient(client);
        EXPECT_EQ(message.getClient(), client);
        // Compared separately so that the interned name and the plain one of equal text are told
        // apart; a message that kept the old name on equal bytes would fail in the last row.
        EXPECT_EQ(message.getClient().getName().getUniqueID(), row.name.getUniqueID());
        EXPECT_EQ(message.getClient().getInstance(), kyDistInstanceID(row.process, row.machine));
    }
}

TEST(kyDistInstanceUpdate, EqualOnInstanceAndType)
{
    const kyDistInstanceUpdate a(kyDistInstanceID(3, 4), KY_DIST_UPDATE_SYNCHRONIZE);
    EXPECT_EQ(a, kyDistInstanceUpdate(kyDistInstanceID(3, 4), KY_DIST_UPDATE_SYNCHRONIZE));
    EXPECT_NE(a, kyDistInstanceUpdate(kyDistInstanceID(3, 4), KY_DIST_UPDATE_UPDATE));
    // Differs from the first in the second number of the instance only, so both numbers have to
    // take part in the comparison.
    EXPECT_NE(a, kyDistInstanceUpdate(kyDistInstanceID(3, 5), KY_DIST_UPDATE_SYNCHRONIZE));
    // A default update names no instance and has type 0.
    const kyDistInstanceUpdate none;
    EXPECT_TRUE(none.getInstance().isNull());
    EXPECT_EQ(none.getType(), 0u);
}

} // namespace
