/*
 * Puts a scene node in charge of one named source in the audio library, with the name in m_source
 * as the state its methods share: 0 means there is no library source, and init is the one place
 * that fills it. Setup calls such as addData, loop and the applying setters go through init, while
 * playback, queries and render traversals only use a name that already exists. Sample data goes
 * from addData into library buffers queued on the source, and cleanBuffers later takes the played
 * ones off again. A caller therefore queues data before it plays, and keeps cleaning while it
 * streams. Group calls first gather the names of their sources, then hand them to the library
 * together.
 */
#include "kyAudioSource.h"

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyAudioListener.h"
#include "kyContext.h"
#include "kyTraverseAction.h"

#include <cstring>
#include <vector>

KY_DEFINE_TYPE(kyAudioSource, kyNode);

namespace {
typedef kyAudioAbstractionLayer kySourceLayer;

// Source parameters of the audio library.
constexpr kyEnum kySourceRelative = 0x202;
constexpr kyEnum kySourcePosition = 0x1004;
constexpr kyEnum kySourceDirection = 0x1005;
constexpr kyEnum kySourceLooping = 0x1007;
constexpr kyEnum kySourceMinGain = 0x100D;
constexpr kyEnum kySourceMaxGain = 0x100E;
constexpr kyEnum kySourceOrientation = 0x100F;
constexpr kyEnum kySourceStateQuery = 0x1010;
constexpr kyEnum kySourceBuffersQueued = 0x1015;
constexpr kyEnum kySourceBuffersProcessed = 0x1016;
constexpr kyEnum kySourceReferenceDistance = 0x1020;
constexpr kyEnum kySourceRolloffFactor = 0x1021;
constexpr kyEnum kySourceMaxDistance = 0x1023;
constexpr kyEnum kySourceSecOffset = 0x1024;

// Error code 0 counts as success and every other code as failure; callers learn only that
// something failed, not what.
bool kySourceLibraryOk()
{
    return kySourceLayer::imp_kyAudioGetError() == 0;
}

/// Bytes of one sample unit of addData's format.
unsigned int kySourceUnitSize(kyAudioSourceFormat format)
{
    // An unlisted format falls to 1 byte here, whereas the stream player's getFrameSize answers 0
    // for one it cannot play.
    switch (format) {
    case KY_AUDIO_FORMAT_MONO16:
    case KY_AUDIO_FORMAT_STEREO8:
        return 2;
    case KY_AUDIO_FORMAT_STEREO16:
        return 4;
    default:
        return 1;
    }
}
} // namespace

kyAudioSource::kyAudioSource(const kyString& name) : kyNode(name), m_position(0.0f, 0.0f, 0.0f)
{
    setForceRecursiveIncludeBoundary(true);
}

// m_source is left out of the list on purpose of ownership: it keeps its default 0. If the name
// were copied, two nodes would drive the same library source and both destructors would delete it.
kyAudioSource::kyAudioSource(const kyAudioSource& other)
    : kyNode(other), m_position(other.m_position), m_heading(other.m_heading), m_pitch(other.m_pitch),
      m_roll(other.m_roll), m_sampleBuffer(other.m_sampleBuffer)
{
    // Set in this constructor too, so a copy has the flag whatever the node part carries over.
    setForceRecursiveIncludeBoundary(true);
}

kyAudioSource::~kyAudioSource()
{
    // The order matters: cleanBuffers needs m_source and finds its buffers only while the source
    // still exists, so deleting the source and clearing the name come last.
    if (kyAudioEngine::hasValidEngine() && m_source != 0) {
        kySourceLayer::imp_kyAudioSourceStop(m_source);
        // After a stop every queued buffer counts as played out.
        cleanBuffers();
        kySourceLayer::imp_kyAudioDeleteSources(1, &m_source);
        m_source = 0;
    }
}

kyReference* kyAudioSource::clone() const
{
    return new kyAudioSource(*this);
}

unsigned int kyAudioSource::init()
{
    if (!kyAudioEngine::hasValidEngine())
        return 0;
    // Makes repeated calls cheap and harmless: the settings below are sent once, when the source
    // is made.
    if (m_source != 0)
        return m_source;
    // Starts at 0 so that a library call which writes no name is recognised as a failure, and
    // m_source then stays 0 for a later attempt.
    unsigned int name = 0;
    kySourceLayer::imp_kyAudioGenSources(1, &name);
    if (name == 0)
        return 0;
    m_source = name;
    kySourceLayer::imp_kyAudioSourcei(name, kySourceRelative, 0);
    kySourceLayer::imp_kyAudioSourcef(name, kySourceMaxDistance, 3000.0f);
    kySourceLayer::imp_kyAudioSourcef(name, kySourceMinGain, 0.1f);
    kySourceLayer::imp_kyAudioSourcef(name, kySourceMaxGain, 1.0f);
    kySourceLayer::imp_kyAudioSourcef(name, kySourceRolloffFactor, 1.0f);
    kySourceLayer::imp_kyAudioSourcef(name, kySourceReferenceDistance, 1.0f);
    return name;
}

