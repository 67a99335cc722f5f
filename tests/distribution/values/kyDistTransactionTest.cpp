/*
 * Checks that a transaction keeps its attributes through storing, restoring, editing, cloning and
 * iteration, and that faulty bytes are refused with the adapter's error. The first tests build
 * transactions through the setters and look at them through getters, iterator and stored bytes.
 * The later ones are driven by tables: storedList composes bytes from a plain list, replaceFrom
 * feeds them to restoreReplacing, and the outcome is compared with a new transaction restored from
 * the same bytes. One table of faulty inputs serves both restore and restoreReplacing, which
 * differ in what they leave behind after a failure.
 */
#include "kyDistTestSupport.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

typedef kyDistTestSupport::Bytes TransactionBytes;

// Holds four attributes: a number, a text, a GUID and a name without a value. The counts of 4, 3
// and 9 expected further down rest on this, so another attribute here changes them all.
kyRefPointer<kyDistTransaction> filledTransaction()
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction(kyString("speed"), kyDynamicType(3.0)));
    transaction->setAttributeValue(kyString("label"), kyDynamicType(kyString("fast")));
    transaction->setAttributeValue(kyString("id"), kyDynamicType(kyGUID("{00000000-0000-0000-0000-00000000000A}")));
    // Setting only the name still creates an attribute; its value reads as void.
    transaction->setAttributeName(kyString("removed"));
    return transaction;
}

TEST(kyDistTransaction, EmptyTransactionIsTwoZeroBytes)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    // The two bytes are the attribute count, which is stored even when it is zero.
    EXPECT_EQ(kyDistTestSupport::stored(*transaction), (TransactionBytes{0x00, 0x00}));
    EXPECT_TRUE(transaction->isEditable());
    EXPECT_EQ(transaction->getNumberOfAttributes(), 0u);
}

TEST(kyDistTransaction, StoreAndRestoreKeepNamesAndValues)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    // Being read-only stops changes but not storing: the bytes are taken after this call.
    transaction->setReadOnly();
    const TransactionBytes bytes = kyDistTestSupport::stored(*transaction);

    kyRefPointer<kyDistTransaction> read(new kyDistTransaction());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read->getNumberOfAttributes(), 4u);
    // Walks the source and looks each attribute up by name in the copy, so this loop does not
    // depend on the order in which the copy holds them. The count checked above rules out extra
    // attributes.
    kyDistTransactionIterator it(transaction);
    while (it())
        EXPECT_TRUE(read->verifyAttribute(it.current().getName(), it.current().getValue()))
            << kyTestSupport::text(it.current().getName());
    EXPECT_FALSE(read->verifyAttribute(kyString("speed"), kyDynamicType(4.0)));
    // An absent name does not verify even against a void value, although getAttributeValue answers
    // void for it.
    EXPECT_FALSE(read->verifyAttribute(kyString("none"), kyDynamicType()));

    // Present attributes stay; a name read again adds a second entry.
    kyRefPointer<kyDistTransaction> more(new kyDistTransaction(kyString("kept"), kyDynamicType(1.0)));
    EXPECT_TRUE(kyDistTestSupport::restoreFrom(*more, bytes).ok);
    EXPECT_TRUE(kyDistTestSupport::restoreFrom(*more, bytes).ok);
    // The one attribute held before plus four from each of the two restores: 1 + 4 + 4 = 9. Plain
    // restore adds to what is there and does not look for names already present.
    EXPECT_EQ(more->getNumberOfAttributes(), 9u);
    EXPECT_TRUE(more->verifyAttribute(kyString("kept"), kyDynamicType(1.0)));
}

