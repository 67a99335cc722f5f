/*
 * Compares the compress filter with direct zlib calls in both directions over one shared input.
 * data() builds the plain bytes and block() their compressed form, each on first use and then
 * kept, and the benchmarks take their input from these or check their results against them. The
 * checks stand after the timing loops, so they cost no measured time, and they throw on a
 * mismatch.
 */
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

// The compress filter against zlib called directly on the same data: 4 MiB
// of text-like bytes, written through the filter in 64 KiB pieces into a
// memory adapter (one block at the flush) and read back the same way; the
// peers are compress2 at the same level and uncompress into a plain buffer.

namespace {

constexpr unsigned int DATA_SIZE = 4 * 1024 * 1024;
constexpr unsigned int PIECE = 64 * 1024;

const std::vector<uint8_t>& data()
{
    // Words picked by a generator with a fixed seed give the same compressible bytes on every run,
    // so the sizes compared below are repeatable.
    static const std::vector<uint8_t> bytes = [] {
        static const char* words[] = {"vertex ", "normal ", "texture ", "scene ", "node ", "light ", "camera ", "matrix "};
        std::vector<uint8_t> out;
        out.reserve(DATA_SIZE);
        uint32_t x = 7;
        while (out.size() < DATA_SIZE) {
            x = x * 1103515245u + 12345u;
            // The index uses bits 16 and up because the low bits of such a generator repeat after
            // short cycles. The size test inside the loop cuts the last word, so the result is
            // exactly DATA_SIZE bytes.
            for (const char* p = words[(x >> 16) % 8]; *p && out.size() < DATA_SIZE; ++p)
                out.push_back(static_cast<uint8_t>(*p));
            if ((x >> 8) % 5 == 0 && out.size() < DATA_SIZE)
                out.push_back(static_cast<uint8_t>('0' + (x >> 20) % 10));
        }
        return out;
    }();
    return bytes;
}

/// One block of the data as the filter writes it.
const std::vector<uint8_t>& block()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out(DATA_SIZE + 64);
        kyRefPointer<kySerializeAdapterMemory> memory(
            new kySerializeAdapterMemory(out.data(), static_cast<unsigned int>(out.size())));
        {
            // The filter has its own scope so that it is destroyed before the position is read.
            // There is no flush here, so the block counts on the destructor to hand over what is
            // still held.
            kySerializeAdapterCompress filter(memory.get());
            filter.write(data().data(), DATA_SIZE);
        }
        out.resize(memory->getCurrentPos());
        return out;
    }();
    return bytes;
}

void BM_kySerializeAdapterCompress_Write(benchmark::State& state)
{
    std::vector<uint8_t> out(DATA_SIZE + 64);
    kyRefPointer<kySerializeAdapterMemory> memory(
        new kySerializeAdapterMemory(out.data(), static_cast<unsigned int>(out.size())));
    kySerializeAdapterCompress filter(memory.get());
    unsigned int written = 0;
    for (auto _ : state) {
        // Every pass writes to the start of the same buffer again, so written is the size of one
        // block and not a running sum.
        memory->reset(out.data(), static_cast<unsigned int>(out.size()));
        for (unsigned int at = 0; at < DATA_SIZE; at += PIECE)
            filter.write(data().data() + at, PIECE);
        filter.flush();
        written = memory->getCurrentPos();
        benchmark::DoNotOptimize(out.data());
    }
    if (written != block().size())
        throw std::runtime_error("compress filter wrote an unexpected block");
    // Counts plain bytes, not compressed ones, so reading and writing rates share one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_SIZE);
}
BENCHMARK(BM_kySerializeAdapterCompress_Write)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterCompress_ZlibCompressPeer(benchmark::State& state)
{
    std::vector<uint8_t> out(DATA_SIZE + 64);
    uLongf produced = 0;
    for (auto _ : state) {
        // compress2 takes produced as the room in out and overwrites it with the compressed size,
        // so it has to be set again for every pass.
        produced = DATA_SIZE;
        compress2(out.data(), &produced, data().data(), DATA_SIZE, Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    // The filter's block is the same stream behind a small header.
    if (produced + 5 != block().size())
        throw std::runtime_error("zlib produced an unexpected stream");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_SIZE);
}
BENCHMARK(BM_kySerializeAdapterCompress_ZlibCompressPeer)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterCompress_Read(benchmark::State& state)
{
    std::vector<uint8_t> in = block();
    std::vector<uint8_t> out(DATA_SIZE);
    unsigned int got = 0;
    for (auto _ : state) {
        // Reading uses up the input, so each pass starts with a new adapter and a new filter.
        kyRefPointer<kySerializeAdapterMemory> memory(
            new kySerializeAdapterMemory(in.data(), static_cast<unsigned int>(in.size())));
        kySerializeAdapterCompress filter(memory.get());
        got = 0;
        // The loop ends when length() reaches zero; got moves the target on, so 64 pieces of 65536
        // bytes fill out exactly.
        while (filter.length() != 0)
            got += filter.read(out.data() + got, PIECE);
        benchmark::DoNotOptimize(out.data());
    }
    if (got != DATA_SIZE || out != data())
        throw std::runtime_error("compress filter read unexpected data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_SIZE);
}
BENCHMARK(BM_kySerializeAdapterCompress_Read)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterCompress_ZlibUncompressPeer(benchmark::State& state)
{
    const std::vector<uint8_t>& in = block();
    // The block's header: the length (4 bytes for 4 MiB) and the method.
    const unsigned int header = 5;
    std::vector<uint8_t> out(DATA_SIZE);
    uLongf produced = 0;
    for (auto _ : state) {
        produced = DATA_SIZE;
        uncompress(out.data(), &produced, in.data() + header, in.size() - header);
        benchmark::DoNotOptimize(out.data());
    }
    if (produced != DATA_SIZE || out != data())
        throw std::runtime_error("zlib read unexpected data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_SIZE);
}
BENCHMARK(BM_kySerializeAdapterCompress_ZlibUncompressPeer)->Unit(benchmark::kMillisecond);

} // namespace
