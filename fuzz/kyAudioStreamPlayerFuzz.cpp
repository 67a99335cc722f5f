// libFuzzer target: the audio stream player's header check and one tick on
// the bytes of the input, through two sources on the tests' recording audio
// layer. Whatever the input, the header check must read at most its 44
// bytes and, on refusal, leave the stream reading from byte 0 again; a tick
// must queue whole sample frames only, never more bytes on a source than
// the stream held behind the header, and the same frame count on both
// sources of a split stream.
#include "kyAudioSource.h"
#include "kyAudioStreamPlayer.h"
#include "kyAudioTestSupport.h"
#include "kyFuzzSupport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::size_t fuzzQueuedBytes(kyAudioSource* source, std::size_t& buffers)
{
    std::size_t total = 0;
    buffers = 0;
    for (const unsigned int name : recording().queued[source->getSourceName()]) {
        total += recording().buffers[name].data.size();
        ++buffers;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static RecordingAudioEngine engine;
    static AudioEngineSelected selected(&engine);
    recording() = RecordingState();
    if (size > 1u << 20)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> stream =
        new kySerializeAdapterMemory(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned int>(size));
    kyRefPointer<kyAudioSource> first = new kyAudioSource;
    kyRefPointer<kyAudioSource> second = new kyAudioSource;
    kyAudioStreamPlayer player(first.get(), second.get());
    if (!player.setStream(stream.get())) {
        kyFuzzSupport::check(stream->length() == size);
        std::vector<unsigned char> again(size);
        kyFuzzSupport::check(stream->read(again.data(), static_cast<unsigned int>(size)) == size);
        kyFuzzSupport::check(again == bytes);
        return 0;
    }
    kyFuzzSupport::check(stream->length() == size - 44);
    player.onTick();
    const unsigned int frameSize = kyAudioStreamPlayer::getFrameSize(player.getFormat());
    std::size_t firstBuffers = 0, secondBuffers = 0;
    const std::size_t firstBytes = fuzzQueuedBytes(first.get(), firstBuffers);
    const std::size_t secondBytes = second->getSourceName() ? fuzzQueuedBytes(second.get(), secondBuffers) : 0;
    kyFuzzSupport::check(firstBuffers <= 1 && secondBuffers <= 1);
    kyFuzzSupport::check(firstBytes + secondBytes <= size - 44);
    if (frameSize != 0 && firstBuffers == 1) {
        const bool split = player.getFormat() == KY_AUDIO_FORMAT_STEREO8 ||
                           player.getFormat() == KY_AUDIO_FORMAT_STEREO16;
        const unsigned int unit = split ? frameSize / 2 : frameSize;
        kyFuzzSupport::check(firstBytes % unit == 0);
        kyFuzzSupport::check(!split || secondBytes == firstBytes);
        kyFuzzSupport::check(stream->length() == size - 44 - firstBytes * frameSize / unit);
    }
    return 0;
}