TEST(kyDistTransaction, ReadOnlyRefusesEveryChange)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    transaction->setReadOnly();
    EXPECT_FALSE(transaction->isEditable());
    // Both a present and an absent name are tried, since changing a value and adding an attribute
    // are different changes and both must be refused.
    EXPECT_FALSE(transaction->setAttributeValue(kyString("speed"), kyDynamicType(9.0)));
    EXPECT_FALSE(transaction->setAttributeValue(kyString("new"), kyDynamicType(9.0)));
    EXPECT_FALSE(transaction->setAttributeName(kyString("new")));
    EXPECT_FALSE(transaction->removeAttribute(kyString("speed")));
    TransactionBytes bytes{0x00, 0x00};
    // An empty stored form would change nothing even if it were accepted, so the refusal has to
    // show in the return value and in the two bytes still unread.
    kySerializeAdapterMemory memory(bytes.data(), 2);
    EXPECT_FALSE(transaction->restore(&memory));
    EXPECT_EQ(memory.length(), 2u) << "nothing read";
    kyDistTransactionIterator it(transaction);
    // The iterator has to stand on an attribute first; otherwise remove() would return false for
    // lack of a current one and prove nothing about read-only.
    ASSERT_TRUE(it());
    EXPECT_FALSE(it.remove());
    EXPECT_EQ(transaction->getNumberOfAttributes(), 4u);
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0)));

    // Its copies are editable.
    kyRefPointer<kyDistTransaction> clone(static_cast<kyDistTransaction*>(transaction->clone()));
    EXPECT_TRUE(clone->isEditable());
    EXPECT_EQ(clone->getNumberOfAttributes(), 4u);
    EXPECT_TRUE(clone->setAttributeValue(kyString("speed"), kyDynamicType(9.0)));
    // The change made to the clone must not reach the source, so the two may not share their
    // attributes.
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0)));
}

TEST(kyDistTransaction, SettersAndGetters)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    // Setting a name that exists succeeds without doing anything; it is not a way to clear a
    // value.
    EXPECT_TRUE(transaction->setAttributeName(kyString("speed")));
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0))) << "a present name keeps its value";
    // A name without a value and an absent name both give void here. Only hasAttribute, or the
    // getters that return a bool, can tell them apart.
    EXPECT_TRUE(transaction->getAttributeValue(kyString("removed")).is(kyDynTagVoid));
    EXPECT_TRUE(transaction->getAttributeValue(kyString("none")).is(kyDynTagVoid));

    // The start value is one that no attribute holds, so a getter that writes its output before it
    // fails would be noticed. The text, GUID and dynamic value below are checked in the same way.
    double number = -1;
    EXPECT_FALSE(transaction->getAttributeNumber(kyString("label"), number));
    EXPECT_FALSE(transaction->getAttributeNumber(kyString("none"), number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(transaction->getAttributeNumber(kyString("speed"), number));
    EXPECT_EQ(number, 3.0);
    kyString text("untouched");
    // The typed getters do not convert: the number 3.0 is not handed out as a text.
    EXPECT_FALSE(transaction->getAttributeString(kyString("speed"), text));
    EXPECT_EQ(kyTestSupport::text(text), "untouched");
    EXPECT_TRUE(transaction->getAttributeString(kyString("label"), text));
    EXPECT_EQ(kyTestSupport::text(text), "fast");
    kyGUID guid;
    EXPECT_FALSE(transaction->getAttributeGuid(kyString("label"), guid));
    EXPECT_EQ(guid, kyGUID());
    EXPECT_TRUE(transaction->getAttributeGuid(kyString("id"), guid));
    EXPECT_EQ(guid, kyGUID("{00000000-0000-0000-0000-00000000000A}"));
    kyDynamicType value(1.0);
    EXPECT_FALSE(transaction->getAttributeValue(kyString("none"), value));
    EXPECT_EQ(value, kyDynamicType(1.0));

    EXPECT_TRUE(transaction->removeAttribute(kyString("label")));
    // The second removal finds nothing and says so with false.
    EXPECT_FALSE(transaction->removeAttribute(kyString("label")));
    EXPECT_FALSE(transaction->hasAttribute(kyString("label")));
    EXPECT_EQ(transaction->getNumberOfAttributes(), 3u);
}

TEST(kyDistTransaction, RemovingThroughTheIteratorVisitsEachAttributeOnce)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    // Enough names for growth and for buckets holding several attributes.
    for (int i = 0; i < 60; ++i)
        transaction->setAttributeValue(kyString::formatString("n%d", i), kyDynamicType(static_cast<double>(i)));
    // A multiset keeps repeats, so a name visited twice raises its size above 60. Comparing it
    // with a plain set further down separates the two faults: a missed name and a doubled one.
    std::multiset<std::string> visited;
    kyDistTransactionIterator it(*transaction);
    EXPECT_FALSE(it.remove()) << "no current attribute yet";
    while (it()) {
        visited.insert(kyTestSupport::text(it.current().getName()));
        EXPECT_TRUE(it.remove());
        // After a removal there is no current attribute until the iterator is advanced, yet the
        // loop must still go on to the right next one.
        EXPECT_FALSE(it.remove()) << "removed already";
    }
    EXPECT_EQ(transaction->getNumberOfAttributes(), 0u);
    EXPECT_EQ(visited.size(), 60u);
    EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()).size(), 60u) << "each once";

    // Removing every second one keeps the others in order.
    for (int i = 0; i < 10; ++i)
        transaction->setAttributeValue(kyString::formatString("m%d", i), kyDynamicType());
    std::string before;
    // The order is that of the transaction's own table and not of insertion, so it is recorded by
    // one walk before anything is removed.
    kyDistTransactionIterator walk(transaction);
    while (walk())
        before += kyTestSupport::text(walk.current().getName()) + ";";
    // The same iterator starts over, so the second walk meets the names in the order just
    // recorded.
    walk.reset();
    std::string kept;
    // The flag flips on each step: the first, third, fifth, seventh and ninth names go and the
    // other five stay.
    for (bool drop = true; walk(); drop = !drop) {
        if (drop)
            walk.remove();
        else
            kept += kyTestSupport::text(walk.current().getName()) + ";";
    }
    std::string expected;
    bool drop = true;
    // Cuts the recorded walk at each semicolon and keeps every second piece with its separator.
    // For "m3;m7;" the first piece ends at 2 and is dropped, start becomes 3, the next end is 5,
    // and substr(3, 3) gives "m7;".
    for (std::size_t start = 0, end; (end = before.find(';', start)) != std::string::npos; start = end + 1, drop = !drop)
        if (!drop)
            expected += before.substr(start, end - start + 1);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(transaction->getNumberOfAttributes(), 5u);
}

