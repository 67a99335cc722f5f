/*
 * Tests who owns an object's attribute, who waits for it, and how that list is stored and
 * restored. The first request makes an owner and later ones queue behind it; releasing, dropping
 * or removing the owner passes ownership to the next in line. Short scripts run such steps on one
 * attribute and compare owner, queue and the object's count of owned attributes. Other tests build
 * the stored bytes by hand, cut them short, and check that copies, detached attributes and
 * attributes that outlive their object keep nothing of the old ownership.
 */
#include "kyDistClientInterface.h"
#include "kyDistCurrentInstance.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyDistTestSupport.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

typedef kyDistTestSupport::Bytes OwnerBytes;

/// The instances of the scripts: 1 is this process, 2 another one.
kyDistInstanceID scriptInstance(char number)
{
    // Instance 1 has to be the real id of this process, because a ScriptClient made here must get
    // the same id as scriptClient gives for its letter.
    return number == '1' ? kyDistGetCurrentInstanceID() : kyDistInstanceID(0x5C2, 7);
}

/// The clients of the scripts: A and D live in this process (instance 1),
/// B and C in instance 2.
kyDistClientID scriptClient(char name)
{
    return kyDistClientID(kyString(std::string(1, name).c_str()), scriptInstance(name == 'A' || name == 'D' ? '1' : '2'));
}

// Gives "-" without an owner, so the tables can tell that from an owner with an empty name.
std::string ownerText(const kyDistObjectAttribute& attribute)
{
    return attribute.hasOwner() ? kyTestSupport::text(attribute.getOwner().getName()) : "-";
}

// Joins the one-letter names in waiting order, so B before C gives "BC". The list pointer can be
// null, which reads the same as an empty queue; the owner is not part of the queue.
std::string queueText(const kyDistObjectAttribute& attribute)
{
    std::string text;
    if (const kyList<kyDistClientID>* queue = attribute.getOwnershipRequests()) {
        for (kyList<kyDistClientID>::Node* node = queue->getFirstNode(); node; node = node->m_next)
            text += kyTestSupport::text(node->m_item->getName());
    }
    return text;
}

/// An application client of this process: the identity of script client A or D.
class ScriptClient : public kyDistClientInterface
{
public:
    explicit ScriptClient(char name) : kyDistClientInterface(kyString(std::string(1, name).c_str())) {}
};

struct OwnershipCase : kyTestSupport::NamedRow
{
    /// Steps separated by blanks: "A" requests for A, "pA" pulls for A, "p-"
    /// pulls with the null client id, "r" releases, "dB" drops B's request,
    /// "i1" drops instance 1, "xA" removes client A (of this process), "c"
    /// clears the queue.
    const char* steps;
    const char* owner; ///< "-": none
    const char* queue;
    // The object has just one attribute, so this is 1 with an owner and 0 without.
    unsigned int ownedCount;
    const char* answers; ///< what the requests, drops and removals answered, one letter each
};

