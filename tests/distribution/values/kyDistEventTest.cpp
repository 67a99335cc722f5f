/*
 * Exercises the event class: its stored bytes, its attribute dictionary, its text and JSON forms,
 * its pool and the limits that a session puts on it. Events are filled through setAttributeValue,
 * stored to bytes and restored from them, and the byte tables feed damaged input to the same
 * restore path. A stored event is a two-byte count, high byte first, followed by a name and a
 * value for each attribute. Most events sit in counted pointers because iterators and sessions
 * work with references; the pool test deletes its events directly.
 */
#include "kyDistBuiltInNames.h"
#include "kyDistEvent.h"
#include "kyDistEventAttributeIterator.h"
#include "kyDistSession.h"
#include "kyDistTestSupport.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyUniqueString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef kyDistTestSupport::Bytes EventBytes;

/// An application's event class: its own type record and more fields than
/// a pool block of kyDistEvent holds.
class EventTestSpeedEvent : public kyDistEvent
{
    KY_DECLARE_TYPE()

public:
    double m_extra[8] = {};
};

KY_DEFINE_TYPE(EventTestSpeedEvent, kyDistEvent);

// Lets the value write itself, so the expected bytes do not fix how a number is encoded. Works on
// a copy because the parameter is const.
EventBytes eventValueBytes(const kyDynamicType& value)
{
    kyDynamicType copy = value;
    return kyTestSupport::written(copy);
}

// Joins the attribute names in iteration order, each followed by a semicolon, so repeated names
// stay visible: two attributes "a" give "a;a;". The iterator takes a counted reference, hence the
// const_cast, and the event must already be held by another counted pointer so that dropping this
// reference does not free it.
std::string eventNames(const kyDistEvent& event)
{
    std::string names;
    kyDistEventAttributeIterator it(kyRefPointer<kyDistEvent>(const_cast<kyDistEvent*>(&event)));
    while (it())
        names += kyTestSupport::text(it.current().getName()) + ";";
    return names;
}

TEST(kyDistEvent, EmptyEventIsTwoZeroBytes)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    // The two bytes are the attribute count, 0.
    EXPECT_EQ(kyDistTestSupport::stored(*event), (EventBytes{0x00, 0x00}));
    EXPECT_EQ(event->getDataSize(), 2u);
    EXPECT_STREQ(event->getTypeName(), "kyDistEvent");
    EXPECT_EQ(kyDistEvent::getClassType()->getParent(), kyReference::getClassType());
    // The class name is also a built-in unique string, whose id has to match the constant.
    EXPECT_EQ(kyUniqueString(kyString("kyDistEvent")).getUniqueID(), KY_DIST_ID_EVENT);
    EXPECT_TRUE(event->getSource().isNull());
    EXPECT_TRUE(event->getDestination().isNull());
    EXPECT_FALSE(event->isHighPriority());
    EXPECT_EQ(event->getSession(), nullptr);
}

TEST(kyDistEvent, StoredSizeMatchesTheBytesForEveryNameForm)
{
    // Four kinds of name: plain text, text that starts with the byte 0xFC, a name equal to a type
    // tag, and the empty name. Each must be counted correctly by getDataSize and survive the round
    // trip.
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    event->setAttributeValue(kyString("plain"), kyDynamicType(1.0));
    // The literal is in two parts because a hex escape takes every hex digit that follows it, and
    // the "e" of "escaped" is one.
    event->setAttributeValue(kyString("\xFC" "escaped"), kyDynamicType(kyString("text")));
    event->setAttributeValue(kyString(kyDynTagGuid), kyDynamicType(kyGUID("{00000000-0000-0000-0000-000000000007}")));
    event->setAttributeValue(kyString(), kyDynamicType());
    const EventBytes bytes = kyDistTestSupport::stored(*event);
    EXPECT_EQ(event->getDataSize(), bytes.size());

    kyRefPointer<kyDistEvent> read(new kyDistEvent());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, bytes);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read->getNumberOfAttributes(), 4u);
    EXPECT_EQ(read->getAttributeValue(kyString("\xFC" "escaped")), kyDynamicType(kyString("text")));
    // The text "guid" finds the attribute that was set under the tag constant.
    EXPECT_EQ(read->getAttributeGuid(kyString("guid")), kyGUID("{00000000-0000-0000-0000-000000000007}"));
    EXPECT_TRUE(read->hasAttribute(kyString()));
    EXPECT_EQ(eventNames(*read), eventNames(*event)) << "the same dictionary order";
}

