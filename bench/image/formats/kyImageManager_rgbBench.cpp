// SGI decoding from memory, 2048 x 2048 RGBA, verbatim and run-length
// encoded: ours (kyImageManager_rgb over a memory adapter, into a kyImage)
// against OpenSceneGraph's rgb plugin (from a stream).
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_rgb.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Writes the low bytes of the value, most significant first: 474 in two bytes gives 0x01, 0xDA.
void sgiBenchPut(std::string& out, unsigned int value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

/// One row encoded as runs: repeats of three or more equal bytes, literals
/// of the rest (at most 127 bytes a run), then the end byte.
std::string sgiBenchEncodeRow(const unsigned char* row, unsigned int width)
{
    std::string out;
    unsigned int x = 0;
    while (x < width) {
        // Counts the equal bytes from x on, stopping at 127 because a count has only seven bits.
        unsigned int same = 1;
        while (x + same < width && same < 127 && row[x + same] == row[x])
            ++same;
        // A repeat is its count, with the high bit clear, then the value: five 9s become 05 09.
        // Pairs are left to the literals, as they would save nothing.
        if (same >= 3) {
            out.push_back(static_cast<char>(same));
            out.push_back(static_cast<char>(row[x]));
            x += same;
            continue;
        }
        // The literal extends until three equal bytes begin. It holds at least one byte, since a
        // triple at x was already taken above, so the outer loop moves on each time.
        unsigned int literal = 0;
        while (x + literal < width && literal < 127 &&
               !(x + literal + 2 < width && row[x + literal] == row[x + literal + 1] &&
                 row[x + literal] == row[x + literal + 2]))
            ++literal;
        // The high bit marks a literal. The row 1 2 3 3 3 becomes 82 01 02, then 03 03, then the
        // end byte 00.
        out.push_back(static_cast<char>(0x80 | literal));
        out.append(reinterpret_cast<const char*>(row + x), literal);
        x += literal;
    }
    // A zero count cannot be confused with a run: repeats count at least 3 and literals have the
    // high bit set.
    out.push_back(0);
    return out;
}

/// The picture as a four-channel SGI file, verbatim or run-length encoded.
const std::string& sgiBenchFile(bool runLength)
{
    static std::string s_files[2];
    std::string& file = s_files[runLength ? 1 : 0];
    if (!file.empty())
        return file;
    const unsigned int side = kyImageBench::kSide;
    const unsigned int channels = 4;
    // The fields up to the 512-byte padding must keep this order and these widths, as a reader
    // finds them by position.
    sgiBenchPut(file, 474, 2);
    file.push_back(runLength ? 1 : 0);
    file.push_back(1);
    sgiBenchPut(file, 3, 2);
    sgiBenchPut(file, side, 2);
    sgiBenchPut(file, side, 2);
    sgiBenchPut(file, channels, 2);
    sgiBenchPut(file, 0, 4);
    sgiBenchPut(file, 255, 4);
    // Zero-fills the rest of the header, so the pixels, or the tables of a run-length file, start
    // at byte 512.
    file.resize(512, 0);
    // Plane c, row y (bottom first); the picture's row y counts from the top.
    std::vector<unsigned char> row(side);
    // Encoded rows are held back, because the tables ahead of them need their lengths first.
    std::vector<std::string> rows;
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned int y = 0; y < side; ++y) {
            // Row 0 of the file is the bottom of the picture, so it samples y = side - 1.
            for (unsigned int x = 0; x < side; ++x)
                row[x] = static_cast<unsigned char>(kyImageBench::sample(x, side - 1 - y, c, 255));
            if (runLength)
                rows.push_back(sgiBenchEncodeRow(row.data(), side));
            else
                file.append(reinterpret_cast<const char*>(row.data()), side);
        }
    if (runLength) {
        // The data follows two tables of four bytes per row: 4 planes of 2048 rows make 8192
        // entries, so the first row starts at 512 + 65,536 = 66,048.
        unsigned int start = 512 + 8 * static_cast<unsigned int>(rows.size());
        // Offsets count from the start of the file, each one past the end of the row before it.
        for (const std::string& r : rows) {
            sgiBenchPut(file, start, 4);
            start += static_cast<unsigned int>(r.size());
        }
        // All the lengths follow all the offsets. The three loops must walk the rows in the same
        // order, or the tables would point at the wrong data.
        for (const std::string& r : rows)
            sgiBenchPut(file, static_cast<unsigned int>(r.size()), 4);
        for (const std::string& r : rows)
            file += r;
    }
    return file;
}

void sgiBenchOurs(benchmark::State& state, bool runLength)
{
    // Encoded on first use, before the decode helper runs; the peer row then reads the same cached
    // string.
    const std::string& file = sgiBenchFile(runLength);
    kyRefPointer<kyImageManager_rgb> manager(new kyImageManager_rgb);
    kyImageBench::decodeFromMemory(state, *manager, file);
}

void sgiBenchPeerOsg(benchmark::State& state, bool runLength)
{
    const std::string& file = sgiBenchFile(runLength);
    kyImageBench::osgDecodeFromMemory(state, "rgb", file);
}

void BM_kyImage_SgiVerbatim(benchmark::State& state)
{
    sgiBenchOurs(state, false);
}
void BM_osg_SgiVerbatim(benchmark::State& state)
{
    sgiBenchPeerOsg(state, false);
}
void BM_kyImage_SgiRunLength(benchmark::State& state)
{
    sgiBenchOurs(state, true);
}
void BM_osg_SgiRunLength(benchmark::State& state)
{
    sgiBenchPeerOsg(state, true);
}
BENCHMARK(BM_kyImage_SgiVerbatim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_SgiVerbatim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyImage_SgiRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_SgiRunLength)->Unit(benchmark::kMillisecond);

} // namespace
