// Full 1,024-byte fragments through the channel's encoders, beside plain
// zlib (compress2 at the default level, uncompress) on the same buffers, in
// interleaved batches (kyBenchPair::run: the "ratio" counter is ours / zlib).
// Two fragments: a session message's payload (names and big-endian numbers,
// which compresses) and random bytes (which the compressor sends stored).
#include "kyArray.h"
#include "kyBenchPair.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> fragmentBytes(bool random)
{
    std::vector<unsigned char> bytes(1024);
    if (random) {
        std::mt19937 generator(1024);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(generator());
        return bytes;
    }
    // Attribute records: a name, a 0 byte and an 8-byte value each.
    unsigned int pos = 0;
    for (unsigned int i = 0; pos + 24 <= bytes.size(); ++i) {
        const std::string name = "vehicle.wheel" + std::to_string(i % 4) + ".angle";
        std::memcpy(&bytes[pos], name.c_str(), name.size() + 1);
        pos += static_cast<unsigned int>(name.size()) + 1;
        for (int k = 0; k < 8; ++k)
            bytes[pos++] = static_cast<unsigned char>((i * 37 + k) & 0x3F);
    }
    return bytes;
}

/// One encoder against zlib on the same fragment (state.range(0): 1 for
/// random bytes), in interleaved batches so both see the same machine load:
/// encode against compress2 at the default level, or decode against
/// uncompress of zlib's own stream.
void runPair(benchmark::State& state, kyDistEncoderInterface& encoder, bool decode)
{
    const bool random = state.range(0) != 0;
    const std::vector<unsigned char> fragment = fragmentBytes(random);
    kyArray<unsigned char> encoded;
    kyArray<unsigned char> decoded;
    const unsigned int n = encoder.encode(fragment.data(), 1024, encoded);
    std::vector<unsigned char> zlibStream(compressBound(1024));
    std::vector<unsigned char> zlibOut(2048);
    uLongf zlibLength = zlibStream.size();
    compress2(zlibStream.data(), &zlibLength, fragment.data(), 1024, Z_DEFAULT_COMPRESSION);
    unsigned long long ours = 0;
    unsigned long long peer = 0;
    if (decode) {
        kyBenchPair::run(
            state, 16, [&] { ours += encoder.decode(&encoded.get(0), static_cast<int>(n), decoded); },
            [&] {
                uLongf length = zlibOut.size();
                uncompress(zlibOut.data(), &length, zlibStream.data(), zlibLength);
                peer += length;
            });
    } else {
        kyBenchPair::run(
            state, 16, [&] { ours += encoder.encode(fragment.data(), 1024, encoded); },
            [&] {
                uLongf length = zlibStream.size();
                compress2(zlibStream.data(), &length, fragment.data(), 1024, Z_DEFAULT_COMPRESSION);
                peer += length;
            });
    }
    const unsigned int back = encoder.decode(&encoded.get(0), static_cast<int>(n), decoded);
    if (back != 1024 || std::memcmp(&decoded.get(0), fragment.data(), 1024) != 0 || ours == 0 || peer == 0)
        state.SkipWithError("round trip lost the fragment");
    state.counters["bytes_ours"] = n;
    state.counters["bytes_zlib"] = static_cast<double>(zlibLength);
}

void BM_kyDistDefaultCompressor_Encode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    runPair(state, compressor, false);
}
void BM_kyDistDefaultCompressor_Decode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    runPair(state, compressor, true);
}
/// The compressor at the head over the scrambler: encoding scrambles, then
/// compresses (the scrambled bytes no longer shrink and go out stored).
void BM_kyDistCompressorOverScrambler_Encode(benchmark::State& state)
{
    kyDistDefaultEncoder scrambler(0x5EED);
    kyDistDefaultCompressor compressor(&scrambler);
    runPair(state, compressor, false);
}
void BM_kyDistCompressorOverScrambler_Decode(benchmark::State& state)
{
    kyDistDefaultEncoder scrambler(0x5EED);
    kyDistDefaultCompressor compressor(&scrambler);
    runPair(state, compressor, true);
}
/// The scrambler at the head over the compressor: compresses, then scrambles.
void BM_kyDistScramblerOverCompressor_Encode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    kyDistDefaultEncoder scrambler(0x5EED, &compressor);
    runPair(state, scrambler, false);
}
void BM_kyDistScramblerOverCompressor_Decode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    kyDistDefaultEncoder scrambler(0x5EED, &compressor);
    runPair(state, scrambler, true);
}

BENCHMARK(BM_kyDistDefaultCompressor_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistDefaultCompressor_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistCompressorOverScrambler_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistCompressorOverScrambler_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistScramblerOverCompressor_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistScramblerOverCompressor_Decode)->Arg(0)->Arg(1);

} // namespace
