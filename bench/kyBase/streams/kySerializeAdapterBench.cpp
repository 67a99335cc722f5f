/*
 * Measures sequential access through the memory adapter and the queue adapter next to plain vector
 * code doing the same work. The memory rows rewind at the start of a round, walk the whole block
 * and check the accumulated sum or the written data after the loop, so a wrong result marks the
 * row as skipped. Paired memory rows hand kyBenchPairTimer the same row text, one as Ours and one
 * as Peer, with ours registered first. The interleaved benchmark instead runs both sides within
 * one row through kyBenchPair::run.
 */
#include "kyBenchPair.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Each benchmark walks a 64 KiB block byte by byte or in blocks of 16 bytes,
// on the memory adapter and on a plain std::vector cursor as the peer.
// The byte reads add each block into a local first, as a reader keeps its
// state: the total whose address DoNotOptimize takes would otherwise be kept
// in memory across our loop, whose slow path is a call that may reach it.

namespace {

// Must stay a multiple of PIECE: the block loops make 65536 / 16 = 4096 calls and expect these to
// cover the block exactly.
constexpr unsigned int BLOCK_SIZE = 64 * 1024;
constexpr unsigned int PIECE = 16;

// The cast keeps the low eight bits, giving 3, 10, 17 and so on. Since 7 is odd, each run of 256
// bytes holds every byte value once, so the whole block sums to 256 * 32640 = 8355840.
std::vector<uint8_t> makeData()
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// This is the sum of a single pass. The benchmarks accumulate over all rounds, so they multiply it
// by the iteration count before comparing.
uint64_t expectedSum(const std::vector<uint8_t>& data)
{
    uint64_t sum = 0;
    for (uint8_t b : data)
        sum += b;
    return sum;
}

/// The peer: a vector and an index, bounds-checked like the adapter.
struct VectorCursor
{
    // A reference, so writes land in the caller's vector, which must outlive the cursor.
    std::vector<uint8_t>& data;
    // Must never exceed data.size(): the block methods compute data.size() - pos in unsigned
    // arithmetic, which would wrap to a huge length. The methods keep this by advancing no further
    // than the end, and callers rewind by setting it to 0.
    size_t pos = 0;

    // At the end this returns 0 and leaves pos alone, so a caller cannot tell the end from a
    // stored zero byte by the value.
    uint8_t read() { return pos < data.size() ? data[pos++] : 0; }
    // Copies what is left when fewer than len bytes remain and returns that count, which is 0 at
    // the end.
    size_t read(uint8_t* out, size_t len)
    {
        size_t n = std::min(len, data.size() - pos);
        std::memcpy(out, data.data() + pos, n);
        pos += n;
        return n;
    }
    // A byte written at the end is dropped; the vector never grows.
    void write(uint8_t b)
    {
        if (pos < data.size())
            data[pos++] = b;
    }
    // Cuts the block to the remaining room, as the block read does, but does not report how much
    // was written.
    void write(const uint8_t* in, size_t len)
    {
        size_t n = std::min(len, data.size() - pos);
        std::memcpy(data.data() + pos, in, n);
        pos += n;
    }
};

} // namespace

static void BM_kySerializeAdapterMemory_ReadByte(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData();
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    uint64_t sum = 0;
    // Created after the data and the adapter, so that setup precedes it.
    // BM_StdVectorCursor_ReadByte passes the same row text; change the two together.
    kyBenchPairTimer timer(state, "memory adapter, byte reads", kyBenchSide::Ours);
    for (auto _ : state) {
        // Starts the next pass at the first byte of the same block. The sum check after the loop
        // depends on this, because it expects each round to add the full block again.
        adapter.reset(nullptr, 0);
        uint64_t blockSum = 0;
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            blockSum += adapter.read();
        sum += blockSum;
        benchmark::DoNotOptimize(sum);
    }
    // sum has grown over all rounds, so one wrong byte in any pass shows up here unless another
    // cancels it.
    if (sum != expectedSum(data) * state.iterations() || adapter.hasError())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_ReadByte);

// Shared body of two peer rows. Each of our two byte-read forms gets its own run of this loop
// under its own row text, registered right after it.
static void peerReadByte(benchmark::State& state, const char* row)
{
    std::vector<uint8_t> data = makeData();
    VectorCursor cursor{data};
    uint64_t sum = 0;
    kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
    for (auto _ : state) {
        cursor.pos = 0;
        uint64_t blockSum = 0;
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            blockSum += cursor.read();
        sum += blockSum;
        benchmark::DoNotOptimize(sum);
    }
    if (sum != expectedSum(data) * state.iterations())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}

