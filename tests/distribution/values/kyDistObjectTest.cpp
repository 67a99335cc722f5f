/*
 * Exercises kyDistObject as a named set of attributes: its stored bytes, typed getters, assignment
 * and cloning, JSON and XML forms, the attribute iterator's lock, and the bookkeeping of owners,
 * waiting clients and subscribers. Tests build objects through makeObject and take client handles
 * from remoteClient or from an ObjectTestClient. Byte tests store an object and restore it into a
 * second one, or feed hand-written bytes to a table of failing cases. The text forms are checked
 * by outside programs run through pipeThrough, so xmllint and python3 have to be installed. Lock
 * tests run a setter on a second thread while an iterator is alive.
 */
#include "kyDistClientInterface.h"
#include "kyDistCurrentInstance.h"
#include "kyDistObject.h"
#include "kyDistObjectAttributeIterator.h"
#include "kyDistSession.h"
#include "kyDistTestSupport.h"
#include "kyDistUnknownObjectType.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyUniqueString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

typedef kyDistTestSupport::Bytes ObjectBytes;

// The returned pointer holds the one reference to the new object, which is what the reference
// counts checked in the iterator tests start from.
kyRefPointer<kyDistObject> makeObject(const char* name)
{
    return kyRefPointer<kyDistObject>(new kyDistObject(kyString(name)));
}

/// A client of this process, for the operations that take client handles.
class ObjectTestClient : public kyDistClientInterface
{
public:
    explicit ObjectTestClient(const char* name) : kyDistClientInterface(kyString(name)) {}
};

// The two fixed numbers are the same pair that makes the kyDistInstanceID given to dropInstance
// further down. Clients made here therefore differ by name but belong to one instance, and one
// dropInstance call takes all of them. Change the pair in both places together.
kyDistClientID remoteClient(const char* name)
{
    return kyDistClientID(kyString(name), 0x77, 0x88);
}

// Joins the names without a separator. With one-letter attribute names the length of the result is
// thus the number of attributes, which the dropInstance check uses because it does not depend on
// the order of the list. A null list gives "null", so it can be told from an empty one. The list
// stays with the caller.
std::string attributeNames(const kyList<kyDistObjectAttribute>* list)
{
    if (!list)
        return "null";
    std::string names;
    for (kyList<kyDistObjectAttribute>::Node* node = list->getFirstNode(); node; node = node->m_next)
        names += kyTestSupport::text(node->m_item->getName());
    return names;
}

/// Prints the name of the root element of a well-formed XML text.
const char* const kXmlRootName = "{ xmllint --xpath 'name(/*)' -; }";

/// Runs text through a shell command and returns its output lines joined by '|'.
std::string pipeThrough(const std::string& command, const std::string& text)
{
    std::string joined;
    // The separator is added only once something has been collected, so empty lines at the start
    // of the output leave no trace: the lines "" and "a" give "a", while "a" and "" give "a|".
    for (const std::string& line : kyDistTestSupport::runLines(command, text))
        joined += (joined.empty() ? "" : "|") + line;
    return joined;
}

// The stored form is the name with a closing zero byte, followed by a two-byte attribute count,
// here zero. Restoring replaces the whole content and does not merge: the object starts as "old"
// with one attribute and ends as "obj" with none.
TEST(kyDistObject, ObjectWithoutAttributesIsItsNameAndAZeroCount)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    EXPECT_EQ(kyDistTestSupport::stored(*object), (ObjectBytes{'o', 'b', 'j', 0, 0x00, 0x00}));

    kyRefPointer<kyDistObject> read = makeObject("old");
    ASSERT_TRUE(read->setAttributeValue(kyString("gone"), kyDynamicType(1.0)));
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, {'o', 'b', 'j', 0, 0x00, 0x00});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(kyTestSupport::text(read->getName()), "obj");
    EXPECT_EQ(read->getNumberOfAttributes(), 0u);
}

