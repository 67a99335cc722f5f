// Full 1,024-byte fragments through the channel's encoders, beside plain
// zlib (compress2 at the default level, uncompress) on the same buffers.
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

const char* fragmentName(bool random)
{
    return random ? "random" : "message";
}

/// Our side: encode (or encode then decode) through encoder.
void runOurs(benchmark::State& state, kyDistEncoderInterface& encoder, const char* what, bool decode)
{
    const bool random = state.range(0) != 0;
    const std::vector<unsigned char> fragment = fragmentBytes(random);
    kyArray<unsigned char> encoded;
    kyArray<unsigned char> decoded;
    unsigned int n = encoder.encode(fragment.data(), 1024, encoded);
    unsigned long long total = 0;
    kyBenchPairTimer timer(state, std::string(what) + (decode ? ": decode " : ": encode ") + fragmentName(random),
                           kyBenchSide::Ours);
    for (auto _ : state) {
        if (decode)
            total += encoder.decode(&encoded.get(0), static_cast<int>(n), decoded);
        else
            total += encoder.encode(fragment.data(), 1024, encoded);
        benchmark::ClobberMemory();
    }
    timer.stop();
    const unsigned int back = encoder.decode(&encoded.get(0), static_cast<int>(n), decoded);
    if (back != 1024 || std::memcmp(&decoded.get(0), fragment.data(), 1024) != 0 || total == 0)
        state.SkipWithError("round trip lost the fragment");
    state.counters["bytes_out"] = n;
}

/// The peer: compress2 (or uncompress) on the same fragment.
void runZlib(benchmark::State& state, const char* what, bool decode)
{
    const bool random = state.range(0) != 0;
    const std::vector<unsigned char> fragment = fragmentBytes(random);
    std::vector<unsigned char> encoded(compressBound(1024));
    std::vector<unsigned char> decoded(2048);
    uLongf n = encoded.size();
    compress2(encoded.data(), &n, fragment.data(), 1024, Z_DEFAULT_COMPRESSION);
    unsigned long long total = 0;
    kyBenchPairTimer timer(state, std::string(what) + (decode ? ": decode " : ": encode ") + fragmentName(random),
                           kyBenchSide::Peer);
    for (auto _ : state) {
        if (decode) {
            uLongf length = decoded.size();
            uncompress(decoded.data(), &length, encoded.data(), n);
            total += length;
        } else {
            uLongf length = encoded.size();
            compress2(encoded.data(), &length, fragment.data(), 1024, Z_DEFAULT_COMPRESSION);
            total += length;
        }
        benchmark::ClobberMemory();
    }
    timer.stop();
    uLongf length = decoded.size();
    if (uncompress(decoded.data(), &length, encoded.data(), n) != Z_OK || length != 1024 ||
        std::memcmp(decoded.data(), fragment.data(), 1024) != 0 || total == 0)
        state.SkipWithError("zlib round trip failed");
    state.counters["bytes_out"] = static_cast<double>(n);
}

void BM_kyDistDefaultCompressor_Encode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    runOurs(state, compressor, "Compressor", false);
}
void BM_kyDistDefaultCompressor_Decode(benchmark::State& state)
{
    kyDistDefaultCompressor compressor;
    runOurs(state, compressor, "Compressor", true);
}
void BM_kyDistCompressorOverScrambler_Encode(benchmark::State& state)
{
    kyDistDefaultEncoder scrambler(0x5EED);
    kyDistDefaultCompressor compressor(&scrambler);
    runOurs(state, compressor, "Compressor over scrambler", false);
}
void BM_kyDistCompressorOverScrambler_Decode(benchmark::State& state)
{
    kyDistDefaultEncoder scrambler(0x5EED);
    kyDistDefaultCompressor compressor(&scrambler);
    runOurs(state, compressor, "Compressor over scrambler", true);
}
void BM_zlib_Compress2(benchmark::State& state)
{
    runZlib(state, "Compressor", false);
}
void BM_zlib_Uncompress(benchmark::State& state)
{
    runZlib(state, "Compressor", true);
}
void BM_zlib_Compress2Chain(benchmark::State& state)
{
    runZlib(state, "Compressor over scrambler", false);
}
void BM_zlib_UncompressChain(benchmark::State& state)
{
    runZlib(state, "Compressor over scrambler", true);
}

BENCHMARK(BM_kyDistDefaultCompressor_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_zlib_Compress2)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistDefaultCompressor_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_zlib_Uncompress)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistCompressorOverScrambler_Encode)->Arg(0)->Arg(1);
BENCHMARK(BM_zlib_Compress2Chain)->Arg(0)->Arg(1);
BENCHMARK(BM_kyDistCompressorOverScrambler_Decode)->Arg(0)->Arg(1);
BENCHMARK(BM_zlib_UncompressChain)->Arg(0)->Arg(1);

} // namespace
