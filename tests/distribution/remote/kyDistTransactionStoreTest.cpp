#include "kyDistRemoteTestSupport.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistTransaction.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A transaction's store gathers its stored form before it writes it: the
// bytes must be those that writing the count and then each attribute's own
// stored form give, in the dictionary's order, into any adapter and across
// the fragments of a remote message.

namespace {

typedef kyTestSupport::Bytes Bytes;

/// The header gap of a remote message's fragments.
constexpr unsigned int kStoreGap = 29;

/// A value whose tag is a text (not interned): read from its stored form
/// (a tag that starts with the interned mark behind the escape).
kyDynamicType textTaggedValue(const std::string& tag, const Bytes& data)
{
    Bytes bytes;
    if (!tag.empty() && static_cast<unsigned char>(tag[0]) == 0xFC)
        bytes = {0xFC, 0xFF, 0xFF};
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    bytes.push_back(0);
    bytes.push_back(static_cast<unsigned char>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyDynamicType value;
    value.read(&memory);
    EXPECT_FALSE(memory.hasError());
    EXPECT_EQ(value.getDynamicTypeID(), 0);
    return value;
}

/// The plain write: the count, then each attribute's store() in the
/// dictionary iterator's order.
Bytes plainlyStoredTransaction(const kyDistTransaction& transaction)
{
    kyTestSupport::ByteStream stream;
    const unsigned int count = transaction.getNumberOfAttributes();
    stream.write(static_cast<unsigned char>(count >> 8));
    stream.write(static_cast<unsigned char>(count));
    kyDictIterator<kyString, kyDistAttribute> walk(transaction.getAttributes());
    while (kyDictEntry<kyString, kyDistAttribute>* entry = walk.next())
        EXPECT_TRUE(entry->getItem()->store(&stream));
    return stream.rest();
}

struct TransactionStoreCase : kyTestSupport::NamedRow
{
    void (*fill)(kyDistTransaction& transaction);
};

const TransactionStoreCase kTransactionStoreCases[] = {
    {{"Empty"}, [](kyDistTransaction&) {}},
    {{"OneNumber"}, [](kyDistTransaction& t) { t.setAttributeValue(kyString("x"), kyDynamicType(0.25)); }},
    {{"MixedValues"},
     [](kyDistTransaction& t) {
         t.setAttributeValue(kyString("speed"), kyDynamicType(3.0));
         t.setAttributeValue(kyString("label"), kyDynamicType(kyString("fast")));
         t.setAttributeValue(kyString("id"), kyDynamicType(kyGUID("{00000000-0000-0000-0000-00000000000A}")));
         t.setAttributeValue(kyString("at"), kyDynamicType(kyVec3_<float>(1.0f, 2.0f, 3.0f)));
         t.setAttributeName(kyString("removed"));
         t.setAttributeName(kyString(""));
     }},
    {{"SharedAndEscapedNames"},
     [](kyDistTransaction& t) {
         // A name every process binds alike travels as its identifier; one
         // whose first byte is the interned mark is escaped.
         t.setAttributeValue(kyDynamicType::getInternedText(KY_DYN_ID_NUM), kyDynamicType(1.0));
         t.setAttributeValue(kyString("\xFC" "escaped"), kyDynamicType(2.0));
         t.setAttributeValue(kyString("plain"), kyDynamicType(-1e300));
     }},
    {{"TextTags"},
     [](kyDistTransaction& t) {
         t.setAttributeValue(kyString("a"), kyDynamicType(1.0));
         t.setAttributeValue(kyString("own"), textTaggedValue("myType", {1, 2, 3}));
         t.setAttributeValue(kyString("marked"), textTaggedValue("\xFC" "tag", {}));
         t.setAttributeValue(kyString("b"), kyDynamicType(2.0));
     }},
    {{"LongDataAndNames"},
     [](kyDistTransaction& t) {
         // Each longer than the store's gathering buffer, and some near it.
         t.setAttributeValue(kyString("short"), kyDynamicType(5.0));
         t.setAttributeValue(kyString("text"), kyDynamicType(kyString(std::string(3000, 'q').c_str())));
         t.setAttributeValue(kyString(std::string(700, 'n').c_str()), kyDynamicType(6.0));
         for (unsigned int length : {120u, 127u, 128u, 490u, 500u, 511u})
             t.setAttributeValue(kyString(("t" + std::to_string(length)).c_str()),
                                 kyDynamicType(kyString(std::string(length, 'v').c_str())));
     }},
    {{"ManyAttributes"},
     [](kyDistTransaction& t) {
         // Enough for the bucket table to grow twice.
         for (int i = 0; i < 200; ++i)
             t.setAttributeValue(kyString(("attribute" + std::to_string(i)).c_str()), kyDynamicType(i * 0.5));
     }},
};

class kyDistTransactionStore : public ::testing::TestWithParam<TransactionStoreCase>
{
};

TEST_P(kyDistTransactionStore, WritesThePlainBytes)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    GetParam().fill(*transaction);
    transaction->setReadOnly();
    const Bytes plain = plainlyStoredTransaction(*transaction);

    // A stream that takes every byte through its own calls.
    EXPECT_EQ(kyDistTestSupport::stored(*transaction), plain);

    // A remote message's fragments with inline writes, the stored form
    // starting at several places before a fragment's end.
    for (unsigned int before : {0u, 1u, 900u, 990u, 994u, 995u}) {
        kyRefList<kyDistSerializeMemoryData> list;
        kyDistSerializeAdapterMemory adapter;
        adapter.setHeaderSize(kStoreGap);
        adapter.setInlineWrites(true);
        adapter.setStore(&list);
        const Bytes prefix(before, 0xAB);
        if (before)
            adapter.write(prefix.data(), before);
        EXPECT_TRUE(transaction->store(&adapter));
        EXPECT_FALSE(adapter.hasError());
        adapter.setStore(nullptr);
        Bytes expected = prefix;
        expected.insert(expected.end(), plain.begin(), plain.end());
        EXPECT_EQ(kyDistRemoteTestSupport::payloadOf(list, kStoreGap), expected) << before << " bytes before";
    }
}

/// Writes prefix and then the transaction into a remote message's fragments.
void storeAfter(const kyDistTransaction& transaction, const Bytes& prefix, kyRefList<kyDistSerializeMemoryData>& list)
{
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kStoreGap);
    adapter.setInlineWrites(true);
    adapter.setStore(&list);
    if (!prefix.empty())
        adapter.write(prefix.data(), static_cast<unsigned int>(prefix.size()));
    EXPECT_TRUE(transaction.store(&adapter));
    adapter.setStore(nullptr);
}

