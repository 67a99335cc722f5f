// The stream player's tick on the tests' recording audio layer (buffers are
// copied, no driver): 1.5 seconds of 16-bit stereo at 44,100 Hz read from a
// memory stream and split into two one-channel sources, against the same
// chunk split by a plain loop and queued with plain calls through the layer.
#include "audio/kyAudioTestSupport.h"
#include "kyAudioSource.h"
#include "kyAudioStreamPlayer.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Compares one tick of the stream player with a hand-written loop that does the same split, both
// fed from the same generated file in memory. Each round first replaces the recorded state and
// rewinds the stream with the clock paused, so only the reading, splitting, queueing and starting
// is timed. Throughput is reported from the size of the stereo chunk, not of the whole file.
constexpr unsigned int kAudioBenchChunk = 264600;

/// A 44-byte PCM header of 16-bit stereo at 44,100 Hz and one chunk.
std::vector<unsigned char> audioBenchFile()
{
    // The samples begin at byte 44, right after the header, whose fields are little-endian: 0x44,
    // 0xAC is 44,100 frames a second, and 0x10, 0xB1, 2, 0 is 176,400 bytes a second, at 4 bytes a
    // frame.
    std::vector<unsigned char> file(44 + kAudioBenchChunk);
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                      4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::memcpy(file.data(), header, 44);
    for (unsigned int i = 44; i < file.size(); ++i)
        file[i] = static_cast<unsigned char>(i * 7u);
    return file;
}

void BM_kyAudioStreamPlayer_StereoTick(benchmark::State& state)
{
    RecordingAudioEngine engine;
    // Declared after the engine and before the sources and the player, so on leaving the function
    // these go first, then the selection, and the engine last.
    AudioEngineSelected selected(&engine);
    std::vector<unsigned char> file = audioBenchFile();
    kyRefPointer<kyAudioSource> left = new kyAudioSource("left");
    kyRefPointer<kyAudioSource> right = new kyAudioSource("right");
    kyAudioStreamPlayer player(left.get(), right.get());
    kyRefPointer<kySerializeAdapterMemory> stream =
        new kySerializeAdapterMemory(file.data(), static_cast<unsigned int>(file.size()));
    for (auto _ : state) {
        state.PauseTiming();
        recording() = RecordingState();
        stream->reset(file.data(), static_cast<unsigned int>(file.size()));
        player.setStream(stream.get());
        state.ResumeTiming();
        player.onTick();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kAudioBenchChunk);
}
BENCHMARK(BM_kyAudioStreamPlayer_StereoTick)->Unit(benchmark::kMicrosecond);

void BM_plainLayer_StereoTick(benchmark::State& state)
{
    RecordingAudioEngine engine;
    AudioEngineSelected selected(&engine);
    std::vector<unsigned char> file = audioBenchFile();
    unsigned int sources[2] = {};
    AudioLayer::imp_kyAudioGenSources(2, sources);
    kyRefPointer<kySerializeAdapterMemory> stream =
        new kySerializeAdapterMemory(file.data(), static_cast<unsigned int>(file.size()));
    std::vector<unsigned char> chunk(kAudioBenchChunk), channel(kAudioBenchChunk / 2);
    for (auto _ : state) {
        state.PauseTiming();
        recording() = RecordingState();
        stream->reset(file.data(), static_cast<unsigned int>(file.size()));
        stream->read(nullptr, 44);
        state.ResumeTiming();
        const unsigned int got = stream->read(chunk.data(), kAudioBenchChunk);
        // A frame is two 16-bit samples, 4 bytes, so a full chunk of 264,600 bytes gives 66,150
        // frames, or 1.5 seconds. The division drops an incomplete frame at the end.
        const unsigned int frames = got / 4;
        for (unsigned int c = 0; c < 2; ++c) {
            // Picks every second sample, starting at the channel's own: for c = 1 and f = 2, bytes
            // 10 and 11 of the chunk become bytes 4 and 5 of the channel. The same vector serves
            // both channels, which works because the layer copies the data before the next pass
            // overwrites it.
            for (unsigned int f = 0; f < frames; ++f)
                std::memcpy(&channel[2 * f], &chunk[4 * f + 2 * c], 2);
            unsigned int buffer = 0;
            AudioLayer::imp_kyAudioGenBuffers(1, &buffer);
            AudioLayer::imp_kyAudioBufferData(buffer, 0x1101, channel.data(), 2 * frames, 44100);
            AudioLayer::imp_kyAudioSourceQueueBuffers(sources[c], 1, &buffer);
        }
        // Called after the loop so that both sources have their buffer queued before one call
        // starts them together.
        AudioLayer::imp_kyAudioSourcePlayv(2, sources);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kAudioBenchChunk);
}
BENCHMARK(BM_plainLayer_StereoTick)->Unit(benchmark::kMicrosecond);

} // namespace
