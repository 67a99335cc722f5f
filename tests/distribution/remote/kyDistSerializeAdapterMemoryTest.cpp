#include "kyDistRemoteTestSupport.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistSerializeMemoryData.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kyTestSupport::Bytes AdapterBytes;

constexpr unsigned int kGap = 29;

AdapterBytes countingBytes(unsigned int n, unsigned int start = 0)
{
    AdapterBytes bytes(n);
    for (unsigned int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(start + i * 7 + i / 251);
    return bytes;
}

/// A store written with header size 29.
struct WrittenStore
{
    kyRefList<kyDistSerializeMemoryData> list;
    kyDistSerializeAdapterMemory adapter;

    WrittenStore()
    {
        adapter.setHeaderSize(kGap);
        adapter.setStore(&list);
    }
    void write(const AdapterBytes& bytes) { adapter.write(bytes.data(), static_cast<unsigned int>(bytes.size())); }
};

TEST(kyDistSerializeAdapterMemory, EmptyStoreStartsAWriteBehindTheGap)
{
    WrittenStore store;
    ASSERT_EQ(store.list.getSize(), 1u);
    EXPECT_EQ(store.list.getFirst()->getUsedLength(), kGap);
    EXPECT_EQ(store.adapter.getPosition(), kGap);
    EXPECT_FALSE(store.adapter.hasError());
}

TEST(kyDistSerializeAdapterMemory, PayloadFillsFragmentsBehindEachGap)
{
    // 995 bytes fill the first fragment exactly; the 996th starts the second
    // behind its own gap, at raw position 1024 + 29.
    for (const bool blockWrite : {true, false}) {
        SCOPED_TRACE(blockWrite ? "block" : "bytes");
        WrittenStore store;
        const AdapterBytes payload = countingBytes(995 + 995 + 10);
        auto write = [&](unsigned int from, unsigned int n) {
            if (blockWrite)
                store.adapter.write(payload.data() + from, n);
            else
                for (unsigned int i = 0; i < n; ++i)
                    store.adapter.write(payload[from + i]);
        };
        write(0, 995);
        EXPECT_EQ(store.list.getSize(), 1u);
        EXPECT_EQ(store.list.getFirst()->getUsedLength(), 1024u);
        EXPECT_EQ(store.adapter.getPosition(), 1024u);
        write(995, 1);
        ASSERT_EQ(store.list.getSize(), 2u);
        EXPECT_EQ(store.adapter.getPosition(), 1054u); // the 996th byte lies at 1053
        EXPECT_EQ(store.list.getLast()->getData()[1053 - 1024], payload[995]);
        write(996, static_cast<unsigned int>(payload.size()) - 996);
        const std::vector<AdapterBytes> fragments = kyDistRemoteTestSupport::fragmentBytes(store.list);
        ASSERT_EQ(fragments.size(), 3u);
        EXPECT_EQ(fragments[0].size(), 1024u);
        EXPECT_EQ(fragments[1].size(), 1024u);
        EXPECT_EQ(fragments[2].size(), kGap + 10u);
        EXPECT_EQ(kyDistRemoteTestSupport::payloadOf(store.list, kGap), payload);
        // The gaps stay untouched (zeros) for the channel's header.
        for (const AdapterBytes& fragment : fragments)
            EXPECT_EQ(AdapterBytes(fragment.begin(), fragment.begin() + kGap), AdapterBytes(kGap, 0));
    }
}

TEST(kyDistSerializeAdapterMemory, ValuesAcrossABoundaryReadBackEqual)
{
    // A u32 and a string, each split by the end of the first fragment.
    WrittenStore store;
    store.write(countingBytes(993));
    kySerializeBinary<unsigned int>(0xA1B2C3D4u, true).write(&store.adapter);
    kySerializeString(kyString("across the gap")).write(&store.adapter);
    kySerializeString(kyString()).write(&store.adapter);
    ASSERT_EQ(store.list.getSize(), 2u);
    const AdapterBytes second = kyDistRemoteTestSupport::fragmentBytes(store.list)[1];
    EXPECT_EQ(AdapterBytes(second.begin() + kGap, second.begin() + kGap + 2), (AdapterBytes{0xC3, 0xD4}));
    // The empty string is its single 0 byte, the last one written.
    EXPECT_EQ(second.back(), 0);
    EXPECT_EQ(second.size(), kGap + 2 + 15 + 1u);

    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&store.list);
    AdapterBytes skipped(993);
    EXPECT_EQ(reader.read(skipped.data(), 993), 993u);
    kySerializeBinary<unsigned int> value(true);
    value.read(&reader);
    EXPECT_EQ(value.getValue(), 0xA1B2C3D4u);
    kySerializeString text;
    text.read(&reader);
    EXPECT_EQ(std::string(text.getString()), "across the gap");
    text.read(&reader);
    EXPECT_EQ(std::string(text.getString()), "");
    EXPECT_FALSE(reader.hasData(1));
    EXPECT_FALSE(reader.hasError());
}

