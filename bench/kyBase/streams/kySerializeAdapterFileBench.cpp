/*
 * Measures the file adapter and C stdio side by side on 100000000 bytes, in blocks and a byte at a
 * time, for reading and for writing. Each adapter benchmark has a stdio twin that moves the same
 * amount of data. Adapters come from openURL() with a reference already taken, and the caller
 * gives it back with unref() at the end of the pass. Opening, flushing and closing lie inside the
 * timing loop, so they count towards the rate on both sides. Read benchmarks call ensureFile()
 * first, while write benchmarks produce their output anew on each pass.
 */
#include "kySerializeAdapterFile.h"
#include "kySerializeURLFactory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Reading and writing a 100 MB file through a "file:" URL against plain
// fread/fwrite on the same file, in blocks of 64 KiB and byte by byte.

namespace {

constexpr unsigned int FILE_SIZE = 100u * 1000u * 1000u;
// Does not divide FILE_SIZE: 1525 full blocks make 99942400 bytes, which leaves a last piece of
// 57600. The block loops therefore take a minimum when writing and accept a short last read.
constexpr unsigned int BLOCK = 64u * 1024u;

/// The file the read benchmarks read, and the one the write benchmarks
/// write: apart, so that write-back of fresh output does not slow the reads.
std::string readPath()
{
    static const std::string path = "/tmp/kyfilebench-" + std::to_string(::getpid()) + "-read.bin";
    return path;
}

std::string writePath()
{
    static const std::string path = "/tmp/kyfilebench-" + std::to_string(::getpid()) + "-write.bin";
    return path;
}

std::vector<unsigned char> makeBlock()
{
    std::vector<unsigned char> block(BLOCK);
    // 31 is odd, so each run of 256 bytes holds every byte value once; the block starts 7, 38, 69.
    for (unsigned int i = 0; i < BLOCK; ++i)
        block[i] = static_cast<unsigned char>(i * 31 + 7);
    return block;
}

/// The file the read benchmarks read, written once.
void ensureFile()
{
    // The benchmark library may call one benchmark function several times while it looks for an
    // iteration count, and several benchmarks read this file, so the flag keeps the writing to a
    // single time.
    static bool made = false;
    if (made)
        return;
    std::FILE* f = std::fopen(readPath().c_str(), "wb");
    const std::vector<unsigned char> block = makeBlock();
    for (unsigned int done = 0; done < FILE_SIZE; done += BLOCK)
        std::fwrite(block.data(), 1, std::min(BLOCK, FILE_SIZE - done), f);
    std::fclose(f);
    made = true;
}

// Opens the read file for input and the write file for any other action. A non-null result carries
// one reference that the caller has to release; null is passed on as it is.
kySerializeAdapter* openURL(kySerializeAction action)
{
    const std::string& path = action == KY_SERIALIZE_INPUT ? readPath() : writePath();
    kySerializeAdapter* adapter = kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), action, 0);
    if (adapter)
        adapter->ref();
    return adapter;
}

