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

INSTANTIATE_TEST_SUITE_P(kyDistTransaction, kyDistTransactionStore, ::testing::ValuesIn(kTransactionStoreCases),
                         kyTestSupport::RowName());

} // namespace
