/*
 * Drives the header's setters and getters over a caller-owned 29-byte buffer and checks both the
 * values read back and the bytes left behind. The tests attach a buffer with setBuffer first,
 * because without one the setters have no effect and the getters tested return zero. Byte 1 is the
 * delicate spot: priority and channel share it, so a table runs their setters in either order. The
 * widest test encodes 24 headers in C++ and lets a separate Python decoder read the same bytes, so
 * a mistake made alike in setter and getter still shows.
 */
#include "kyDistProtocolMessageHeader.h"
#include "kyDistTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef kyTestSupport::Bytes HeaderBytes;

TEST(kyDistProtocolMessageHeader, FieldsAreBigEndianWhateverTheHost)
{
    HeaderBytes buffer(29, 0);
    kyDistProtocolMessageHeader header;
    header.setBuffer(buffer.data());
    // 258 is 0x00000102, so bytes 11 to 14 must read 00 01 pairwise as 00 00 01 02. A
    // little-endian store would give 02 01 00 00, yet the getter could still return 258, which is
    // why the bytes are compared too.
    header.setSenderIndex(258);
    EXPECT_EQ(HeaderBytes(buffer.begin() + 11, buffer.begin() + 15), (HeaderBytes{0x00, 0x00, 0x01, 0x02}));
    header.setFragmentLength(0x0304);
    EXPECT_EQ(HeaderBytes(buffer.begin() + 15, buffer.begin() + 17), (HeaderBytes{0x03, 0x04}));
    EXPECT_EQ(header.getSenderIndex(), 258u);
    EXPECT_EQ(header.getFragmentLength(), 0x0304);
    // Copies share the buffer they point at.
    kyDistProtocolMessageHeader copy;
    copy = header;
    EXPECT_EQ(copy.getBuffer(), buffer.data());
    EXPECT_EQ(kyDistProtocolMessageHeader(header).getSenderIndex(), 258u);
}

struct PrioChannelCase : kyTestSupport::NamedRow
{
    unsigned char start;  ///< byte 1 before
    bool prioFirst;       ///< setPrio before setChannel
    unsigned char prio;
    unsigned char channel;
    unsigned char byte;   ///< byte 1 after
};

// Priority is bit 7 and the channel the low seven bits. From 0xFF, setChannel(3) keeps 0x80 and
// gives 0x83, which setPrio(1) leaves alone. A channel of 0x81 is not masked on writing: after
// setPrio(0) it still turns byte 1 into 0x81, so it reads back as priority 1 and channel 1.
const PrioChannelCase kPrioChannelCases[] = {
    {"PrioThenChannel", 0x00, true, 1, 2, 0x82},
    {"ChannelThenPrioClear", 0x00, false, 0, 2, 0x02},
    {"AnyNonZeroSetsPrio", 0x00, true, 0x40, 5, 0x85},
    {"ChannelKeepsOnlyThePrioBit", 0xFF, false, 1, 3, 0x83},
    {"PrioKeepsTheChannel", 0x00, false, 1, 0x55, 0xD5},
    {"ChannelAbove127SetsPrio", 0x00, true, 0, 0x81, 0x81},
};

class kyDistProtocolMessageHeaderPrio : public ::testing::TestWithParam<PrioChannelCase>
{
};

TEST_P(kyDistProtocolMessageHeaderPrio, ByteOneHoldsBoth)
{
    const PrioChannelCase& row = GetParam();
    HeaderBytes buffer(29, 0);
    buffer[1] = row.start;
    kyDistProtocolMessageHeader header;
    header.setBuffer(buffer.data());
    if (row.prioFirst) {
        header.setPrio(row.prio);
        header.setChannel(row.channel);
    } else {
        header.setChannel(row.channel);
        header.setPrio(row.prio);
    }
    EXPECT_EQ(buffer[1], row.byte);
    // The expectation comes from the resulting byte, not from row.channel, since the two differ
    // when the channel passed in is above 127.
    EXPECT_EQ(header.getChannel(), row.byte & 0x7F);
    EXPECT_LE(header.getChannel(), 127);
    EXPECT_EQ(header.getPrio(), row.byte >> 7);
}

INSTANTIATE_TEST_SUITE_P(kyDistProtocolMessageHeader, kyDistProtocolMessageHeaderPrio,
                         ::testing::ValuesIn(kPrioChannelCases), kyTestSupport::RowName());

// The members are all unsigned int, so the struct has no padding and can be compared with memcmp.
// Their order is also the order in which the decoder prints the fields.
struct HeaderValues
{
    unsigned int version, prio, channel, type, spid, smid, index, length, dpid, dmid, findex, fcount;
};

