/*
 * Forms packets from a sequence of writes and checks how they are cut, counted and read back as
 * one byte stream. The table cases write bytes counting up from 1, so a byte's position alone
 * gives its expected value. The remaining tests cover a very long chain of packets, skipping with
 * a push-back, and a writer thread feeding a polling reader.
 */
#include "kySerializeAdapterPacket.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

/// Writes, in order: a positive number n is a block of n bytes, -1 a single
/// one-byte write; 0 ends the list. The bytes count up from 1 (mod 256)
/// across all writes.
struct PacketAdapterCase : kyTestSupport::NamedRow
{
    unsigned int packetSize;
    // Rows list at most five writes, so the unset tail is zero and ends the list.
    int writes[6];
    unsigned int packets; // packets queued after the writes
    unsigned int length;
    unsigned int readLen; // 0: a one-byte read
    unsigned int readCount;
};

const PacketAdapterCase kPacketAdapterCases[] = {
    // Appends stop below the packet size: [1 2 3] [4 5].
    {{"Size4FiveSingleBytes"}, 4, {-1, -1, -1, -1, -1}, 2, 5, 5, 5},
    {{"Size4BlocksStayBelowTheSize"}, 4, {2, 1}, 1, 3, 3, 3},
    {{"Size4BlocksReachingTheSizeSplit"}, 4, {2, 2}, 2, 4, 4, 4},
    // A block larger than the size is one packet; the next byte starts another.
    {{"Size1000LargeBlockThenAByte"}, 1000, {5000, -1}, 2, 5001, 5001, 5001},
    {{"Size0EveryWriteNewPacket"}, 0, {-1, -1, 3}, 3, 5, 5, 5},
    {{"EmptyOneByteRead"}, 1000, {}, 0, 0, 0, 0},
    {{"EmptyBlockRead"}, 1000, {}, 0, 0, 10, 0},
    {{"BlockReadOfTenWithThreeQueued"}, 1000, {3}, 1, 3, 10, 3},
    {{"OneByteReadTakesTheFirst"}, 4, {-1, -1, -1, -1, -1}, 2, 5, 0, 1},
};

class kySerializeAdapterPacketCases : public ::testing::TestWithParam<PacketAdapterCase>
{
};

TEST_P(kySerializeAdapterPacketCases, FormsPacketsAndReadsAcrossThem)
{
    const PacketAdapterCase& row = GetParam();
    kySerializeAdapterPacket packet(row.packetSize);
    // One counter runs over all writes, so the expected value does not depend on how the bytes
    // were cut into packets.
    unsigned char next = 1;
    for (int n : row.writes) {
        if (n == 0)
            break;
        if (n < 0) {
            packet.write(next++);
        } else {
            std::vector<unsigned char> block(static_cast<std::size_t>(n));
            for (unsigned char& b : block)
                b = next++;
            packet.write(block.data(), static_cast<unsigned int>(n));
        }
    }
    EXPECT_EQ(packet.getPacketCount(), row.packets);
    EXPECT_EQ(packet.length(), row.length);
    EXPECT_EQ(packet.hasData(1), row.length != 0);

    if (row.readLen == 0) {
        // A one-byte read from an empty adapter returns 0 instead of failing. The written bytes
        // start at 1, so the two outcomes differ.
        EXPECT_EQ(packet.read(), row.readCount ? 1 : 0);
        EXPECT_EQ(packet.length(), row.length - row.readCount);
        return;
    }
    // The buffer may be longer than the queued data: with readLen 10 and three bytes queued, only
    // the first three entries are compared.
    std::vector<unsigned char> got(row.readLen, 0xee);
    ASSERT_EQ(packet.read(got.data(), row.readLen), row.readCount);
    for (unsigned int i = 0; i < row.readCount; ++i)
        ASSERT_EQ(got[i], static_cast<unsigned char>(i + 1)) << "byte " << i;
    EXPECT_EQ(packet.length(), row.length - row.readCount);
    // In the block-read rows readCount equals length, so no packet may be left over.
    EXPECT_EQ(packet.getPacketCount(), 0u);
    EXPECT_FALSE(packet.hasError()); // the inner reader's end-of-block text stays inside
}

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterPacket, kySerializeAdapterPacketCases,
                         ::testing::ValuesIn(kPacketAdapterCases), kyTestSupport::RowName());