/// restoreReplacing from the fragments behind skip bytes; answers whether it
/// succeeded with every byte taken.
bool replaceFromFragments(kyDistTransaction& transaction, kyRefList<kyDistSerializeMemoryData>& list,
                          unsigned int skip)
{
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kStoreGap);
    adapter.setStore(&list);
    Bytes skipped(skip);
    if (skip)
        EXPECT_EQ(adapter.read(skipped.data(), skip), skip);
    const bool ok = transaction.restoreReplacing(&adapter) && !adapter.hasError() && adapter.length() == 0;
    adapter.setStore(nullptr);
    return ok;
}

/// The names, values and order a transaction holds, compared through its
/// plain stored form and a lookup of each name.
void expectSameContents(const kyDistTransaction& held, const kyDistTransaction& fresh)
{
    EXPECT_EQ(plainlyStoredTransaction(held), plainlyStoredTransaction(fresh)) << "names, values and their order";
    EXPECT_EQ(held.getAttributes().getHashSize(), fresh.getAttributes().getHashSize());
    kyDictIterator<kyString, kyDistAttribute> walk(fresh.getAttributes());
    while (kyDictEntry<kyString, kyDistAttribute>* entry = walk.next()) {
        EXPECT_TRUE(held.verifyAttribute(entry->getKey(), entry->getItem()->getValue()))
            << entry->getKey().getString();
        EXPECT_EQ(held.getAttributeValue(entry->getKey()).getDynamicTypeID(),
                  entry->getItem()->getValue().getDynamicTypeID());
    }
}

