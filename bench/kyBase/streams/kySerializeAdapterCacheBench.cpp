/*
 * Times 2000 scattered reads of 4096 bytes from one scratch file by three routes that share the
 * same offsets and the same byte check. Each benchmark first calls ensureFile(), which writes the
 * file once per process, then walks offsets() and gathers the outcome in a flag that is looked at
 * after the timing loop. The file's contents follow from the offset through byteAt(), so a window
 * can be checked without keeping a copy of the file.
 */
#include "kySerializeAdapterCache.h"
#include "kySerializeAdapterFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Many small windows of one file, as paged terrain reads them: through
// "cache:" URLs (the thread keeps the file open: one seek and one read per
// window) against opening the file through a "file:" URL for each window,
// and against pread on a descriptor held open (the floor).

namespace {

constexpr unsigned int FILE_SIZE = 64u * 1000u * 1000u;
constexpr unsigned int WINDOW = 4096;
constexpr unsigned int WINDOWS = 2000;

std::string filePath()
{
    static const std::string path = "/tmp/kycachebench-" + std::to_string(::getpid()) + ".bin";
    return path;
}

unsigned char byteAt(unsigned int offset)
{
    // Multiplies modulo 2^32 and keeps the top byte, so neighbouring offsets get unlike values:
    // offset 0 gives 0 and offset 1 gives 0x9E, the top byte of the factor.
    return static_cast<unsigned char>((offset * 2654435761u) >> 24);
}

void ensureFile()
{
    static bool made = false;
    if (made)
        return;
    std::FILE* f = std::fopen(filePath().c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    // Writes whole blocks only, so the file runs past FILE_SIZE: 62 blocks of 1048576 bytes make
    // 65011712. The window offsets are drawn from FILE_SIZE and stay inside it.
    for (unsigned int done = 0; done < FILE_SIZE; done += static_cast<unsigned int>(block.size())) {
        for (unsigned int i = 0; i < block.size(); ++i)
            block[i] = byteAt(done + i);
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    made = true;
}

/// Window offsets spread over the file, the same for every benchmark.
const std::vector<unsigned int>& offsets()
{
    static const std::vector<unsigned int> list = [] {
        std::vector<unsigned int> o(WINDOWS);
        unsigned int x = 12345;
        for (unsigned int& offset : o) {
            x = x * 1103515245u + 12345u;
            // A multiple of WINDOW within the file: 64000000 / 4096 is 15625, so the index runs
            // from 0 to 15623 and the furthest window ends at byte 63995904.
            offset = (x % (FILE_SIZE / WINDOW - 1)) * WINDOW;
        }
        return o;
    }();
    return list;
}

/// Checks a window's first and last byte against the file's pattern.
bool windowRight(const unsigned char* bytes, unsigned int offset)
{
    return bytes[0] == byteAt(offset) && bytes[WINDOW - 1] == byteAt(offset + WINDOW - 1);
}

void BM_kySerializeAdapterCache_Windows(benchmark::State& state)
{
    ensureFile();
    std::vector<unsigned char> buffer(WINDOW);
    // Built by appending: GCC 12 warns falsely about a literal + std::string here.
    std::string suffix(",");
    suffix.append(std::to_string(WINDOW)).append(",file:").append(filePath());
    std::vector<std::string> urls;
    // The URLs are put together before the timing loop, in the order of offsets(), so urls[i] and
    // offsets()[i] name the same window.
    for (unsigned int offset : offsets())
        urls.push_back(std::string("cache:").append(std::to_string(offset)).append(suffix));
    bool right = true;
    for (auto _ : state) {
        for (unsigned int i = 0; i < WINDOWS; ++i) {
            const unsigned int offset = offsets()[i];
            kySerializeAdapter* window =
                kySerializeAdapter::getURLAdapter(kyString(urls[i].c_str()), KY_SERIALIZE_INPUT);
            window->ref();
            // The && skips the byte check when the read came up short, as the buffer could then
            // hold old bytes; &= keeps an earlier failure and still reads the remaining windows.
            right &= window->read(buffer.data(), WINDOW) == WINDOW && windowRight(buffer.data(), offset);
            window->unref();
        }
    }
    if (!right)
        state.SkipWithError("wrong window");
    kySerializeAdapterCache::resetCaches();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * WINDOWS);
}
BENCHMARK(BM_kySerializeAdapterCache_Windows)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterCache_WindowsOpeningTheFileEachTime(benchmark::State& state)
{
    ensureFile();
    std::vector<unsigned char> buffer(WINDOW);
    const kyString url(("file:" + filePath()).c_str());
    bool right = true;
    for (auto _ : state) {
        for (unsigned int offset : offsets()) {
            kySerializeAdapter* file = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT);
            file->ref();
            file->setSeekMode(true);
            right &= file->seek(offset, KY_ORIGIN_START) == offset;
            right &= file->read(buffer.data(), WINDOW) == WINDOW && windowRight(buffer.data(), offset);
            file->unref();
        }
    }
    if (!right)
        state.SkipWithError("wrong window");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * WINDOWS);
}
BENCHMARK(BM_kySerializeAdapterCache_WindowsOpeningTheFileEachTime)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterCache_WindowsPread(benchmark::State& state)
{
    ensureFile();
    std::vector<unsigned char> buffer(WINDOW);
    const int fd = ::open(filePath().c_str(), O_RDONLY);
    bool right = fd >= 0;
    for (auto _ : state) {
        // pread takes the offset as an argument, so no separate seek is needed. After a failed
        // open, right is already false and each call returns -1.
        for (unsigned int offset : offsets())
            right &= ::pread(fd, buffer.data(), WINDOW, offset) == static_cast<ssize_t>(WINDOW) &&
                     windowRight(buffer.data(), offset);
    }
    if (fd >= 0)
        ::close(fd);
    if (!right)
        state.SkipWithError("wrong window");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * WINDOWS);
}
BENCHMARK(BM_kySerializeAdapterCache_WindowsPread)->Unit(benchmark::kMillisecond);

struct Cleanup
{
    ~Cleanup() { std::remove(filePath().c_str()); }
} s_cleanup;

} // namespace