void BM_kySerializeAdapterFile_WriteBlocks(benchmark::State& state)
{
    const std::vector<unsigned char> block = makeBlock();
    for (auto _ : state) {
        kySerializeAdapter* out = openURL(KY_SERIALIZE_OUTPUT);
        for (unsigned int done = 0; done < FILE_SIZE; done += BLOCK)
            out->write(block.data(), std::min(BLOCK, FILE_SIZE - done));
        // Flushed before the checks, so that they look at the state after the flush and its cost
        // is part of the pass.
        out->flush();
        if (out->hasError() || out->length() != FILE_SIZE)
            state.SkipWithError("write failed");
        out->unref();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_WriteBlocks)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_WriteBlocksFwrite(benchmark::State& state)
{
    const std::vector<unsigned char> block = makeBlock();
    for (auto _ : state) {
        std::FILE* f = std::fopen(writePath().c_str(), "wb");
        for (unsigned int done = 0; done < FILE_SIZE; done += BLOCK)
            std::fwrite(block.data(), 1, std::min(BLOCK, FILE_SIZE - done), f);
        std::fflush(f);
        // The stream starts at position 0 and is only written forward, so the position equals the
        // number of bytes written.
        if (std::ftell(f) != static_cast<long>(FILE_SIZE))
            state.SkipWithError("write failed");
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_WriteBlocksFwrite)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_ReadBlocks(benchmark::State& state)
{
    ensureFile();
    std::vector<unsigned char> block(BLOCK);
    for (auto _ : state) {
        kySerializeAdapter* in = openURL(KY_SERIALIZE_INPUT);
        unsigned long long total = 0;
        unsigned long long sum = 0;
        // The loop stops when length() reports nothing left, and the total then shows whether the
        // pieces added up to the whole file.
        while (in->length() != 0) {
            const unsigned int n = in->read(block.data(), BLOCK);
            total += n;
            // One byte of each block goes into the sum, which DoNotOptimize then keeps, so the
            // data read has a use at little cost.
            sum += block[0];
        }
        benchmark::DoNotOptimize(sum);
        if (total != FILE_SIZE)
            state.SkipWithError("short read");
        in->unref();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_ReadBlocks)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_ReadBlocksFread(benchmark::State& state)
{
    ensureFile();
    std::vector<unsigned char> block(BLOCK);
    for (auto _ : state) {
        std::FILE* f = std::fopen(readPath().c_str(), "rb");
        unsigned long long total = 0;
        unsigned long long sum = 0;
        size_t n;
        while ((n = std::fread(block.data(), 1, BLOCK, f)) != 0) {
            total += n;
            sum += block[0];
        }
        benchmark::DoNotOptimize(sum);
        if (total != FILE_SIZE)
            state.SkipWithError("short read");
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_ReadBlocksFread)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_ReadBytes(benchmark::State& state)
{
    ensureFile();
    for (auto _ : state) {
        kySerializeAdapter* in = openURL(KY_SERIALIZE_INPUT);
        unsigned long long sum = 0;
        for (unsigned int i = 0; i < FILE_SIZE; ++i)
            sum += in->read();
        benchmark::DoNotOptimize(sum);
        if (in->length() != 0)
            state.SkipWithError("bytes left");
        in->unref();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_ReadBytes)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_ReadBytesGetc(benchmark::State& state)
{
    ensureFile();
    for (auto _ : state) {
        std::FILE* f = std::fopen(readPath().c_str(), "rb");
        unsigned long long sum = 0;
        // An int, since EOF has to stay distinct from the byte value 255.
        int c;
        unsigned int count = 0;
        // The unlocked call leaves out the stream lock that getc takes for every byte, which is
        // allowed because only this thread uses f.
        while ((c = getc_unlocked(f)) != EOF) {
            sum += static_cast<unsigned int>(c);
            ++count;
        }
        benchmark::DoNotOptimize(sum);
        if (count != FILE_SIZE)
            state.SkipWithError("short read");
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_ReadBytesGetc)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_WriteBytes(benchmark::State& state)
{
    for (auto _ : state) {
        kySerializeAdapter* out = openURL(KY_SERIALIZE_OUTPUT);
        // The cast keeps the low 8 bits, so the bytes count from 0 to 255 and start over; the
        // stdio twin gets the same bytes from i & 0xff.
        for (unsigned int i = 0; i < FILE_SIZE; ++i)
            out->write(static_cast<unsigned char>(i));
        out->flush();
        if (out->hasError() || out->length() != FILE_SIZE)
            state.SkipWithError("write failed");
        out->unref();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_WriteBytes)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterFile_WriteBytesPutc(benchmark::State& state)
{
    for (auto _ : state) {
        std::FILE* f = std::fopen(writePath().c_str(), "wb");
        for (unsigned int i = 0; i < FILE_SIZE; ++i)
            putc_unlocked(static_cast<int>(i & 0xff), f);
        std::fflush(f);
        if (std::ftell(f) != static_cast<long>(FILE_SIZE))
            state.SkipWithError("write failed");
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_kySerializeAdapterFile_WriteBytesPutc)->Unit(benchmark::kMillisecond);

/// Removes the scratch file when the program ends.
struct Cleanup
{
    ~Cleanup()
    {
        std::remove(readPath().c_str());
        std::remove(writePath().c_str());
    }
} s_cleanup;

} // namespace
