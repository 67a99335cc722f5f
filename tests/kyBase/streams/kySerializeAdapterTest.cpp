/*
 * Checks the behaviour of the base adapter through small mediums defined here: pushed-back bytes,
 * which are served ahead of the medium, error state, URL properties and the tables of shared
 * instances. VectorAdapter hands over its bytes through the virtual hooks, ChunkedAdapter through
 * a direct window that its hooks move along. The ByteCursor tests drive one adapter through a
 * cursor and a twin through plain calls, then compare bytes, positions and errors or hook calls.
 * Tracked counts live objects in static members, so a test sets them to 0 first and checks them
 * again after the adapters' scope has closed.
 */
#include "kyRefInstanceDictionary.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeData.h"
#include "kyTestSupport.h"

#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A medium over a byte vector that goes through the base's hooks only (no
/// direct window, the base block read_imp). With trickle set it behaves like
/// a socket: nothing is ever buffered (length_imp 0), but hasData_imp stays
/// true while bytes remain, so readers must wait for each byte.
class VectorAdapter : public kySerializeAdapter
{
public:
    explicit VectorAdapter(std::vector<unsigned char> content = {}, bool trickle = false)
        : m_in(std::move(content)), m_trickle(trickle)
    {
    }

    std::vector<unsigned char> m_in;
    // Index of the next unread byte. It stops at m_in.size(), which keeps the subtraction in
    // length_imp from wrapping.
    size_t m_pos = 0;
    std::vector<unsigned char> m_out;
    bool m_trickle;
    // Reads past the end return 0, which looks like a real zero byte; this count tells the two
    // apart.
    unsigned int m_pastEnd = 0;

    using kySerializeAdapter::getPushBackCapacity;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    // Overriding a one-byte hook hides the base's other overloads of that name; the using
    // declarations above keep them visible.
    void write_imp(unsigned char value) override { m_out.push_back(value); }
    unsigned char read_imp() override
    {
        if (m_pos >= m_in.size()) {
            ++m_pastEnd;
            return 0;
        }
        return m_in[m_pos++];
    }
    unsigned int length_imp() override { return m_trickle ? 0 : static_cast<unsigned int>(m_in.size() - m_pos); }
    bool hasData_imp() override { return m_pos < m_in.size(); }
};


std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

/// Counts live instances so tests can see references and clones.
struct Tracked : public kyReference
{
    KY_DECLARE_TYPE()

public:
    static int s_alive;
    static int s_clones;
    Tracked() { ++s_alive; }
    // A copy must count itself too, since its destructor counts down like that of any other
    // instance.
    Tracked(const Tracked& other) : kyReference(other) { ++s_alive; }
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() override { --s_alive; }
    // Raises s_clones besides s_alive, so a test can tell a deep copy from an object that is
    // merely shared.
    kyReference* clone() const override
    {
        ++s_clones;
        return new Tracked(*this);
    }
};
int Tracked::s_alive = 0;
int Tracked::s_clones = 0;
KY_DEFINE_TYPE(Tracked, kyReference);

/// A value that records which of its operations the adapter called.
struct Recorder : public kySerializeData
{
    // One letter per call, in call order, so a repeated call would show as "ww".
    std::string calls;
    void write(kySerializeAdapter*) override { calls += "w"; }
    void read(kySerializeAdapter*) override { calls += "r"; }
    void pushBack(kySerializeAdapter*) override { calls += "p"; }
    unsigned int getDataSize(kySerializeAdapter*) const override { return 0; }
};

TEST(kySerializeAdapter, PushBackIsLastInFirstOutAndBlocksKeepTheirOrder)
{
    VectorAdapter adapter(bytes("xyz"));
    adapter.pushBack(1);
    adapter.pushBack(2);
    EXPECT_EQ(adapter.read(), 2);
    EXPECT_EQ(adapter.read(), 1);

    const unsigned char block[] = {'A', 'B', 'C'};
    // A block goes in front as a whole, with 'A' read first, unlike single bytes, which come back
    // in reverse. The empty block that follows adds nothing, so the length is 3 + 3 = 6.
    adapter.pushBack(block, 3);
    adapter.pushBack(block, 0);
    EXPECT_EQ(adapter.length(), 6u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "ABCxyz");
    EXPECT_EQ(adapter.m_pastEnd, 0u);
}

TEST(kySerializeAdapter, BlockReadTakesPushedBackBytesThenTheMedium)
{
    VectorAdapter adapter(bytes("xyz"));
    adapter.pushBack('b');
    adapter.pushBack('a');
    EXPECT_EQ(adapter.length(), 5u);
    unsigned char buffer[4] = {};
    // Served from two sources in one call: 'a' and 'b' from the pushed-back bytes, then 'x' and
    // 'y' from the medium, which leaves 'z'.
    EXPECT_EQ(adapter.read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "abxy");
    // Asking for more than there is delivers what there is.
    unsigned char rest[8] = {};
    EXPECT_EQ(adapter.read(rest, 8), 1u);
    EXPECT_EQ(rest[0], 'z');
    EXPECT_EQ(adapter.m_pastEnd, 0u);
}

TEST(kySerializeAdapter, NullBufferSkipsPushedBackBytesFirstAndReportsWhatWasSkipped)
{
    VectorAdapter adapter(bytes("0123456789"));
    adapter.pushBack('q');
    adapter.pushBack('p');
    // Skips p, q, 0, 1 and 2, so the text goes on at 3.
    EXPECT_EQ(adapter.read(nullptr, 5), 5u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "3456789");

    // A count from the input far beyond the data skips what there is, says
    // so, and stops at the end of the medium instead of reading past it.
    VectorAdapter shortMedium(bytes("abc"));
    shortMedium.pushBack('z');
    // The result is the number really skipped: the pushed-back 'z' and the three bytes of the
    // medium.
    EXPECT_EQ(shortMedium.read(nullptr, 0xFFFFFFFFu), 4u);
    EXPECT_EQ(shortMedium.length(), 0u);
    EXPECT_EQ(shortMedium.m_pastEnd, 0u);
}

