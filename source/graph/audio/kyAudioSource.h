#ifndef KYAUDIOSOURCE_H
#define KYAUDIOSOURCE_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyRefList.h"
#include "kyVec.h"

/// Sample layouts of audio buffers, as the audio library numbers them.
enum kyAudioSourceFormat : unsigned int {
    KY_AUDIO_FORMAT_MONO8 = 0x1100,
    KY_AUDIO_FORMAT_MONO16 = 0x1101,
    KY_AUDIO_FORMAT_STEREO8 = 0x1102,
    KY_AUDIO_FORMAT_STEREO16 = 0x1103,
    /// A layout that cannot be played (stream player only).
    KY_AUDIO_FORMAT_UNPLAYABLE = 0x1104,
};

/// Playback states of a source, as the audio library reports them.
enum kyAudioSourceState : unsigned int {
    KY_AUDIO_STATE_INITIAL = 0x1011,
    KY_AUDIO_STATE_PLAYING = 0x1012,
    KY_AUDIO_STATE_PAUSED = 0x1013,
    KY_AUDIO_STATE_STOPPED = 0x1014,
    /// No active audio engine, or the node has no library source yet.
    KY_AUDIO_STATE_NONE = 0x1015,
};

/// A sound source in the scene, owning one source of the audio library.
///
/// The library source is made on first use (init, addData, loop, or a
/// setter with apply) and deleted by the destructor; a clone makes its own.
/// Render traversals send the source's position, carried through the
/// transforms above it, and keep the source non-directional. Samples are
/// queued as library buffers (addData) and the buffers played out are
/// removed with cleanBuffers. The group forms of play, pause, resume and
/// stop act on several sources in one library call, so that they start or
/// stop together.
///
/// Every operation asks kyAudioEngine::hasValidEngine first and, without an
/// engine, answers false, -1 or KY_AUDIO_STATE_NONE and changes only the
/// stored values. Library errors show only as a false result. The node
/// takes no lock: a stream player's pool thread and the render traversal
/// use it side by side. It has no bounds and is never culled; only the node
/// part is saved.
class KYGRAPH_EXPORT kyAudioSource : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyAudioSource(const kyString& name = kyString());
    /// The node part, position, orientation and sample buffer; the clone has
    /// no library source yet and makes its own on first use.
    kyAudioSource(const kyAudioSource& other);
    /// Stops the source, deletes its buffers and the source itself.
    ~kyAudioSource() override;
    kyReference* clone() const override;

    /// Render traversals with an active engine and a source: sends the
    /// position and a zero direction. Creates no source.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// No bounds to update.
    void updateNode() override {}

    /// Queues one new library buffer of frames sample frames. With oneChannel
    /// the unit-sized samples are taken from every second unit of data
    /// (interleaved two-channel data; the start address picks the channel).
    /// The unit is 2 bytes for MONO16 and STEREO8, 4 for STEREO16, else 1.
    /// False without an engine, when no source or buffer can be made, or when
    /// the library refuses the data or the queueing (the buffer is deleted).
    bool addData(kyAudioSourceFormat format, void* data, unsigned int frames, unsigned int frequency,
                 unsigned char oneChannel);
    /// Unqueues and deletes the buffers played out.
    void cleanBuffers();
    /// Buffers queued and not yet played out; -1 without engine or source.
    int getPendingBuffers();
    kyAudioSourceState getAudioSourceState();

    /// Makes the source when missing and sets looping; false only without an
    /// engine or when no source can be made.
    bool loop(unsigned char on);
    /// Plays from offset seconds. These four answer false without an engine
    /// or without a source (none is made) and true otherwise.
    bool play(const float& offset);
    bool pause();
    bool resume();
    bool stop();

    /// One library call over the sources of the list, in list order up to
    /// the first empty entry. False without an engine, when a listed node has
    /// no source (nothing is played or stopped; for play the offsets already
    /// set stay) or when the library reports an error.
    static bool play(const kyRefList<kyAudioSource>& sources, const float& offset);
    static bool pause(const kyRefList<kyAudioSource>& sources);
    static bool resume(const kyRefList<kyAudioSource>& sources);
    static bool stop(const kyRefList<kyAudioSource>& sources);

    /// As for kyAudioListener, addressed to this source; with apply a missing
    /// source is made first (false when that fails).
    bool setPosition(const kyVec3_<float>& position, unsigned char apply);
    bool setOrientation(float heading, float pitch, float roll, unsigned char apply);
    bool setDirection(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up, unsigned char apply);

    const kyVec3_<float>& getPosition() const { return m_position; }
    float getHeading() const { return m_heading; }
    float getPitch() const { return m_pitch; }
    float getRoll() const { return m_roll; }
    /// The library source's name; 0 while there is none.
    unsigned int getSourceName() const { return m_source; }

protected:
    /// Makes the library source on first use with its settings (absolute
    /// position, maximum distance 3000, gain between 0.1 and 1, roll-off and
    /// reference distance 1) and answers its name; 0 without an engine or
    /// when the library makes none.
    unsigned int init();

private:
    kyAudioSource& operator=(const kyAudioSource&) = delete;
    bool sendOrientation();
    /// Collects the sources' names for a group call; false when one has none.
    static bool collectSources(const kyRefList<kyAudioSource>& sources, kyDynamicArray<unsigned int>& names,
                               const float* offset);

    unsigned int m_source = 0;
    kyVec3_<float> m_position;
    float m_heading = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;
    kyDynamicArray<unsigned char> m_sampleBuffer{100};
};

#endif
