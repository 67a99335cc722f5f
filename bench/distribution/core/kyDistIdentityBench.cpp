// A client id written to a stream and read back, as every remote message
// header and owner record carries them. Peer: the same bytes packed and
// unpacked by hand in a plain buffer.
#include "kyBenchPair.h"
#include "kyDistClientID.h"
#include "kySerializeAdapterMemory.h"

#include <cstring>
#include <string>

namespace {

void BM_kyDistClientID_WriteRead(benchmark::State& state)
{
    unsigned char buffer[64];
    kyDistClientID id("simulation-client", 0x12345678, 0x9ABCDEF0);
    kyDistClientID read;
    unsigned long long sum = 0;
    // One adapter over the buffer, set back to its start for each pass, as
    // a message reader reuses its adapter.
    kySerializeAdapterMemory adapter(buffer, sizeof(buffer));
    kyBenchPairTimer timer(state, "ClientID: write and read", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(buffer, sizeof(buffer));
        id.write(&adapter);
        adapter.reset(buffer, id.getDataSize());
        read.read(&adapter);
        sum += read.getInstance().getProcessID();
    }
    timer.stop();
    if (read != id || sum != 0x12345678ULL * state.iterations())
        state.SkipWithError("wrong id");
}
BENCHMARK(BM_kyDistClientID_WriteRead);

struct PeerClientID
{
    std::string name;
    unsigned int processID = 0;
    unsigned int machineID = 0;
};

void putPeerU32(unsigned char* p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

unsigned int getPeerU32(const unsigned char* p)
{
    return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | p[3];
}

void BM_handPacked_WriteRead(benchmark::State& state)
{
    unsigned char buffer[64];
    const PeerClientID id{"simulation-client", 0x12345678, 0x9ABCDEF0};
    PeerClientID read;
    unsigned long long sum = 0;
    kyBenchPairTimer timer(state, "ClientID: write and read", kyBenchSide::Peer);
    for (auto _ : state) {
        const std::size_t n = id.name.size();
        std::memcpy(buffer, id.name.data(), n);
        buffer[n] = 0;
        putPeerU32(buffer + n + 1, id.machineID);
        putPeerU32(buffer + n + 5, id.processID);
        std::memset(buffer + n + 9, 0, 8);
        benchmark::ClobberMemory();
        const std::size_t length = std::strlen(reinterpret_cast<const char*>(buffer));
        read.name.assign(reinterpret_cast<const char*>(buffer), length);
        read.machineID = getPeerU32(buffer + length + 1);
        read.processID = getPeerU32(buffer + length + 5);
        sum += read.processID;
    }
    timer.stop();
    if (read.name != id.name || sum != 0x12345678ULL * state.iterations())
        state.SkipWithError("wrong id");
}
BENCHMARK(BM_handPacked_WriteRead);

} // namespace