static void BM_StdVectorCursor_ReadByte(benchmark::State& state)
{
    peerReadByte(state, "memory adapter, byte reads");
}
BENCHMARK(BM_StdVectorCursor_ReadByte);

/// The same reads through a kySerializeAdapter::ByteCursor held for each block.
static void BM_kySerializeAdapterMemory_CursorReadByte(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData();
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    uint64_t sum = 0;
    kyBenchPairTimer timer(state, "memory adapter, byte reads, ByteCursor", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        uint64_t blockSum = 0;
        {
            // The inner scope ends the cursor before the sum is published and before the next
            // reset, so the adapter is not used directly while a cursor is open on it.
            kySerializeAdapter::ByteCursor cursor(adapter);
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                blockSum += cursor.read();
        }
        sum += blockSum;
        benchmark::DoNotOptimize(sum);
    }
    // The position is asked of the adapter after the cursor has gone, so this also checks that
    // reads made through the cursor moved the adapter itself to the end of the block.
    if (sum != expectedSum(data) * state.iterations() || adapter.hasError() ||
        adapter.getCurrentPos() != BLOCK_SIZE)
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_CursorReadByte);

static void BM_StdVectorCursor_CursorReadByte(benchmark::State& state)
{
    peerReadByte(state, "memory adapter, byte reads, ByteCursor");
}
BENCHMARK(BM_StdVectorCursor_CursorReadByte);

// Adds one byte per 16-byte piece, so the copying is not buried under a summing loop. The sampled
// offset moves with the piece: piece 0 gives byte 0, piece 1 byte 1, piece 16 byte 0 again.
static void BM_kySerializeAdapterMemory_ReadBlock(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData();
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    uint8_t piece[PIECE];
    uint64_t sum = 0;
    kyBenchPairTimer timer(state, "memory adapter, 16-byte reads", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i) {
            adapter.read(piece, PIECE);
            sum += piece[i % PIECE];
        }
        benchmark::DoNotOptimize(sum);
    }
    uint64_t expected = 0;
    // Picks the same bytes straight from the source: i = 1 takes data[17] and i = 17 takes
    // data[273].
    for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i)
        expected += data[i * PIECE + i % PIECE];
    if (sum != expected * state.iterations() || adapter.hasError())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_ReadBlock);

static void BM_StdVectorCursor_ReadBlock(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData();
    VectorCursor cursor{data};
    uint8_t piece[PIECE];
    uint64_t sum = 0;
    kyBenchPairTimer timer(state, "memory adapter, 16-byte reads", kyBenchSide::Peer);
    for (auto _ : state) {
        cursor.pos = 0;
        for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i) {
            // The returned count can be ignored, because the 4096 reads of 16 bytes fit the block
            // exactly and none is cut short.
            cursor.read(piece, PIECE);
            sum += piece[i % PIECE];
        }
        benchmark::DoNotOptimize(sum);
    }
    uint64_t expected = 0;
    for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i)
        expected += data[i * PIECE + i % PIECE];
    if (sum != expected * state.iterations())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_StdVectorCursor_ReadBlock);

