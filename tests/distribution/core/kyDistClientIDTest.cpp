/*
 * Checks how a client id, made of a name plus a process and a machine id, is compared, hashed,
 * printed, written and read back. A table of cases fixes the exact stored bytes and text, and the
 * later tests cover equality, truncated input, pushing back onto a stream and agreement with a
 * separate Python codec. Reads go through a queue-like byte stream and, in the table and
 * truncation tests, a memory block as well, since both must give the same id. Targets of a read
 * mostly start with other values, so a field that was wrongly left alone shows up.
 */
#include "kyDistClientID.h"
#include "kyDistCurrentInstance.h"
#include "kyDistTestSupport.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

typedef kyDistTestSupport::Bytes ClientBytes;

// Being an aggregate with a base, each row's first string initialises NamedRow and the remaining
// values follow the member order here, so reordering members means reordering the table.
struct ClientFormCase : kyTestSupport::NamedRow
{
    const char* clientName;
    unsigned int processID;
    unsigned int machineID;
    ClientBytes stored;
    const char* text;
};

// Both ids are stored with the most significant byte first, while the text puts the process id
// first, in upper-case hex without padding. A row's size is the name's length plus 1 for its 0
// byte plus the 16-byte block: "ab" gives 2 + 1 + 16 = 19. The wholly null id prints as nothing,
// but a name without an instance still prints its " @ ".
const ClientFormCase kClientFormCases[] = {
    // Machine id first inside the block, then the process id, then 8 filler bytes.
    {"Named", "ab", 0x11223344, 0x55667788,
     {'a', 'b', 0, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0}, "ab @ 11223344 : 55667788"},
    {"Null", "", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
    {"NamedWithoutInstance", "viewer", 0, 0,
     {'v', 'i', 'e', 'w', 'e', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "viewer @ "},
    {"InstanceWithoutName", "", 0x1F, 0xA2, {0, 0, 0, 0, 0xA2, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0}, " @ 1F : A2"},
    {"Utf8Name", "\xC3\xA5r", 1, 2, {0xC3, 0xA5, 'r', 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
     "\xC3\xA5r @ 1 : 2"},
};

class kyDistClientIDForm : public ::testing::TestWithParam<ClientFormCase>
{
};

TEST_P(kyDistClientIDForm, StoredFormAndText)
{
    const ClientFormCase& c = GetParam();
    kyDistClientID id(c.clientName, c.processID, c.machineID);
    EXPECT_EQ(kyTestSupport::written(id), c.stored);
    EXPECT_EQ(id.getDataSize(), c.stored.size());
    EXPECT_EQ(kyTestSupport::text(id.asString()), c.text);

    kyTestSupport::ByteStream stream(c.stored);
    // The starting values differ from every row. With a default-constructed target the Null row
    // would pass even if read() did nothing.
    kyDistClientID read("old", 7, 7);
    read.read(&stream);
    EXPECT_EQ(read, id);
    // Nothing may remain: the 8 filler bytes carry no value but have to be consumed, or the next
    // object in a stream would start inside them.
    EXPECT_EQ(stream.length(), 0u);

    // A memory block is read through its direct window.
    ClientBytes block = c.stored;
    kySerializeAdapterMemory memory(block.data(), static_cast<unsigned int>(block.size()));
    kyDistClientID fromMemory("old", 7, 7);
    fromMemory.read(&memory);
    EXPECT_EQ(fromMemory, id);
    EXPECT_EQ(memory.length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistClientID, kyDistClientIDForm, ::testing::ValuesIn(kClientFormCases),
                         kyTestSupport::RowName());

TEST(kyDistClientID, IdentityRules)
{
    EXPECT_TRUE(kyDistClientID().isNull());
    EXPECT_FALSE(kyDistClientID("", 1, 0).isNull());
    EXPECT_FALSE(kyDistClientID("a", 0, 0).isNull());
    kyDistClientID id("a", 1, 2);
    // Starts from an id with all three parts set, so setNull() has to clear the name as well as
    // the instance.
    id.setNull();
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(kyTestSupport::text(id.getName()), "");

    // Name, process id and machine id all count.
    const kyDistClientID a("client", 1, 2);
    EXPECT_EQ(a, kyDistClientID("client", kyDistInstanceID(1, 2)));
    EXPECT_NE(a, kyDistClientID("Client", 1, 2));
    EXPECT_NE(a, kyDistClientID("client", 2, 1));
    EXPECT_NE(a, kyDistClientID("client", 1, 3));
    // The ids enter the hash by exclusive or, here 1 ^ 2 = 3. Under this formula swapping the two
    // ids gives the same hash, although the ids compare unequal above, so equal hashes don't imply
    // equal ids.
    EXPECT_EQ(a.hash(), kyString("client").hash() ^ 1u ^ 2u);

    // A name alone lives in this process.
    const kyDistClientID local("local");
    EXPECT_EQ(local.getInstance(), kyDistGetCurrentInstanceID());
    kyDistClientID copy(local);
    EXPECT_EQ(copy, local);
    copy = a;
    EXPECT_EQ(copy, a);
}

TEST(kyDistClientID, ShortStreamsKeepTheInstance)
{
    kyDistClientID source("name", 0x0A0B0C0D, 0x01020304);
    // The full form takes 4 + 1 + 16 = 21 bytes. The cuts below therefore leave 0, 1 and 15 bytes
    // of the block, the last being one byte short of complete.
    const ClientBytes stored = kyTestSupport::written(source);
    // The stream ends after the name's 0 byte, or inside the block: the name
    // is read, the instance kept, the block's bytes left unread. The same
    // from a queue and from a memory block (read through its direct window).
    for (std::size_t cut : {5u, 6u, 20u}) {
        ClientBytes part(stored.begin(), stored.begin() + cut);
        kyTestSupport::ByteStream stream(part);
        kySerializeAdapterMemory memory(part.data(), static_cast<unsigned int>(part.size()));
        for (kySerializeAdapter* adapter : {static_cast<kySerializeAdapter*>(&stream),
                                            static_cast<kySerializeAdapter*>(&memory)}) {
            // A fresh target for each adapter, so that the second read can't pass on what the
            // first one left behind.
            kyDistClientID id("old", 5, 6);
            id.read(adapter);
            EXPECT_EQ(kyTestSupport::text(id.getName()), "name") << cut;
            EXPECT_EQ(id.getInstance(), kyDistInstanceID(5, 6)) << cut;
            // Only the name and its 0 byte, 5 bytes, are consumed; a partial block isn't skipped.
            EXPECT_EQ(adapter->length(), cut - 5) << cut;
        }
    }
    // A name without its 0 byte runs to the end of the data.
    ClientBytes na = {'n', 'a'};
    kySerializeAdapterMemory unterminatedBlock(na.data(), 2);
    kyDistClientID fromBlock("old", 5, 6);
    fromBlock.read(&unterminatedBlock);
    EXPECT_EQ(kyTestSupport::text(fromBlock.getName()), "na");
    kyTestSupport::ByteStream unterminated(na);
    kyDistClientID id("old", 5, 6);
    id.read(&unterminated);
    EXPECT_EQ(kyTestSupport::text(id.getName()), "na");
    EXPECT_EQ(id.getInstance(), kyDistInstanceID(5, 6));
    // An empty stream changes nothing.
    kyTestSupport::ByteStream empty;
    // Reuses the id from the read above, so the expected value is that read's name with the
    // original instance 5, 6.
    id.read(&empty);
    EXPECT_EQ(id, kyDistClientID("na", 5, 6));
}

TEST(kyDistClientID, PushBackThenReadGivesTheSameID)
{
    // The byte already waiting shows that pushBack() puts the id in front of unread data: the
    // length becomes 6 + 1 + 16 + 1 = 24, and after the read only 0x77 is left.
    kyTestSupport::ByteStream stream({0x77});
    kyDistClientID id("pushed", 0x12345678, 0x9ABCDEF0);
    id.pushBack(&stream);
    EXPECT_EQ(stream.length(), id.getDataSize() + 1);
    kyDistClientID read;
    read.read(&stream);
    EXPECT_EQ(read, id);
    EXPECT_EQ(stream.rest(), (ClientBytes{0x77}));
}

TEST(kyDistClientID, AgainstAnIndependentCodec)
{
    // Ids written here are decoded by a Python struct codec written from the
    // stored form; its encodings, with random filler bytes, are read here.
    std::mt19937 random(1070);
    // Fixed edge cases come before the random ones: the null id, a name alone, an instance alone,
    // and both ids with all bits set.
    std::vector<kyDistClientID> ids = {kyDistClientID(), kyDistClientID("a", 0, 0), kyDistClientID("", 1, 2),
                                       kyDistClientID("last", 0xFFFFFFFFu, 0xFFFFFFFFu)};
    for (int i = 0; i < 40; ++i) {
        std::string name;
        // Lengths run from 0 to 19, so empty names turn up among the random ids too. The
        // characters are drawn from 1 to 255, never 0, because a 0 byte would end the name early.
        const int length = static_cast<int>(random() % 20);
        for (int k = 0; k < length; ++k)
            name.push_back(static_cast<char>(1 + random() % 255));
        ids.emplace_back(name.c_str(), static_cast<unsigned int>(random()), static_cast<unsigned int>(random()));
    }
    std::string commands;
    std::vector<ClientBytes> fillers;
    for (kyDistClientID& id : ids) {
        ClientBytes filler(8);
        for (unsigned char& b : filler)
            b = static_cast<unsigned char>(random());
        fillers.push_back(filler);
        const ClientBytes name(id.getName().getString(), id.getName().getString() + id.getName().length());
        // The fields of a command are separated by spaces, so an empty name needs a visible
        // placeholder.
        const std::string nameHex = name.empty() ? "-" : kyDistTestSupport::hex(name);
        // Each id adds two commands, decode then encode, so its answers are found at 2 * i and 2 *
        // i + 1. All commands are gathered first and go to the codec in a single run.
        commands += "decode client " + kyDistTestSupport::hex(kyTestSupport::written(id)) + "\n";
        commands += "encode client " + nameHex + " " + std::to_string(id.getInstance().getProcessID()) + " " +
                    std::to_string(id.getInstance().getMachineID()) + " " + kyDistTestSupport::hex(filler) + "\n";
    }
    const std::vector<std::string> answers =
        kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_IDENTITY_CODEC, commands);
    // Has to be fatal, since the loop below indexes the answers without checking.
    ASSERT_EQ(answers.size(), 2 * ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        kyDistClientID& id = ids[i];
        const ClientBytes name(id.getName().getString(), id.getName().getString() + id.getName().length());
        // The codec reports the process id before the machine id, the reverse of their order in
        // the stored bytes.
        EXPECT_EQ(answers[2 * i], (name.empty() ? std::string("-") : kyDistTestSupport::hex(name)) + " " +
                                      std::to_string(id.getInstance().getProcessID()) + " " +
                                      std::to_string(id.getInstance().getMachineID()) + " -");
        // The filler bytes differ from ours and change nothing.
        ClientBytes encoded = kyDistTestSupport::fromHex(answers[2 * i + 1]);
        ClientBytes ours = kyTestSupport::written(id);
        // Equal sizes are required before the comparisons below, which step back 8 bytes from each
        // end and read as far into one buffer as into the other.
        ASSERT_EQ(encoded.size(), ours.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.end() - 8, encoded.begin()));
        EXPECT_EQ(ClientBytes(encoded.end() - 8, encoded.end()), fillers[i]);
        kyTestSupport::ByteStream stream(encoded);
        kyDistClientID read("x", 1, 1);
        read.read(&stream);
        EXPECT_EQ(read, id);
        EXPECT_EQ(stream.length(), 0u);
    }
}

} // namespace
