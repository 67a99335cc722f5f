#include "kyAudioStreamPlayer.h"

#include "kyBodyGuard.h"
#include "kySerializeAdapter.h"

#include <algorithm>

namespace {
/// The ticker pool of the stream players.
constexpr unsigned int kyStreamPlayerPool = 9876;
/// The header this player reads: RIFF header, 16-byte format chunk, data tag.
constexpr unsigned int kyStreamHeaderSize = 44;

/// Reads little-endian numbers and big-endian tags from the stream, keeping
/// every byte read so that a refused header can be pushed back.
class kyStreamHeaderReader
{
public:
    explicit kyStreamHeaderReader(kySerializeAdapter* stream) : m_stream(stream) {}

    bool read(unsigned int size, unsigned int& value)
    {
        if (m_count + size > kyStreamHeaderSize || !m_stream->hasData(size))
            return false;
        const unsigned int got = m_stream->read(m_bytes + m_count, size);
        m_count += got;
        if (got != size)
            return false;
        value = 0;
        for (unsigned int i = size; i-- > 0;)
            value = (value << 8) | m_bytes[m_count - size + i];
        return true;
    }
    /// A four-character tag, read as a big-endian number.
    bool tag(const char (&name)[5])
    {
        unsigned int value = 0;
        if (!read(4, value))
            return false;
        const unsigned int expected = (static_cast<unsigned int>(static_cast<unsigned char>(name[0])) << 24) |
                                      (static_cast<unsigned int>(static_cast<unsigned char>(name[1])) << 16) |
                                      (static_cast<unsigned int>(static_cast<unsigned char>(name[2])) << 8) |
                                      static_cast<unsigned int>(static_cast<unsigned char>(name[3]));
        // The bytes were gathered little-endian; a tag compares big-endian.
        const unsigned int bigEndian = ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
                                       (value >> 24);
        return bigEndian == expected;
    }
    void pushBack() { m_stream->pushBack(m_bytes, m_count); }

private:
    kySerializeAdapter* m_stream;
    unsigned char m_bytes[kyStreamHeaderSize] = {};
    unsigned int m_count = 0;
};
} // namespace

kyAudioStreamPlayer::kyAudioStreamPlayer(kyAudioSource* first, kyAudioSource* second)
    : kyThreadTicker(kyStreamPlayerPool, KY_THREAD_PRIORITY_NORMAL), m_first(first), m_second(second)
{
    // The one-second interval is set by play: setting it enables the ticker
    // and would start the pool's thread for a player that may never play.
}

kyAudioStreamPlayer::~kyAudioStreamPlayer()
{
    // No tick may reach the members below once they are being released.
    deleteThreadTicker();
}

unsigned int kyAudioStreamPlayer::getFrameSize(kyAudioSourceFormat format)
{
    switch (format) {
    case KY_AUDIO_FORMAT_MONO8:
        return 1;
    case KY_AUDIO_FORMAT_MONO16:
    case KY_AUDIO_FORMAT_STEREO8:
        return 2;
    case KY_AUDIO_FORMAT_STEREO16:
        return 4;
    default:
        return 0;
    }
}

unsigned long long kyAudioStreamPlayer::getChunkSize(kyAudioSourceFormat format, unsigned int frequency)
{
    return static_cast<unsigned long long>(static_cast<double>(getFrameSize(format)) * frequency * 1.5);
}

bool kyAudioStreamPlayer::setStream(kySerializeAdapter* stream)
{
    disableThreadTicker();
    kyBodyGuard guard(m_streamLock);
    m_stream = stream;
    if (!stream || stream->length() <= kyStreamHeaderSize) {
        m_stream = nullptr;
        return false;
    }
    if (!readHeader()) {
        m_stream = nullptr;
        return false;
    }
    return true;
}