// A kept transaction restored into again from a message's fragments (the
// session server's received transactions) holds what a new one restores:
// from the same names in the same order (read in the fragment's window),
// and from the stored forms of the other cases (other names and orders).
TEST_P(kyDistTransactionStore, RestoredIntoAKeptOneAsIntoANewOne)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    GetParam().fill(*transaction);
    for (const TransactionStoreCase& before : kTransactionStoreCases) {
        SCOPED_TRACE(before.name);
        kyRefPointer<kyDistTransaction> earlier(new kyDistTransaction());
        before.fill(*earlier);
        for (unsigned int skip : {0u, 1u, 990u, 994u}) {
            SCOPED_TRACE(skip);
            const Bytes prefix(skip, 0xAB);
            kyRefList<kyDistSerializeMemoryData> first;
            storeAfter(*earlier, prefix, first);
            kyRefList<kyDistSerializeMemoryData> list;
            storeAfter(*transaction, prefix, list);

            // Read twice: the second time every name is the record's own.
            kyRefPointer<kyDistTransaction> held(new kyDistTransaction());
            ASSERT_TRUE(replaceFromFragments(*held, first, skip));
            held->setReadOnly();
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(replaceFromFragments(*held, list, skip));
                EXPECT_TRUE(held->isEditable());
                expectSameContents(*held, *transaction);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistTransaction, kyDistTransactionStore, ::testing::ValuesIn(kTransactionStoreCases),
                         kyTestSupport::RowName());

/// A value of each kind and stored size: numbers of 1, 2, 4 and 8 bytes,
/// texts within and beyond the inline payload and at the one-byte length's
/// end, vectors, GUIDs, void and a text-tagged value.
std::vector<kyDynamicType> valuesOfEachKind()
{
    return {kyDynamicType(),
            kyDynamicType(5.0),
            kyDynamicType(-3.0),
            kyDynamicType(1000.0),
            kyDynamicType(100000.0),
            kyDynamicType(0.25),
            kyDynamicType(-1e300),
            kyDynamicTypeInt64(1234567890123LL),
            kyDynamicType(kyString("")),
            kyDynamicType(kyString("fast")),
            kyDynamicType(kyString("twelve bytes")),
            kyDynamicType(kyString("thirteen byte")),
            kyDynamicType(kyString(std::string(126, 'v').c_str())),
            kyDynamicType(kyString(std::string(127, 'w').c_str())),
            kyDynamicType(kyString(std::string(300, 'z').c_str())),
            kyDynamicType(kyVec2_<float>(1.0f, 2.0f)),
            kyDynamicType(kyVec3_<float>(1.0f, 2.0f, 3.0f)),
            kyDynamicType(kyVec4_<float>(1.0f, 2.0f, 3.0f, 4.0f)),
            kyDynamicType(kyGUID("{00000000-0000-0000-0000-00000000000A}")),
            kyDynamicType(kyGUID()),
            textTaggedValue("myType", {1, 2, 3})};
}

// The same names with values of every kind after every kind: a kept
// record's value takes each (in the fragment's window or not) as a new
// transaction's does, also where only some of the attributes' values can
// be read in the window.
TEST(kyDistTransaction, KeptRecordsTakeValuesOfEveryKind)
{
    const std::vector<kyDynamicType> values = valuesOfEachKind();
    for (std::size_t was = 0; was < values.size(); ++was) {
        for (std::size_t now = 0; now < values.size(); ++now) {
            SCOPED_TRACE(std::to_string(was) + " then " + std::to_string(now));
            kyRefPointer<kyDistTransaction> earlier(new kyDistTransaction());
            earlier->setAttributeValue(kyString("x"), values[was]);
            earlier->setAttributeValue(kyString("y"), values[now]);
            kyRefPointer<kyDistTransaction> next(new kyDistTransaction());
            next->setAttributeValue(kyString("x"), values[now]);
            next->setAttributeValue(kyString("y"), values[was]);
            kyRefList<kyDistSerializeMemoryData> first;
            storeAfter(*earlier, Bytes(), first);
            kyRefList<kyDistSerializeMemoryData> list;
            storeAfter(*next, Bytes(), list);

            kyRefPointer<kyDistTransaction> held(new kyDistTransaction());
            ASSERT_TRUE(replaceFromFragments(*held, first, 0));
            ASSERT_TRUE(replaceFromFragments(*held, list, 0));
            expectSameContents(*held, *next);
            EXPECT_TRUE(held->getAttributeValue(kyString("x")) == values[now]);
            EXPECT_TRUE(held->getAttributeValue(kyString("y")) == values[was]);
        }
    }
}

// A transaction holding one attribute finds it wherever it sits in the
// bucket table, also after it was replaced by one in another bucket
// (stores and restores keep a hint of the bucket).
TEST(kyDistTransaction, ALoneAttributeReplacedIsStoredAndRestored)
{
    kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
    kyRefPointer<kyDistTransaction> held(new kyDistTransaction());
    kyString previous;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const kyString name(("n" + std::to_string(i * 7)).c_str());
        if (i != 0)
            ASSERT_TRUE(transaction->removeAttribute(previous));
        ASSERT_TRUE(transaction->setAttributeValue(name, kyDynamicType(static_cast<double>(i))));
        previous = name;
        EXPECT_EQ(kyDistTestSupport::stored(*transaction), plainlyStoredTransaction(*transaction));
        kyRefList<kyDistSerializeMemoryData> list;
        storeAfter(*transaction, Bytes(), list);
        ASSERT_TRUE(replaceFromFragments(*held, list, 0));
        expectSameContents(*held, *transaction);
        // The same name again with another value: read in the window.
        ASSERT_TRUE(transaction->setAttributeValue(name, kyDynamicType(i + 0.5)));
        kyRefList<kyDistSerializeMemoryData> again;
        storeAfter(*transaction, Bytes(), again);
        ASSERT_TRUE(replaceFromFragments(*held, again, 0));
        expectSameContents(*held, *transaction);
    }
}

} // namespace