void kyAudioSource::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // init is not called here, so a node that was never given data or settings costs a traversal
    // nothing in the library.
    if (!kyAudioEngine::hasValidEngine() || !action || !action->isRenderTraverser() || !context || m_source == 0)
        return;
    const kyContextTransforms& t = context->getTransforms();
    // The stored position stays local; only the sent value is transformed. Under a translation of
    // (10, 0, 0), a stored (1, 0, 0) is sent as (11, 0, 0).
    const kyVec3_<float> position = t.m_matrixStack.isEmpty() ? m_position : t.m_modelView * m_position;
    kySourceLayer::imp_kyAudioSource3f(m_source, kySourcePosition, position.x, position.y, position.z);
    kySourceLayer::imp_kyAudioSource3f(m_source, kySourceDirection, 0.0f, 0.0f, 0.0f);
}

bool kyAudioSource::addData(kyAudioSourceFormat format, void* data, unsigned int frames, unsigned int frequency,
                            unsigned char oneChannel)
{
    // After this check m_source is nonzero, which the queueing call below relies on.
    if (!kyAudioEngine::hasValidEngine() || init() == 0)
        return false;
    const unsigned int unit = kySourceUnitSize(format);
    const unsigned int size = frames * unit;
    const void* samples = data;
    // Picks one channel out of interleaved data. With MONO16 and 3 frames, unit is 2 and size is
    // 6: bytes 0-1, 4-5 and 8-9 of data become bytes 0-5 of the sample buffer. Starting data 2
    // bytes later picks the other channel, as the stream player does for its second source.
    if (oneChannel) {
        if (!data && frames != 0)
            return false;
        // The old contents need no clearing, because the loops below write all frames * unit
        // bytes.
        m_sampleBuffer.setSizeUninitialised(size);
        unsigned char* to = m_sampleBuffer.getData();
        const unsigned char* from = static_cast<const unsigned char*>(data);
        if (unit == 2) {
            for (unsigned int i = 0; i < frames; ++i, to += 2, from += 4)
                std::memcpy(to, from, 2);
        } else {
            for (unsigned int i = 0; i < frames; ++i, to += unit, from += 2 * unit)
                std::memcpy(to, from, unit);
        }
        samples = m_sampleBuffer.getData();
    }
    unsigned int buffer = 0;
    kySourceLayer::imp_kyAudioGenBuffers(1, &buffer);
    if (buffer == 0)
        return false;
    kySourceLayer::imp_kyAudioBufferData(buffer, format, samples, size, frequency);
    // Checked once after the upload and again after the queueing, so a failure at either step
    // reaches the deletion below.
    if (kySourceLibraryOk()) {
        kySourceLayer::imp_kyAudioSourceQueueBuffers(m_source, 1, &buffer);
        if (kySourceLibraryOk())
            return true;
    }
    // A buffer that is not queued would be lost to the library for good.
    kySourceLayer::imp_kyAudioDeleteBuffers(1, &buffer);
    return false;
}

void kyAudioSource::cleanBuffers()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return;
    int processed = 0;
    kySourceLayer::imp_kyAudioGetSourcei(m_source, kySourceBuffersProcessed, &processed);
    // Also keeps a negative count from turning into a huge unsigned size in the vector below.
    if (!kySourceLibraryOk() || processed <= 0)
        return;
    std::vector<unsigned int> names(static_cast<std::size_t>(processed), 0u);
    // Unqueueing fills names with the buffers it removed. The node keeps no list of its own, so
    // this is how it learns what to delete. With 3 queued and 2 processed, two buffers are deleted
    // and one stays queued.
    kySourceLayer::imp_kyAudioSourceUnqueueBuffers(m_source, static_cast<unsigned int>(processed), names.data());
    kySourceLayer::imp_kyAudioDeleteBuffers(static_cast<unsigned int>(processed), names.data());
}

int kyAudioSource::getPendingBuffers()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return -1;
    int queued = 0;
    int processed = 0;
    kySourceLayer::imp_kyAudioGetSourcei(m_source, kySourceBuffersQueued, &queued);
    kySourceLayer::imp_kyAudioGetSourcei(m_source, kySourceBuffersProcessed, &processed);
    // For example, 3 queued with 1 processed gives 2, at which the stream player skips its tick.
    // The -1 for a missing source passes that test, so the player goes on to addData, which makes
    // the source.
    return queued - processed;
}

kyAudioSourceState kyAudioSource::getAudioSourceState()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return KY_AUDIO_STATE_NONE;
    int state = 0;
    kySourceLayer::imp_kyAudioGetSourcei(m_source, kySourceStateQuery, &state);
    // A plain cast: the library's number is passed on without checking that it is one of the
    // enum's values.
    return static_cast<kyAudioSourceState>(state);
}

bool kyAudioSource::loop(unsigned char on)
{
    if (!kyAudioEngine::hasValidEngine() || init() == 0)
        return false;
    kySourceLayer::imp_kyAudioSourcei(m_source, kySourceLooping, on ? 1 : 0);
    return true;
}

