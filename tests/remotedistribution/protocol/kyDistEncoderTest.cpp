/*
 * Round-trips byte strings through the scrambler, the zlib compressor and chains of both, and
 * checks the results against implementations that share no code with them: a Python peer process
 * and direct zlib calls. The two wrapper helpers turn the output array and returned length of an
 * encoder into a byte vector, so tests can compare whole values. For the peer, a test collects
 * command lines, sends them in one run and matches the answers to the commands by position. Random
 * inputs come from fixed seeds, so a failure repeats with the same data.
 */
#include "kyArray.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistEncoderInterface.h"
#include "kyDistTestSupport.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef kyTestSupport::Bytes EncoderBytes;

// The generator is taken by reference, so successive calls continue one sequence and give
// different data. Each byte keeps the low 8 bits of one draw.
EncoderBytes randomEncoderBytes(std::mt19937& random, unsigned int n)
{
    EncoderBytes bytes(n);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Repeats a 52-character phrase, which makes long inputs highly compressible. The modulus leaves
// out the terminating zero: index 51 is the last space and index 52 is 'p' again.
EncoderBytes textBytes(unsigned int n)
{
    static const char words[] = "position velocity orientation of the shared vehicle ";
    EncoderBytes bytes(n);
    for (unsigned int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(words[i % (sizeof(words) - 1)]);
    return bytes;
}

// An empty result stands both for empty input and for a refusal, since the encoder returns 0 for
// either.
EncoderBytes encodeWith(kyDistEncoderInterface& encoder, const EncoderBytes& in)
{
    kyArray<unsigned char> out;
    const unsigned int n = encoder.encode(in.data(), static_cast<int>(in.size()), out);
    // The array may be larger than the result, so the returned count, not the array's size, tells
    // where the data ends.
    EXPECT_LE(n, out.getSize());
    // With n at 0 the array may have no element to take the address of, hence the separate empty
    // case.
    return n ? EncoderBytes(&out.get(0), &out.get(0) + n) : EncoderBytes();
}

EncoderBytes decodeWith(kyDistEncoderInterface& encoder, const EncoderBytes& in)
{
    kyArray<unsigned char> out;
    const unsigned int n = encoder.decode(in.data(), static_cast<int>(in.size()), out);
    EXPECT_LE(n, out.getSize());
    return n ? EncoderBytes(&out.get(0), &out.get(0) + n) : EncoderBytes();
}

/// The Python peer's answers, one per command line.
std::vector<std::string> peer(const std::vector<std::string>& commands)
{
    std::string input;
    for (const std::string& command : commands)
        input += command + "\n";
    const std::vector<std::string> lines =
        kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_ENCODER_PEER, input);
    // A mismatch is recorded but does not stop the caller, so callers must check the count
    // themselves before indexing the answers.
    EXPECT_EQ(lines.size(), commands.size());
    return lines;
}

// XORs the four key bytes into one, the value the first scrambled byte is expected to be XORed
// with. For 0xC0FFEE: 0xEE ^ 0xFF ^ 0xC0 ^ 0x00 = 0xD1.
unsigned int foldKey(unsigned int k)
{
    return (k ^ (k >> 8) ^ (k >> 16) ^ (k >> 24)) & 0xFF;
}

TEST(kyDistDefaultEncoder, DecodeUndoesEncodeAndAnotherKeyDoesNot)
{
    std::mt19937 random(103);
    for (int round = 0; round < 40; ++round) {
        const unsigned int key = static_cast<unsigned int>(random());
        // Lengths run from 1 to 1024, never 0, so the first-byte check below has a byte to look
        // at.
        const EncoderBytes data = randomEncoderBytes(random, 1 + random() % 1024);
        kyDistDefaultEncoder encoder(key);
        const EncoderBytes encoded = encodeWith(encoder, data);
        ASSERT_EQ(encoded.size(), data.size());
        EXPECT_EQ(encoded[0], data[0] ^ foldKey(key));
        EXPECT_EQ(decodeWith(encoder, encoded), data);
        // Every call starts from the key: the same fragment scrambles alike.
        EXPECT_EQ(encodeWith(encoder, data), encoded);
        // Flips one bit of the key's third byte, which also flips the lowest bit of the folded
        // value: 0xC0FFEE becomes 0xC1FFEE, and 0xD1 becomes 0xD0.
        kyDistDefaultEncoder other(key ^ 0x00010000u);
        if (data.size() > 8) {
            EXPECT_NE(decodeWith(other, encoded), data);
        }
    }
    kyDistDefaultEncoder encoder(7);
    EXPECT_TRUE(encodeWith(encoder, {}).empty());
}

TEST(kyDistDefaultEncoder, MatchesAnIndependentImplementationOfTheRecurrence)
{
    std::mt19937 random(1122);
    std::vector<std::string> commands;
    std::vector<EncoderBytes> expected;
    for (int round = 0; round < 12; ++round) {
        // The first round pins the all-ones key, whose four equal bytes cancel to a folded value
        // of 0; the others are random.
        const unsigned int key = round == 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(random());
        const EncoderBytes data = randomEncoderBytes(random, 1 + random() % 1024);
        kyDistDefaultEncoder encoder(key);
        const EncoderBytes encoded = encodeWith(encoder, data);
        commands.push_back("scramble " + std::to_string(key) + " " + kyDistTestSupport::hex(data));
        expected.push_back(encoded);
        // Each round adds two commands and two expected values in step, so one index serves both
        // lists.
        commands.push_back("unscramble " + std::to_string(key) + " " + kyDistTestSupport::hex(encoded));
        expected.push_back(data);
    }
    const std::vector<std::string> answers = peer(commands);
    for (std::size_t i = 0; i < answers.size() && i < expected.size(); ++i)
        EXPECT_EQ(answers[i], kyDistTestSupport::hex(expected[i])) << commands[i].substr(0, 40);
}

TEST(kyDistDefaultCompressor, StreamsAreZlibBothWays)
{
    // Our streams inflate with Python's zlib, and Python's streams at every
    // level decode with ours.
    std::mt19937 random(5);
    kyDistDefaultCompressor compressor;
    const std::vector<EncoderBytes> inputs = {textBytes(1024), textBytes(29), randomEncoderBytes(random, 1024),
                                              randomEncoderBytes(random, 300), textBytes(1)};
    std::vector<std::string> commands;
    for (const EncoderBytes& input : inputs)
        commands.push_back("inflate " + kyDistTestSupport::hex(encodeWith(compressor, input)));
    for (const char* level : {"0", "1", "9"})
        for (const EncoderBytes& input : inputs)
            commands.push_back(std::string("deflate ") + level + " " + kyDistTestSupport::hex(input));
    const std::vector<std::string> answers = peer(commands);
    // Five inputs give 5 inflate answers and 3 x 5 deflate answers, 20 in all.
    ASSERT_EQ(answers.size(), inputs.size() * 4);
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(answers[i], kyDistTestSupport::hex(inputs[i])) << i;
    // The deflate answers run through all inputs once per level, so the remainder finds the input:
    // answer 12 is level 1 of input 12 % 5 = 2.
    for (std::size_t i = inputs.size(); i < answers.size(); ++i)
        EXPECT_EQ(decodeWith(compressor, kyDistTestSupport::fromHex(answers[i])), inputs[i % inputs.size()]) << i;
}

TEST(kyDistDefaultCompressor, DataThatDoesNotShrinkGoesOutStored)
{
    // A full fragment of random bytes: the default level cannot fit it into
    // 1,034 bytes, so it goes out as a stored stream of 1,035 bytes that
    // inflates whole (the fragment is never sent empty).
    std::mt19937 random(9);
    kyDistDefaultCompressor compressor;
    const EncoderBytes fragment = randomEncoderBytes(random, 1024);
    const EncoderBytes encoded = encodeWith(compressor, fragment);
    // 1,024 data bytes plus 11 of framing: a 2-byte zlib header, a 5-byte stored-block header and
    // a 4-byte checksum.
    ASSERT_EQ(encoded.size(), 1035u);
    // Holds the buffer's capacity going in and the inflated size coming out.
    uLongf length = 2048;
    EncoderBytes inflated(length);
    ASSERT_EQ(uncompress(inflated.data(), &length, encoded.data(), encoded.size()), Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, fragment);
    EXPECT_EQ(decodeWith(compressor, encoded), fragment);
    // Compressible data keeps the default level's short stream.
    EXPECT_LT(encodeWith(compressor, textBytes(1024)).size(), 200u);
}

TEST(kyDistDefaultCompressor, RefusesWhatIsNotAStreamOrInflatesTooFar)
{
    kyDistDefaultCompressor compressor;
    // 2,049 bytes inflate past the receive buffer; 2,048 still fit.
    for (unsigned int n : {2048u, 2049u, 60000u}) {
        const EncoderBytes big = textBytes(n);
        uLongf length = compressBound(n);
        EncoderBytes stream(length);
        ASSERT_EQ(compress2(stream.data(), &length, big.data(), n, 6), Z_OK);
        stream.resize(length);
        EXPECT_EQ(decodeWith(compressor, stream).size(), n <= 2048 ? n : 0u) << n;
    }
    const EncoderBytes stream = encodeWith(compressor, textBytes(500));
    // Cuts into the 4-byte checksum only: the compressed data is complete, yet the stream must
    // still be refused.
    EXPECT_TRUE(decodeWith(compressor, EncoderBytes(stream.begin(), stream.end() - 3)).empty());
    EXPECT_TRUE(decodeWith(compressor, {1, 2, 3, 4, 5, 6}).empty());
    EXPECT_TRUE(decodeWith(compressor, {}).empty());
}

TEST(kyDistEncoderInterface, ChainEncodesFromTheTailAndDecodesFromTheHead)
{
    // Compressor at the head, scrambler behind it: encoding scrambles first
    // and compresses second; decoding inflates first, then unscrambles.
    const unsigned int key = 0xC0FFEE;
    kyDistDefaultEncoder scrambler(key);
    // The scrambler is declared first and so outlives the head that points to it.
    kyRefPointer<kyDistDefaultCompressor> head(new kyDistDefaultCompressor(&scrambler));
    EXPECT_EQ(head->getNext(), &scrambler);
    const EncoderBytes data = textBytes(900);
    const EncoderBytes encoded = encodeWith(*head, data);

    kyDistDefaultCompressor alone;
    // Rebuilds the chain's output step by step. The separate compressor has no next encoder; using
    // the head here would scramble twice.
    EXPECT_EQ(encoded, encodeWith(alone, encodeWith(scrambler, data)));
    EXPECT_EQ(decodeWith(*head, encoded), data);
    // Python undoes it in the same order: inflate, then unscramble.
    const std::vector<std::string> plain = peer({"unpack " + std::to_string(key) + " " + kyDistTestSupport::hex(encoded)});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], kyDistTestSupport::hex(data));

    // The other order: the scrambler at the head scrambles the stream.
    kyDistDefaultCompressor tail;
    kyDistDefaultEncoder scramblerHead(key, &tail);
    const EncoderBytes other = encodeWith(scramblerHead, data);
    EXPECT_EQ(other, encodeWith(scrambler, encodeWith(tail, data)));
    EXPECT_EQ(decodeWith(scramblerHead, other), data);
    // A datagram that does not decode at the head fails the whole chain.
    EXPECT_TRUE(decodeWith(*head, {9, 9, 9}).empty());
    // Encoding and decoding must leave no extra reference on the head.
    EXPECT_EQ(head->getRef(), 1u);
}

// Calls the encoder directly, because the helpers take the length from a vector and cannot pass a
// negative one.
TEST(kyDistEncoderInterface, RefusesNegativeLengthsAndMissingData)
{
    kyDistDefaultEncoder encoder(1);
    kyArray<unsigned char> out;
    const unsigned char byte = 5;
    EXPECT_EQ(encoder.encode(&byte, -1, out), 0u);
    EXPECT_EQ(encoder.decode(nullptr, 4, out), 0u);
}

} // namespace