TEST(kyDistEvent, RestoreKeepsRepeatedNames)
{
    // The bytes are put together by hand because setAttributeValue replaces the value of a name
    // that is already there, so it can not make two attributes "a".
    const EventBytes bytes = kyDistTestSupport::cat({{0x00, 0x02},
                                                     kyDistTestSupport::text0("a"),
                                                     eventValueBytes(kyDynamicType(1.0)),
                                                     kyDistTestSupport::text0("a"),
                                                     eventValueBytes(kyDynamicType(2.0))});
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    // Restoring must replace the content, not add to it: "old" has to be gone and the count is 2,
    // not 3.
    event->setAttributeValue(kyString("old"), kyDynamicType());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*event, bytes);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(event->getNumberOfAttributes(), 2u);
    EXPECT_FALSE(event->hasAttribute(kyString("old")));
    EXPECT_EQ(eventNames(*event), "a;a;");
}

struct EventRestoreCase : kyTestSupport::NamedRow
{
    EventBytes bytes;
    // Exact error text expected from the adapter.
    const char* error;
    // Attributes in the event after the failure; those read before the cut are kept.
    unsigned int attributesLeft;
};

// The first two bytes are the count. It is checked against the room that so many attributes need
// at least, not against the plain number of bytes: 4 attributes are refused with 6 bytes left,
// although 4 is less than 6. A count of 2 with 9 bytes left passes that check, and the restore
// fails later, inside the second value.
const EventRestoreCase kEventRestoreCases[] = {
    {"Nothing", {}, "Failed to read kySerializeBinary (2) bytes", 0},
    {"CountBeyondTheBytesLeft", {0x00, 0x04, 'a', 0, 0xFC, 0x01, 0x00, 0x00}, "Stored count of 4 attributes exceeds the 6 bytes left", 0},
    {"HugeCount", {0xFF, 0xFF, 0, 0}, "Stored count of 65535 attributes exceeds the 2 bytes left", 0},
        // The first attribute (void "a") stays; the second ends inside its value's tag.
    {"SecondAttributeCut", {0x00, 0x02, 'a', 0, 0xFC, 0x01, 0x00, 0x00, 'b', 0, 0xFC}, "Memory Adapter read beyond end", 1},
};

class kyDistEventRestore : public ::testing::TestWithParam<EventRestoreCase>
{
};

TEST_P(kyDistEventRestore, FailsWithTheAdaptersError)
{
    const EventRestoreCase& c = GetParam();
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*event, c.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    // A failed restore is not rolled back, so what remains depends on where the input broke.
    EXPECT_EQ(event->getNumberOfAttributes(), c.attributesLeft);
}

INSTANTIATE_TEST_SUITE_P(kyDistEvent, kyDistEventRestore, ::testing::ValuesIn(kEventRestoreCases),
                         kyTestSupport::RowName());