TEST(kySerializeAdapterPacket, BlockReadAcrossManyOneBytePackets)
{
    // Every byte its own packet; one read takes them all without running
    // out of stack.
    const unsigned int kCount = 300000;
    kySerializeAdapterPacket packet(0);
    // Since 7 is odd, the pattern runs through all 256 values before repeating, so a lost or
    // swapped byte shows up.
    for (unsigned int i = 0; i < kCount; ++i)
        packet.write(static_cast<unsigned char>(i * 7));
    EXPECT_EQ(packet.getPacketCount(), kCount);
    // Asking for ten bytes more than were written makes the read run to the end of the chain and
    // return the true count.
    std::vector<unsigned char> got(kCount + 10);
    ASSERT_EQ(packet.read(got.data(), kCount + 10), kCount);
    bool same = true;
    for (unsigned int i = 0; i < kCount; ++i)
        same = same && got[i] == static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(same);
    EXPECT_EQ(packet.length(), 0u);
}

TEST(kySerializeAdapterPacket, SkippingAndPushBackCountInLength)
{
    // Six one-byte writes with size 4 form [1 2 3] [4 5 6]; skipping 4 uses up the first packet
    // and one byte of the second.
    kySerializeAdapterPacket packet(4);
    for (unsigned char c = 1; c <= 6; ++c)
        packet.write(c);
    EXPECT_EQ(packet.read(nullptr, 4), 4u); // skips across packets
    EXPECT_EQ(packet.length(), 2u);
    const unsigned char value = packet.read();
    EXPECT_EQ(value, 5);
    // The returned byte counts again, so 5 pushed back plus the unread 6 gives a length of 2.
    packet.pushBack(value);
    EXPECT_EQ(packet.length(), 2u);
    unsigned char got[2] = {};
    EXPECT_EQ(packet.read(got, 2), 2u);
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[1], 6);
}

TEST(kySerializeAdapterPacket, WriterAndReaderThreadsPassEveryByteInOrder)
{
    // The reader never blocks: it polls until it has everything.
    const unsigned int kTotal = 200000;
    kySerializeAdapterPacket packet(64);
    std::thread writer([&] {
        unsigned char block[37];
        unsigned int sent = 0;
        while (sent < kTotal) {
            // Write sizes cycle through 1, 37, 37, which mixes both write overloads. The minimum
            // cuts the last block to 12 bytes so that the total is exact.
            const unsigned int n = std::min<unsigned int>(sent % 3 ? 37 : 1, kTotal - sent);
            for (unsigned int i = 0; i < n; ++i)
                block[i] = static_cast<unsigned char>(sent + i);
            if (n == 1)
                packet.write(block[0]);
            else
                packet.write(block, n);
            sent += n;
        }
    });
    std::vector<unsigned char> got;
    got.reserve(kTotal);
    unsigned char buffer[100];
    // The deadline turns a lost byte into a failed size check instead of an endless loop.
    const kyTestSupport::Clock::time_point end = kyTestSupport::Clock::now() + std::chrono::seconds(20);
    while (got.size() < kTotal && kyTestSupport::Clock::now() < end) {
        // A return of 0 only means nothing is queued at this moment; the loop ends by the byte
        // total or the deadline.
        const unsigned int n = packet.read(buffer, sizeof(buffer));
        got.insert(got.end(), buffer, buffer + n);
        if (n == 0)
            std::this_thread::yield();
    }
    // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
    // still joinable ends the program.
    writer.join();
    ASSERT_EQ(got.size(), kTotal);
    bool ordered = true;
    for (unsigned int i = 0; i < kTotal; ++i)
        ordered = ordered && got[i] == static_cast<unsigned char>(i);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(packet.length(), 0u);
}

} // namespace
