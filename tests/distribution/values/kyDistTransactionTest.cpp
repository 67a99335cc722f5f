#include "kyDistTestSupport.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

typedef kyDistTestSupport::Bytes TransactionBytes;

kyRefPointer<kyDistTransaction> filledTransaction()
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction(kyString("speed"), kyDynamicType(3.0)));
    transaction->setAttributeValue(kyString("label"), kyDynamicType(kyString("fast")));
    transaction->setAttributeValue(kyString("id"), kyDynamicType(kyGUID("{00000000-0000-0000-0000-00000000000A}")));
    transaction->setAttributeName(kyString("removed"));
    return transaction;
}

TEST(kyDistTransaction, EmptyTransactionIsTwoZeroBytes)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    EXPECT_EQ(kyDistTestSupport::stored(*transaction), (TransactionBytes{0x00, 0x00}));
    EXPECT_TRUE(transaction->isEditable());
    EXPECT_EQ(transaction->getNumberOfAttributes(), 0u);
}

TEST(kyDistTransaction, StoreAndRestoreKeepNamesAndValues)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    transaction->setReadOnly();
    const TransactionBytes bytes = kyDistTestSupport::stored(*transaction);

    kyRefPointer<kyDistTransaction> read(new kyDistTransaction());
    const kyDistTestSupport::Restored result = kyDistTestSupport::restoreFrom(*read, bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read->getNumberOfAttributes(), 4u);
    kyDistTransactionIterator it(transaction);
    while (it())
        EXPECT_TRUE(read->verifyAttribute(it.current().getName(), it.current().getValue()))
            << kyTestSupport::text(it.current().getName());
    EXPECT_FALSE(read->verifyAttribute(kyString("speed"), kyDynamicType(4.0)));
    EXPECT_FALSE(read->verifyAttribute(kyString("none"), kyDynamicType()));

    // Present attributes stay; a name read again adds a second entry.
    kyRefPointer<kyDistTransaction> more(new kyDistTransaction(kyString("kept"), kyDynamicType(1.0)));
    EXPECT_TRUE(kyDistTestSupport::restoreFrom(*more, bytes).ok);
    EXPECT_TRUE(kyDistTestSupport::restoreFrom(*more, bytes).ok);
    EXPECT_EQ(more->getNumberOfAttributes(), 9u);
    EXPECT_TRUE(more->verifyAttribute(kyString("kept"), kyDynamicType(1.0)));
}

TEST(kyDistTransaction, ReadOnlyRefusesEveryChange)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    transaction->setReadOnly();
    EXPECT_FALSE(transaction->isEditable());
    EXPECT_FALSE(transaction->setAttributeValue(kyString("speed"), kyDynamicType(9.0)));
    EXPECT_FALSE(transaction->setAttributeValue(kyString("new"), kyDynamicType(9.0)));
    EXPECT_FALSE(transaction->setAttributeName(kyString("new")));
    EXPECT_FALSE(transaction->removeAttribute(kyString("speed")));
    TransactionBytes bytes{0x00, 0x00};
    kySerializeAdapterMemory memory(bytes.data(), 2);
    EXPECT_FALSE(transaction->restore(&memory));
    EXPECT_EQ(memory.length(), 2u) << "nothing read";
    kyDistTransactionIterator it(transaction);
    ASSERT_TRUE(it());
    EXPECT_FALSE(it.remove());
    EXPECT_EQ(transaction->getNumberOfAttributes(), 4u);
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0)));

    // Its copies are editable.
    kyRefPointer<kyDistTransaction> clone(static_cast<kyDistTransaction*>(transaction->clone()));
    EXPECT_TRUE(clone->isEditable());
    EXPECT_EQ(clone->getNumberOfAttributes(), 4u);
    EXPECT_TRUE(clone->setAttributeValue(kyString("speed"), kyDynamicType(9.0)));
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0)));
}

TEST(kyDistTransaction, SettersAndGetters)
{
    kyRefPointer<kyDistTransaction> transaction = filledTransaction();
    EXPECT_TRUE(transaction->setAttributeName(kyString("speed")));
    EXPECT_TRUE(transaction->verifyAttribute(kyString("speed"), kyDynamicType(3.0))) << "a present name keeps its value";
    EXPECT_TRUE(transaction->getAttributeValue(kyString("removed")).is(kyDynTagVoid));
    EXPECT_TRUE(transaction->getAttributeValue(kyString("none")).is(kyDynTagVoid));

    double number = -1;
    EXPECT_FALSE(transaction->getAttributeNumber(kyString("label"), number));
    EXPECT_FALSE(transaction->getAttributeNumber(kyString("none"), number));
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(transaction->getAttributeNumber(kyString("speed"), number));
    EXPECT_EQ(number, 3.0);
    kyString text("untouched");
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
    std::multiset<std::string> visited;
    kyDistTransactionIterator it(*transaction);
    EXPECT_FALSE(it.remove()) << "no current attribute yet";
    while (it()) {
        visited.insert(kyTestSupport::text(it.current().getName()));
        EXPECT_TRUE(it.remove());
        EXPECT_FALSE(it.remove()) << "removed already";
    }
    EXPECT_EQ(transaction->getNumberOfAttributes(), 0u);
    EXPECT_EQ(visited.size(), 60u);
    EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()).size(), 60u) << "each once";

    // Removing every second one keeps the others in order.
    for (int i = 0; i < 10; ++i)
        transaction->setAttributeValue(kyString::formatString("m%d", i), kyDynamicType());
    std::string before;
    kyDistTransactionIterator walk(transaction);
    while (walk())
        before += kyTestSupport::text(walk.current().getName()) + ";";
    walk.reset();
    std::string kept;
    for (bool drop = true; walk(); drop = !drop) {
        if (drop)
            walk.remove();
        else
            kept += kyTestSupport::text(walk.current().getName()) + ";";
    }
    std::string expected;
    bool drop = true;
    for (std::size_t start = 0, end; (end = before.find(';', start)) != std::string::npos; start = end + 1, drop = !drop)
        if (!drop)
            expected += before.substr(start, end - start + 1);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(transaction->getNumberOfAttributes(), 5u);
}

struct TransactionRestoreCase : kyTestSupport::NamedRow
{
    TransactionBytes bytes;
    const char* error;
    unsigned int attributes;
};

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
    EXPECT_EQ(transaction->getNumberOfAttributes(), c.attributes);
}

INSTANTIATE_TEST_SUITE_P(kyDistTransaction, kyDistTransactionRestore, ::testing::ValuesIn(kTransactionRestoreCases),
                         kyTestSupport::RowName());

} // namespace