TEST(kyDistSerializeAdapterMemory, SetPositionMovesWithinAndBetweenFragments)
{
    WrittenStore store;
    const AdapterBytes payload = countingBytes(2500);
    store.write(payload);
    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&store.list);

    // Within the current fragment, forwards and back.
    ASSERT_TRUE(reader.setPosition(kGap + 100));
    EXPECT_EQ(reader.read(), payload[100]);
    ASSERT_TRUE(reader.setPosition(kGap + 5));
    EXPECT_EQ(reader.getFragmentIndex(), 0u);
    EXPECT_EQ(reader.read(), payload[5]);
    // Into another fragment and back to the first.
    ASSERT_TRUE(reader.setPosition(2 * 1024 + kGap + 3));
    EXPECT_EQ(reader.getFragmentIndex(), 2u);
    EXPECT_EQ(reader.read(), payload[2 * 995 + 3]);
    ASSERT_TRUE(reader.setPosition(kGap + 7));
    EXPECT_EQ(reader.read(), payload[7]);
    // Positions getPosition reports are returned to exactly.
    ASSERT_TRUE(reader.setPosition(1024 + kGap + 994));
    const unsigned int mark = reader.getPosition();
    const unsigned char next = reader.read();
    ASSERT_TRUE(reader.setPosition(3 * kGap));
    ASSERT_TRUE(reader.setPosition(mark));
    EXPECT_EQ(reader.read(), next);
    EXPECT_FALSE(reader.hasError());
}

TEST(kyDistSerializeAdapterMemory, PositionAtTheEndOfAFullFragmentContinuesBehindTheNextGap)
{
    // Reading the last byte of a full fragment leaves the adapter at 1024,
    // the raw start of the next fragment: returning there must read the
    // next payload byte, not the next fragment's header.
    WrittenStore store;
    const AdapterBytes payload = countingBytes(1200);
    store.write(payload);
    // Give the second fragment's gap bytes that a wrong read would show.
    for (unsigned int i = 0; i < kGap; ++i)
        store.list.getLast()->getData()[i] = 0xEE;
    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&store.list);
    AdapterBytes first(995);
    ASSERT_EQ(reader.read(first.data(), 995), 995u);
    EXPECT_EQ(reader.getPosition(), 1024u);
    ASSERT_TRUE(reader.setPosition(kGap));
    ASSERT_TRUE(reader.setPosition(1024));
    EXPECT_EQ(reader.read(), payload[995]);
    EXPECT_EQ(reader.getPosition(), 1024u + kGap + 1);
}

TEST(kyDistSerializeAdapterMemory, ReadsStopAtTheLastUsedByte)
{
    // Received payloads reach the adapter: a read past the data returns what
    // there was, sets the error and never touches the bytes beyond the used
    // length (here made visible with a marker).
    kyRefList<kyDistSerializeMemoryData> list;
    AdapterBytes fragment(kGap, 0);
    for (unsigned char b : {1, 2, 3})
        fragment.push_back(b);
    kyDistRemoteTestSupport::appendFragment(list, fragment);
    list.getFirst()->getData()[kGap + 3] = 0x77;

    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&list);
    EXPECT_EQ(reader.length(), 3u);
    AdapterBytes got(8, 0xAA);
    EXPECT_EQ(reader.read(got.data(), 8), 3u);
    EXPECT_EQ(AdapterBytes(got.begin(), got.begin() + 4), (AdapterBytes{1, 2, 3, 0xAA}));
    ASSERT_TRUE(reader.hasError());
    EXPECT_EQ(std::string(reader.getError().getString()), "Memory Adapter read beyond end");
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(reader.getPosition(), kGap + 3u);

    // A new store clears the error; a string without its 0 byte ends cleanly
    // at the end of the data.
    reader.setStore(&list);
    EXPECT_FALSE(reader.hasError());
    kySerializeString text;
    text.read(&reader);
    EXPECT_EQ(std::string(text.getString()), "\x01\x02\x03");
    EXPECT_FALSE(reader.hasError());
}