// One faulty stored form, the exact error text it must produce, and how many attributes plain
// restore leaves in a new transaction after failing.
struct TransactionRestoreCase : kyTestSupport::NamedRow
{
    TransactionBytes bytes;
    const char* error;
    unsigned int attributes;
};

// The second row claims 256 attributes (0x01, 0x00) while 8 - 2 = 6 bytes follow, and is refused
// before any attribute is read. The third row has one whole attribute and then ends inside the
// name of the second, so one attribute is already in.
const TransactionRestoreCase kTransactionRestoreCases[] = {
    {"EndsInsideTheCount", {0x00}, "Failed to read kySerializeBinary (2) bytes", 0},
    {"CountBeyondTheBytesLeft", {0x01, 0x00, 'a', 0, 0xFC, 0x01, 0x00, 0x00},
     "Stored count of 256 attributes exceeds the 6 bytes left", 0},
    {"SecondAttributeCut", {0x00, 0x02, 'a', 0, 0xFC, 0x01, 0x00, 0x00, 'b'}, "Memory Adapter read beyond end", 1},
};

class kyDistTransactionRestore : public ::testing::TestWithParam<TransactionRestoreCase>
{
};

TEST_P(kyDistTransactionRestore, FailsWithTheAdaptersError)
{
    const TransactionRestoreCase& c = GetParam();
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*transaction, c.bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    // Plain restore does not roll back: what was read before the fault stays, one attribute for
    // the third row.
    EXPECT_EQ(transaction->getNumberOfAttributes(), c.attributes);
}

INSTANTIATE_TEST_SUITE_P(kyDistTransaction, kyDistTransactionRestore, ::testing::ValuesIn(kTransactionRestoreCases),
                         kyTestSupport::RowName());

// --- Restoring into a transaction that holds attributes already -------------------

/// One attribute of a stored form: a name and a number, or a text when text is set.
struct Stored
{
    std::string name;
    double number;
    const char* text = nullptr;
};

/// The stored form of the attributes in this order, duplicates included
/// (each attribute's bytes as a transaction of its own stores them).
TransactionBytes storedList(const std::vector<Stored>& attributes)
{
    // The count takes two bytes, high byte first: 30 attributes give 0x00 0x1E, and 256 would give
    // 0x01 0x00.
    TransactionBytes bytes{static_cast<unsigned char>(attributes.size() >> 8),
                           static_cast<unsigned char>(attributes.size())};
    for (const Stored& attribute : attributes) {
        const kyDynamicType value = attribute.text ? kyDynamicType(kyString(attribute.text))
                                                   : kyDynamicType(attribute.number);
        // The length is passed along because a name may contain a zero byte, at which a plain C
        // string would end.
        kyRefPointer<kyDistTransaction> single(
            new kyDistTransaction(kyString(attribute.name.data(), static_cast<unsigned short>(attribute.name.size())),
                                  value));
        const TransactionBytes one = kyDistTestSupport::stored(*single);
        // Skips the two count bytes of the single transaction, so only the attribute's own bytes
        // are appended after the common count.
        bytes.insert(bytes.end(), one.begin() + 2, one.end());
    }
    return bytes;
}