TEST(kySerializeAdapter, HasDataAnswersWithoutChangingWhatIsRead)
{
    VectorAdapter empty;
    // Asking for no bytes succeeds even on an empty medium.
    EXPECT_TRUE(empty.hasData(0));
    EXPECT_FALSE(empty.hasData(1));
    EXPECT_FALSE(empty.hasData(2));

    VectorAdapter two(bytes("ab"));
    EXPECT_TRUE(two.hasData(2));
    EXPECT_FALSE(two.hasData(3));
    EXPECT_EQ(kyTestSupport::readText(two), "ab");
    EXPECT_EQ(two.m_pastEnd, 0u);

    // Bytes already pushed back stay in front of those read ahead.
    VectorAdapter mixed(bytes("bc"));
    mixed.pushBack('a');
    EXPECT_TRUE(mixed.hasData(3));
    EXPECT_FALSE(mixed.hasData(4));
    EXPECT_EQ(kyTestSupport::readText(mixed), "abc");
}

TEST(kySerializeAdapter, HasDataReadsAheadOnAMediumThatBuffersNothing)
{
    VectorAdapter socket(bytes("xyz"), true);
    socket.pushBack('p');
    // The medium reports a length of 0, so just the pushed-back byte counts, and it is enough for
    // hasData(1).
    EXPECT_EQ(socket.length(), 1u);
    EXPECT_TRUE(socket.hasData(1));
    // Needs three bytes more than are pushed back. They are fetched from the medium and kept,
    // which is why the length grows from 1 to 4.
    EXPECT_TRUE(socket.hasData(4));
    EXPECT_EQ(socket.length(), 4u);
    EXPECT_EQ(kyTestSupport::readText(socket), "pxyz");

    VectorAdapter shortSocket(bytes("xy"), true);
    // The answer is no after both bytes were fetched; they must still be readable, and the medium
    // must not have been asked for a third.
    EXPECT_FALSE(shortSocket.hasData(3));
    EXPECT_EQ(kyTestSupport::readText(shortSocket), "xy");
    EXPECT_EQ(shortSocket.m_pastEnd, 0u);
}

TEST(kySerializeAdapter, CountsFromTheInputNeverReserveBeyondTheData)
{
    // As a reader does with a length field taken from the input.
    VectorAdapter adapter(bytes("0123456789"));
    // A count that cannot be met is an ordinary "no" and sets no error.
    EXPECT_FALSE(adapter.hasData(0xFFFFFFFFu));
    EXPECT_FALSE(adapter.hasError());
    // The bound is 2 * 10 + 64 = 84, tied to the ten bytes that exist and not to the count asked
    // for.
    EXPECT_LE(adapter.getPushBackCapacity(), 2u * 10u + 64u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "0123456789");

    VectorAdapter hinted;
    // A huge size here acts as a hint that reserves next to nothing: after one pushed byte the
    // capacity may be at most 2 * 1 + 64 = 66.
    hinted.allocPushBack(0xFFFFFFF0u);
    hinted.pushBack('a');
    EXPECT_LE(hinted.getPushBackCapacity(), 66u);
    EXPECT_EQ(hinted.read(), 'a');

    // Many one-byte pushes still work with the hint in place.
    for (int i = 0; i < 1000; ++i)
        hinted.pushBack(static_cast<unsigned char>(i));
    // Read back from the last to the first. Values repeat every 256 pushes, so 999 is compared as
    // 231.
    for (int i = 999; i >= 0; --i)
        ASSERT_EQ(hinted.read(), static_cast<unsigned char>(i));
}

TEST(kySerializeAdapter, PushBackAdapterDataKeepsTheStreamOrder)
{
    VectorAdapter adapter(bytes("abc"));
    adapter.pushBack('p');
    // Moves the rest of the medium behind the bytes already pushed back: the medium stands at its
    // end, and the length is 1 + 3 = 4.
    adapter.pushBackAdapterData();
    EXPECT_EQ(adapter.m_pos, 3u);
    EXPECT_EQ(adapter.length(), 4u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "pabc");
}

TEST(kySerializeAdapter, FlushDiscardsPushedBackBytes)
{
    VectorAdapter adapter(bytes("m"));
    adapter.pushBack('a');
    // Drops the pushed-back 'a' but leaves the medium's own byte to be read.
    adapter.flush();
    EXPECT_EQ(adapter.length(), 1u);
    EXPECT_EQ(adapter.read(), 'm');
}

TEST(kySerializeAdapter, WritesGoToTheMediumWithoutTouchingPushedBackBytes)
{
    VectorAdapter adapter;
    adapter.pushBack('z');
    const unsigned char block[] = {'b', 'c'};
    adapter.write('a');
    adapter.write(block, 2);
    EXPECT_EQ(std::string(adapter.m_out.begin(), adapter.m_out.end()), "abc");
    EXPECT_EQ(adapter.read(), 'z');
}