struct ReceivedListCase : kyTestSupport::NamedRow
{
    std::vector<unsigned int> usedLengths; ///< of each fragment, gap included
    unsigned int expectedPayload;          ///< bytes readable
};

const ReceivedListCase kReceivedListCases[] = {
    {"OneFragmentOnlyGap", {29}, 0},
    {"ShortMiddleFragment", {1024, 40, 1024}, 995 + 11 + 995},
    {"EmptyAndShorterThanTheGap", {100, 0, 10, 29, 60}, 71 + 31},
    {"FirstShorterThanTheGap", {5, 1024}, 995},
};

class kyDistSerializeAdapterMemoryReceived : public ::testing::TestWithParam<ReceivedListCase>
{
};

TEST_P(kyDistSerializeAdapterMemoryReceived, ReadsEveryPayloadByteAndNothingElse)
{
    // Fragment lists as a peer may send them: each fragment's payload runs
    // from the gap to its used length, however short.
    const ReceivedListCase& row = GetParam();
    kyRefList<kyDistSerializeMemoryData> list;
    AdapterBytes expected;
    unsigned int seed = 1;
    for (unsigned int used : row.usedLengths) {
        AdapterBytes fragment = countingBytes(used, seed++);
        kyDistRemoteTestSupport::appendFragment(list, fragment);
        if (used > kGap)
            expected.insert(expected.end(), fragment.begin() + kGap, fragment.end());
    }
    ASSERT_EQ(expected.size(), row.expectedPayload);
    for (const bool blockRead : {true, false}) {
        SCOPED_TRACE(blockRead ? "block" : "bytes");
        kyDistSerializeAdapterMemory reader;
        reader.setHeaderSize(kGap);
        reader.setStore(&list);
        EXPECT_EQ(reader.length(), row.expectedPayload);
        AdapterBytes got;
        if (blockRead) {
            got.resize(expected.size() + 5);
            got.resize(reader.read(got.data(), static_cast<unsigned int>(got.size())));
            EXPECT_TRUE(reader.hasError());
        } else {
            while (reader.hasData(1))
                got.push_back(reader.read());
            EXPECT_FALSE(reader.hasError());
        }
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistSerializeAdapterMemory, kyDistSerializeAdapterMemoryReceived,
                         ::testing::ValuesIn(kReceivedListCases), kyTestSupport::RowName());

TEST(kyDistSerializeAdapterMemory, EveryWayToAnErrorIsSeenUntilTheNextStore)
{
    // The adapter notes that an error was set, so that setStore and hasError
    // make no call while there is none: an error from each source must be
    // seen, through the adapter and through a plain adapter pointer, and a
    // new store (or none) must clear it.
    struct Row
    {
        const char* what;
        std::function<void(kyDistSerializeAdapterMemory&)> cause;
        const char* text;
    };
    const Row rows[] = {
        {"read past the end", [](kyDistSerializeAdapterMemory& a) {
             a.setPosition(kGap + 5);
             a.read();
         },
         "Memory Adapter read beyond end"},
        {"refused position", [](kyDistSerializeAdapterMemory& a) { a.setPosition(9 * 1024); },
         "Memory Adapter moved beyond end"},
        {"the base's seek", [](kyDistSerializeAdapterMemory& a) { a.seek(5000, KY_ORIGIN_START); },
         "Memory Adapter moved outside size"},
        {"a writer's own error",
         [](kyDistSerializeAdapterMemory& a) { static_cast<kySerializeAdapter&>(a).setError(kyString("stored")); },
         "stored"},
    };
    WrittenStore store;
    store.write(countingBytes(5));
    for (bool detach : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (detach ? ", detached" : ""));
            kyDistSerializeAdapterMemory reader;
            reader.setHeaderSize(kGap);
            reader.setStore(&store.list);
            EXPECT_FALSE(reader.hasError());
            row.cause(reader);
            const kySerializeAdapter& plain = reader;
            EXPECT_TRUE(reader.hasError());
            EXPECT_TRUE(plain.hasError());
            EXPECT_EQ(reader.getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_GENERAL);
            EXPECT_NE(std::string(reader.getError().getString()).find(row.text), std::string::npos);
            reader.setStore(detach ? nullptr : &store.list);
            EXPECT_FALSE(reader.hasError());
            EXPECT_FALSE(plain.hasError());
            EXPECT_TRUE(reader.getError().isEmpty());
            // An empty text is no error, and clears one.
            row.cause(reader);
            reader.setError(kyString());
            EXPECT_FALSE(reader.hasError());
        }
    }
}