TEST(kyDistProtocolMessageHeader, EveryFieldAtItsOffsetAsAnIndependentDecoderReadsIt)
{
    // Random values in every field, read back through the header and decoded
    // from the bytes by the Python decoder of the wire table.
    std::mt19937 random(20);
    // Entry i of rows describes entry i of buffers. Both are kept so that the decoder runs once
    // for all the headers instead of once per row.
    std::vector<HeaderValues> rows;
    std::vector<HeaderBytes> buffers;
    auto r = [&random] { return static_cast<unsigned int>(random()); };
    for (int i = 0; i < 24; ++i) {
        // Each value is masked to its field's width, otherwise the round trip would lose bits and
        // the comparison would fail. The braces evaluate the draws left to right, so the fixed
        // seed gives the same rows on each run.
        HeaderValues v{r() & 0xFF, r() & 1, r() & 0x7F, r() & 0xFF,     r(), r(),
                       r(),        r() & 0xFFFF, r(), r(), r() & 0xFFFF, r() & 0xFFFF};
        // Row 0 is replaced by the largest value of each field, which random draws would hardly
        // produce together.
        if (i == 0)
            v = {0xFF, 1, 0x7F, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
                 0xFFFF};
        // The non-zero fill makes a byte that no setter writes stand out as 0xCC instead of
        // passing for a zero.
        HeaderBytes buffer(29, 0xCC);
        kyDistProtocolMessageHeader header;
        header.setBuffer(buffer.data());
        header.setVersion(static_cast<unsigned char>(v.version));
        // setChannel keeps bit 7, and 0xCC has it set, so the shared byte must start from zero
        // here.
        buffer[1] = 0;
        header.setChannel(static_cast<unsigned char>(v.channel));
        header.setPrio(static_cast<unsigned char>(v.prio));
        header.setMessageType(static_cast<unsigned char>(v.type));
        header.setSenderProcessID(v.spid);
        header.setSenderMachineID(v.smid);
        header.setSenderIndex(v.index);
        header.setFragmentLength(static_cast<unsigned short>(v.length));
        header.setDestinationProcessID(v.dpid);
        header.setDestinationMachineID(v.dmid);
        header.setFragmentIndex(static_cast<unsigned short>(v.findex));
        header.setFragments(static_cast<unsigned short>(v.fcount));

        const HeaderValues back{header.getVersion(),         header.getPrio(),
                                header.getChannel(),         header.getMessageType(),
                                header.getSenderProcessID(), header.getSenderMachineID(),
                                header.getSenderIndex(),     header.getFragmentLength(),
                                header.getDestinationProcessID(), header.getDestinationMachineID(),
                                header.getFragmentIndex(),   header.getFragments()};
        EXPECT_EQ(std::memcmp(&back, &v, sizeof(v)), 0) << "row " << i;
        // Each 32-bit field by hand, most significant byte first.
        EXPECT_EQ(buffer[3], v.spid >> 24);
        EXPECT_EQ(buffer[10], v.smid & 0xFF);
        EXPECT_EQ(buffer[17], v.dpid >> 24);
        EXPECT_EQ(buffer[28], v.fcount & 0xFF);
        rows.push_back(v);
        buffers.push_back(buffer);
    }
    std::string input = "header\n";
    for (const HeaderBytes& buffer : buffers)
        input += kyDistTestSupport::hex(buffer) + "\n";
    const std::vector<std::string> lines =
        kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_REMOTE_CODEC, input);
    // This has to be an assertion that stops the test, because the loop below indexes lines
    // without checking the range.
    ASSERT_EQ(lines.size(), rows.size() * 12);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HeaderValues& v = rows[i];
        const unsigned int values[] = {v.version, v.prio, v.channel, v.type, v.spid, v.smid,
                                       v.index,   v.length, v.dpid, v.dmid, v.findex, v.fcount};
        static const char* const names[] = {"version", "prio",   "channel", "type", "spid",   "smid",
                                            "index",   "length", "dpid",    "dmid", "findex", "fcount"};
        for (int f = 0; f < 12; ++f)
            EXPECT_EQ(lines[i * 12 + f], std::string(names[f]) + "=" + std::to_string(values[f])) << "row " << i;
    }
}

// A default-constructed header points at no buffer. Setters must then drop the value and not write
// through null, and getters must return zero.
TEST(kyDistProtocolMessageHeader, WithoutABufferNothingIsTouched)
{
    kyDistProtocolMessageHeader header;
    header.setSenderIndex(5);
    header.setPrio(1);
    EXPECT_EQ(header.getBuffer(), nullptr);
    EXPECT_EQ(header.getSenderIndex(), 0u);
    EXPECT_EQ(header.getPrio(), 0);
}

} // namespace