// Round trip of a number, a text and a GUID together with their ownership. The second object
// starts with an empty name and no attributes, so whatever is found in it afterwards came from the
// bytes.
TEST(kyDistObject, StoreAndRestoreKeepValuesOwnersAndQueues)
{
    kyRefPointer<kyDistObject> object = makeObject("truck");
    ASSERT_TRUE(object->setAttributeValue(kyString("speed"), kyDynamicType(12.5)));
    ASSERT_TRUE(object->setAttributeValue(kyString("driver"), kyDynamicType(kyString("Ann"))));
    ASSERT_TRUE(object->setAttributeValue(kyString("id"), kyDynamicType(kyGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"))));
    kyDistObjectAttribute* driver = object->findAttribute(kyString("driver"));
    // The first request on a free attribute makes that client the owner; later ones wait in line.
    // After these calls A owns "driver" with B and C waiting, B owns "speed", and nobody owns
    // "id".
    driver->requestOwnership(remoteClient("A"));
    driver->requestOwnership(remoteClient("B"));
    driver->requestOwnership(remoteClient("C"));
    object->findAttribute(kyString("speed"))->requestOwnership(remoteClient("B"));

    const ObjectBytes bytes = kyDistTestSupport::stored(*object);
    kyRefPointer<kyDistObject> read = makeObject("");
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, bytes);
    ASSERT_TRUE(result.ok) << result.error;
    // Zero bytes left shows that restore consumed exactly what store wrote, so another item could
    // follow in the same stream.
    EXPECT_EQ(result.left, 0u);
    EXPECT_EQ(kyTestSupport::text(read->getName()), "truck");
    EXPECT_EQ(read->getNumberOfAttributes(), 3u);
    EXPECT_EQ(read->getAttributeNumber(kyString("speed")), 12.5);
    EXPECT_EQ(kyTestSupport::text(read->getAttributeString(kyString("driver"))), "Ann");
    EXPECT_EQ(read->getAttributeGuid(kyString("id")), kyGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    EXPECT_EQ(read->getOwnerOf(kyString("driver")), remoteClient("A"));
    EXPECT_TRUE(read->findAttribute(kyString("driver"))->hasOwnershipRequest(remoteClient("B")));
    EXPECT_EQ(read->getOwnerOf(kyString("speed")), remoteClient("B"));
    EXPECT_TRUE(read->getOwnerOf(kyString("id")).isNull());
    // Counts attributes that have an owner, not requests: "driver" and "speed" make 2, although
    // four requests were stored.
    EXPECT_EQ(read->getOwnedAttributeCount(), 2u);
    EXPECT_EQ(read->findAttribute(kyString("driver"))->getObject(), read.get());
    // Storing the restored object again must give identical bytes. This covers what the checks
    // above don't look at one by one, such as C's place in the queue, and it also needs the
    // attributes to be walked in the same order in both objects.
    EXPECT_EQ(kyDistTestSupport::stored(*read), bytes) << "the same dictionary order";
}

// One row of bytes that restore has to refuse. The row's first value goes to the base and names
// the case; attributesLeft is the number of attributes the object holds after the failure.
struct ObjectRestoreCase : kyTestSupport::NamedRow
{
    ObjectBytes bytes;
    const char* error;
    unsigned int attributesLeft;
};

// The count is stored high byte first: 0x00, 0x04 means 4. In the second row 6 bytes follow the
// count. Four is less than six, so the refusal implies that an attribute is reckoned at more than
// one byte, and it comes before any attribute is read. In the third row the count of 2 passes; "a"
// takes 8 bytes and "b" has only 7, one short of its two-byte owner count.
const ObjectRestoreCase kObjectRestoreCases[] = {
    {"EndsInsideTheCount", {'o', 0, 0x00}, "Failed to read kySerializeBinary (2) bytes", 0},
    {"CountBeyondTheBytesLeft", {'o', 0, 0x00, 0x04, 'a', 0, 0xFC, 0x01, 0x00, 0x00}, "Stored count of 4 attributes exceeds the 6 bytes left", 0},
    // The first attribute (void "a", no owners) stays; the second ends inside its owner count.
    {"SecondAttributeCut", {'o', 0, 0x00, 0x02, 'a', 0, 0xFC, 0x01, 0x00, 0x00, 0x00, 0x00, 'b', 0, 0xFC, 0x01, 0x00, 0x00, 0x00},
     "Failed to read kySerializeBinary (2) bytes", 1},
};

class kyDistObjectRestore : public ::testing::TestWithParam<ObjectRestoreCase>
{
};

TEST_P(kyDistObjectRestore, FailsWithTheAdaptersError)
{
    const ObjectRestoreCase& c = GetParam();
    kyRefPointer<kyDistObject> read = makeObject("old");
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, c.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    // A failed restore is not rolled back: attributes read completely before the error stay in the
    // object, which is why the third row expects 1. A caller must not take a failure to mean that
    // the object is unchanged.
    EXPECT_EQ(read->getNumberOfAttributes(), c.attributesLeft);
}

INSTANTIATE_TEST_SUITE_P(kyDistObject, kyDistObjectRestore, ::testing::ValuesIn(kObjectRestoreCases),
                         kyTestSupport::RowName());

// Restoring an attribute that has an owner must not raise the object's count of owned attributes
// unless the attribute itself ends up in the object. Otherwise the count would stay at 1 with
// nothing to match it.
TEST(kyDistObject, AFailedAttributeLeavesNoOwnerCounted)
{
    // One attribute with an owner entry and a second one that is cut short.
    kyRefPointer<kyDistObject> source = makeObject("o");
    ASSERT_TRUE(source->setAttributeValue(kyString("a"), kyDynamicType()));
    source->findAttribute(kyString("a"))->requestOwnership(remoteClient("A"));
    ObjectBytes bytes = kyDistTestSupport::stored(*source);
    // Dropping the last three bytes leaves the stored count at 1 while that attribute's data is
    // incomplete, so the restore fails inside the attribute.
    bytes.resize(bytes.size() - 3);
    kyRefPointer<kyDistObject> read = makeObject("");
    EXPECT_FALSE(kyDistTestSupport::restoreFrom(*read, bytes).ok);
    EXPECT_EQ(read->getNumberOfAttributes(), 0u);
    EXPECT_EQ(read->getOwnedAttributeCount(), 0u);
}

// The count field has 16 bits, so 65535 is the largest number it can hold and 65536 would wrap to
// 0. The loop runs from 0 to 65535 and makes 65536 different names, one too many.
TEST(kyDistObject, MoreThan65535AttributesAreNotStored)
{
    kyRefPointer<kyDistObject> object = makeObject("big");
    for (unsigned int i = 0; i < 65536; ++i)
        object->setAttributeValue(kyString::formatString("a%d", i), kyDynamicType());
    kyTestSupport::ByteStream stream;
    EXPECT_FALSE(object->store(&stream));
    EXPECT_EQ(kyTestSupport::text(stream.getError()), "Can not store 65536 attributes: a stored count holds at most 65535");
    // The limit has to be checked before the name is written; a refusal after that would leave a
    // partial object in the stream.
    EXPECT_EQ(stream.length(), 0u) << "nothing written";
}

// While an object is linked to a session, its direct setters, clear, assignment and restore must
// leave it as it is. Those with a result report false; clear and assignment simply have no effect.
TEST(kyDistObject, InASessionSettersRefuseAndRestoreReadsNothing)
{
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("s")));
    kyRefPointer<kyDistObject> object = makeObject("obj");
    ASSERT_TRUE(object->setAttributeValue(kyString("a"), kyDynamicType(1.0)));
    object->setSession(session.get());
    EXPECT_TRUE(object->inSession());
    EXPECT_EQ(object->getSession().get(), session.get());
    // The object keeps a plain link to its session, so the link does not keep the session alive.
    // The session pointer is declared before the object here and therefore goes after it.
    EXPECT_EQ(session->getRef(), 1u) << "the link holds no reference";

    EXPECT_FALSE(object->setName(kyString("other")));
    EXPECT_FALSE(object->setAttributeValue(kyString("a"), kyDynamicType(2.0)));
    EXPECT_FALSE(object->setAttributeValue(kyString("b"), kyDynamicType(2.0)));
    EXPECT_FALSE(object->removeAttribute(kyString("a")));
    object->clear();
    kyRefPointer<kyDistObject> other = makeObject("x");
    // The value 5.0 differs from the object's 1.0, so an assignment that got through would show in
    // the final checks.
    ASSERT_TRUE(other->setAttributeValue(kyString("a"), kyDynamicType(5.0)));
    *object = *other;
    // These bytes are a valid stored object, name "n" with no attributes. The refusal can
    // therefore come only from the session link and not from the data.
    ObjectBytes bytes{'n', 0, 0, 0};
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    EXPECT_FALSE(object->restore(&memory));
    // The length is still the full 4 bytes, so the session check comes before the first read and
    // the caller's stream position is not disturbed.
    EXPECT_EQ(memory.length(), bytes.size()) << "nothing read";

    EXPECT_EQ(kyTestSupport::text(object->getName()), "obj");
    EXPECT_EQ(object->getNumberOfAttributes(), 1u);
    EXPECT_EQ(object->getAttributeNumber(kyString("a")), 1.0);

    // Detached it is free again and keeps its attributes and mark.
    object->setEvaluationMark(42);
    object->detachFromSession();
    EXPECT_FALSE(object->inSession());
    EXPECT_EQ(object->getEvaluationMark(), 42u);
    EXPECT_TRUE(object->setAttributeValue(kyString("a"), kyDynamicType(2.0)));
}

// A row asks for one attribute name through three typed getters; each flag tells whether the
// getter of that type must succeed.
struct ObjectGetterCase : kyTestSupport::NamedRow
{
    const char* name;
    bool number;
    bool text;
    bool guid;
};

// The text attribute "s" holds "5", yet its number flag is false: the getters compare the stored
// type and do not convert.
const ObjectGetterCase kObjectGetterCases[] = {
    {"Number", "n", true, false, false},
    {"TextThatLooksLikeANumber", "s", false, true, false},
    {"Guid", "g", false, false, true},
    {"Missing", "none", false, false, false},
};

class kyDistObjectGetters : public ::testing::TestWithParam<ObjectGetterCase>
{
};

// The getters with an out parameter return whether the attribute exists with the wanted type. When
// they return false, the caller's variable keeps the value it had, so a default can be set
// beforehand.
TEST_P(kyDistObjectGetters, OutFormsTellTheTypeAndLeaveTheOutValueOtherwise)
{
    const ObjectGetterCase& c = GetParam();
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("n"), kyDynamicType(3.5));
    object->setAttributeValue(kyString("s"), kyDynamicType(kyString("5")));
    object->setAttributeValue(kyString("g"), kyDynamicType(kyGUID("{00000000-0000-0000-0000-000000000001}")));

    // The starting values differ from those stored in the object, so a getter that writes in spite
    // of returning false is noticed.
    double number = -1;
    kyString text("untouched");
    kyGUID guid("{FFFFFFFF-0000-0000-0000-000000000000}");
    const kyGUID guidBefore = guid;
    EXPECT_EQ(object->getAttributeNumber(kyString(c.name), number), c.number);
    EXPECT_EQ(object->getAttributeString(kyString(c.name), text), c.text);
    EXPECT_EQ(object->getAttributeGuid(kyString(c.name), guid), c.guid);
    if (!c.number) {
        EXPECT_EQ(number, -1);
    }
    if (!c.text) {
        EXPECT_EQ(kyTestSupport::text(text), "untouched");
    }
    if (!c.guid) {
        EXPECT_EQ(guid, guidBefore);
    }
    // The untyped getter has no type to compare: it succeeds for "n", "s" and "g" alike and fails
    // only for "none".
    kyDynamicType value(kyString("before"));
    EXPECT_EQ(object->getAttributeValue(kyString(c.name), value), std::string(c.name) != "none");
}

