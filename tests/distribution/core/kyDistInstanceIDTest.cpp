/*
 * Checks the instance id, a pair of 32-bit process and machine ids, in its 8-byte stored form, its
 * two text forms and its form as one 64-bit number, and also its order and its reading from
 * streams that end early. The parameterized rows compare with fixed bytes, so a mistake made alike
 * in writing and reading would still show. The last test passes ids through a separate Python
 * program in both directions. Reading consumes a ByteStream, and the length left over shows how
 * much was taken.
 */
#include "kyDistInstanceID.h"
#include "kyDistTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef kyDistTestSupport::Bytes InstanceBytes;

// One id with its expected stored bytes and its long and compact texts.
struct InstanceFormCase : kyTestSupport::NamedRow
{
    unsigned int processID;
    unsigned int machineID;
    InstanceBytes stored;
    const char* text;
    const char* compactText;
};

// The process id is stored before the machine id, each with its most significant byte first. The
// texts are uppercase hexadecimal without leading zeros, so 0x01020304 becomes "1020304". Only the
// id with both parts 0 has an empty text; with one part 0 the zero is printed, as in "0 : 5".
const InstanceFormCase kInstanceFormCases[] = {
    {"Null", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, "", ""},
    {"Small", 0x1F, 0xA2, {0, 0, 0, 0x1F, 0, 0, 0, 0xA2}, "1F : A2", "1F:A2"},
    {"ProcessFirst", 0x01020304, 0xA0B0C0D0, {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}, "1020304 : A0B0C0D0",
     "1020304:A0B0C0D0"},
    {"ZeroProcess", 0, 5, {0, 0, 0, 0, 0, 0, 0, 5}, "0 : 5", "0:5"},
    {"Largest", 0xFFFFFFFF, 0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, "FFFFFFFF : FFFFFFFE",
     "FFFFFFFF:FFFFFFFE"},
};

class kyDistInstanceIDForm : public ::testing::TestWithParam<InstanceFormCase>
{
};