TEST(kySerializeAdapter, BaseBehaviourOfTheHooks)
{
    VectorAdapter adapter;
    EXPECT_FALSE(adapter.canSeek());
    // All bits set is the answer of an adapter that cannot seek.
    EXPECT_EQ(adapter.seek(0, KY_ORIGIN_START), ~0ull);
    EXPECT_TRUE(adapter.supportAction(KY_SERIALIZE_INPUT_OUTPUT));
    EXPECT_TRUE(adapter.aboutToClose(false));
    EXPECT_TRUE(adapter.isActive());
    EXPECT_EQ(adapter.useExtension("kyd"), kyString("kyd"));
    // VectorAdapter declares no type of its own, so it answers with the name of its base.
    EXPECT_EQ(kyString(adapter.getTypeName()), kyString("kySerializeAdapter"));
    EXPECT_EQ(kySerializeAdapter::getClassType()->getParent(), kyReference::getClassType());
}

TEST(kySerializeAdapter, SerializeDispatchesOnTheAction)
{
    struct Row
    {
        unsigned int action;
        const char* calls;
    };
    // Output calls write and input calls read. The combined action and 0 call neither, so a caller
    // has to pass one direction.
    const Row rows[] = {{KY_SERIALIZE_OUTPUT, "w"}, {KY_SERIALIZE_INPUT, "r"}, {KY_SERIALIZE_INPUT_OUTPUT, ""}, {0, ""}};
    for (const Row& row : rows) {
        VectorAdapter adapter;
        Recorder value;
        adapter.serialize(&value, static_cast<kySerializeAction>(row.action));
        EXPECT_EQ(value.calls, row.calls) << "action " << row.action;
    }
}

struct ErrorTypeCase : kyTestSupport::NamedRow
{
    const char* text;
    unsigned int storedType; // 0: none stored
    unsigned int expected;
};

class kySerializeAdapterErrorType : public ::testing::TestWithParam<ErrorTypeCase>
{
};

TEST_P(kySerializeAdapterErrorType, MapsTextAndStoredType)
{
    const ErrorTypeCase& row = GetParam();
    VectorAdapter adapter;
    adapter.setError(row.text);
    // A row with 0 leaves the type unset, so that getErrorType has to work it out from the text.
    if (row.storedType)
        adapter.setErrorType(static_cast<kySerializeAdapterError>(row.storedType));
    EXPECT_EQ(static_cast<unsigned int>(adapter.getErrorType()), row.expected);
    // The flag depends on the text alone: in the last row a syntax type is stored without text, so
    // getErrorType reports it while hasError stays false.
    EXPECT_EQ(adapter.hasError(), row.text[0] != 0);
    EXPECT_EQ(adapter.getError(), kyString(row.text));
}

// The first string of a row goes to the NamedRow base; the text, the stored type and the expected
// type follow in member order.
const ErrorTypeCase kErrorTypeCases[] = {
    {"NoTextNoType", "", 0, KY_SERIALIZE_ADAPTER_ERROR_NONE},
    {"TextWithoutTypeIsGeneral", "broken", 0, KY_SERIALIZE_ADAPTER_ERROR_GENERAL},
    {"StoredTypeWins", "broken", KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED, KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED},
    {"StoredTypeWithoutText", "", KY_SERIALIZE_ADAPTER_ERROR_SYNTAX, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX},
};

INSTANTIATE_TEST_SUITE_P(kySerializeAdapter, kySerializeAdapterErrorType, ::testing::ValuesIn(kErrorTypeCases),
                         kyTestSupport::RowName());

TEST(kySerializeAdapter, AnAdapterWhoseOwnStateIsBrokenReportsAGeneralError)
{
    // Neither text nor type is set, so the general error can come just from getErrorType asking
    // the overridden hasError.
    struct Broken : public VectorAdapter
    {
        bool hasError() const override { return true; }
    };
    Broken adapter;
    EXPECT_EQ(adapter.getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_GENERAL);
}