TEST(kyDistSerializeAdapterMemory, RefusedPositionsKeepThePlace)
{
    WrittenStore store;
    store.write(countingBytes(1100));
    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&store.list);
    ASSERT_TRUE(reader.setPosition(kGap + 10));
    // Past the second fragment's used bytes, and in a fragment that does not exist.
    for (unsigned int position : {1024u + kGap + 106, 5u * 1024 + kGap}) {
        reader.setStore(&store.list);
        ASSERT_TRUE(reader.setPosition(kGap + 10));
        EXPECT_FALSE(reader.setPosition(position)) << position;
        EXPECT_EQ(std::string(reader.getError().getString()), "Memory Adapter moved beyond end");
        EXPECT_EQ(reader.getPosition(), kGap + 10);
    }
    // The end of the data is a place to stand.
    reader.setStore(&store.list);
    EXPECT_TRUE(reader.setPosition(1024 + kGap + 105));
    EXPECT_FALSE(reader.hasData(1));

    kyDistSerializeAdapterMemory detached;
    EXPECT_FALSE(detached.setPosition(kGap));
    EXPECT_EQ(std::string(detached.getError().getString()), "Memory Adapter has no store");
    detached.write(1);
    EXPECT_EQ(detached.getPosition(), 0u);
}

TEST(kyDistSerializeAdapterMemory, RewritingKeepsUsedLengthsAndContinuesIntoTheNextFragment)
{
    // Going back to patch a value overwrites in place: no fragment grows or
    // is appended while the bytes land inside what was written.
    WrittenStore store;
    store.write(countingBytes(1500));
    ASSERT_TRUE(store.adapter.setPosition(kGap + 993));
    kySerializeBinary<unsigned int>(0x01020304u, true).write(&store.adapter);
    EXPECT_EQ(store.list.getSize(), 2u);
    EXPECT_EQ(store.list.getFirst()->getUsedLength(), 1024u);
    EXPECT_EQ(store.list.getLast()->getUsedLength(), kGap + 505u);
    const AdapterBytes payload = kyDistRemoteTestSupport::payloadOf(store.list, kGap);
    EXPECT_EQ(AdapterBytes(payload.begin() + 993, payload.begin() + 997), (AdapterBytes{1, 2, 3, 4}));
}