TEST_P(kyDistInstanceIDForm, StoredFormAndText)
{
    const InstanceFormCase& c = GetParam();
    kyDistInstanceID id(c.processID, c.machineID);
    EXPECT_EQ(kyTestSupport::written(id), c.stored);
    EXPECT_EQ(id.getDataSize(), 8u);
    EXPECT_EQ(kyTestSupport::text(id.asString(false)), c.text);
    EXPECT_EQ(kyTestSupport::text(id.asString(true)), c.compactText);

    kyTestSupport::ByteStream stream(c.stored);
    // No row contains a 7, so a read that left a field untouched would fail in every row, the null
    // one included.
    kyDistInstanceID read(7, 7);
    read.read(&stream);
    EXPECT_EQ(read.getProcessID(), c.processID);
    EXPECT_EQ(read.getMachineID(), c.machineID);
    EXPECT_EQ(stream.length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistInstanceID, kyDistInstanceIDForm, ::testing::ValuesIn(kInstanceFormCases),
                         kyTestSupport::RowName());

TEST(kyDistInstanceID, NumberNullAndOrder)
{
    // The process id is the upper half of the number and the machine id the lower: 0x0000000A
    // gives 10 and 0x0000000B gives 11.
    const kyDistInstanceID fromNumber(0x0000000A0000000BULL);
    EXPECT_EQ(fromNumber.getProcessID(), 10u);
    EXPECT_EQ(fromNumber.getMachineID(), 11u);
    EXPECT_EQ(fromNumber.asULongLong(), 0x0000000A0000000BULL);
    EXPECT_EQ(kyDistInstanceID(0xFFFFFFFFu, 1).asULongLong(), 0xFFFFFFFF00000001ULL);

    kyDistInstanceID id(3, 4);
    EXPECT_FALSE(id.isNull());
    // One part that is not 0 is enough to make an id not null.
    EXPECT_FALSE(kyDistInstanceID(0, 1).isNull());
    EXPECT_FALSE(kyDistInstanceID(1, 0).isNull());
    id.setNull();
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(id, kyDistInstanceID());

    // The machine id decides first, then the process id, both unsigned.
    EXPECT_LT(kyDistInstanceID(5, 1), kyDistInstanceID(1, 2));
    // This order is not that of asULongLong(), which has the process id in the upper half: there
    // (5, 1) is the larger number, here it comes first because machine 1 is below machine 2.
    EXPECT_GT(kyDistInstanceID(1, 2), kyDistInstanceID(5, 1));
    EXPECT_LT(kyDistInstanceID(1, 2), kyDistInstanceID(5, 2));
    // Compared as signed numbers, 0x80000000 would be negative and come before 1.
    EXPECT_LT(kyDistInstanceID(5, 1), kyDistInstanceID(1, 0x80000000u));
    EXPECT_LT(kyDistInstanceID(1, 7), kyDistInstanceID(0x80000000u, 7));
    // Equal ids are neither less nor greater, as sorted containers require of an order.
    EXPECT_FALSE(kyDistInstanceID(5, 1) < kyDistInstanceID(5, 1));
    EXPECT_FALSE(kyDistInstanceID(5, 1) > kyDistInstanceID(5, 1));
    EXPECT_NE(kyDistInstanceID(5, 1), kyDistInstanceID(1, 5));
}

TEST(kyDistInstanceID, ShortStreamsSetOnlyWholeFields)
{
    const InstanceBytes stored = {1, 2, 3, 4, 5, 6, 7, 8};
    // With 3 bytes neither field changes and all 3 stay. With 5 bytes the process id becomes
    // 0x01020304, the machine id keeps 0xBBBB and 1 byte stays.
    for (unsigned int have = 0; have < 8; ++have) {
        kyTestSupport::ByteStream stream(InstanceBytes(stored.begin(), stored.begin() + have));
        kyDistInstanceID id(0xAAAA, 0xBBBB);
        id.read(&stream);
        EXPECT_EQ(id.getProcessID(), have >= 4 ? 0x01020304u : 0xAAAAu) << have;
        EXPECT_EQ(id.getMachineID(), 0xBBBBu) << have;
        // What a field could not use stays unread.
        EXPECT_EQ(stream.length(), have >= 4 ? have - 4 : have) << have;
    }
    // The case of 6 bytes: the process id, and 2 bytes left.
    kyTestSupport::ByteStream six({0, 0, 0, 9, 0xEE, 0xFF});
    kyDistInstanceID id(1, 2);
    id.read(&six);
    EXPECT_EQ(id, kyDistInstanceID(9, 2));
    EXPECT_EQ(six.rest(), (InstanceBytes{0xEE, 0xFF}));
}

TEST(kyDistInstanceID, PushBackThenReadGivesTheSameID)
{
    // The byte already in the stream must end up behind the id: the length grows from 1 to 9, and
    // reading the id leaves 0x77.
    kyTestSupport::ByteStream stream({0x77});
    kyDistInstanceID id(0x12345678, 0x9ABCDEF0);
    id.pushBack(&stream);
    EXPECT_EQ(stream.length(), 9u);
    kyDistInstanceID read;
    read.read(&stream);
    EXPECT_EQ(read, id);
    EXPECT_EQ(stream.rest(), (InstanceBytes{0x77}));
}

TEST(kyDistInstanceID, AgainstAnIndependentCodec)
{
    // Ids written here are decoded by a Python struct codec written from the
    // stored form, and its encodings are read here; both ways must agree.
    std::mt19937 random(107);
    // The fixed ids cover the null id, each part alone and the largest values; 40 generated ones
    // follow. The seed is constant, so the same build tests the same ids on each run.
    std::vector<kyDistInstanceID> ids = {kyDistInstanceID(), kyDistInstanceID(1, 0), kyDistInstanceID(0, 1),
                                         kyDistInstanceID(0xFFFFFFFFu, 0xFFFFFFFFu)};
    for (int i = 0; i < 40; ++i)
        ids.emplace_back(static_cast<unsigned int>(random()), static_cast<unsigned int>(random()));
    std::string commands;
    // Each id adds a decode command and then an encode command, so its answers are at 2 * i and 2
    // * i + 1.
    for (kyDistInstanceID& id : ids) {
        commands += "decode instance " + kyDistTestSupport::hex(kyTestSupport::written(id)) + "\n";
        commands += "encode instance " + std::to_string(id.getProcessID()) + " " + std::to_string(id.getMachineID()) +
                    "\n";
    }
    const std::vector<std::string> answers =
        kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_IDENTITY_CODEC, commands);
    // The 44 ids need 88 answer lines; a codec that did not run or stopped early ends the test
    // here, before the answers are indexed.
    ASSERT_EQ(answers.size(), 2 * ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        kyDistInstanceID& id = ids[i];
        EXPECT_EQ(answers[2 * i], std::to_string(id.getProcessID()) + " " + std::to_string(id.getMachineID()) + " -");
        const InstanceBytes encoded = kyDistTestSupport::fromHex(answers[2 * i + 1]);
        EXPECT_EQ(encoded, kyTestSupport::written(id));
        kyTestSupport::ByteStream stream(encoded);
        kyDistInstanceID read(1, 1);
        read.read(&stream);
        EXPECT_EQ(read, id);
    }
}

} // namespace