TEST(kyDistEvent, InASessionOnlyUrgencyAndSourceChange)
{
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("s")));
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    event->setAttributeValue(kyString("a"), kyDynamicType(1.0));
    event->setDestination(kyDistInstanceID(1, 2));
    // From here on the content and the destination are frozen. The attributes and the destination
    // had to be set before this call.
    event->setSession(session.get());

    EXPECT_FALSE(event->setAttributeValue(kyString("a"), kyDynamicType(2.0)));
    EXPECT_FALSE(event->setAttributeValue(kyString("b"), kyDynamicType(2.0)));
    EXPECT_FALSE(event->removeAttribute(kyString("a")));
    // clear, setDestination and the assignment give no answer to check; their lack of effect shows
    // in the state compared below.
    event->clear();
    event->setDestination(kyDistInstanceID(3, 4));
    kyRefPointer<kyDistEvent> other(new kyDistEvent());
    other->setAttributeValue(kyString("a"), kyDynamicType(9.0));
    *event = *other;
    // A valid empty event, so the refusal comes from the session and not from bad input. The
    // length staying at 2 shows that the adapter was not touched.
    EventBytes bytes{0x00, 0x00};
    kySerializeAdapterMemory memory(bytes.data(), 2);
    EXPECT_FALSE(event->restore(&memory));
    EXPECT_EQ(memory.length(), 2u) << "nothing read";

    // One attribute with value 1.0 rules out the set to 2.0, the added "b", the removal, the clear
    // and the assigned 9.0 at once.
    EXPECT_EQ(event->getNumberOfAttributes(), 1u);
    EXPECT_EQ(event->getAttributeNumber(kyString("a")), 1.0);
    EXPECT_EQ(event->getDestination(), kyDistInstanceID(1, 2));

    // Urgency and source stay writable inside a session, unlike the destination.
    event->setHighPriority();
    EXPECT_TRUE(event->isHighPriority());
    event->setSource(kyDistInstanceID(5, 6));
    EXPECT_EQ(event->getSource(), kyDistInstanceID(5, 6));

    // A clone of the sent event is free, without ids, with the urgency.
    kyRefPointer<kyDistEvent> clone(static_cast<kyDistEvent*>(event->clone()));
    EXPECT_EQ(clone->getSession(), nullptr);
    EXPECT_TRUE(clone->getSource().isNull());
    EXPECT_TRUE(clone->getDestination().isNull());
    EXPECT_TRUE(clone->isHighPriority());
    EXPECT_EQ(clone->getAttributeNumber(kyString("a")), 1.0);
    EXPECT_TRUE(clone->setAttributeValue(kyString("a"), kyDynamicType(2.0)));
    clone->setDestination(kyDistInstanceID(7, 8));
    EXPECT_EQ(clone->getDestination(), kyDistInstanceID(7, 8));
    // The clone has its own attributes: setting its "a" to 2.0 leaves the sent event at 1.0.
    EXPECT_EQ(event->getAttributeNumber(kyString("a")), 1.0);
}

// Assignment merges instead of replacing: "a" is added, "b" goes from 20 to 2, and "c", which the
// source lacks, keeps 30, which makes 3 attributes. The source id is not taken over either.
TEST(kyDistEvent, AssignmentSetsEveryAttributeOfTheOther)
{
    kyRefPointer<kyDistEvent> source(new kyDistEvent());
    source->setAttributeValue(kyString("a"), kyDynamicType(1.0));
    source->setAttributeValue(kyString("b"), kyDynamicType(2.0));
    kyRefPointer<kyDistEvent> target(new kyDistEvent());
    target->setAttributeValue(kyString("b"), kyDynamicType(20.0));
    target->setAttributeValue(kyString("c"), kyDynamicType(30.0));
    target->setSource(kyDistInstanceID(1, 1));
    *target = *source;
    EXPECT_EQ(target->getNumberOfAttributes(), 3u);
    EXPECT_EQ(target->getAttributeNumber(kyString("a")), 1.0);
    EXPECT_EQ(target->getAttributeNumber(kyString("b")), 2.0);
    EXPECT_EQ(target->getAttributeNumber(kyString("c")), 30.0);
    EXPECT_EQ(target->getSource(), kyDistInstanceID(1, 1));
}

