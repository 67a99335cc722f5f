/*
 * Checks which children a kySwitch lets a traversal enter, how its mask table grows, and how the
 * switch is written, read and cloned. Most selection tests add leaves that share a journal, set
 * the value and flags, then compare the names noted during one traversal with the expected list.
 * The value either names a child, acts as a bit pattern, or picks a mask table row that is then
 * used in one of those two ways; activation by name is tested apart. The record tests compare a
 * switch's bytes with those of a plain kyGroup of the same name, so that only the switch's own
 * part has to be spelled out.
 */
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyRefPointer.h"
#include "kySwitch.h"
#include "kyTestSupport.h"

#include "kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using kySelectTest::Entered;

// One rule case: the switch value, the two flags that decide how it is used, and the mask rows to
// fill in first. For a value of 0xFFFFFFFF without masks, expected stays empty here and the test
// body adds all 35 names.
struct SwitchChoiceCase : kyTestSupport::NamedRow
{
    unsigned int value;
    bool bits;
    bool masks;
    std::vector<unsigned int> rows; // row r holds rows[r] (word count 1)
    Entered expected;               // among children 0 to 34
};

// With bits on, child i is entered when bit i modulo 32 is set: 5 is binary 101, so children 0 and
// 2 pass, and 32 and 34 again. With masks on, the value is a row number: row 1 holds 2, which as
// bits gives children 1 and 33, but as an index gives child 2 alone.
const SwitchChoiceCase kSwitchChoiceCases[] = {
    {{"NewSwitchLetsAllThrough"}, 0xFFFFFFFFu, false, false, {}, {}},
    {{"ValueNamesOneChild"}, 2, false, false, {}, {"2"}},
    {{"MinusTwoNone"}, 0xFFFFFFFEu, false, false, {}, {}},
    {{"BitsOfFiveRepeatEvery32"}, 5, true, false, {}, {"0", "2", "32", "34"}},
    {{"BitsWithMinusTwoNone"}, 0xFFFFFFFEu, true, false, {}, {}},
    {{"MaskRowOne"}, 1, true, true, {5, 2}, {"1", "33"}},
    {{"MaskRowZero"}, 0, true, true, {5, 2}, {"0", "2", "32", "34"}},
    {{"MaskRowAsIndex"}, 1, false, true, {5, 2}, {"2"}},
};

class kySwitchChoice : public ::testing::TestWithParam<SwitchChoiceCase>
{
};