TEST(kyDistSerializeAdapterMemory, InlineWritesLeaveTheSameFragmentsAsCalledOnes)
{
    // With inline writes the used lengths follow the writes only when the
    // adapter moves, reads, seeks or leaves the fragment: every script below
    // must leave the same fragments and read the same bytes as with them off.
    typedef std::function<void(kyDistSerializeAdapterMemory&, AdapterBytes&)> Script;
    const auto shortWrites = [](kyDistSerializeAdapterMemory& adapter, unsigned int count, unsigned int size) {
        for (unsigned int i = 0; i < count; ++i) {
            const AdapterBytes piece = countingBytes(size, i);
            adapter.write(piece.data(), size);
            adapter.write(static_cast<unsigned char>(i));
        }
    };
    const auto readBack = [](kyDistSerializeAdapterMemory& adapter, AdapterBytes& read, unsigned int count) {
        for (unsigned int i = 0; i < count && adapter.hasData(1); ++i)
            read.push_back(adapter.read());
    };
    // Writes count short pieces, leaves the store and sets it again with the
    // first fragment's used length set to used (as a kept or short one).
    const auto reattached = [&](kyDistSerializeAdapterMemory& adapter, unsigned int count, unsigned int used) {
        kyRefList<kyDistSerializeMemoryData>* list = adapter.getStore();
        shortWrites(adapter, count, 9);
        adapter.setStore(nullptr);
        list->getFirst()->setUsedLength(used);
        adapter.setStore(list);
        return list;
    };
    struct Row
    {
        const char* name;
        Script script;
    };
    const std::vector<Row> rows = {
        {"short writes in one fragment",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) { shortWrites(adapter, 20, 5); }},
        {"short writes across fragment ends",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) { shortWrites(adapter, 300, 7); }},
        {"patch behind, then go on at the end",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) {
             shortWrites(adapter, 40, 11);
             const unsigned int end = adapter.getPosition();
             ASSERT_TRUE(adapter.setPosition(kGap + 10));
             kySerializeBinary<unsigned int>(0xA1B2C3D4u, true).write(&adapter);
             ASSERT_TRUE(adapter.setPosition(end));
             shortWrites(adapter, 3, 2);
         }},
        {"seek back and write less than was there",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) {
             shortWrites(adapter, 30, 9);
             adapter.seek(-100, KY_ORIGIN_CURRENT);
             shortWrites(adapter, 2, 3);
         }},
        {"read back what was just written",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes& read) {
             shortWrites(adapter, 10, 6);
             read.push_back(static_cast<unsigned char>(adapter.length()));
             ASSERT_TRUE(adapter.setPosition(kGap));
             readBack(adapter, read, 1000);
             shortWrites(adapter, 2, 4);
         }},
        {"measure while writing",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes& read) {
             shortWrites(adapter, 5, 6);
             adapter.move(-8);
             read.push_back(static_cast<unsigned char>(adapter.length()));
             readBack(adapter, read, 4);
             shortWrites(adapter, 1, 20);
         }},
        // With inline writes on, the window opens as soon as the store is
        // set: the first write of a message makes no call.
        {"a kept fragment (0 used) written again from the store's start",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) {
             reattached(adapter, 30, 0);
             shortWrites(adapter, 4, 5);
         }},
        {"a kept fragment stood in and left unwritten",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes& read) {
             reattached(adapter, 3, 0);
             read.push_back(static_cast<unsigned char>(adapter.length()));
             readBack(adapter, read, 4);
         }},
        {"a fragment shorter than its gap stood in, then written past the gap",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes&) {
             kyRefList<kyDistSerializeMemoryData>* list = reattached(adapter, 3, 5);
             adapter.setStore(nullptr);
             EXPECT_EQ(list->getFirst()->getUsedLength(), 5u);
             adapter.setStore(list);
             shortWrites(adapter, 1, 3);
         }},
        {"written data re-attached, overwritten at its start, then past its end",
         [&](kyDistSerializeAdapterMemory& adapter, AdapterBytes& read) {
             kyRefList<kyDistSerializeMemoryData>* list = adapter.getStore();
             shortWrites(adapter, 150, 9);
             adapter.setStore(nullptr);
             adapter.setStore(list);
             shortWrites(adapter, 2, 5);
             readBack(adapter, read, 8);
             ASSERT_TRUE(adapter.setPosition(1024 + kGap));
             shortWrites(adapter, 120, 8);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<AdapterBytes> fragments[2];
        AdapterBytes read[2];
        for (const bool inlineWrites : {false, true}) {
            WrittenStore store;
            store.adapter.setInlineWrites(inlineWrites);
            row.script(store.adapter, read[inlineWrites]);
            EXPECT_FALSE(store.adapter.hasError());
            store.adapter.setStore(nullptr);
            fragments[inlineWrites] = kyDistRemoteTestSupport::fragmentBytes(store.list);
        }
        EXPECT_EQ(fragments[1], fragments[0]);
        EXPECT_EQ(read[1], read[0]);
    }
}

// Fragment blocks kept per thread. Each case runs on a thread of its own, so
// that it starts with nothing kept whatever ran before; a thread's kept
// blocks are given back when it ends (the leak check of the sanitizer build
// fails the run otherwise).
template <typename Body>
void onFreshThread(Body body)
{
    std::thread thread([&] {
        ASSERT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 0u);
        body();
    });
    thread.join();
}

TEST(kyDistSerializeMemoryData, AReleasedFragmentsBlockMakesTheNextOneZeroed)
{
    onFreshThread([] {
        kyRefPointer<kyDistSerializeMemoryData> first(new kyDistSerializeMemoryData);
        std::memset(first->getData(), 0xAB, kyDistSerializeMemoryData::SIZE);
        first->setUsedLength(700);
        const void* block = first.get();
        first = nullptr;
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 1u);
        kyRefPointer<kyDistSerializeMemoryData> second(new kyDistSerializeMemoryData);
        EXPECT_EQ(static_cast<const void*>(second.get()), block);
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 0u);
        EXPECT_EQ(second->getUsedLength(), 0u);
        const AdapterBytes zeros(kyDistSerializeMemoryData::SIZE, 0);
        EXPECT_EQ(AdapterBytes(second->getData(), second->getData() + kyDistSerializeMemoryData::SIZE), zeros);
    });
}