// The getters with an out parameter answer false and leave the variable alone when the name is
// missing or the type differs. The getters that return a value give a neutral one for a missing
// name instead: void, 0.0, empty text or a default guid.
TEST(kyDistEvent, OutFormGettersLeaveTheOutValueOnAnotherType)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    // Text that looks like a number must not be converted when a number is asked for.
    event->setAttributeValue(kyString("s"), kyDynamicType(kyString("5")));
    event->setAttributeValue(kyString("n"), kyDynamicType(5.0));
    double number = -1;
    EXPECT_FALSE(event->getAttributeNumber(kyString("s"), number));
    EXPECT_FALSE(event->getAttributeNumber(kyString("none"), number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(event->getAttributeNumber(kyString("n"), number));
    EXPECT_EQ(number, 5.0);
    kyString text("untouched");
    EXPECT_FALSE(event->getAttributeString(kyString("n"), text));
    EXPECT_EQ(kyTestSupport::text(text), "untouched");
    EXPECT_TRUE(event->getAttributeString(kyString("s"), text));
    EXPECT_EQ(kyTestSupport::text(text), "5");
    kyGUID guid("{00000000-0000-0000-0000-000000000009}");
    EXPECT_FALSE(event->getAttributeGuid(kyString("s"), guid));
    EXPECT_EQ(guid, kyGUID("{00000000-0000-0000-0000-000000000009}"));
    kyDynamicType value(1.0);
    EXPECT_FALSE(event->getAttributeValue(kyString("none"), value));
    EXPECT_EQ(value, kyDynamicType(1.0));
    EXPECT_TRUE(event->getAttributeValue(kyString("none")).is(kyDynTagVoid));
    EXPECT_EQ(event->getAttributeNumber(kyString("none")), 0.0);
    EXPECT_EQ(kyTestSupport::text(event->getAttributeString(kyString("none"))), "");
    EXPECT_EQ(event->getAttributeGuid(kyString("none")), kyGUID());
}

// With 10 buckets the dictionary takes 20 attributes, two per bucket on average; the 21st makes it
// grow to 43.
TEST(kyDistEvent, DictionaryGrowsAtThe21stAttributeAndCopiesKeepTen)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    for (int i = 0; i < 20; ++i)
        event->setAttributeValue(kyString::formatString("a%d", i), kyDynamicType(static_cast<double>(i)));
    EXPECT_EQ(event->getAttributes().getHashSize(), 10u);
    event->setAttributeValue(kyString("a20"), kyDynamicType(20.0));
    EXPECT_EQ(event->getAttributes().getHashSize(), 43u);

    // The copy starts with 10 buckets again and does not grow while it is filled, even with 21
    // attributes. Lookup and removal must work with such fuller buckets.
    kyDistEvent copy(*event);
    EXPECT_EQ(copy.getAttributes().getHashSize(), 10u);
    EXPECT_EQ(copy.getNumberOfAttributes(), 21u);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(copy.getAttributeNumber(kyString::formatString("a%d", i)), static_cast<double>(i));
    EXPECT_TRUE(copy.removeAttribute(kyString("a7")));
    EXPECT_FALSE(copy.hasAttribute(kyString("a7")));
    EXPECT_FALSE(copy.removeAttribute(kyString("a7")));
    EXPECT_EQ(copy.getNumberOfAttributes(), 20u);
}

TEST(kyDistEvent, JsonHoldsTheAttributesOnly)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    event->setAttributeValue(kyString("speed"), kyDynamicType(1.5));
    // Source, destination and urgency are set only to prove that they stay out of the JSON.
    event->setSource(kyDistInstanceID(1, 2));
    event->setDestination(kyDistInstanceID(3, 4));
    event->setHighPriority();
    const std::string json = kyTestSupport::text(event->asJSON());
    // Reading the text with python3 and printing it again makes the comparison independent of
    // spacing and key order, and checks that it is valid JSON.
    const std::vector<std::string> lines = kyDistTestSupport::runLines(
        "python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))'", json);
    // Stops the test here if there is no line, because the next check indexes the first one.
    ASSERT_EQ(lines.size(), 1u) << json;
    EXPECT_EQ(lines[0], "{\"speed\": 1.5}");
}