TEST_P(kySwitchChoice, EntersTheChildrenTheRuleNames)
{
    const SwitchChoiceCase& c = GetParam();
    Entered journal;
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    // 35 children reach past one 32-bit word, so the repetition of the bits shows up in children
    // 32 to 34.
    kySelectTest::addLeaves(node.get(), 35, journal);
    node->setSwitchVal(c.value);
    node->useBitActivation(c.bits);
    node->useMaskValues(c.masks);
    for (unsigned int r = 0; r < c.rows.size(); ++r)
        node->setMaskValue(r, c.rows[r], 0);
    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk walk(false, false);
    Entered expected = c.expected;
    // The value means "all" only when it is used directly; with masks on, the same number would be
    // a row to look up.
    if (c.value == 0xFFFFFFFFu && !c.masks) {
        for (unsigned int i = 0; i < 35; ++i)
            expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(kySelectTest::enter(node.get(), context.get(), walk, journal), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, kySwitchChoice, ::testing::ValuesIn(kSwitchChoiceCases),
                         kyTestSupport::RowName());

TEST(kySwitch, SetSwitchValReturnsThePreviousValue)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    // Nothing was set before, so this also pins down the value a new switch starts with.
    EXPECT_EQ(node->setSwitchVal(2), 0xFFFFFFFFu);
    EXPECT_EQ(node->setSwitchVal(0xFFFFFFFEu), 2u);
}

// Looking up row 3 in an empty table leaves rows 0 to 3 behind, all zero. A zero word enters
// nothing when read as bits, but names child 0 when read as an index.
TEST(kySwitch, TraversalGrowsTheMaskTableWithZeroWords)
{
    for (const bool bits : {true, false}) {
        Entered journal;
        kyRefPointer<kySwitch> node(new kySwitch("s"));
        kySelectTest::addLeaves(node.get(), 3, journal);
        node->useMaskValues(1);
        node->useBitActivation(bits);
        node->setSwitchVal(3);
        kyRefPointer<kyContext> context(new kyContext);
        kySelectTest::Walk walk(false, false);
        EXPECT_EQ(kySelectTest::enter(node.get(), context.get(), walk, journal), bits ? Entered{} : Entered{"0"});
        EXPECT_EQ(node->getMaskValueCount(), 4u);
        for (unsigned int r = 0; r < 4; ++r)
            EXPECT_EQ(node->getMaskValue(r, 0), 0u);
    }
}

TEST(kySwitch, FarOrWordlessMaskLookupsEnterNothingAndAllocateNothing)
{
    // Rows -1 and -2 (as a file may give them) lie near 2^32 words; a word
    // count of 0 has no row at all.
    struct Row
    {
        unsigned int value, words;
    };
    // The last entry would need MAX_LOOKUP_WORDS + 1 words at one word per row, and is expected to
    // be refused like the others. With masks on, 0xFFFFFFFF and 0xFFFFFFFE are plain row numbers
    // here, not "all" and "none".
    for (const Row row : {Row{0xFFFFFFFFu, 1}, Row{0xFFFFFFFEu, 1}, Row{1, 0}, Row{kySwitch::MAX_LOOKUP_WORDS, 1}}) {
        Entered journal;
        kyRefPointer<kySwitch> node(new kySwitch("s"));
        kySelectTest::addLeaves(node.get(), 2, journal);
        node->useMaskValues(1);
        node->setMaskWordCount(row.words);
        node->setSwitchVal(row.value);
        kyRefPointer<kyContext> context(new kyContext);
        kySelectTest::Walk walk(false, false);
        EXPECT_TRUE(kySelectTest::enter(node.get(), context.get(), walk, journal).empty()) << row.value;
        // The count is taken at one word per row, so the case with a word count of 0 is measured
        // the same way as the rest.
        node->setMaskWordCount(1);
        EXPECT_EQ(node->getMaskValueCount(), 0u) << row.value;
    }
}

TEST(kySwitch, MaskValueCountSetsCapacityOnlyAndZeroDropsTheTable)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setMaskValueCount(5);
    // Asking for 5 rows creates none; writing row 1 then makes rows 0 and 1, hence the count of 2.
    EXPECT_EQ(node->getMaskValueCount(), 0u);
    node->setMaskValue(1, 7, 0);
    EXPECT_EQ(node->getMaskValueCount(), 2u);
    node->setMaskValueCount(0);
    // Reading past the end yields 0 and, as the next count shows, does not grow the table, unlike
    // a traversal's lookup.
    EXPECT_EQ(node->getMaskValue(1, 0), 0u);
    EXPECT_EQ(node->getMaskValueCount(), 0u);
}

// A name without a state counts as inactive, and one state governs every child of that name, so
// both leaves called "a" switch together.
TEST(kySwitch, NameActivationFollowsTheStatesOfNames)
{
    Entered journal;
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->addNode(new kySelectTest::Leaf("a", journal));
    node->addNode(new kySelectTest::Leaf("b", journal));
    node->addNode(new kySelectTest::Leaf("a", journal));
    node->useNameActivation(1);
    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk walk(false, false);
    EXPECT_TRUE(kySelectTest::enter(node.get(), context.get(), walk, journal).empty());
    node->setActive("a", 1);
    EXPECT_EQ(kySelectTest::enter(node.get(), context.get(), walk, journal), (Entered{"a", "a"}));
    node->setActive("a", 0);
    node->setActive("b", 1);
    EXPECT_EQ(kySelectTest::enter(node.get(), context.get(), walk, journal), (Entered{"b"}));
}