INSTANTIATE_TEST_SUITE_P(kyDistObject, kyDistObjectGetters, ::testing::ValuesIn(kObjectGetterCases),
                         kyTestSupport::RowName());

// Asking for an absent attribute is no error and does not create it. The forms that return a value
// give a void value, 0.0, an empty text, a null GUID or a null owner, so they can't tell a missing
// attribute from one that holds such a value; the out forms can.
TEST(kyDistObject, MissingAttributes)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    ObjectTestClient client("c");
    EXPECT_TRUE(object->getAttributeValue(kyString("x")).is(kyDynTagVoid));
    EXPECT_EQ(object->getAttributeNumber(kyString("x")), 0.0);
    EXPECT_EQ(kyTestSupport::text(object->getAttributeString(kyString("x"))), "");
    EXPECT_EQ(object->getAttributeGuid(kyString("x")), kyGUID());
    EXPECT_TRUE(object->getOwnerOf(kyString("x")).isNull());
    EXPECT_FALSE(object->isOwnerOf(kyString("x"), client.getID()));
    EXPECT_FALSE(object->removeAttribute(kyString("x")));
    EXPECT_FALSE(object->subscribeAttribute(kyString("x"), &client));
    EXPECT_FALSE(object->unsubscribeAttribute(kyString("x"), &client));
    // This one is true where the other calls refuse: an attribute that does not exist has no owner
    // to keep a client from setting it.
    EXPECT_TRUE(object->canChangeAttribute(kyString("x"), client.getID()));
    EXPECT_FALSE(object->detachAttribute(kyString("x")));
}