TEST(kyDistEvent, TextFormIsXmlNamedAfterTheType)
{
    kyRefPointer<kyDistEvent> plain(new kyDistEvent());
    // Characters with a meaning in XML: unless they are escaped, xmllint can not parse the
    // document.
    plain->setAttributeValue(kyString("label"), kyDynamicType(kyString("<&>")));
    kyRefPointer<kyDistEvent> derived(new EventTestSpeedEvent());
    derived->setAttributeValue(kyString("speed"), kyDynamicType(2.0));
    const std::string input = kyTestSupport::text(plain->asString()) + "\n" + kyTestSupport::text(derived->asString());
    // Each line a document of its own.
    const std::vector<std::string> names = kyDistTestSupport::runLines(
        "while read -r line; do printf '%s' \"$line\" | xmllint --xpath 'name(/*)' -; done", input + "\n");
    EXPECT_EQ(names, (std::vector<std::string>{"kyDistEvent", "EventTestSpeedEvent"})) << input;
}

// A block is sized for kyDistEvent, and the subclass adds eight doubles, so it can not fit.
// Creating and deleting it must leave the pool alone.
TEST(kyDistEvent, SubclassesLargerThanAPoolBlockUseOrdinaryMemory)
{
    kyMemOptimizer& pool = kyMemBaseAlloc_kyDistEvent::s_allocator_kyDistEvent;
    ASSERT_TRUE(pool.tryResize(2));
    pool.enable();
    kyDistEvent* plain = new kyDistEvent();
    kyDistEvent* derived = new EventTestSpeedEvent();
    EXPECT_TRUE(pool.isManaged(plain));
    EXPECT_FALSE(pool.isManaged(derived));
    delete plain;
    delete derived;
    // The plain event returned its block; the derived one never had one, so both blocks are free.
    EXPECT_EQ(pool.getFreeCount(), 2u);
    // The pool is static and outlives this test, so it is switched off and emptied for whatever
    // runs next.
    pool.disable(false);
    pool.tryResize(0);
    EXPECT_FALSE(pool.isEnabled());
}

TEST(kyDistEvent, IteratorWalksHoldsAndResets)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    event->setAttributeValue(kyString("x"), kyDynamicType(1.0));
    event->setAttributeValue(kyString("y"), kyDynamicType(2.0));
    {
        kyDistEventAttributeIterator it(event);
        // One reference is the test's own, the other the iterator's, which keeps the event alive
        // during the walk.
        EXPECT_EQ(event->getRef(), 2u);
        EXPECT_TRUE(it.current().getName().isEmpty()) << "before the first";
        // The call operator moves to the next attribute and answers whether there is one, so the
        // first call reaches the first attribute: 1.0 + 2.0 = 3.0.
        double sum = 0;
        while (it())
            sum += it->getValue().getNumber();
        EXPECT_EQ(sum, 3.0);
        it.reset();
        EXPECT_TRUE(it());
    }
    EXPECT_EQ(event->getRef(), 1u);
    // Braces, because with parentheses this line would declare a function. An iterator over a null
    // pointer simply has nothing to walk.
    kyDistEventAttributeIterator none{kyRefPointer<kyDistEvent>()};
    EXPECT_FALSE(none());
}

// The count has two bytes, so 65535 is the largest that fits, and 65536 is the first to be
// refused. The names differ because a repeated name would replace its value and not raise the
// count.
TEST(kyDistEvent, MoreThan65535AttributesAreNotStored)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    for (unsigned int i = 0; i < 65536; ++i)
        event->setAttributeValue(kyString::formatString("a%d", i), kyDynamicType());
    kyTestSupport::ByteStream stream;
    EXPECT_FALSE(event->store(&stream));
    EXPECT_EQ(kyTestSupport::text(stream.getError()), "Can not store 65536 attributes: a stored count holds at most 65535");
    // The count is checked before anything is written, so no partial event reaches the stream.
    EXPECT_EQ(stream.length(), 0u);
}

} // namespace