// The block starts as zeros and receives the low byte of each index, so its last byte must end as
// 65535 & 255 = 255.
static void BM_kySerializeAdapterMemory_WriteByte(benchmark::State& state)
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    kyBenchPairTimer timer(state, "memory adapter, byte writes", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            adapter.write(static_cast<unsigned char>(i));
        // Makes the compiler treat the stored bytes as observed. Without it, stores that the next
        // round overwrites could be removed and the loop would measure less than the writes.
        benchmark::ClobberMemory();
    }
    if (data[BLOCK_SIZE - 1] != static_cast<uint8_t>(BLOCK_SIZE - 1) || adapter.hasError())
        state.SkipWithError("wrong data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_WriteByte);

// Shared by the plain and the ByteCursor write rows, as peerReadByte is for the reads. The final
// check has no error flag to ask, so it looks at the last byte alone.
static void peerWriteByte(benchmark::State& state, const char* row)
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    VectorCursor cursor{data};
    kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
    for (auto _ : state) {
        cursor.pos = 0;
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            cursor.write(static_cast<uint8_t>(i));
        benchmark::ClobberMemory();
    }
    if (data[BLOCK_SIZE - 1] != static_cast<uint8_t>(BLOCK_SIZE - 1))
        state.SkipWithError("wrong data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}

static void BM_StdVectorCursor_WriteByte(benchmark::State& state)
{
    peerWriteByte(state, "memory adapter, byte writes");
}
BENCHMARK(BM_StdVectorCursor_WriteByte);

/// The same writes through a kySerializeAdapter::ByteCursor held for each block.
static void BM_kySerializeAdapterMemory_CursorWriteByte(benchmark::State& state)
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    kyBenchPairTimer timer(state, "memory adapter, byte writes, ByteCursor", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        {
            // Closed before ClobberMemory, so whatever the cursor does on destruction still falls
            // inside the round, and the position check after the loop sees the adapter without an
            // open cursor.
            kySerializeAdapter::ByteCursor cursor(adapter);
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                cursor.write(static_cast<unsigned char>(i));
        }
        benchmark::ClobberMemory();
    }
    if (data[BLOCK_SIZE - 1] != static_cast<uint8_t>(BLOCK_SIZE - 1) || adapter.hasError() ||
        adapter.getCurrentPos() != BLOCK_SIZE)
        state.SkipWithError("wrong data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_CursorWriteByte);

static void BM_StdVectorCursor_CursorWriteByte(benchmark::State& state)
{
    peerWriteByte(state, "memory adapter, byte writes, ByteCursor");
}
BENCHMARK(BM_StdVectorCursor_CursorWriteByte);

static void BM_kySerializeAdapterMemory_WriteBlock(benchmark::State& state)
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    uint8_t piece[PIECE];
    // The values run from 1 to 16, so none equals the zeros the block starts with. The last byte
    // of the block is the last of a piece, which is why the check compares it with PIECE.
    for (unsigned int i = 0; i < PIECE; ++i)
        piece[i] = static_cast<uint8_t>(i + 1);
    kyBenchPairTimer timer(state, "memory adapter, 16-byte writes", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i)
            adapter.write(piece, PIECE);
        benchmark::ClobberMemory();
    }
    if (data[BLOCK_SIZE - 1] != PIECE || adapter.hasError())
        state.SkipWithError("wrong data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_WriteBlock);

static void BM_StdVectorCursor_WriteBlock(benchmark::State& state)
{
    std::vector<uint8_t> data(BLOCK_SIZE);
    VectorCursor cursor{data};
    uint8_t piece[PIECE];
    for (unsigned int i = 0; i < PIECE; ++i)
        piece[i] = static_cast<uint8_t>(i + 1);
    kyBenchPairTimer timer(state, "memory adapter, 16-byte writes", kyBenchSide::Peer);
    for (auto _ : state) {
        cursor.pos = 0;
        for (unsigned int i = 0; i < BLOCK_SIZE / PIECE; ++i)
            cursor.write(piece, PIECE);
        benchmark::ClobberMemory();
    }
    if (data[BLOCK_SIZE - 1] != PIECE)
        state.SkipWithError("wrong data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_StdVectorCursor_WriteBlock);

/// The four byte rows as interleaved batches (one 64 KiB block of ours, then
/// one of the peer's, each round), so that both sides see the same machine
/// load: 0 read(), 1 ByteCursor reads, 2 write(value), 3 ByteCursor writes.
/// The counter "ratio" is ours / peer.
static void BM_kySerializeAdapterMemory_ByteInterleaved(benchmark::State& state)
{
    // Chosen by the registered argument, 0 to 3 inclusive. It is tested once per block and not per
    // byte, so the branch adds next to nothing to the byte loops.
    const int form = static_cast<int>(state.range(0));
    std::vector<uint8_t> data = makeData();
    // A separate copy with equal content: each side writes to its own memory, and the two blocks
    // can be compared at the end.
    std::vector<uint8_t> peerData = data;
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    VectorCursor peerCursor{peerData};
    uint64_t oursSum = 0;
    uint64_t peerSum = 0;
    // One complete pass over the block, including the rewind, so it can be called any number of
    // times. In the write forms blockSum stays 0 and the comparison of the two blocks does the
    // checking instead.
    auto ours = [&] {
        adapter.reset(nullptr, 0);
        uint64_t blockSum = 0;
        if (form == 0) {
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                blockSum += adapter.read();
        } else if (form == 1) {
            kySerializeAdapter::ByteCursor cursor(adapter);
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                blockSum += cursor.read();
        } else if (form == 2) {
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                adapter.write(static_cast<unsigned char>(i));
        } else {
            kySerializeAdapter::ByteCursor cursor(adapter);
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                cursor.write(static_cast<unsigned char>(i));
        }
        oursSum += blockSum;
        benchmark::DoNotOptimize(oursSum);
        benchmark::ClobberMemory();
    };
    auto peer = [&] {
        peerCursor.pos = 0;
        uint64_t blockSum = 0;
        // Forms 0 and 1 differ only on our side, so both meet the same peer read loop; forms 2 and
        // 3 likewise share the write loop.
        if (form < 2) {
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                blockSum += peerCursor.read();
        } else {
            for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
                peerCursor.write(static_cast<uint8_t>(i));
        }
        peerSum += blockSum;
        benchmark::DoNotOptimize(peerSum);
        benchmark::ClobberMemory();
    };
    kyBenchPair::run(state, 1, ours, peer);
    // Equal sums require that both sides ran equally often. Every form walks the whole block, so
    // the adapter must stand at BLOCK_SIZE whichever was chosen. Comparing the blocks shows equal
    // writes in forms 2 and 3, and untouched data in forms 0 and 1.
    if (oursSum != peerSum || adapter.hasError() || adapter.getCurrentPos() != BLOCK_SIZE || data != peerData)
        state.SkipWithError("ours and the peer differ");
}
BENCHMARK(BM_kySerializeAdapterMemory_ByteInterleaved)->DenseRange(0, 3);

/// Byte-wise reads while one byte is pushed back and re-read each step: the
/// path a lexer takes when it looks one byte ahead.
static void BM_kySerializeAdapterMemory_ReadPeekByte(benchmark::State& state)
{
    std::vector<uint8_t> data = makeData();
    kySerializeAdapterMemory adapter(data.data(), BLOCK_SIZE);
    uint64_t sum = 0;
    for (auto _ : state) {
        adapter.reset(nullptr, 0);
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i) {
            unsigned char b = adapter.read();
            // Takes the position back by one, so the three calls together advance by a single
            // byte. Only the second read is summed, so the total matches a plain pass only if it
            // yields the byte just pushed back.
            adapter.pushBack(b);
            sum += adapter.read();
        }
        benchmark::DoNotOptimize(sum);
    }
    if (sum != expectedSum(data) * state.iterations() || adapter.hasError())
        state.SkipWithError("wrong sum");
    // Counts the block once per round, although each byte is read twice.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterMemory_ReadPeekByte);

/// The queue adapter: 64 KiB written byte by byte, then read back byte by byte.
static void BM_kySerializeAdapterQueue_WriteReadByte(benchmark::State& state)
{
    // Lives across all rounds without being cleared. Each round reads exactly the 65536 bytes it
    // wrote, so the next one starts with nothing left over; the two loops must keep the same
    // count.
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO, 100000);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            queue.write(static_cast<unsigned char>(i));
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            sum += queue.read();
        benchmark::DoNotOptimize(sum);
    }
    uint64_t expected = 0;
    // The low bytes of the indices run through 0 to 255 a total of 256 times, which gives 256 *
    // 32640 = 8355840 per round.
    for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
        expected += static_cast<uint8_t>(i);
    if (sum != expected * state.iterations())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_kySerializeAdapterQueue_WriteReadByte);

static void BM_StdVector_PushBackReadByte(benchmark::State& state)
{
    std::vector<uint8_t> queue;
    uint64_t sum = 0;
    for (auto _ : state) {
        // Empties the vector but keeps its capacity, so growth costs fall on the first round and
        // later ones append into existing storage. Reading by index removes nothing, which makes
        // this call necessary: without it the vector would grow by a block each round.
        queue.clear();
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            queue.push_back(static_cast<uint8_t>(i));
        for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
            sum += queue[i];
        benchmark::DoNotOptimize(sum);
    }
    uint64_t expected = 0;
    for (unsigned int i = 0; i < BLOCK_SIZE; ++i)
        expected += static_cast<uint8_t>(i);
    if (sum != expected * state.iterations())
        state.SkipWithError("wrong sum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK_SIZE);
}
BENCHMARK(BM_StdVector_PushBackReadByte);