// Assignment merges into the target. With x and y in the source and x and z in the target, x takes
// the new value, y is added and z stays, which gives 3 attributes. The target's own name is kept.
TEST(kyDistObject, AssignmentSetsAttributesOfTheSameName)
{
    kyRefPointer<kyDistObject> source = makeObject("source");
    source->setAttributeValue(kyString("x"), kyDynamicType(1.0));
    source->setAttributeValue(kyString("y"), kyDynamicType(2.0));
    kyRefPointer<kyDistObject> target = makeObject("target");
    target->setAttributeValue(kyString("x"), kyDynamicType(0.0));
    target->setAttributeValue(kyString("z"), kyDynamicType(3.0));
    // With an owner on x, the test can tell an update in place from a replacement, since a new
    // attribute would come without the owner.
    target->findAttribute(kyString("x"))->requestOwnership(remoteClient("A"));

    *target = *source;
    EXPECT_EQ(target->getNumberOfAttributes(), 3u) << "one entry for x";
    EXPECT_EQ(target->getAttributeNumber(kyString("x")), 1.0);
    EXPECT_EQ(target->getAttributeNumber(kyString("y")), 2.0);
    EXPECT_EQ(target->getAttributeNumber(kyString("z")), 3.0);
    EXPECT_EQ(kyTestSupport::text(target->getName()), "target");
    EXPECT_EQ(target->getOwnerOf(kyString("x")), remoteClient("A")) << "the existing attribute keeps its owner";
    // The added attribute has to point to the target. A link back to the source would lead to the
    // wrong object and could outlive it.
    EXPECT_EQ(target->findAttribute(kyString("y"))->getObject(), target.get());
    *target = *target;
    // Assigning an object to itself must neither duplicate nor lose entries.
    EXPECT_EQ(target->getNumberOfAttributes(), 3u);
}