// A request answers the owner after it, so "A B C" answers "AAA" while B and C queue; a release
// then makes B the owner and leaves C. A pull takes ownership at once: the puller leaves the queue
// and the former owner is not put into it. Dropping an instance removes its waiting clients too,
// so in "A D B i1" ownership passes over D to B. Removing a client answers T only if it was the
// owner; a waiting client leaves the queue but gives F.
const OwnershipCase kOwnershipCases[] = {
    {"FirstRequestOwns", "A", "A", "", 1, "A"},
    {"OthersQueueInOrder", "A B C", "A", "BC", 1, "AAA"},
    {"RepeatedRequestChangesNothing", "A B C B A", "A", "BC", 1, "AAAAA"},
    {"ReleaseHandsToTheFirstWaiting", "A B C r", "B", "C", 1, "AAA"},
    {"ReleaseWithoutWaitingEndsOwnership", "A r", "-", "", 0, "A"},
    {"PullByAWaitingClient", "A B C pC", "C", "B", 1, "AAA"},
    {"PullByAnOutsider", "A B pD", "D", "B", 1, "AA"},
    {"PullWithoutOwner", "pB", "B", "", 1, ""},
    {"NullPullWithoutOwner", "p-", "-", "", 0, ""},
    {"NullPullReleasesEveryone", "A B p-", "-", "", 0, "AA"},
    {"DropRequest", "A B C dB dB", "A", "C", 1, "AAATF"},
    {"DropInstanceOfTheOwner", "A B i1", "B", "", 1, "AA"},
    {"DropInstanceSkipsItsWaitingClients", "A D B i1", "B", "", 1, "AAA"},
    {"DropInstanceOfWaitingClients", "A B C i2", "A", "", 1, "AAA"},
    {"DropTheOnlyInstance", "A D i1", "-", "", 0, "AA"},
    {"RemoveTheOwner", "A B xA", "B", "", 1, "AAT"},
    {"RemoveAWaitingClient", "A D B xD", "A", "B", 1, "AAAF"},
    {"RemoveAStranger", "A xD", "A", "", 1, "AF"},
    {"RemoveTheLastOwner", "A xA", "-", "", 0, "AT"},
    {"ClearRequests", "A B C c", "A", "", 1, "AAA"},
};

class kyDistObjectAttributeOwnership : public ::testing::TestWithParam<OwnershipCase>
{
};

TEST_P(kyDistObjectAttributeOwnership, Script)
{
    const OwnershipCase& c = GetParam();
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    // The attribute comes into being through the object, so its ownership counts there.
    ASSERT_TRUE(object->setAttributeValue(kyString("speed"), kyDynamicType(1.0)));
    kyDistObjectAttribute* attribute = object->findAttribute(kyString("speed"));
    ASSERT_NE(attribute, nullptr);

    std::string answers;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
        const char what = step[0];
        // Only a single capital letter is a request; the other steps start with a small letter, so
        // "pA" can not be mistaken for one.
        if (step.size() == 1 && what >= 'A' && what <= 'Z') {
            answers += kyTestSupport::text(attribute->requestOwnership(scriptClient(what)).getName());
        } else if (what == 'p') {
            // The null id stands for nobody: it ends ownership and empties the queue as well.
            attribute->pullOwnership(step[1] == '-' ? kyDistClientID() : scriptClient(step[1]));
        } else if (what == 'r') {
            attribute->releaseOwnership();
        } else if (what == 'd') {
            answers += attribute->dropOwnershipRequest(scriptClient(step[1])) ? 'T' : 'F';
        } else if (what == 'i') {
            attribute->dropInstance(scriptInstance(step[1]));
        } else if (what == 'x') {
            ScriptClient client(step[1]);
            // Without equal ids the removal would treat the client as a stranger, and the case
            // would test something else.
            ASSERT_EQ(client.getID(), scriptClient(step[1]));
            answers += attribute->removeClient(&client) ? 'T' : 'F';
        } else if (what == 'c') {
            attribute->clearOwnershipRequests(true);
        } else {
            // Ends the test, so a mistyped step can not pass unnoticed.
            FAIL() << "unknown step " << step;
        }
    }
    EXPECT_EQ(ownerText(*attribute), c.owner);
    EXPECT_EQ(queueText(*attribute), c.queue);
    EXPECT_EQ(object->getOwnedAttributeCount(), c.ownedCount);
    EXPECT_EQ(answers, c.answers);
}

INSTANTIATE_TEST_SUITE_P(kyDistObjectAttribute, kyDistObjectAttributeOwnership,
                         ::testing::ValuesIn(kOwnershipCases), kyTestSupport::RowName());

/// An owner entry of the stored form: name, process id, machine id.
OwnerBytes ownerEntry(const char* name, unsigned int process, unsigned int machine)
{
    // The name with its closing zero, then each id as four bytes, high byte first: "Bb", 5, 6
    // becomes 'B' 'b' 0, 0 0 0 5, 0 0 0 6, which is 11 bytes.
    OwnerBytes bytes = kyDistTestSupport::text0(name);
    for (unsigned int value : {process, machine})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    return bytes;
}

