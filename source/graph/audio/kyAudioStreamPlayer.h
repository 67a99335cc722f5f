#ifndef KYAUDIOSTREAMPLAYER_H
#define KYAUDIOSTREAMPLAYER_H

#include "kyAudioSource.h"
#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyThreadTicker.h"

class kySerializeAdapter;

/// Plays uncompressed PCM audio from a RIFF/WAVE byte stream through one or
/// two audio sources without loading the whole stream.
///
/// setStream checks the 44-byte header: "RIFF", "WAVE", a "fmt " chunk
/// first with audio format 1, then "data" right after the 16-byte format
/// chunk; a refused header is pushed back into the stream, which reads from
/// its start again. play enables the ticker (pool 9876): each tick, about
/// once a second, tops the sources' queues up with 1.5 seconds of samples
/// while a queue holds at most one buffer, and restarts both sources
/// together when one of them is not playing. A two-channel stream is split:
/// the first source plays the first channel, the second source the second,
/// each as one-channel buffers, so that the sources can stand apart in the
/// scene. The end of the stream disables the ticker; the queued audio plays
/// out.
///
/// A tick reads whole sample frames only, so a stream that delivers odd
/// byte counts never shifts samples or channels. The stream, format and
/// frequency are guarded by a lock of the player, so that setStream may be
/// called while a tick runs on the pool thread.
class KYGRAPH_EXPORT kyAudioStreamPlayer : public kyThreadTicker
{
public:
    /// Disabled, without stream, format KY_AUDIO_FORMAT_UNPLAYABLE and
    /// frequency 0. Holds references on the sources (either may be null).
    kyAudioStreamPlayer(kyAudioSource* first, kyAudioSource* second);
    kyAudioStreamPlayer(const kyAudioStreamPlayer&) = delete;
    kyAudioStreamPlayer& operator=(const kyAudioStreamPlayer&) = delete;
    ~kyAudioStreamPlayer() override;

    /// Disables the ticker, takes stream and checks its header. True for a
    /// PCM header (also one of a layout that cannot be played: the format is
    /// then KY_AUDIO_FORMAT_UNPLAYABLE), with the stream at the first sample;
    /// false, holding no stream, otherwise (the frequency may already hold
    /// the header's sample rate).
    bool setStream(kySerializeAdapter* stream);
    /// Enables the ticker and asks for a tick at once.
    void play();
    /// Disables the ticker; queued buffers keep playing.
    void stop();

    void setFormat(const kyAudioSourceFormat& format);
    kyAudioSourceFormat getFormat() const;
    void setFrequency(const unsigned int& frequency);
    unsigned int getFrequency() const;

    /// The streaming step (pool thread).
    void onTick() override;

    /// Sample-frame bytes of a stream format (0 for one that cannot be
    /// played) and the bytes of one tick's chunk: 1.5 seconds of frames.
    static unsigned int getFrameSize(kyAudioSourceFormat format);
    static unsigned long long getChunkSize(kyAudioSourceFormat format, unsigned int frequency);

private:
    /// The header check; the caller holds the lock.
    bool readHeader();

    kyAudioSourceFormat m_format = KY_AUDIO_FORMAT_UNPLAYABLE;
    unsigned int m_frequency = 0;
    kyRefPointer<kyAudioSource> m_first;
    kyRefPointer<kyAudioSource> m_second;
    kyRefPointer<kySerializeAdapter> m_stream;
    kyDynamicArray<unsigned char> m_readBuffer{100};
    kyMutex m_streamLock;
};

#endif