// A clone takes the name, the values and the bucket count, but neither owners nor a session. Its
// attributes are new ones that point to the clone, so changing them leaves the source alone.
TEST(kyDistObject, CopiesBelongToTheNewObjectWithoutOwners)
{
    kyRefPointer<kyDistObject> source = makeObject("src");
    for (int i = 0; i < 21; ++i)
        source->setAttributeValue(kyString::formatString("a%d", i), kyDynamicType(static_cast<double>(i)));
    source->findAttribute(kyString("a3"))->requestOwnership(remoteClient("A"));
    // Asserted on the source first, so that the equal bucket count of the copy further down is
    // compared with a known number.
    ASSERT_EQ(source->getAttributes().getHashSize(), 43u);

    kyRefPointer<kyDistObject> copy(static_cast<kyDistObject*>(source->clone()));
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "src");
    EXPECT_EQ(copy->getNumberOfAttributes(), 21u);
    EXPECT_EQ(copy->getAttributes().getHashSize(), 43u) << "as many buckets as the source";
    EXPECT_EQ(copy->getAttributeNumber(kyString("a20")), 20.0);
    EXPECT_EQ(copy->findAttribute(kyString("a3"))->getObject(), copy.get());
    EXPECT_FALSE(copy->findAttribute(kyString("a3"))->hasOwner());
    EXPECT_EQ(copy->getOwnedAttributeCount(), 0u);
    EXPECT_FALSE(copy->inSession());
}

// The JSON text is parsed by Python and not compared as a string, so the order of the members does
// not matter and the quotes in the label have to be escaped correctly. Python prints 3.0 only if
// the number was written with a fraction or exponent; a bare 3 would be read as an integer.
TEST(kyDistObject, JsonFormHoldsTheNameAndEveryAttribute)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("speed"), kyDynamicType(3.0));
    object->setAttributeValue(kyString("label"), kyDynamicType(kyString("a \"quoted\" <text>")));
    const std::string json = kyTestSupport::text(object->asJSON());
    EXPECT_EQ(pipeThrough("python3 -c 'import json,sys; d=json.load(sys.stdin); "
                          "print(sorted(d)); print(d[\"Name\"], d[\"speed\"], d[\"label\"])'",
                          json),
              "['Name', 'label', 'speed']|obj 3.0 a \"quoted\" <text>")
        << json;

    // An attribute called Name replaces the object's name.
    object->setAttributeValue(kyString("Name"), kyDynamicType(kyString("shadow")));
    // Python's parser keeps the last of several members with the same name. The check thus holds
    // both when the object's name is left out and when it is written before the attribute.
    EXPECT_EQ(pipeThrough("python3 -c 'import json,sys; print(json.load(sys.stdin)[\"Name\"])'",
                          kyTestSupport::text(object->asJSON())),
              "shadow");
}