// Only the value 1.0 as it writes itself; the name in front of it is added by the caller.
OwnerBytes speedValueBytes()
{
    kyDynamicType value(1.0);
    return kyTestSupport::written(value);
}

TEST(kyDistObjectAttribute, StoredFormWithOwnerAndWaitingClients)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    kyRefPointer<kyDistObjectAttribute> attribute(
        new kyDistObjectAttribute(kyString("speed"), kyDynamicType(1.0), object.get()));
    // The first request owns and the other two wait. The stored list starts with the owner, so its
    // count is 3: one owner and two waiting.
    attribute->requestOwnership(kyDistClientID(kyString("A"), 0x01020304, 0x0A0B0C0D));
    attribute->requestOwnership(kyDistClientID(kyString("Bb"), 5, 6));
    attribute->requestOwnership(kyDistClientID(kyString("C"), 7, 8));
    // The owner entries carry the process id first.
    const OwnerBytes expected =
        kyDistTestSupport::cat({kyDistTestSupport::text0("speed"), speedValueBytes(), {0x00, 0x03},
                                ownerEntry("A", 0x01020304, 0x0A0B0C0D), ownerEntry("Bb", 5, 6), ownerEntry("C", 7, 8)});
    // Compared as hex text so that a failure shows readable bytes.
    EXPECT_EQ(kyDistTestSupport::hex(kyDistTestSupport::stored(*attribute)), kyDistTestSupport::hex(expected));

    // Restores into an attribute of a second object, whose count must go from 0 to 1: reading an
    // owner counts like gaining one.
    kyRefPointer<kyDistObject> other(new kyDistObject(kyString("other")));
    kyRefPointer<kyDistObjectAttribute> read(new kyDistObjectAttribute(other.get()));
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, expected);
    EXPECT_TRUE(result.ok) << result.error;
    // The whole input was used, nothing more and nothing less.
    EXPECT_EQ(result.left, 0u);
    EXPECT_EQ(kyTestSupport::text(read->getName()), "speed");
    EXPECT_EQ(read->getValue(), kyDynamicType(1.0));
    EXPECT_EQ(read->getOwner(), kyDistClientID(kyString("A"), 0x01020304, 0x0A0B0C0D));
    EXPECT_EQ(queueText(*read), "BbC");
    EXPECT_EQ(other->getOwnedAttributeCount(), 1u);

    // Without owner the count is 0 and nothing follows.
    kyRefPointer<kyDistObjectAttribute> free(new kyDistObjectAttribute(other.get()));
    EXPECT_TRUE(kyDistTestSupport::restoreFrom(
                    *free, kyDistTestSupport::cat({kyDistTestSupport::text0("x"), speedValueBytes(), {0, 0}}))
                    .ok);
    EXPECT_FALSE(free->hasOwner());
    // Storing it again gives the same bytes, including the zero count.
    EXPECT_EQ(kyDistTestSupport::hex(kyDistTestSupport::stored(*free)),
              kyDistTestSupport::hex(kyDistTestSupport::cat({kyDistTestSupport::text0("x"), speedValueBytes(), {0, 0}})));
}

struct OwnerListCase : kyTestSupport::NamedRow
{
    OwnerBytes tail; ///< what follows the attribute part
    bool ok;
    // Empty when the restore is expected to work.
    const char* error;
    const char* owner;
    const char* queue;
};