TEST(kyDistSerializeMemoryData, KeptBlocksStopAtTheLimit)
{
    const unsigned int limit = kyDistSerializeMemoryData::CACHED_BLOCKS;
    onFreshThread([&] {
        std::vector<kyRefPointer<kyDistSerializeMemoryData>> fragments;
        for (unsigned int i = 0; i < limit + 10; ++i)
            fragments.emplace_back(new kyDistSerializeMemoryData);
        fragments.clear();
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), limit);
        // Made again from the kept blocks, and kept again.
        for (unsigned int i = 0; i < limit; ++i)
            fragments.emplace_back(new kyDistSerializeMemoryData);
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 0u);
        fragments.clear();
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), limit);
    });
}

TEST(kyDistSerializeMemoryData, AFragmentReleasedOnAnotherThreadIsKeptThere)
{
    kyRefPointer<kyDistSerializeMemoryData> made;
    std::thread maker([&] { made = new kyDistSerializeMemoryData; });
    maker.join();
    onFreshThread([&] {
        made = nullptr;
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 1u);
    });
}

TEST(kyDistSerializeMemoryData, ACopyHoldsExactlyItsBytesAndItsBlockIsNotKept)
{
    onFreshThread([] {
        const AdapterBytes bytes = countingBytes(100);
        kyRefPointer<kyDistSerializeMemoryData> copy(kyDistSerializeMemoryData::copyOf(bytes.data(), 100));
        EXPECT_EQ(copy->getCapacity(), 100u);
        EXPECT_EQ(copy->getUsedLength(), 100u);
        EXPECT_EQ(AdapterBytes(copy->getData(), copy->getData() + 100), bytes);
        copy->setUsedLength(500);
        EXPECT_EQ(copy->getUsedLength(), 100u);
        // A full fragment cloned from it has 1,024 bytes, the rest 0.
        kyRefPointer<kyDistSerializeMemoryData> clone(static_cast<kyDistSerializeMemoryData*>(copy->clone()));
        EXPECT_EQ(clone->getCapacity(), kyDistSerializeMemoryData::SIZE);
        EXPECT_EQ(clone->getUsedLength(), 100u);
        AdapterBytes expected = bytes;
        expected.resize(kyDistSerializeMemoryData::SIZE, 0);
        EXPECT_EQ(AdapterBytes(clone->getData(), clone->getData() + kyDistSerializeMemoryData::SIZE), expected);
        // Only full blocks are kept for new fragments.
        copy = nullptr;
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 0u);
        clone = nullptr;
        EXPECT_EQ(kyDistSerializeMemoryData::getCachedBlocks(), 1u);
        kyRefPointer<kyDistSerializeMemoryData> longest(
            kyDistSerializeMemoryData::copyOf(countingBytes(1100).data(), 1100));
        EXPECT_EQ(longest->getCapacity(), kyDistSerializeMemoryData::SIZE);
    });
}

TEST(kyDistSerializeAdapterMemory, ShortFragmentsReadLikeFullOnesAndWritesNeverPassTheirEnd)
{
    // A payload written into full fragments, then each fragment replaced by a
    // copy of its used bytes (as a receiver keeps short datagrams): the same
    // positions and bytes read back, and a write at the end of the data
    // starts a new fragment instead of filling the short one.
    WrittenStore written;
    const AdapterBytes payload = countingBytes(1200);
    written.write(payload);
    kyRefList<kyDistSerializeMemoryData> copies;
    for (auto* node = written.list.getFirstNode(); node; node = node->m_next)
        copies.append(kyDistSerializeMemoryData::copyOf(node->m_item->getData(), node->m_item->getUsedLength()));
    ASSERT_EQ(copies.getSize(), 2u);
    EXPECT_EQ(copies.getLast()->getCapacity(), kGap + 205u);
    kyDistSerializeAdapterMemory reader;
    reader.setHeaderSize(kGap);
    reader.setStore(&copies);
    AdapterBytes read(1200);
    EXPECT_EQ(reader.read(read.data(), 1200), 1200u);
    EXPECT_EQ(read, payload);
    EXPECT_FALSE(reader.hasError());
    ASSERT_TRUE(reader.setPosition(1024 + kGap + 200));
    EXPECT_EQ(reader.read(), payload[995 + 200]);
    ASSERT_TRUE(reader.setPosition(1024 + kGap + 205));
    kySerializeBinary<unsigned int>(0x01020304u, true).write(&reader);
    EXPECT_FALSE(reader.hasError());
    ASSERT_EQ(copies.getSize(), 3u);
    EXPECT_EQ(copies.getLast()->getUsedLength(), kGap + 4u);
    EXPECT_EQ(AdapterBytes(copies.getLast()->getData() + kGap, copies.getLast()->getData() + kGap + 4),
              (AdapterBytes{1, 2, 3, 4}));
}

} // namespace