TEST(kySerializeAdapter, ErrorStateSetOnOneThreadIsReadOnAnother)
{
    VectorAdapter adapter;
    const kyString first("Memory Adapter read beyond end");
    const kyString second("Connection lost");
    // Shared by the main thread and the reader; a plain bool would be a data race.
    std::atomic<bool> stop(false);

    std::thread reader([&] {
        // Polls while the other thread writes; every text seen is whole.
        while (!stop.load()) {
            kyString text = adapter.getError();
            if (!text.isEmpty()) {
                EXPECT_TRUE(text == first || text == second) << text.getString();
            }
            (void)adapter.getErrorType();
            // The flag is read without the lock: once it is seen set, the
            // text it stands for is there (no text is ever cleared here).
            if (adapter.hasError()) {
                EXPECT_FALSE(adapter.getError().isEmpty());
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // Text and type are set by two separate calls, so the reader may see a new text beside
            // an old type. That is why it checks no pairing of the two.
            adapter.setError(i % 2 ? first : second);
            adapter.setErrorType(i % 2 ? KY_SERIALIZE_ADAPTER_ERROR_GENERAL : KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED);
        }
        // Ends on a type that the loop does not use, so the last check cannot be met by a leftover
        // value.
        adapter.setError(second);
        adapter.setErrorType(KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
    });
    // The writer is joined first, so the reader polls during all the writes. The flag must be set
    // before the reader is joined, or its loop would not end.
    writer.join();
    stop = true;
    reader.join();

    // A thread started after both others have ended must see the final state in full.
    std::thread late([&] {
        EXPECT_TRUE(adapter.hasError());
        EXPECT_EQ(adapter.getError(), second);
        EXPECT_EQ(adapter.getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
    });
    late.join();
}

TEST(kySerializeAdapter, ErrorFlagFollowsTheTextWhenSetClearedAndCopied)
{
    VectorAdapter adapter;
    adapter.setError("broken");
    EXPECT_TRUE(adapter.hasError());
    kySerializeAdapterQueue source(KY_QUEUE_FIFO);
    source.setError("failed");
    // The copy takes the error along and keeps it: clearing the source further down leaves this
    // one failed.
    kySerializeAdapterQueue failedCopy(source);
    EXPECT_TRUE(failedCopy.hasError());
    adapter.setError(kyString());
    source.setError(kyString());
    EXPECT_FALSE(adapter.hasError());
    EXPECT_FALSE(source.hasError());
    kySerializeAdapterQueue cleanCopy(source);
    EXPECT_FALSE(cleanCopy.hasError());
    EXPECT_TRUE(failedCopy.hasError());
}

TEST(kySerializeAdapter, PropertiesAndURL)
{
    VectorAdapter adapter;
    adapter.setName("x.kyd");
    adapter.setURLBase("file:");
    adapter.setDefaultPath("//share/dir/");
    // Made of base, default path and name in this order: "file:" + "//share/dir/" + "x.kyd".
    // Attributes, once set, follow after a question mark.
    EXPECT_EQ(adapter.getURL(), kyString("file://share/dir/x.kyd"));
    adapter.setAttributes("a=1&b=2");
    EXPECT_EQ(adapter.getURL(), kyString("file://share/dir/x.kyd?a=1&b=2"));

    // The second flag lies above the low 32 bits, so the value comes back whole only if the flags
    // are kept in a wider type.
    adapter.setAdapterFlags(KY_ADAPTER_FLAG_QUIET | 0x100000000ull);
    adapter.setAdapterVersion(7);
    adapter.setPassword("secret");
    EXPECT_EQ(adapter.getAdapterFlags(), 0x100000001ull);
    EXPECT_EQ(adapter.getAdapterVersion(), 7u);
    EXPECT_EQ(adapter.getPassword(), kyString("secret"));
}

TEST(kySerializeAdapter, AssociatedDataIsReplacedOnlyByAnObject)
{
    Tracked::s_alive = 0;
    {
        VectorAdapter adapter;
        Tracked* first = new Tracked;
        // The adapter's reference is the sole one, hence the count of 1. Merging null keeps the
        // object; merging another deletes it, so first must not be used after that.
        adapter.mergeAssociatedData(first);
        EXPECT_EQ(first->getRef(), 1u);
        adapter.mergeAssociatedData(nullptr);
        EXPECT_EQ(adapter.getAssociatedData().get(), first);

        Tracked* second = new Tracked;
        adapter.mergeAssociatedData(second);
        EXPECT_EQ(adapter.getAssociatedData().get(), second);
        EXPECT_EQ(Tracked::s_alive, 1); // the first was released and deleted

        // Unlike merging, setting accepts an empty pointer and lets the present object go.
        adapter.setAssociatedData(kyRefPointer<kyReference>());
        EXPECT_EQ(Tracked::s_alive, 0);
        // Left in place on purpose of the scope's end: the adapter's destructor has to release it
        // for the count to reach 0.
        adapter.setAssociatedData(new Tracked);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kySerializeAdapter, InstanceDictionaryResetEmptiesInPlaceWithTheNewBucketCount)
{
    Tracked::s_alive = 0;
    {
        kyRefInstanceDictionary dictionary;
        EXPECT_EQ(dictionary.getHashSize(), kyRefInstanceDictionary::DEFAULT_HASH_SIZE);
        Tracked* kept = new Tracked;
        // Keeps the object alive through the resets, so it has two references, this one and the
        // dictionary's. The other object has the dictionary's alone and is deleted by the reset.
        kyRefPointer<kyReference> hold(kept);
        dictionary.enter(kyInstanceCompareInterface(kept), kept);
        Tracked* other = new Tracked;
        dictionary.enter(kyInstanceCompareInterface(other), other);
        EXPECT_EQ(Tracked::s_alive, 2);
        EXPECT_EQ(kept->getRef(), 2u);

        // Entries released, as assigning a fresh dictionary would.
        dictionary.reset(10000);
        EXPECT_EQ(dictionary.getSize(), 0u);
        EXPECT_EQ(dictionary.getHashSize(), 10000u);
        // Buckets run from 0 to 9999; an index past them gives null.
        EXPECT_NE(dictionary.getBucket(9999), nullptr);
        EXPECT_EQ(dictionary.getBucket(10000), nullptr);
        EXPECT_EQ(kept->getRef(), 1u);
        EXPECT_EQ(Tracked::s_alive, 1);
        EXPECT_EQ(dictionary.find(kyInstanceCompareInterface(kept)), nullptr);

        // Usable at once; the same size again keeps its table; 0 makes one bucket.
        dictionary.enter(kyInstanceCompareInterface(kept), kept);
        EXPECT_EQ(dictionary.find(kyInstanceCompareInterface(kept)), kept);
        dictionary.reset(10000);
        EXPECT_EQ(dictionary.getSize(), 0u);
        EXPECT_EQ(dictionary.getHashSize(), 10000u);
        dictionary.reset(0);
        EXPECT_EQ(dictionary.getHashSize(), 1u);
        dictionary.enter(kyInstanceCompareInterface(kept), kept);
        EXPECT_EQ(dictionary.find(kyInstanceCompareInterface(kept)), kept);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kySerializeAdapter, InstanceDictionaryNumbersGrowCopyAndClear)
{
    // Thousands of numbers through many growths keep their chunk sizes,
    // identifiers and written marks; copies and sharing carry them; clearing,
    // a reset and the adapter's clearSharedRefs forget them.
    std::vector<std::uint64_t> objects(5000);
    // Object i gets the chunk size 100 + i, and each third one is marked as written with the
    // identifier i / 3: object 6 has chunk size 106 and identifier 2. An ASSERT that fails in here
    // leaves just the lambda.
    const auto fill = [&](kyRefInstanceDictionary& dictionary) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            bool entered = false;
            kyRefInstanceDictionary::Number& number = dictionary.number(&objects[i], entered);
            ASSERT_TRUE(entered);
            number.m_chunkSize = static_cast<unsigned int>(100 + i);
            if (i % 3 == 0)
                number.setWritten(static_cast<unsigned int>(i / 3));
        }
    };
    const auto holds = [&](kyRefInstanceDictionary& dictionary) {
        ASSERT_EQ(dictionary.getNumberCount(), objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            kyRefInstanceDictionary::Number* number = dictionary.findNumber(&objects[i]);
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->getObject(), &objects[i]);
            EXPECT_EQ(number->m_chunkSize, 100 + i);
            EXPECT_EQ(number->isWritten(), i % 3 == 0);
            if (i % 3 == 0)
                EXPECT_EQ(number->getObjectID(), i / 3);
            // Starts as true because number() must set it to false for an object it already knows,
            // and must return the entry that findNumber gave.
            bool entered = true;
            EXPECT_EQ(&dictionary.number(&objects[i], entered), number);
            EXPECT_FALSE(entered);
        }
    };
    kyRefInstanceDictionary dictionary;
    // Its address lies outside the vector, so the lookup must give null both in an empty table and
    // in a filled one.
    const std::uint64_t absent = 0;
    EXPECT_EQ(dictionary.findNumber(&absent), nullptr);
    fill(dictionary);
    holds(dictionary);
    EXPECT_EQ(dictionary.findNumber(&absent), nullptr);

    kyRefInstanceDictionary copy(dictionary);
    holds(copy);
    kyRefInstanceDictionary shared;
    shared.shareEntriesOf(dictionary);
    holds(shared);
    // A copy is its own: marking in it leaves the original as it was.
    copy.findNumber(&objects[1])->setWritten(7);
    // Object 1 is no multiple of 3, so fill left it unmarked; a mark here could come only from the
    // copy.
    EXPECT_FALSE(dictionary.findNumber(&objects[1])->isWritten());

    dictionary.clear();
    EXPECT_EQ(dictionary.getNumberCount(), 0u);
    EXPECT_EQ(dictionary.findNumber(&objects[0]), nullptr);
    // Filling again expects each object to be entered as new, which also proves that clear()
    // forgot them.
    fill(dictionary);
    holds(dictionary);
    shared.reset(10);
    EXPECT_EQ(shared.findNumber(&objects[0]), nullptr);

    VectorAdapter adapter;
    fill(adapter.getRefInstanceDictionary());
    adapter.clearSharedRefs();
    EXPECT_EQ(adapter.getRefInstanceDictionary().getNumberCount(), 0u);
    EXPECT_EQ(adapter.getRefInstanceDictionary().findNumber(&objects[0]), nullptr);
}

TEST(kySerializeAdapter, SharedInstanceCounterAndClear)
{
    Tracked::s_alive = 0;
    {
        VectorAdapter adapter;
        // Identifiers start at 0 and rise by one with each call, so asking for one uses it up.
        EXPECT_EQ(adapter.getNewSharedInstanceID(), 0u);
        EXPECT_EQ(adapter.getNewSharedInstanceID(), 1u);
        EXPECT_EQ(adapter.getNewSharedInstanceID(), 2u);
        adapter.clearSharedRefs();
        EXPECT_EQ(adapter.getNewSharedInstanceID(), 0u);

        Tracked* written = new Tracked;
        Tracked* read = new Tracked;
        adapter.getRefInstanceDictionary().enter(kyInstanceCompareInterface(written), written);
        // Indexing past the size makes the array grow to hold the element, and assigning the raw
        // pointer takes a reference.
        adapter.getRefInstanceArray()[0] = read;
        EXPECT_EQ(written->getRef(), 1u);
        EXPECT_EQ(read->getRef(), 1u);
        EXPECT_EQ(adapter.getRefInstanceDictionary().find(kyInstanceCompareInterface(written)), written);

        // Clearing restarts the numbering and releases the dictionary's
        // records; the objects read so far stay in the array.
        adapter.clearSharedRefs();
        EXPECT_EQ(adapter.getRefInstanceDictionary().getSize(), 0u);
        // The object entered in the dictionary had no other reference and is deleted; the one in
        // the array remains.
        EXPECT_EQ(Tracked::s_alive, 1);
        EXPECT_EQ(adapter.getRefInstanceArray().getSize(), 1u);
        EXPECT_EQ(adapter.getRefInstanceArray()[0].get(), read);
        EXPECT_EQ(&adapter.getRefInstanceArray(), &adapter.getRefInstanceArray());
    }
    EXPECT_EQ(Tracked::s_alive, 0); // the destructor released the array
}

TEST(kySerializeAdapter, InstanceArrayGrowsWithoutCountingItsObjectsAgain)
{
    Tracked::s_alive = 0;
    Tracked::s_clones = 0;
    {
        kyRefInstanceArray array;
        Tracked* records[3];
        for (unsigned int i = 0; i < 3; ++i) {
            records[i] = new Tracked;
            array[i] = records[i];
        }
        // Growing must carry the pointers over as they are: each count stays at 1 and nothing is
        // cloned.
        array.growCapacity(1000);
        EXPECT_EQ(array.getCapacity(), 1000u);
        EXPECT_EQ(array.getSize(), 3u);
        EXPECT_EQ(array.getChunk(), kyRefInstanceArray::DEFAULT_CHUNK);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(array[i].get(), records[i]);
            EXPECT_EQ(records[i]->getRef(), 1u);
        }
        // Indexing raises the size to 1000, even though the element is only looked at. The size
        // check further down relies on this.
        EXPECT_FALSE(array[999].valid()); // room past the size starts empty
        // A capacity below the present one changes nothing.
        array.growCapacity(10);
        EXPECT_EQ(array.getCapacity(), 1000u);
        EXPECT_EQ(array.getSize(), 1000u);
        EXPECT_EQ(Tracked::s_clones, 0);
        EXPECT_EQ(Tracked::s_alive, 3);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kySerializeAdapter, CopySharedRefDataSharesTheObjectsAndTheCounter)
{
    Tracked::s_alive = 0;
    Tracked::s_clones = 0;
    {
        VectorAdapter inner;
        Tracked* records[3];
        for (Tracked*& record : records) {
            record = new Tracked; // copy mode 0: would be cloned by a deep copy
            inner.getRefInstanceDictionary().enter(kyInstanceCompareInterface(record), record);
            // Using the present size as index appends an element.
            inner.getRefInstanceArray()[inner.getRefInstanceArray().getSize()] = record;
            // Moves the counter on to 3, in step with the three objects entered.
            inner.getNewSharedInstanceID();
        }

        VectorAdapter outer;
        // Fills four places, one more than the inner adapter has, so the copy must shorten the
        // array and not just overwrite its start.
        Tracked* stale = new Tracked;
        outer.getRefInstanceArray()[0] = stale;
        outer.getRefInstanceArray()[1] = stale;
        outer.getRefInstanceArray()[2] = stale;
        outer.getRefInstanceArray()[3] = stale;
        outer.copySharedRefData(inner);

        EXPECT_EQ(Tracked::s_clones, 0);
        // The inner adapter has given out 0, 1 and 2, so numbering goes on at 3 without a clash.
        EXPECT_EQ(outer.getNewSharedInstanceID(), 3u);
        EXPECT_EQ(outer.getRefInstanceDictionary().getSize(), 3u);
        EXPECT_EQ(outer.getRefInstanceArray().getSize(), 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(outer.getRefInstanceDictionary().find(kyInstanceCompareInterface(records[i])), records[i]);
            EXPECT_EQ(outer.getRefInstanceArray()[i].get(), records[i]);
            EXPECT_EQ(records[i]->getRef(), 4u); // two tables in each adapter
        }
        EXPECT_EQ(Tracked::s_alive, 3); // the stale entries were released

        // From an adapter without tables: this adapter's tables go away.
        VectorAdapter bare;
        // The outer adapter gives up its two references to each object, leaving the inner
        // adapter's two, and its numbering starts again at 0.
        outer.copySharedRefData(bare);
        for (Tracked* record : records)
            EXPECT_EQ(record->getRef(), 2u);
        EXPECT_EQ(outer.getRefInstanceDictionary().getSize(), 0u);
        EXPECT_EQ(outer.getRefInstanceArray().getSize(), 0u);
        EXPECT_EQ(outer.getNewSharedInstanceID(), 0u);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

TEST(kySerializeAdapter, CopyTakesPushedBackBytesStateAndTables)
{
    Tracked::s_alive = 0;
    Tracked::s_clones = 0;
    {
        kySerializeAdapterQueue source(KY_QUEUE_FIFO);
        const unsigned char medium[] = {'x', 'y'};
        source.write(medium, 2);
        // Pushed in reverse, so that the bytes read as "ab" ahead of the medium's "xy".
        source.pushBack('b');
        source.pushBack('a');
        source.setName("src");
        source.setURLBase("mem:");
        source.setAttributes("k=v");
        source.setAdapterFlags(0x8);
        source.setAdapterVersion(3);
        source.setError("failed");
        source.setErrorType(KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
        source.getNewSharedInstanceID();
        source.getNewSharedInstanceID();
        Tracked* record = new Tracked;
        // With this mode the tables of the copy refer to the same object: two tables in each
        // adapter make the four references expected below.
        record->setCopyMode(1); // shared by copies
        source.getRefInstanceDictionary().enter(kyInstanceCompareInterface(record), record);
        source.getRefInstanceArray()[0] = record;
        Tracked* shared = new Tracked;
        shared->setCopyMode(1);
        source.setAssociatedData(shared);

        kySerializeAdapterQueue copy(source);
        EXPECT_EQ(copy.getRef(), 0u);
        // Reading the copy to its end must not use up the source, which still gives the same four
        // bytes.
        EXPECT_EQ(kyTestSupport::readText(copy), "abxy");
        EXPECT_EQ(kyTestSupport::readText(source), "abxy");
        EXPECT_EQ(copy.getName(), kyString("src"));
        EXPECT_EQ(copy.getURL(), kyString("mem:src?k=v"));
        EXPECT_EQ(copy.getAdapterFlags(), 0x8ull);
        EXPECT_EQ(copy.getAdapterVersion(), 3u);
        EXPECT_EQ(copy.getError(), kyString("failed"));
        EXPECT_EQ(copy.getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
        // The source has given out 0 and 1, so the copy goes on at 2.
        EXPECT_EQ(copy.getNewSharedInstanceID(), 2u);
        EXPECT_EQ(copy.getRefInstanceDictionary().find(kyInstanceCompareInterface(record)), record);
        EXPECT_NE(&copy.getRefInstanceDictionary(), &source.getRefInstanceDictionary());
        EXPECT_EQ(copy.getRefInstanceArray()[0].get(), record);
        EXPECT_EQ(record->getRef(), 4u);
        EXPECT_EQ(copy.getAssociatedData().get(), shared);

        // Associated data that asks for deep copies is cloned.
        Tracked* deep = new Tracked;
        source.setAssociatedData(deep);
        // Exactly one clone is made, that of the associated data; the record in the tables is
        // shared again because of its copy mode.
        kySerializeAdapterQueue second(source);
        EXPECT_EQ(Tracked::s_clones, 1);
        EXPECT_NE(second.getAssociatedData().get(), deep);
    }
    EXPECT_EQ(Tracked::s_alive, 0);
}

/// A medium that serves its bytes through a direct window of at most chunk
/// bytes, placing the next window from its one-byte hooks (as buffering
/// adapters do): reads and writes cross a window's end every chunk bytes.
/// Writes fill a block of fixed capacity the same way; bytes past it are
/// counted as dropped. With throwAt set, the one-byte read hook places its
/// next window and then throws when it is asked for the byte at that offset.
class ChunkedAdapter : public kySerializeAdapter
{
public:
    ChunkedAdapter(std::vector<unsigned char> content, unsigned int chunk, unsigned int capacity = 0)
        : m_in(std::move(content)), m_out(capacity), m_chunk(chunk)
    {
        // Needs the content and the chunk size, which are set by now: members are initialised in
        // the order of their declaration, before the body runs.
        placeRead(0);
    }
    // The window points into this object's own vectors, so a copied window would still point into
    // the original's.
    ChunkedAdapter(const ChunkedAdapter&) = delete;
    ChunkedAdapter& operator=(const ChunkedAdapter&) = delete;

    // Neither vector may change its size while a window points into it, because its storage could
    // move.
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
    unsigned int m_chunk;
    unsigned int m_pastEnd = 0;
    unsigned int m_dropped = 0;
    unsigned int m_hookCalls = 0;
    // No position reaches the default, so by default nothing is thrown.
    size_t m_throwAt = SIZE_MAX;

    /// Switches the adapter to writing, at the start of its block.
    void startWriting() { placeWrite(0); }
    // The position is worked out from the window's cursor, so this holds only while the adapter
    // reads, and writePos only after startWriting.
    size_t readPos() const { return static_cast<size_t>(getDirectCursor() - m_in.data()); }
    size_t writePos() const { return static_cast<size_t>(getDirectCursor() - m_out.data()); }

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    // Runs when the window is used up. It returns one byte itself and opens the next window behind
    // it: with chunks of 3, bytes 0 to 2 come from the window, byte 3 from here and bytes 4 to 6
    // from the window again.
    unsigned char read_imp() override
    {
        ++m_hookCalls;
        const size_t pos = readPos();
        if (pos >= m_in.size()) {
            ++m_pastEnd;
            return 0;
        }
        // Must come before the throw, so that a failure leaves the adapter one byte past the
        // failing one.
        placeRead(pos + 1);
        if (pos == m_throwAt)
            throw std::runtime_error("medium failed");
        return m_in[pos];
    }
    // Stores one byte and opens the next window behind it. Once the block is full the window is
    // empty, so each further write ends up here and is counted as dropped.
    void write_imp(unsigned char value) override
    {
        ++m_hookCalls;
        const size_t pos = writePos();
        if (pos >= m_out.size()) {
            ++m_dropped;
            return;
        }
        m_out[pos] = value;
        placeWrite(pos + 1);
    }
    unsigned int length_imp() override { return static_cast<unsigned int>(m_in.size() - readPos()); }

private:
    void placeRead(size_t pos)
    {
        unsigned char* start = m_in.data() + pos;
        // The part to read ends after at most one chunk and there is no room to write. At the end
        // of the content the window is empty, which sends the next read to the hook.
        setDirectWindow(start, start + std::min<size_t>(m_chunk, m_in.size() - pos), start);
    }
    void placeWrite(size_t pos)
    {
        unsigned char* start = m_out.data() + pos;
        // The other way round: nothing to read, and room for at most one chunk that stays inside
        // the block.
        setDirectWindow(start, start, start + std::min<size_t>(m_chunk, m_out.size() - pos));
    }
};

std::vector<unsigned char> countingBytes(unsigned int n)
{
    std::vector<unsigned char> data(n);
    // Gives 11, 48, 85 and so on, cut to a byte. As 37 is odd, the first 256 values all differ, so
    // a skipped or doubled byte shows.
    for (unsigned int i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    return data;
}

TEST(kySerializeAdapterByteCursor, ReadsWhatTheAdapterReadsAcrossMovingWindowsAndPastTheEnd)
{
    // Windows of one byte (every read is a slow one), a few bytes, and one
    // window for everything; reads in runs of varying length with the
    // adapter's own reads and push-backs between them.
    for (unsigned int chunk : {1u, 3u, 7u, 100u}) {
        SCOPED_TRACE(chunk);
        const std::vector<unsigned char> content = countingBytes(50);
        ChunkedAdapter ours(content, chunk);
        ChunkedAdapter twin(content, chunk);
        std::vector<unsigned char> got;
        std::vector<unsigned char> expected;
        unsigned int run = 0;
        // Goes at least four bytes past the content, so that reading beyond the end is compared as
        // well.
        while (expected.size() < content.size() + 4) {
            SCOPED_TRACE(expected.size());
            // Runs through the lengths 1 to 6 and starts over, so that cursors begin and end at
            // varying places in a window.
            run = run % 6 + 1;
            {
                // The inner scope matters: the adapter has its position back once the cursor is
                // gone, and the comparisons below need it.
                kySerializeAdapter::ByteCursor cursor(ours);
                for (unsigned int i = 0; i < run; ++i)
                    got.push_back(cursor.read());
            }
            for (unsigned int i = 0; i < run; ++i)
                expected.push_back(twin.read());
            EXPECT_EQ(ours.readPos(), twin.readPos());
            EXPECT_EQ(ours.length(), twin.length());
            // The adapter's own read, given back: the next cursor takes the
            // pushed-back byte first.
            const unsigned char looked = ours.read();
            EXPECT_EQ(looked, twin.read());
            ours.pushBack(looked);
            twin.pushBack(looked);
        }
        EXPECT_EQ(got, expected);
        // The bytes given back between the runs must neither be lost nor appear twice.
        EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + 50), content);
        EXPECT_EQ(ours.m_pastEnd, twin.m_pastEnd);
        EXPECT_GT(ours.m_pastEnd, 0u);
        // The cursor has to take the slow path just as often as the adapter's plain reads do.
        EXPECT_EQ(ours.m_hookCalls, twin.m_hookCalls);
    }
}

TEST(kySerializeAdapterByteCursor, WritesWhatTheAdapterWritesAcrossMovingWindowsAndPastTheEnd)
{
    for (unsigned int chunk : {1u, 4u, 100u}) {
        SCOPED_TRACE(chunk);
        // The block holds 30 bytes. The runs of 1 to 5 add up to 30, 31, 33 and then 36, where the
        // loop stops, so six bytes are dropped.
        ChunkedAdapter ours({}, chunk, 30);
        ChunkedAdapter twin({}, chunk, 30);
        ours.startWriting();
        twin.startWriting();
        unsigned int value = 0;
        for (unsigned int run = 1; value < 34; run = run % 5 + 1) {
            {
                kySerializeAdapter::ByteCursor cursor(ours);
                for (unsigned int i = 0; i < run; ++i)
                    cursor.write(static_cast<unsigned char>(value + i + 1));
            }
            for (unsigned int i = 0; i < run; ++i)
                twin.write(static_cast<unsigned char>(value + i + 1));
            value += run;
            EXPECT_EQ(ours.writePos(), twin.writePos());
        }
        EXPECT_EQ(ours.m_out, twin.m_out);
        // The values count up from 1, so the last place holds 30 and none of the dropped ones.
        EXPECT_EQ(ours.m_out.back(), 30);
        EXPECT_EQ(ours.m_dropped, twin.m_dropped);
        EXPECT_GT(ours.m_dropped, 0u);
        EXPECT_EQ(ours.m_hookCalls, twin.m_hookCalls);
    }
}

TEST(kySerializeAdapterByteCursor, MemoryAdapterGivesTheSameBytesPositionsAndErrors)
{
    std::vector<unsigned char> block = countingBytes(8);
    kySerializeAdapterMemory ours(block.data(), 8);
    kySerializeAdapterMemory twin(block.data(), 8);
    {
        // A cursor that reads nothing leaves the position and a pushed-back byte.
        ours.pushBack('p');
        twin.pushBack('p');
        kySerializeAdapter::ByteCursor idle(ours);
    }
    EXPECT_EQ(ours.getCurrentPos(), 0u);
    // Eight bytes of the block and the pushed-back one.
    EXPECT_EQ(ours.length(), 9u);
    std::vector<unsigned char> got;
    std::vector<unsigned char> expected;
    {
        kySerializeAdapter::ByteCursor cursor(ours);
        // Eleven reads take the pushed-back byte, the eight of the block and two past its end. The
        // position stays at 8, and the error is the one that plain reads set.
        for (int i = 0; i < 11; ++i)
            got.push_back(cursor.read());
    }
    for (int i = 0; i < 11; ++i)
        expected.push_back(twin.read());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got[0], 'p');
    EXPECT_EQ(ours.getCurrentPos(), 8u);
    EXPECT_EQ(ours.getError(), twin.getError());
    EXPECT_EQ(ours.getError(), kyString("Memory Adapter read beyond end"));

    std::vector<unsigned char> written(6, 0);
    std::vector<unsigned char> writtenTwin(6, 0);
    kySerializeAdapterMemory writer(written.data(), 6);
    kySerializeAdapterMemory writerTwin(writtenTwin.data(), 6);
    {
        kySerializeAdapter::ByteCursor cursor(writer);
        // Two more than the block holds: the first six are stored, the position stops at 6 and an
        // error is set.
        for (unsigned char b = 1; b <= 8; ++b)
            cursor.write(b);
    }
    for (unsigned char b = 1; b <= 8; ++b)
        writerTwin.write(b);
    EXPECT_EQ(written, writtenTwin);
    EXPECT_EQ(written, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(writer.getCurrentPos(), 6u);
    EXPECT_EQ(writer.getError(), kyString("Memory Adapter written beyond end"));
}

TEST(kySerializeAdapterByteCursor, AThrowingSlowPathLeavesTheWindowItPlaced)
{
    const std::vector<unsigned char> content = countingBytes(20);
    ChunkedAdapter adapter(content, 4);
    // Byte 9 must be one that the hook delivers, since bytes inside a window do not reach it. With
    // chunks of 4 the windows cover 0 to 3 and 5 to 8, and the hook serves 4 and 9.
    adapter.m_throwAt = 9;
    std::vector<unsigned char> got;
    EXPECT_THROW(
        {
            kySerializeAdapter::ByteCursor cursor(adapter);
            for (int i = 0; i < 20; ++i)
                got.push_back(cursor.read());
        },
        std::runtime_error);
    // The hook moved past byte 9 before it threw; the cursor going out of
    // scope must not put the adapter back at byte 9.
    EXPECT_EQ(got, std::vector<unsigned char>(content.begin(), content.begin() + 9));
    // The position is 10 because the hook placed its window at 9 + 1, so the next read goes on
    // behind the failed byte.
    EXPECT_EQ(adapter.readPos(), 10u);
    EXPECT_EQ(adapter.read(), content[10]);
}

} // namespace