TEST(kySwitch, RenderThreadsGrowTheTableTogether)
{
    // Every thread reads rows past the end of one shared table.
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    // isTraversable only answers for a child and is called directly, so the leaf is never entered
    // and the threads do not touch this journal.
    Entered unused;
    kySelectTest::addLeaves(node.get(), 1, unused);
    node->useMaskValues(1);
    node->useBitActivation(1);
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < 4; ++t) {
        threads.emplace_back([&node] {
            kyRefPointer<kyContext> context(new kyContext);
            for (unsigned int i = 0; i < 500; ++i)
                node->isTraversable(nullptr, node->getNode(0), 0, context.get());
        });
    }
    // Moving the value while the threads run makes them ask for ever higher rows. Which rows they
    // hit depends on the interleaving, so the final check is only a lower bound.
    for (unsigned int i = 0; i < 500; ++i)
        node->setSwitchVal(i);
    // The lambdas hold node by reference, and destroying a joinable std::thread ends the process,
    // so all must be joined before the test leaves this scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(node->getMaskValueCount(), 1u);
}

// --- Records ------------------------------------------------------------------------

kyTestSupport::Bytes switchWrite(kySwitch* node, unsigned int version)
{
    kyTestSupport::ByteStream out;
    // The version selects the record layout, so it has to be set before writing; the same holds
    // for sizing and reading below.
    out.setAdapterVersion(version);
    node->write(&out);
    return out.rest();
}

TEST(kySwitchRecord, VersionThreeCarriesTheSwitchPartByteForByte)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setSwitchVal(0x01020304u);
    node->useBitActivation(1);
    node->useMaskValues(1);
    node->setMaskWordCount(2);
    node->setMaskValue(0, 0xAABBCCDDu, 1); // table words 0, 0xAABBCCDD
    node->setActive("ab", 1);

    // A group with the same name and no children yields the bytes that the switch's record must
    // begin with.
    kyRefPointer<kyGroup> group(new kyGroup("s"));
    kyTestSupport::ByteStream groupOut;
    groupOut.setAdapterVersion(3);
    group->write(&groupOut);
    const kyTestSupport::Bytes groupBytes = groupOut.rest();

    const kyTestSupport::Bytes bytes = switchWrite(node.get(), 3);
    // Numbers are stored low byte first. The table and the states each begin with a presence byte
    // and a one-byte count here, and a state is its zero-terminated name followed by its value.
    const kyTestSupport::Bytes expectedPart = {
        0x04, 0x03, 0x02, 0x01, // switch value
        0, 1, 1,                // name, bit, mask flags
        2, 0, 0, 0,             // word count
        1, 2,                   // table, 2 words
        0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA,
        1, 1,                   // states, 1 state
        'a', 'b', 0, 1,
    };
    // This has to stop the test on a mismatch: the iterator ranges below would run past the end of
    // a shorter record.
    ASSERT_EQ(bytes.size(), groupBytes.size() + expectedPart.size());
    EXPECT_EQ(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + groupBytes.size()), groupBytes);
    EXPECT_EQ(kyTestSupport::Bytes(bytes.begin() + groupBytes.size(), bytes.end()), expectedPart);

    kyTestSupport::ByteStream sized;
    sized.setAdapterVersion(3);
    EXPECT_EQ(node->getDataSize(&sized), bytes.size());

    kyRefPointer<kySwitch> read(new kySwitch);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(3);
    read->read(&in);
    // Nothing may be left unread, or whatever follows the switch in a stream would be read from
    // the wrong position.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(read->getSwitchVal(), 0x01020304u);
    EXPECT_EQ(read->useBitActivation(), 1);
    EXPECT_EQ(read->useMaskValues(), 1);
    EXPECT_EQ(read->getMaskWordCount(), 2u);
    EXPECT_EQ(read->getMaskValue(0, 1), 0xAABBCCDDu);
    EXPECT_EQ(read->getActive("ab"), 1);
}