// An entry takes at least 9 bytes, an empty name's zero and two ids, so 2 owners are refused with
// 10 bytes left. In "EndsInsideAnId" the one entry passes that check with 10 bytes, but its name
// runs to the first zero and takes 8, leaving 2 for a four-byte id. When the second entry is cut,
// the owner read before it stays.
const OwnerListCase kOwnerListCases[] = {
    {"CountBeyondTheBytesLeft", {0x00, 0x02, 'A', 0, 0, 0, 0, 1, 0, 0, 0, 2}, false,
     "Stored count of 2 owners exceeds the 10 bytes left", "-", ""},
    {"HugeCount", {0xFF, 0xFF}, false, "Stored count of 65535 owners exceeds the 0 bytes left", "-", ""},
    {"EndsInsideAnId", {0x00, 0x01, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 0, 0, 0}, false,
     "Failed to read kySerializeBinary (4) bytes", "-", ""},
    {"EndsInsideTheCount", {0x00}, false, "Failed to read kySerializeBinary (2) bytes", "-", ""},
    {"SecondEntryCut", {0x00, 0x02, 'A', 0, 0, 0, 0, 1, 0, 0, 0, 2, 'B', 0, 0, 0, 0, 3, 0, 0, 0}, false,
     "Failed to read kySerializeBinary (4) bytes", "A", ""},
    {"RepeatedEntriesQueueOnce", {0x00, 0x03, 'A', 0, 0, 0, 0, 1, 0, 0, 0, 2, 'B', 0, 0, 0, 0, 3, 0, 0, 0, 4,
                                   'B', 0, 0, 0, 0, 3, 0, 0, 0, 4},
     true, "", "A", "B"},
    // A null client id names nobody: the next entry owns.
    {"NullEntryOwnsNothing", {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B', 0, 0, 0, 0, 3, 0, 0, 0, 4}, true, "", "B",
     ""},
};

class kyDistObjectAttributeOwnerList : public ::testing::TestWithParam<OwnerListCase>
{
};

TEST_P(kyDistObjectAttributeOwnerList, Restore)
{
    const OwnerListCase& c = GetParam();
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    kyRefPointer<kyDistObjectAttribute> read(new kyDistObjectAttribute(object.get()));
    const kyDistTestSupport::Restored result =
        kyDistTestSupport::restoreFrom(*read, kyDistTestSupport::cat({kyDistTestSupport::text0("a"), speedValueBytes(), c.tail}));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(ownerText(*read), c.owner);
    EXPECT_EQ(queueText(*read), c.queue);
    // The object's count has to agree with the attribute even after a failed restore, where an
    // owner may already be in place.
    EXPECT_EQ(object->getOwnedAttributeCount(), read->hasOwner() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistObjectAttribute, kyDistObjectAttributeOwnerList, ::testing::ValuesIn(kOwnerListCases),
                         kyTestSupport::RowName());

TEST(kyDistObjectAttribute, MoreThan65535OwnersAreNotStored)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    kyRefPointer<kyDistObjectAttribute> attribute(new kyDistObjectAttribute(kyString("a"), object.get()));
    // Must come before the queue is fetched: an attribute without requests can have a null queue.
    attribute->requestOwnership(kyDistClientID(kyString("owner"), 1, 1));
    // The queue taken over directly: 65535 waiting clients and the owner.
    kyList<kyDistClientID>* queue = attribute->getOwnershipRequests();
    // Appended straight to the list, past the checks of requestOwnership. The process ids run from
    // 2 to 65536, so no client equals another or the owner, whose id is 1.
    for (unsigned int i = 0; i < 65535; ++i)
        queue->append(new kyDistClientID(kyString("w"), i + 2, 1));

    kyTestSupport::ByteStream stream;
    EXPECT_FALSE(attribute->store(&stream));
    // 65535 waiting and one owner make 65536, one more than two bytes can count.
    EXPECT_EQ(kyTestSupport::text(stream.getError()), "Can not store 65536 owners: a stored count holds at most 65535");

    // The first waiting client becomes the owner, which leaves 65534 waiting and 65535 in all, the
    // largest count that fits.
    attribute->releaseOwnership();
    kyTestSupport::ByteStream fits;
    EXPECT_TRUE(attribute->store(&fits));
    const OwnerBytes bytes = fits.rest();
    // The attribute part comes first, so its size is the offset of the count.
    const std::size_t count = kyDistTestSupport::stored(attribute->getAttribute()).size();
    // Makes sure that both count bytes exist before they are read.
    ASSERT_GE(bytes.size(), count + 2);
    EXPECT_EQ(bytes[count], 0xFF);
    EXPECT_EQ(bytes[count + 1], 0xFF);
}

TEST(kyDistObjectAttribute, CopiesCarryNameAndValueOnly)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    kyRefPointer<kyDistObjectAttribute> attribute(
        new kyDistObjectAttribute(kyString("a"), kyDynamicType(kyString("v")), object.get()));
    ScriptClient subscriber('A');
    EXPECT_TRUE(attribute->subscribe(&subscriber));
    EXPECT_FALSE(attribute->subscribe(&subscriber)) << "each client at most once";
    attribute->requestOwnership(scriptClient('A'));
    attribute->requestOwnership(scriptClient('B'));

    // clone answers a base class pointer, so it is cast back to the class that was cloned.
    kyRefPointer<kyDistObjectAttribute> copy(static_cast<kyDistObjectAttribute*>(attribute->clone()));
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "a");
    EXPECT_EQ(copy->getValue(), kyDynamicType(kyString("v")));
    EXPECT_FALSE(copy->hasOwner());
    EXPECT_TRUE(copy->getOwner().isNull());
    EXPECT_EQ(copy->getOwnershipRequests(), nullptr);
    EXPECT_TRUE(copy->getSubscribers().isEmpty());
    // The copy belongs to no object, so owning it would not change any object's count.
    EXPECT_EQ(copy->getObject(), nullptr);
    EXPECT_EQ(object->getOwnedAttributeCount(), 1u) << "the copy counts nowhere";

    // With an owner only that owner may change the value; waiting in the queue is not enough. The
    // copy has no owner, so B may change it.
    EXPECT_TRUE(attribute->canChange(scriptClient('A')));
    EXPECT_FALSE(attribute->canChange(scriptClient('B')));
    EXPECT_TRUE(attribute->hasOwnershipRequest(scriptClient('B')));
    EXPECT_TRUE(copy->canChange(scriptClient('B')));
    // Locals are destroyed in reverse order, so the subscriber goes before the attribute; it is
    // taken off the list first. The second call answers false because it is no longer there.
    EXPECT_TRUE(attribute->unsubscribe(&subscriber));
    EXPECT_FALSE(attribute->unsubscribe(&subscriber));
}