// The label contains & and <, which have to be escaped: xmllint would otherwise reject the text
// and print no root name. The root element takes its name from the object's type, so an unknown
// type "Foo" gives a Foo element.
TEST(kyDistObject, TextFormIsXmlNamedAfterTheType)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("speed"), kyDynamicType(3.0));
    object->setAttributeValue(kyString("label"), kyDynamicType(kyString("a & b < c")));
    EXPECT_EQ(pipeThrough(kXmlRootName, kyTestSupport::text(object->asString())),
              "kyDistObject")
        << kyTestSupport::text(object->asString());

    kyRefPointer<kyDistObject> unknown(new kyDistUnknownObjectType(kyString("Foo"), kyString("f")));
    unknown->setAttributeValue(kyString("x"), kyDynamicType(1.0));
    EXPECT_EQ(pipeThrough(kXmlRootName, kyTestSupport::text(unknown->asString())), "Foo");
}

// An object of an unknown type carries the type name it was given at run time and counts as
// derived from kyDistObject: isOfType accepts the base type, isExactType does not.
TEST(kyDistObject, UnknownTypeDerivesFromTheObjectTypeAndClonesPlain)
{
    kyRefPointer<kyDistObject> unknown(new kyDistUnknownObjectType(kyString("Foo"), kyString("thing")));
    EXPECT_STREQ(unknown->getTypeName(), "Foo");
    EXPECT_TRUE(unknown->getType()->isDerivedFrom(kyDistObject::getClassType()));
    EXPECT_TRUE(unknown->isOfType(kyDistObject::getClassType()));
    EXPECT_FALSE(unknown->isExactType(kyDistObject::getClassType()));
    EXPECT_EQ(kyTestSupport::text(unknown->getName()), "thing");
    unknown->setAttributeValue(kyString("a"), kyDynamicType(1.0));

    // Cloning keeps the name and the attributes but not the type: the result is a plain
    // kyDistObject. Code that needs the name "Foo" has to take it from the original.
    kyRefPointer<kyDistObject> clone(static_cast<kyDistObject*>(unknown->clone()));
    EXPECT_STREQ(clone->getTypeName(), "kyDistObject");
    EXPECT_EQ(kyTestSupport::text(clone->getName()), "thing");
    EXPECT_EQ(clone->getAttributeNumber(kyString("a")), 1.0);

    EXPECT_STREQ(kyDistObject::getClassType()->getName(), "kyDistObject");
    EXPECT_EQ(kyDistObject::getClassType()->getParent(), kyReference::getClassType());
    EXPECT_EQ(kyUniqueString(kyString("kyDistObject")).getUniqueID(), 91) << "the type's name is interned as 91";
}

/// Calls a locked operation of the object on a thread of its own and tells
/// when it has returned.
class LockedCall
{
public:
    // Returns once the new thread is running, just before it calls the setter. A false done()
    // right afterwards may only mean that the setter has not been reached yet, so callers sleep a
    // little before they look. The object is held by a raw pointer and must outlive the thread.
    explicit LockedCall(kyDistObject* object)
        : m_done(false), m_thread([this, object] {
              m_started.raise();
              object->setAttributeValue(kyString("late"), kyDynamicType(1.0));
              m_done = true;
          })
    {
        EXPECT_TRUE(m_started.waitFor(1));
    }
    ~LockedCall()
    {
        // Destroying a std::thread that is still joinable ends the program, so the thread is
        // joined here unless join was called before. The wait lasts until the setter returns;
        // whoever holds the object's lock must give it back first.
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done; }
    void join() { m_thread.join(); }

private:
    // The signal and the flag have to be declared before the thread. Members are initialised in
    // this order, and the thread starts using both as soon as it is constructed.
    kyTestSupport::Signal m_started;
    std::atomic<bool> m_done;
    std::thread m_thread;
};

// The iterator takes the object's lock when it is constructed and gives it back when the walk
// reaches the end. In between, a setter on another thread has to wait, so the walk sees exactly
// the two attributes present at the start and not "late".
TEST(kyDistObject, AttributeIteratorHoldsTheLockUntilTheEnd)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("a"), kyDynamicType(1.0));
    object->setAttributeValue(kyString("b"), kyDynamicType(2.0));

    kyDistObjectAttributeIterator it(object);
    EXPECT_TRUE(it.isLocked());
    LockedCall call(object.get());
    int visited = 0;
    while (it()) {
        ++visited;
        // Showing that the other thread's call does not return meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(call.done());
        EXPECT_FALSE(it.current().getName() == kyString("late"));
    }
    EXPECT_EQ(visited, 2);
    EXPECT_FALSE(it.isLocked()) << "the end gives the lock back";
    // Joining is possible only now: before the end of the walk the other thread would still be
    // waiting for the lock held here, and both would hang.
    call.join();
    EXPECT_TRUE(call.done());
    EXPECT_FALSE(it()) << "not locked: no walk";
}