// Appends the index to the prefix and adds it to the base: numbered("a", 6, 1) gives a0 = 1 up to
// a5 = 6.
std::vector<Stored> numbered(const char* prefix, int count, double base)
{
    std::vector<Stored> attributes;
    for (int i = 0; i < count; ++i)
        attributes.push_back({prefix + std::to_string(i), base + i});
    return attributes;
}

/// The held transaction's names in its own order, with new numbers.
std::vector<Stored> inHeldOrder(const kyDistTransaction& held, double base)
{
    std::vector<Stored> attributes;
    kyDistTransactionIterator walk(held);
    while (walk())
        attributes.push_back({kyTestSupport::text(walk.current().getName()), base + attributes.size()});
    return attributes;
}

/// restoreReplacing from bytes, answered as restoreFrom answers restore.
kyDistTestSupport::Restored replaceFrom(kyDistTransaction& transaction, TransactionBytes bytes)
{
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const bool ok = transaction.restoreReplacing(&memory);
    return {ok, memory.hasError() ? std::string(memory.getError().getString()) : std::string(), memory.length()};
}

// What a transaction holds first, what is then restored into it, and how both are set up. The
// expected outcome is not listed, since the test derives it from a new transaction.
struct ReplaceCase : kyTestSupport::NamedRow
{
    std::vector<Stored> held;
    /// The stored attributes; empty with heldOrder set: the held names in
    /// the held transaction's order, with new values.
    std::vector<Stored> stored;
    bool heldOrder;
    /// The held attributes set through the setters (a name a stored form
    /// cannot carry) rather than restored.
    bool bySetters;
};

// The rows vary how the new names relate to the held ones: same order, other order, fewer, more,
// one a prefix of the other, repeated, or none. The rows of 30 names are there for a table that
// has grown. The name with a zero byte needs its explicit length of 3, and must not be taken for
// the stored "a".
const ReplaceCase kReplaceCases[] = {
    {"OneNameNewValue", {{"x", 1}}, {{"x", 2}}, false, false},
    {"ANumberBecomesAText", {{"x", 1}}, {{"x", 0, "text"}}, false, false},
    {"SeveralNamesInTheHeldOrder", numbered("a", 6, 1), {}, true, false},
    {"GrownTableInTheHeldOrder", numbered("g", 30, 1), {}, true, false},
    {"SameNamesReversed", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"c", 7}, {"b", 8}, {"a", 9}}, false, false},
    {"OtherNames", {{"a", 1}, {"b", 2}}, {{"c", 3}, {"d", 4}}, false, false},
    {"FewerNames", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"b", 5}}, false, false},
    {"MoreNames", {{"a", 1}}, {{"a", 5}, {"b", 6}, {"c", 7}}, false, false},
    {"ALongerName", {{"ab", 1}}, {{"abc", 2}}, false, false},
    {"AShorterName", {{"abc", 1}}, {{"ab", 2}}, false, false},
    {"ANameHeldWithAZeroByte", {{std::string("a\0b", 3), 1}}, {{"a", 2}}, false, true},
    {"DuplicatesKept", {{"a", 1}, {"a", 2}}, {{"a", 3}, {"a", 4}}, false, false},
    {"ADuplicateMore", {{"a", 1}}, {{"a", 3}, {"a", 4}}, false, false},
    {"ADuplicateLess", {{"a", 1}, {"a", 2}}, {{"a", 3}}, false, false},
    {"GrownTableThenFewNames", numbered("g", 30, 1), numbered("g", 5, 50), false, false},
    {"GrownTableThenManyOtherNames", numbered("g", 30, 1), numbered("h", 25, 50), false, false},
    {"FromEmpty", {}, {{"a", 1}, {"b", 2}}, false, false},
    {"ToEmpty", {{"a", 1}, {"b", 2}}, {}, false, false},
};

class kyDistTransactionReplace : public ::testing::TestWithParam<ReplaceCase>
{
};