bool kyAudioStreamPlayer::readHeader()
{
    kyStreamHeaderReader header(m_stream.get());
    unsigned int riffSize = 0, formatSize = 0, audioFormat = 0, channels = 0, sampleRate = 0, byteRate = 0;
    unsigned int blockAlign = 0, bits = 0, dataSize = 0;
    bool accepted = header.tag("RIFF") && header.read(4, riffSize) && header.tag("WAVE") && header.tag("fmt ") &&
                    header.read(4, formatSize) && header.read(2, audioFormat) && audioFormat == 1 &&
                    header.read(2, channels) && header.read(4, sampleRate);
    if (accepted) {
        // Kept even when a later field refuses the header.
        m_frequency = sampleRate;
        accepted = header.read(4, byteRate) && header.read(2, blockAlign) && header.read(2, bits) &&
                   header.tag("data") && header.read(4, dataSize);
    }
    if (!accepted) {
        header.pushBack();
        return false;
    }
    kyAudioSourceFormat format = KY_AUDIO_FORMAT_UNPLAYABLE;
    if (bits == 8 && channels == 1)
        format = KY_AUDIO_FORMAT_MONO8;
    else if (bits == 8 && channels == 2)
        format = KY_AUDIO_FORMAT_STEREO8;
    else if (bits == 16 && channels == 1)
        format = KY_AUDIO_FORMAT_MONO16;
    else if (bits == 16 && channels == 2)
        format = KY_AUDIO_FORMAT_STEREO16;
    m_format = format;
    return true;
}

void kyAudioStreamPlayer::play()
{
    setTickInterval(1.0);
    triggerTick(0);
}

void kyAudioStreamPlayer::stop()
{
    disableThreadTicker();
}

void kyAudioStreamPlayer::setFormat(const kyAudioSourceFormat& format)
{
    kyBodyGuard guard(m_streamLock);
    m_format = format;
}

kyAudioSourceFormat kyAudioStreamPlayer::getFormat() const
{
    kyBodyGuard guard(m_streamLock);
    return m_format;
}

void kyAudioStreamPlayer::setFrequency(const unsigned int& frequency)
{
    kyBodyGuard guard(m_streamLock);
    m_frequency = frequency;
}

unsigned int kyAudioStreamPlayer::getFrequency() const
{
    kyBodyGuard guard(m_streamLock);
    return m_frequency;
}

void kyAudioStreamPlayer::onTick()
{
    kyBodyGuard guard(m_streamLock);
    kySerializeAdapter* stream = m_stream.get();
    if (!stream) {
        disableThreadTicker();
        return;
    }
    kyAudioSource* first = m_first.get();
    kyAudioSource* second = m_second.get();
    for (kyAudioSource* source : {first, second}) {
        if (!source)
            continue;
        source->cleanBuffers();
        if (source->getPendingBuffers() > 1)
            return;
    }
    const unsigned int frameSize = getFrameSize(m_format);
    if (frameSize == 0)
        return;
    const bool split = m_format == KY_AUDIO_FORMAT_STEREO8 || m_format == KY_AUDIO_FORMAT_STEREO16;
    const kyAudioSourceFormat bufferFormat =
        (m_format == KY_AUDIO_FORMAT_MONO8 || m_format == KY_AUDIO_FORMAT_STEREO8) ? KY_AUDIO_FORMAT_MONO8
                                                                                 : KY_AUDIO_FORMAT_MONO16;
    // Whole frames only: the rest of a frame waits for the next tick.
    unsigned int n = static_cast<unsigned int>(
        std::min<unsigned long long>(getChunkSize(m_format, m_frequency), stream->length()));
    n -= n % frameSize;
    if (n == 0) {
        disableThreadTicker();
        return;
    }
    m_readBuffer.setSizeUninitialised(n);
    unsigned char* samples = m_readBuffer.getData();
    unsigned int got = stream->read(samples, n);
    if (got % frameSize != 0)
        stream->pushBack(samples + got - got % frameSize, got % frameSize);
    const unsigned int frames = got / frameSize;
    if (frames == 0) {
        disableThreadTicker();
        return;
    }

    bool restart = false;
    if (first) {
        first->addData(bufferFormat, samples, frames, m_frequency, split ? 1 : 0);
        restart = restart || first->getAudioSourceState() != KY_AUDIO_STATE_PLAYING;
    }
    if (split && second) {
        second->addData(bufferFormat, samples + frameSize / 2, frames, m_frequency, 1);
        restart = restart || second->getAudioSourceState() != KY_AUDIO_STATE_PLAYING;
    }
    if (restart) {
        // Both start together; the walk ends at an empty first entry. A
        // second source that never got a library source (a one-channel
        // stream feeds only the first) would make the group call refuse
        // both, so it is left out of the group.
        kyRefList<kyAudioSource> sources;
        sources.append(first);
        if (second && second->getSourceName() != 0)
            sources.append(second);
        kyAudioSource::resume(sources);
    }
}