TEST(kyDistObjectAttribute, DetachAndDestructionLeaveTheObject)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("obj")));
    kyRefPointer<kyDistObjectAttribute> attribute(new kyDistObjectAttribute(kyString("a"), object.get()));
    attribute->requestOwnership(scriptClient('A'));
    attribute->requestOwnership(scriptClient('B'));
    EXPECT_EQ(object->getOwnedAttributeCount(), 1u);
    // Detaching ends ownership without handing it to B, who was waiting, and takes the attribute
    // out of the object's count.
    attribute->detach();
    EXPECT_EQ(object->getOwnedAttributeCount(), 0u);
    EXPECT_FALSE(attribute->hasOwner());
    EXPECT_EQ(attribute->getObject(), nullptr);

    // Without an object the owner record still works, counting nowhere.
    attribute->requestOwnership(scriptClient('C'));
    EXPECT_EQ(ownerText(*attribute), "C");
    attribute->clearOwnershipRequests(false);
    // Drops the last reference. The destructor must not lower the count of an object it was
    // already detached from.
    attribute = nullptr;
    EXPECT_EQ(object->getOwnedAttributeCount(), 0u);

    // An attribute that outlives its object forgets it.
    ASSERT_TRUE(object->setAttributeValue(kyString("kept"), kyDynamicType(1.0)));
    // A second holder besides the object, which keeps the attribute alive when the object goes.
    kyRefPointer<kyDistObjectAttribute> kept(object->findAttribute(kyString("kept")));
    kept->requestOwnership(scriptClient('A'));
    // Frees the object, as this was its only holder. It has to detach its attributes on the way,
    // or the kept one would point to freed memory.
    object = nullptr;
    EXPECT_EQ(kept->getObject(), nullptr);
    EXPECT_FALSE(kept->hasOwner());
}

} // namespace