// A transaction restored into again holds exactly what a new transaction
// restored from the same bytes holds: nothing of its earlier attributes,
// the same names and values in the same order.
TEST_P(kyDistTransactionReplace, GivesWhatANewTransactionRestores)
{
    const ReplaceCase& c = GetParam();
    kyRefPointer<kyDistTransaction> held(new kyDistTransaction());
    if (c.bySetters) {
        for (const Stored& attribute : c.held)
            held->setAttributeValue(kyString(attribute.name.data(), static_cast<unsigned short>(attribute.name.size())),
                                    kyDynamicType(attribute.number));
    } else {
        // Filling goes through restoreReplacing too, which keeps duplicates.
        ASSERT_TRUE(replaceFrom(*held, storedList(c.held)).ok);
    }
    ASSERT_EQ(held->getNumberOfAttributes(), c.held.size());
    held->setReadOnly(); // as the session leaves a received request it applied

    // Has to be built before the replacing, because the held order can only be read while the old
    // attributes are still there.
    const TransactionBytes bytes = storedList(c.heldOrder ? inHeldOrder(*held, 100) : c.stored);
    const kyDistTestSupport::Restored replaced = replaceFrom(*held, bytes);
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_EQ(replaced.left, 0u);
    // Unlike restore, which refuses a read-only transaction, restoreReplacing takes it and leaves
    // it editable.
    EXPECT_TRUE(held->isEditable());

    kyRefPointer<kyDistTransaction> fresh(new kyDistTransaction());
    ASSERT_TRUE(kyDistTestSupport::restoreFrom(*fresh, bytes).ok);
    EXPECT_EQ(held->getNumberOfAttributes(), fresh->getNumberOfAttributes());
    // The table size has to match as well: after 30 names and then 5, the size must be that of a
    // transaction that only ever saw the 5.
    EXPECT_EQ(held->getAttributes().getHashSize(), fresh->getAttributes().getHashSize());
    EXPECT_EQ(kyDistTestSupport::stored(*held), kyDistTestSupport::stored(*fresh)) << "names, values and their order";
    // Asks for the earlier names by lookup, which the stored bytes do not exercise. In the row
    // OtherNames both sides must deny "a" and "b".
    for (const Stored& attribute : c.held) {
        const kyString name(attribute.name.data(), static_cast<unsigned short>(attribute.name.size()));
        EXPECT_EQ(held->hasAttribute(name), fresh->hasAttribute(name)) << attribute.name;
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistTransaction, kyDistTransactionReplace, ::testing::ValuesIn(kReplaceCases),
                         kyTestSupport::RowName());

// Uses the same faulty rows as the plain restore test but ignores their attribute count: here a
// failure leaves nothing, also for the third row where restore keeps one.
TEST(kyDistTransaction, RestoringIntoAgainFailsAsRestoreDoesAndLeavesItEmpty)
{
    for (const TransactionRestoreCase& c : kTransactionRestoreCases) {
        SCOPED_TRACE(c.name);
        kyRefPointer<kyDistTransaction> held(new kyDistTransaction());
        // Holding "a" and "b" makes the third row begin like a match, with "a" replaced before the
        // cut in "b" is met.
        ASSERT_TRUE(replaceFrom(*held, storedList({{"a", 1}, {"b", 2}})).ok);

        const kyDistTestSupport::Restored bad = replaceFrom(*held, c.bytes);
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.error, c.error);
        EXPECT_EQ(held->getNumberOfAttributes(), 0u);

        // And it takes the next stored form as a new one would.
        const TransactionBytes next = storedList({{"b", 3}});
        ASSERT_TRUE(replaceFrom(*held, next).ok);
        // Equal bytes show that neither the old attributes nor the partly read ones are left over.
        EXPECT_EQ(kyDistTestSupport::stored(*held), next);

        // A new transaction (the records entered as they are read) fails the
        // same way and keeps none of the attributes read before the fault.
        kyRefPointer<kyDistTransaction> fresh(new kyDistTransaction());
        const kyDistTestSupport::Restored freshBad = replaceFrom(*fresh, c.bytes);
        EXPECT_FALSE(freshBad.ok);
        EXPECT_EQ(freshBad.error, c.error);
        EXPECT_EQ(fresh->getNumberOfAttributes(), 0u);
        ASSERT_TRUE(replaceFrom(*fresh, next).ok);
        EXPECT_EQ(kyDistTestSupport::stored(*fresh), next);
    }
}

} // namespace