TEST(kySwitchRecord, VersionTwoHasNoSwitchPartAndReadingKeepsDefaults)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setSwitchVal(7);
    node->useBitActivation(1);
    const kyTestSupport::Bytes bytes = switchWrite(node.get(), 2);
    kyTestSupport::ByteStream sized;
    sized.setAdapterVersion(2);
    EXPECT_EQ(node->getDataSize(&sized), bytes.size());

    kyRefPointer<kyGroup> group(new kyGroup("s"));
    kyTestSupport::ByteStream groupOut;
    groupOut.setAdapterVersion(2);
    group->write(&groupOut);
    // The value and flag set above leave no trace in version 2: the record equals a plain group's,
    // and the reader ends up with a new switch's defaults.
    EXPECT_EQ(bytes, groupOut.rest());

    kyRefPointer<kySwitch> read(new kySwitch);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(2);
    read->read(&in);
    EXPECT_EQ(read->getSwitchVal(), 0xFFFFFFFFu);
    EXPECT_EQ(read->useBitActivation(), 0);
}

TEST(kySwitchRecord, ShortDataKeepsWhatItCannotHold)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setSwitchVal(9);
    node->setMaskValue(0, 1, 0);
    const kyTestSupport::Bytes full = switchWrite(node.get(), 3);
    kyRefPointer<kyGroup> group(new kyGroup("s"));
    kyTestSupport::ByteStream groupOut;
    groupOut.setAdapterVersion(3);
    group->write(&groupOut);
    const size_t head = groupOut.rest().size();

    // Cut inside the switch value: nothing of the switch part is taken.
    {
        kyRefPointer<kySwitch> read(new kySwitch);
        // Two of the value's four bytes remain, so the default must survive instead of a half-read
        // number.
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(full.begin(), full.begin() + head + 2));
        in.setAdapterVersion(3);
        read->read(&in);
        EXPECT_EQ(read->getSwitchVal(), 0xFFFFFFFFu);
    }
    // A mask count of 2^30 words with four bytes behind it reads no table.
    {
        // The 11 bytes kept are the value (4), the three flags (3) and the word count (4); the
        // byte pushed next says that a table follows.
        kyTestSupport::Bytes bytes(full.begin(), full.begin() + head + 11);
        bytes.push_back(1);
        // The count is stored seven bits per byte, lowest first, with the high bit meaning "more":
        // four empty groups and then 4 give 4 << 28 = 2^30. The value 9 precedes the table and is
        // still taken.
        for (unsigned char b : {0x80, 0x80, 0x80, 0x80, 0x04})
            bytes.push_back(b);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(0xFF);
        kyRefPointer<kySwitch> read(new kySwitch);
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(3);
        read->read(&in);
        EXPECT_EQ(read->getSwitchVal(), 9u);
        EXPECT_EQ(read->getMaskValueCount(), 0u);
    }
}

TEST(kySwitch, CloneCopiesTableStatesAndFlags)
{
    kyRefPointer<kySwitch> node(new kySwitch("s"));
    node->setMaskValue(2, 6, 0);
    node->setActive("x", 1);
    node->useNameActivation(1);
    node->setSwitchVal(4);
    kyRefPointer<kySwitch> copy(static_cast<kySwitch*>(node->clone()));
    // The original is changed only after cloning: if the two shared a table or states, the copy
    // would now show 0 instead of 6 and 1.
    node->setMaskValue(2, 0, 0);
    node->setActive("x", 0);
    EXPECT_EQ(copy->getMaskValue(2, 0), 6u);
    EXPECT_EQ(copy->useNameActivation(), 1);
    EXPECT_EQ(copy->getSwitchVal(), 4u);
    EXPECT_EQ(copy->getActive("x"), 1);
}

} // namespace