bool kyAudioSource::play(const float& offset)
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return false;
    // Sent before the play call so that playback begins at the offset.
    kySourceLayer::imp_kyAudioSourcef(m_source, kySourceSecOffset, offset);
    kySourceLayer::imp_kyAudioSourcePlay(m_source);
    return true;
}

bool kyAudioSource::pause()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return false;
    kySourceLayer::imp_kyAudioSourcePause(m_source);
    return true;
}

bool kyAudioSource::resume()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return false;
    // The same library call as play, but without sending an offset.
    kySourceLayer::imp_kyAudioSourcePlay(m_source);
    return true;
}

bool kyAudioSource::stop()
{
    if (!kyAudioEngine::hasValidEngine() || m_source == 0)
        return false;
    kySourceLayer::imp_kyAudioSourceStop(m_source);
    return true;
}

// Never makes a missing source. For names 3, 0 and 8 the walk stops at the second: names holds
// only 3, and the caller gives up before its group call.
bool kyAudioSource::collectSources(const kyRefList<kyAudioSource>& sources, kyDynamicArray<unsigned int>& names,
                                   const float* offset)
{
    names.setCapacity(sources.getSize());
    kyListIterator<kyAudioSource> it(sources);
    while (kyAudioSource* source = it.iterate()) {
        if (source->m_source == 0)
            return false;
        // Only the group play passes an offset; null leaves each source's playing position alone.
        if (offset)
            kySourceLayer::imp_kyAudioSourcef(source->m_source, kySourceSecOffset, *offset);
        names.setSize(names.getSize() + 1);
        names[names.getSize() - 1] = source->m_source;
    }
    return true;
}

bool kyAudioSource::play(const kyRefList<kyAudioSource>& sources, const float& offset)
{
    kyDynamicArray<unsigned int> names;
    if (!kyAudioEngine::hasValidEngine() || !collectSources(sources, names, &offset))
        return false;
    // An empty list passes collectSources too, so the library is then called with a count of 0.
    kySourceLayer::imp_kyAudioSourcePlayv(names.getSize(), names.getData());
    return kySourceLibraryOk();
}

bool kyAudioSource::pause(const kyRefList<kyAudioSource>& sources)
{
    kyDynamicArray<unsigned int> names;
    if (!kyAudioEngine::hasValidEngine() || !collectSources(sources, names, nullptr))
        return false;
    kySourceLayer::imp_kyAudioSourcePausev(names.getSize(), names.getData());
    return kySourceLibraryOk();
}

bool kyAudioSource::resume(const kyRefList<kyAudioSource>& sources)
{
    kyDynamicArray<unsigned int> names;
    if (!kyAudioEngine::hasValidEngine() || !collectSources(sources, names, nullptr))
        return false;
    // Shares the library's play call with the group play; the null offset above is the difference.
    kySourceLayer::imp_kyAudioSourcePlayv(names.getSize(), names.getData());
    return kySourceLibraryOk();
}

bool kyAudioSource::stop(const kyRefList<kyAudioSource>& sources)
{
    kyDynamicArray<unsigned int> names;
    if (!kyAudioEngine::hasValidEngine() || !collectSources(sources, names, nullptr))
        return false;
    kySourceLayer::imp_kyAudioSourceStopv(names.getSize(), names.getData());
    return kySourceLibraryOk();
}

bool kyAudioSource::setPosition(const kyVec3_<float>& position, unsigned char apply)
{
    // Stored before any check, so the value survives a failed send and the next render traversal
    // that finds a source uses it.
    m_position = position;
    if (!apply)
        return true;
    if (!kyAudioEngine::hasValidEngine() || init() == 0)
        return false;
    // Sends the position as given, without the transforms above the node; the next render
    // traversal replaces it with the transformed one.
    kySourceLayer::imp_kyAudioSource3f(m_source, kySourcePosition, position.x, position.y, position.z);
    return kySourceLibraryOk();
}

// The one place that sends the orientation: neither init nor the traversal does. Angles stored
// without apply reach the library only with a later applying call.
bool kyAudioSource::sendOrientation()
{
    if (!kyAudioEngine::hasValidEngine() || init() == 0)
        return false;
    float atUp[6];
    kyAudioListener::getAudioOrientation(m_heading, m_pitch, m_roll, atUp);
    kySourceLayer::imp_kyAudioSourcefv(m_source, kySourceOrientation, atUp);
    return kySourceLibraryOk();
}

bool kyAudioSource::setOrientation(float heading, float pitch, float roll, unsigned char apply)
{
    m_heading = heading;
    m_pitch = pitch;
    m_roll = roll;
    return apply ? sendOrientation() : true;
}

bool kyAudioSource::setDirection(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up,
                                 unsigned char apply)
{
    // The angles are written straight into the members. A zero direction answers false even
    // without apply, unlike setOrientation, which answers true whenever apply is off.
    if (!kyAudioListener::getDirectionAngles(direction, roll, up, m_heading, m_pitch, m_roll))
        return false;
    return apply ? sendOrientation() : true;
}