// Leaving a walk early must not leave the object locked: the destructor gives the lock back too.
TEST(kyDistObject, AttributeIteratorGivesTheLockBackWhenItGoes)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("a"), kyDynamicType(1.0));
    // Declared outside the iterator's scope, so that the iterator and its lock are gone before the
    // join, even when the test leaves the block early.
    std::unique_ptr<LockedCall> call;
    {
        kyDistObjectAttributeIterator it(object);
        ASSERT_TRUE(it());
        call.reset(new LockedCall(object.get()));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(call->done());
    }
    call->join();
    EXPECT_TRUE(call->done());

    // reset takes the lock again and walks from the start.
    {
        kyDistObjectAttributeIterator again(object);
        // One reference belongs to the test's pointer and one to the iterator, which keeps the
        // object alive during a walk.
        EXPECT_EQ(object->getRef(), 2u);
        int first = 0;
        while (again())
            ++first;
        again.reset();
        EXPECT_TRUE(again.isLocked());
        int second = 0;
        while (again())
            ++second;
        // Both walks find 2 attributes: "a" and the "late" that the other thread added after the
        // first iterator had gone.
        EXPECT_EQ(first, 2);
        EXPECT_EQ(second, 2);
    }
    EXPECT_EQ(object->getRef(), 1u) << "the iterators gave their references back";
}

// Follows one client through owning, waiting and subscribing, then its removal and the loss of a
// whole instance. The returned lists belong to the caller, hence the unique_ptr; a null pointer
// stands for nothing found.
TEST(kyDistObject, ClientOperationsCollectTheAttributesConcerned)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    for (const char* name : {"a", "b", "c", "d"})
        object->setAttributeValue(kyString(name), kyDynamicType());
    ObjectTestClient client("me");
    ObjectTestClient other("other");
    EXPECT_EQ(object->getClientAttributes(&client), nullptr) << "nothing owned at all";

    // After these requests the client owns a and waits for b, while R owns b and c. The client
    // also subscribes to the object and to d, which nobody owns.
    object->findAttribute(kyString("a"))->requestOwnership(client.getID());
    object->findAttribute(kyString("b"))->requestOwnership(remoteClient("R"));
    object->findAttribute(kyString("b"))->requestOwnership(client.getID());
    object->findAttribute(kyString("c"))->requestOwnership(remoteClient("R"));
    EXPECT_TRUE(object->subscribe(&client));
    EXPECT_FALSE(object->subscribe(&client));
    EXPECT_TRUE(object->subscribeAttribute(kyString("d"), &client));

    std::unique_ptr<kyList<kyDistObjectAttribute>> mine(object->getClientAttributes(&client));
    ASSERT_TRUE(mine);
    // Subscriptions don't count here, so d is not in the list.
    EXPECT_EQ(mine->getSize(), 2u) << "owned a and waiting for b";
    EXPECT_EQ(object->getClientAttributes(&other), nullptr);

    // The result lists only what the client owned, here a. Its waiting request for b and its
    // subscriptions are dropped as well but not reported. R's ownership of b and c is untouched,
    // so the owned count falls from 3 to 2.
    std::unique_ptr<kyList<kyDistObjectAttribute>> owned(object->removeClient(&client));
    ASSERT_TRUE(owned);
    EXPECT_EQ(attributeNames(owned.get()), "a");
    EXPECT_FALSE(object->findAttribute(kyString("a"))->hasOwner());
    EXPECT_FALSE(object->findAttribute(kyString("b"))->hasOwnershipRequest(client.getID()));
    EXPECT_TRUE(object->getSubscribers().isEmpty());
    EXPECT_TRUE(object->findAttribute(kyString("d"))->getSubscribers().isEmpty());
    EXPECT_EQ(object->getOwnedAttributeCount(), 2u);
    EXPECT_EQ(object->removeClient(&client), nullptr);

    // An instance that goes takes its owners and waiting clients along.
    object->findAttribute(kyString("c"))->requestOwnership(client.getID());
    // R belongs to this instance and owns b and c. Nobody waits for b any more, so it becomes
    // free; c passes to the waiting client. Both changed, so both are listed, and the owned count
    // falls from 2 to 1.
    std::unique_ptr<kyList<kyDistObjectAttribute>> changed(object->dropInstance(kyDistInstanceID(0x77, 0x88)));
    EXPECT_EQ(attributeNames(changed.get()).size(), 2u);
    EXPECT_FALSE(object->findAttribute(kyString("b"))->hasOwner());
    EXPECT_EQ(object->getOwnerOf(kyString("c")), client.getID()) << "the first waiting client of another instance";
    EXPECT_EQ(object->getOwnedAttributeCount(), 1u);
    EXPECT_EQ(object->dropInstance(kyDistInstanceID(0x77, 0x88)), nullptr);
}

