/*
 * Times three ways of getting the same deflated item out of one archive: in process through a URL
 * adapter, by a new unzip process for each iteration, and by one long-lived Python process. Each
 * benchmark first asks for the archive, which is packed on the first request and whose outcome is
 * remembered, so the order in which the benchmarks run does not matter. The archive and the pipes
 * to Python share a directory named after the process id. Each rate is computed from the unpacked
 * size, which makes the three directly comparable.
 */
#include "kySerializeAdapterZIP.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Reading one large deflated item of an archive made by Info-ZIP zip:
// through a "zip:" URL (unpacked whole into memory) against `unzip -p` into
// /dev/null (a process per read) and Python's zipfile reading the same item
// (timed inside Python, without its start-up).

namespace {

constexpr unsigned int ITEM_SIZE = 50u * 1000u * 1000u;

std::string directory()
{
    static const std::string path = "/tmp/kyzipbench-" + std::to_string(::getpid());
    return path;
}

std::string archivePath()
{
    return directory() + "/archive.zip";
}

// Prefers the system interpreter by its absolute path and otherwise leaves the search to the
// shell's PATH.
std::string python()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

/// A 50 MB text-like item (words with numbers, about 4:1 under deflate),
/// packed once by zip -6.
bool ensureArchive()
{
    // -1 means not tried yet, 0 failed and 1 made. A failed zip is remembered too, so later
    // benchmarks are skipped at once instead of packing again.
    static int made = -1;
    if (made >= 0)
        return made == 1;
    std::filesystem::create_directories(directory());
    std::FILE* f = std::fopen((directory() + "/item.txt").c_str(), "wb");
    const char* words[] = {"vertex ", "normal ", "texture ", "scene ", "node ", "light ", "camera ", "matrix "};
    // The fixed seed gives the same text on every run, so the compression ratio does not drift
    // between measurements.
    unsigned int x = 7;
    std::string chunk;
    unsigned int written = 0;
    while (written < ITEM_SIZE) {
        chunk.clear();
        while (chunk.size() < 65536) {
            x = x * 1103515245u + 12345u;
            // Bits 16 to 18 pick one of the eight words, and bits 8 to 17 give a number from 0 to
            // 1023. The lowest bits are left out because they repeat after very few steps in a
            // generator of this kind.
            chunk += words[(x >> 16) & 7];
            chunk += std::to_string((x >> 8) & 1023);
            chunk += ' ';
        }
        // Cuts the last chunk so that the file ends at exactly ITEM_SIZE: with 20,000 bytes left,
        // only the first 20,000 of the chunk are written, even if that splits a word.
        const unsigned int n = std::min<unsigned int>(static_cast<unsigned int>(chunk.size()), ITEM_SIZE - written);
        std::fwrite(chunk.data(), 1, n, f);
        written += n;
    }
    std::fclose(f);
    // Changing into the directory first stores the item under the bare name item.txt, which is the
    // name all three readers ask for.
    const std::string command = "cd '" + directory() + "' && zip -q -6 archive.zip item.txt";
    made = std::system(command.c_str()) == 0 ? 1 : 0;
    return made == 1;
}

void BM_kySerializeAdapterZIP_ReadDeflatedItem(benchmark::State& state)
{
    if (!ensureArchive()) {
        state.SkipWithError("zip failed");
        return;
    }
    const kyString url(("zip:{file:" + archivePath() + "},item.txt").c_str());
    // With 1 MiB per call, the item takes at least 48 reads.
    std::vector<unsigned char> buffer(1 << 20);
    unsigned long long total = 0;
    for (auto _ : state) {
        // Opening belongs to the timed work, so every iteration pays for unpacking again.
        kySerializeAdapter* item = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT);
        if (!item) {
            state.SkipWithError("open failed");
            return;
        }
        item->ref();
        total = 0;
        // The loop relies on length() giving the bytes still unread, which falls to zero at the
        // end of the item.
        while (item->length() != 0)
            total += item->read(buffer.data(), static_cast<unsigned int>(buffer.size()));
        item->unref();
    }
    // The total restarts in each iteration, so this checks the last complete read.
    if (total != ITEM_SIZE)
        state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ITEM_SIZE);
}
BENCHMARK(BM_kySerializeAdapterZIP_ReadDeflatedItem)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterZIP_ReadDeflatedItemUnzip(benchmark::State& state)
{
    if (!ensureArchive()) {
        state.SkipWithError("zip failed");
        return;
    }
    const std::string command = "unzip -p '" + archivePath() + "' item.txt > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ITEM_SIZE);
}
BENCHMARK(BM_kySerializeAdapterZIP_ReadDeflatedItemUnzip)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterZIP_ReadDeflatedItemPython(benchmark::State& state)
{
    if (!ensureArchive()) {
        state.SkipWithError("zip failed");
        return;
    }
    // One Python process reads the item once per line it is asked for and
    // answers with the seconds the read took.
    const std::string command = python() +
                                " -c \"import sys, time, zipfile\n"
                                "for line in sys.stdin:\n"
                                "    start = time.perf_counter()\n"
                                "    data = zipfile.ZipFile(sys.argv[1]).read('item.txt')\n"
                                "    print(time.perf_counter() - start, len(data), flush=True)\" '" +
                                archivePath() + "'";
    const std::string fifoIn = directory() + "/requests";
    const std::string fifoOut = directory() + "/answers";
    ::unlink(fifoIn.c_str());
    ::unlink(fifoOut.c_str());
    if (::mkfifo(fifoIn.c_str(), 0600) != 0 || ::mkfifo(fifoOut.c_str(), 0600) != 0) {
        state.SkipWithError("mkfifo failed");
        return;
    }
    const std::string background = command + " < '" + fifoIn + "' > '" + fifoOut + "' &";
    if (std::system(background.c_str()) != 0) {
        state.SkipWithError("python failed");
        return;
    }
    // Opening a FIFO blocks until its other end is opened. The background shell opens its input
    // first and its output second, so these two calls must keep that order or both sides would
    // wait forever.
    std::FILE* requests = std::fopen(fifoIn.c_str(), "w");
    std::FILE* answers = std::fopen(fifoOut.c_str(), "r");
    bool right = requests && answers;
    for (auto _ : state) {
        if (!right)
            break;
        std::fputs("read\n", requests);
        // Without the flush the request would stay in the stdio buffer, and the read below would
        // wait for an answer that never comes.
        std::fflush(requests);
        double seconds = 0;
        unsigned long long size = 0;
        right = std::fscanf(answers, "%lf %llu", &seconds, &size) == 2 && size == ITEM_SIZE;
        // Reports the time Python measured for itself, which leaves out the trip through the
        // pipes.
        state.SetIterationTime(seconds);
    }
    if (requests)
        std::fclose(requests); // Python sees the end of its input and ends
    if (answers)
        std::fclose(answers);
    ::unlink(fifoIn.c_str());
    ::unlink(fifoOut.c_str());
    if (!right)
        state.SkipWithError("python read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ITEM_SIZE);
}
BENCHMARK(BM_kySerializeAdapterZIP_ReadDeflatedItemPython)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Cleanup
{
    ~Cleanup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory(), ignored);
    }
} s_cleanup;

} // namespace