// unsubscribeClient ends a client's subscriptions to the object and to its attributes in one call
// and tells whether there were any. detachFromSession ends them too but leaves owners in place.
TEST(kyDistObject, SubscriptionsAndSessionLinks)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("a"), kyDynamicType());
    ObjectTestClient client("me");
    object->subscribe(&client);
    object->subscribeAttribute(kyString("a"), &client);
    EXPECT_TRUE(object->unsubscribeClient(&client));
    EXPECT_FALSE(object->unsubscribeClient(&client));
    EXPECT_TRUE(object->findAttribute(kyString("a"))->getSubscribers().isEmpty());

    object->subscribe(&client);
    object->subscribeAttribute(kyString("a"), &client);
    object->findAttribute(kyString("a"))->requestOwnership(client.getID());
    object->detachFromSession();
    EXPECT_TRUE(object->getSubscribers().isEmpty());
    EXPECT_TRUE(object->findAttribute(kyString("a"))->getSubscribers().isEmpty());
    EXPECT_TRUE(object->isOwnerOf(kyString("a"), client.getID())) << "owners stay";

    kyRefPointer<kyDistObject> first = makeObject("1");
    kyRefPointer<kyDistObject> middle = makeObject("2");
    kyRefPointer<kyDistObject> last = makeObject("3");
    // Each setter writes one direction of the chain only, so a link between two neighbours takes
    // two calls.
    first->setNextInSession(middle.get());
    middle->setPreviousInSession(first.get());
    middle->setNextInSession(last.get());
    last->setPreviousInSession(middle.get());
    // Taking out the middle of 1, 2, 3 joins 1 and 3 in both directions and clears the links of 2.
    // Without the clearing, 2 would still lead into a chain it has left.
    middle->unlinkFromSessionChain();
    EXPECT_EQ(first->getNextInSession(), last.get());
    EXPECT_EQ(last->getPreviousInSession(), first.get());
    EXPECT_EQ(middle->getNextInSession(), nullptr);
    EXPECT_EQ(middle->getPreviousInSession(), nullptr);
    // At the end of the chain there is no next neighbour; only the link of the one before it has
    // to be cleared.
    last->unlinkFromSessionChain();
    EXPECT_EQ(first->getNextInSession(), nullptr);
}

TEST(kyDistObject, RemovingAttributesDetachesThem)
{
    kyRefPointer<kyDistObject> object = makeObject("obj");
    object->setAttributeValue(kyString("a"), kyDynamicType());
    object->setAttributeValue(kyString("b"), kyDynamicType());
    // This extra reference keeps the attribute alive after its removal, so that its state can
    // still be looked at.
    kyRefPointer<kyDistObjectAttribute> a(object->findAttribute(kyString("a")));
    a->requestOwnership(remoteClient("A"));
    object->findAttribute(kyString("b"))->requestOwnership(remoteClient("A"));
    EXPECT_EQ(object->getOwnedAttributeCount(), 2u);
    EXPECT_TRUE(object->removeAttribute(kyString("a")));
    // Whoever still holds a removed attribute must not reach the object through it, so the link is
    // cleared. The owner goes as well, which brings the object's owned count from 2 to 1.
    EXPECT_EQ(a->getObject(), nullptr);
    EXPECT_FALSE(a->hasOwner());
    EXPECT_EQ(object->getOwnedAttributeCount(), 1u);
    object->clear();
    EXPECT_EQ(object->getNumberOfAttributes(), 0u);
    EXPECT_EQ(object->getOwnedAttributeCount(), 0u);

    // An attribute added by the session operation is found under its name.
    object->addAttribute(new kyDistObjectAttribute(kyString("c"), kyDynamicType(4.0), object.get()));
    EXPECT_EQ(object->getAttributeNumber(kyString("c")), 4.0);
}

} // namespace
