/*
 * Plays a sequence of frames: it turns elapsed time or travelled distance into a current frame, a
 * next frame and a fraction between them, and hands these to the traversal context. Each transform
 * traversal starts the clock if needed, advances while running, then pushes the frame data, which
 * the matching post step pops. The time-driven modes work from the total elapsed time, so no error
 * builds up between traversals, whereas the distance mode adds to the stored position. Per-frame
 * durations rely on a cached sum that the setters affecting it mark as stale.
 */
#include "kyFrame.h"

#include "kyContext.h"
#include "kySerializeAdapter.h"
#include "kyTime.h"
#include "kyTraverseAction.h"
#include "implementation/kyGeometryStream.h"
#include "implementation/kyGraphStream.h"

#include <cfloat>
#include <cmath>

KY_DEFINE_TYPE(kyFrame, kyGroup);

namespace {
/// Components of two positions within this count as equal.
constexpr float kyFrameEpsilon = 2.3841858e-6f;

/// The integer part of a non-negative t as unsigned 32 bits (wrapping as
/// the sequence arithmetic does), without undefined conversions for
/// infinite or huge values.
unsigned int kyFrameWhole(float t)
{
    // The negated comparison sends NaN to 0 along with negative values.
    if (!(t >= 0.0f))
        return 0;
    // The limit lies just below 2^64 (about 1.845e19), so the 64-bit conversion stays defined. The
    // second cast then keeps the low 32 bits: 4294967808 becomes 512.
    if (t >= 1.8e19f)
        return 0xFFFFFFFFu;
    return static_cast<unsigned int>(static_cast<unsigned long long>(t));
}

bool kyFrameInitialPosition(const kyVec3_<float>& p)
{
    // Neighbouring floats near FLT_MAX lie about 2e31 apart, so this amounts to an exact test for
    // the mark the constructor sets.
    return std::fabs(p.x - FLT_MAX) <= kyFrameEpsilon && std::fabs(p.y - FLT_MAX) <= kyFrameEpsilon &&
           std::fabs(p.z - FLT_MAX) <= kyFrameEpsilon;
}
} // namespace

kyFrame::kyFrame(const kyString& name) : kyGroup(name), m_lastPosition(FLT_MAX, FLT_MAX, FLT_MAX) {}

// The clock, running flag and last position are copied too, so a copy carries on from the same
// point of the sequence instead of starting over.
kyFrame::kyFrame(const kyFrame& other)
    : kyGroup(other),
      m_numberOfFrames(other.m_numberOfFrames),
      m_startFrame(other.m_startFrame),
      m_frameType(other.m_frameType),
      m_frameIndex(other.m_frameIndex),
      m_nextFrameIndex(other.m_nextFrameIndex),
      m_frameFraction(other.m_frameFraction),
      m_repeatCount(other.m_repeatCount),
      m_uniformFrames(other.m_uniformFrames),
      m_selectChildPerFrame(other.m_selectChildPerFrame),
      m_speedFactor(other.m_speedFactor),
      m_running(other.m_running),
      m_durationSumValid(other.m_durationSumValid),
      m_durations(other.m_durations),
      m_frameDuration(other.m_frameDuration),
      m_durationSum(other.m_durationSum),
      m_startTime(other.m_startTime),
      m_lastPosition(other.m_lastPosition),
      m_frameStates(other.m_frameStates)
{
}

kyReference* kyFrame::clone() const
{
    return new kyFrame(*this);
}

// --- Accessors -------------------------------------------------------------------

void kyFrame::setNumberOfFrames(const unsigned int& n)
{
    m_numberOfFrames = n;
    // The cached sum covers this many durations counted from the start frame, so a new count makes
    // it stale.
    m_durationSumValid = false;
}

void kyFrame::setStartFrame(const unsigned int& frame)
{
    m_startFrame = frame;
    // Shows the new start even while the counter is stopped. The start time is left alone, so a
    // running time-driven sequence keeps its phase.
    m_frameIndex = frame;
    m_durationSumValid = false;
}

void kyFrame::setUniformFrames(const bool& on)
{
    m_uniformFrames = on;
    m_durationSumValid = false;
}

void kyFrame::setFrameDuration(const float& duration)
{
    // The cached sum is built from the per-frame array alone and stays valid here. A duration of 0
    // is accepted; the modes that divide by it hold the start frame instead.
    m_frameDuration = duration < 0.0f ? 0.0f : duration;
}

void kyFrame::setFrameDuration(unsigned int i, const float& duration)
{
    m_durations.get(i) = duration < 0.0f ? 0.0f : duration;
    // Defining a single entry is enough to switch the loop and swing types to per-frame durations.
    m_uniformFrames = false;
    m_durationSumValid = false;
}

float kyFrame::getFrameDuration(unsigned int i) const
{
    return i < m_durations.getSize() ? m_durations[i] : 0.0f;
}

void kyFrame::setNumberOfDefinedFrameDurations(unsigned int n)
{
    const unsigned int chunk = m_durations.getChunk();
    // Rounds up to a whole number of chunks, in 64 bits so that the addition cannot wrap: with a
    // chunk of 10, n = 12 gives 20.
    const unsigned long long capacity = (static_cast<unsigned long long>(n) + chunk - 1) / chunk * chunk;
    if (capacity > m_durations.getCapacity())
        m_durations.setCapacity(static_cast<unsigned int>(capacity));
    m_durations.setSize(n);
    m_durationSumValid = false;
}

// A positive t is the start time itself and 0 means now. A negative t rounds now down to a
// multiple of -t, so that counters started with the same period run in step: t = -5 at 103 seconds
// starts at 100.
void kyFrame::startFrameCounter(const double& t)
{
    if (t > 0.0) {
        m_startTime = t;
    } else {
        const double now = kyTime::systemSeconds();
        m_startTime = t == 0.0 ? now : now - std::fmod(now, -t);
    }
    m_frameIndex = m_startFrame;
    m_running = true;
    m_frameFraction = 0.0f;
}

void kyFrame::addFrameState(const kyString& name, kyFrameState* state)
{
    if (state)
        m_frameStates.enter(name, state);
}

// --- Traversal -------------------------------------------------------------------

void kyFrame::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser() || !context)
        return;
    // A start time of 0 means not started yet, so the sequence begins at the first transform
    // traversal that reaches the group.
    if (m_startTime == 0.0)
        m_startTime = kyTime::systemSeconds();
    if (m_running)
        advance(context, context->getFrameTime() - m_startTime);
    // Pushed even when the counter is stopped, because the post step pops under the same two
    // conditions; changing one test without the other unbalances the stack.
    context->pushFrameData();
    context->setFrameData(m_frameIndex, static_cast<double>(m_frameFraction), m_nextFrameIndex);
}

void kyFrame::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser() || !context)
        return;
    context->popFrameData();
}

bool kyFrame::isTraversable(kyTraverseAction*, kyNode*, unsigned int index, kyContext*)
{
    // The child index is compared with the absolute frame index, start frame included: with a
    // start frame of 2, child 2 is the first one shown.
    return !m_selectChildPerFrame || index == m_frameIndex;
}

// The fallback when there is nothing to divide by. It leaves the running flag set, so playback
// resumes once a usable duration or frame count is given.
void kyFrame::holdStartFrame()
{
    m_frameIndex = m_startFrame;
    m_nextFrameIndex = m_startFrame + 1;
    m_frameFraction = 0.0f;
}

float kyFrame::sequenceDuration(unsigned int i) const
{
    // Added in 64 bits so that a large start frame yields 0 for a position past the array rather
    // than wrapping round to an early entry.
    const unsigned long long position = static_cast<unsigned long long>(m_startFrame) + i;
    return position < m_durations.getSize() ? m_durations[static_cast<unsigned int>(position)] : 0.0f;
}

void kyFrame::advance(kyContext* context, double elapsed)
{
    // The frame time can lie before the start time, for instance when the clock was started after
    // the frame's time was taken.
    if (elapsed < 0.0)
        elapsed = 0.0;
    switch (m_frameType) {
    case KY_FRAME_TYPE_LOOP:
    case KY_FRAME_TYPE_SWING:
        if (m_uniformFrames)
            advanceUniformTime(elapsed);
        else
            advancePerFrame(elapsed);
        break;
    case KY_FRAME_TYPE_DISTANCE:
        advanceDistance(context);
        break;
    case KY_FRAME_TYPE_FRACTION: {
        if (m_frameDuration == 0.0f) {
            holdStartFrame();
            break;
        }
        // With 1 second elapsed, speed 2 and duration 4, the fraction is 0.5. The frame index
        // plays no part in this mode, and the counter stops once t has passed 1.
        const float t = static_cast<float>(elapsed) * m_speedFactor / m_frameDuration;
        m_frameFraction = t < 1.0f ? t : 1.0f;
        if (t > 1.0f)
            m_running = false;
        break;
    }
    default:
        break;
    }
}

void kyFrame::advanceUniformTime(double elapsed)
{
    const unsigned int n = m_numberOfFrames;
    const unsigned int s = m_startFrame;
    if (n == 0 || m_frameDuration == 0.0f) {
        holdStartFrame();
        return;
    }
    // t counts frames since the start. With n = 4, s = 2, duration 0.5, speed 1 and 2.75 seconds
    // elapsed, t is 5.5, so f is 5 and the fraction 0.5; a loop then shows frame 2 + 5 % 4 = 3.
    const float t = static_cast<float>(elapsed) * m_speedFactor / m_frameDuration;
    const unsigned int f = kyFrameWhole(t);
    const float fraction = std::isfinite(t) ? t - std::trunc(t) : 0.0f;
    // A repeat count of 0 plays without end. The product is formed in 64 bits because it can
    // exceed 32.
    const bool done = m_repeatCount != 0 && static_cast<unsigned long long>(f) >= static_cast<unsigned long long>(m_repeatCount) * n;
    if (m_frameType == KY_FRAME_TYPE_LOOP) {
        if (done) {
            m_frameIndex = s + n - 1;
            m_running = false;
            m_frameFraction = 1.0f;
        } else {
            m_frameIndex = s + f % n;
            m_nextFrameIndex = m_frameIndex + 1;
            m_frameFraction = fraction;
        }
        return;
    }
    // Each pass of n frames counts as one repeat, so going forth and back uses two. Odd passes run
    // backward.
    const bool odd = ((f / n) & 1u) != 0;
    if (done) {
        m_running = false;
        m_frameIndex = odd ? s + n - 1 : s;
        m_frameFraction = odd ? 1.0f : 0.0f;
    } else if (odd) {
        // The fraction is mirrored because the next frame is still the higher one: in the example
        // above f = 5 lies in pass 1 and gives frame 2 + 4 - 1 - 1 = 4, blending toward 5 with a
        // falling fraction.
        m_frameFraction = 1.0f - fraction;
        m_frameIndex = s + n - 1 - f % n;
        m_nextFrameIndex = m_frameIndex + 1;
    } else {
        m_frameFraction = fraction;
        m_frameIndex = s + f % n;
        m_nextFrameIndex = m_frameIndex + 1;
    }
}

void kyFrame::advanceDistance(kyContext* context)
{
    const unsigned int n = m_numberOfFrames;
    // The origin in world coordinates: the inverse camera transform times
    // the model-view matrix of this place.
    const kyMatrix4 world = context->getInverseSceneTransform() * context->getModelView();
    kyVec3_<float> origin(world[12], world[13], world[14]);
    const float w = world[15];
    if (w != 1.0f && w != 0.0f)
        origin = kyVec3_<float>(origin.x / w, origin.y / w, origin.z / w);
    float d = 0.0f;
    // The first advance has no earlier position to measure from and counts as no movement.
    if (!kyFrameInitialPosition(m_lastPosition)) {
        const kyVec3_<float> delta(origin.x - m_lastPosition.x, origin.y - m_lastPosition.y, origin.z - m_lastPosition.z);
        const float scale = context->getCurrentMaxScale();
        // Dividing by the scale in force expresses the distance in the group's own units: 6 world
        // units under a scale of 2 count as 3.
        d = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z) / (scale != 0.0f ? scale : 1.0f);
    }
    // Stored before the early return, so that movement made while the start frame is held is not
    // counted later.
    m_lastPosition = origin;
    if (n == 0 || m_frameDuration == 0.0f) {
        holdStartFrame();
        return;
    }
    // Adds the new movement, in frames, to the position already reached. With d = 3, speed 1,
    // duration 2, one frame past the start and fraction 0.25, m is 2.75: two frames past the start
    // with fraction 0.75, if n is above 2.
    const float m = d * m_speedFactor / m_frameDuration + static_cast<float>(m_frameIndex - m_startFrame) + m_frameFraction;
    const unsigned int q = kyFrameWhole(m);
    m_frameIndex = m_startFrame + q % n;
    m_frameFraction = std::isfinite(m) && m >= 0.0f ? m - std::trunc(m) : 0.0f;
    m_nextFrameIndex = m_frameIndex + 1;
}

void kyFrame::advancePerFrame(double elapsed)
{
    const unsigned int n = m_numberOfFrames;
    const unsigned int s = m_startFrame;
    if (!m_durationSumValid) {
        m_durationSumValid = true;
        float sum = 0.0f;
        // Frames without a defined duration add 0, so they take no time in the walks below.
        for (unsigned int i = 0; i < n; ++i)
            sum += sequenceDuration(i);
        m_durationSum = sum;
    }
    const float sum = m_durationSum;
    // Guards the division by the sum; the negated test also catches a NaN sum.
    if (n == 0 || !(sum > 0.0f)) {
        holdStartFrame();
        return;
    }
    const float t = static_cast<float>(elapsed * static_cast<double>(m_speedFactor));
    // c counts completed passes and rem is the time spent in the current one. Durations 1, 2, 1
    // sum to 4, so at t = 6.5 c is 1 and rem is 2.5.
    const unsigned int c = kyFrameWhole(t / sum);
    const float rem = std::isfinite(t) ? t - static_cast<float>(c) * sum : 0.0f;
    const bool done = m_repeatCount != 0 && c >= m_repeatCount;
    if (!(rem > 0.0f)) {
        // An exact cycle boundary: the start frame.
        holdStartFrame();
        if (m_frameType == KY_FRAME_TYPE_LOOP && done) {
            m_frameIndex = s + n - 1;
            m_running = false;
            m_frameFraction = 1.0f;
        }
        return;
    }
    if (m_frameType == KY_FRAME_TYPE_SWING && (c & 1u) != 0) {
        // Backward pass: the walk starts at the last duration.
        float acc = 0.0f;
        unsigned int i = n - 1;
        // Stopping at i == 0 keeps the unsigned index from wrapping if rounding leaves rem beyond
        // the summed durations. For rem = 2.5 in the example, the last entry is passed and entry 1
        // is found with acc = 1.
        for (;; --i) {
            const float d = sequenceDuration(i);
            if (acc + d > rem || i == 0)
                break;
            acc += d;
        }
        const float d = sequenceDuration(i);
        m_frameIndex = s + i;
        // Counts down within the frame, as the pass runs backward: 1 - (2.5 - 1) / 2 = 0.25.
        m_frameFraction = d > 0.0f ? 1.0f - (rem - acc) / d : 0.0f;
        if (done) {
            m_running = false;
            m_frameIndex = s;
            m_frameFraction = 0.0f;
        } else {
            m_nextFrameIndex = m_frameIndex + 1;
        }
        return;
    }
    float acc = 0.0f;
    unsigned int i = 0;
    for (;; ++i) {
        const float d = sequenceDuration(i);
        // The strict comparison moves a time exactly on a frame's end to the following frame and
        // skips zero durations. The last frame takes whatever rounding leaves over.
        if (acc + d > rem || i + 1 == n)
            break;
        acc += d;
    }
    const float d = sequenceDuration(i);
    m_frameIndex = s + i;
    // A forward pass with rem = 2.5 gives entry 1 and (2.5 - 1) / 2 = 0.75; the clamp covers
    // leftover time on the last frame.
    m_frameFraction = d > 0.0f ? std::fmin(1.0f, (rem - acc) / d) : 0.0f;
    if (done) {
        m_frameIndex = s + n - 1;
        m_running = false;
        m_frameFraction = 1.0f;
    } else {
        m_nextFrameIndex = m_frameIndex + 1;
    }
}

// --- Record ----------------------------------------------------------------------

void kyFrame::write(kySerializeAdapter* adapter)
{
    // Field order and widths must match the read method and the size calculation.
    kyGroup::write(adapter);
    kyGraphStream::put(adapter, m_frameIndex);
    kyGraphStream::put(adapter, m_nextFrameIndex);
    kyGraphStream::put(adapter, m_startFrame);
    kyGraphStream::put(adapter, m_numberOfFrames);
    kyGraphStream::put(adapter, m_repeatCount);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_running ? 1 : 0));
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_uniformFrames ? 1 : 0));
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_selectChildPerFrame ? 1 : 0));
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_durationSumValid ? 1 : 0));
    const unsigned int m = m_durations.getSize();
    kyGeometryStream::putVarUInt(adapter, m);
    for (unsigned int i = 0; i < m; ++i)
        kyGraphStream::put(adapter, static_cast<const kyDynamicArray<float>&>(m_durations)[i]);
    kyGraphStream::put(adapter, m_frameFraction);
    kyGraphStream::put(adapter, m_durationSum);
    kyGraphStream::put(adapter, m_startTime);
    kyGraphStream::put(adapter, m_speedFactor);
    kyGraphStream::put(adapter, static_cast<unsigned int>(m_frameType));
}

namespace {
/// A stored byte as a flag; false (flag unchanged) when the data ended.
bool kyFrameTakeFlag(kySerializeAdapter* adapter, bool& flag)
{
    unsigned char value = 0;
    if (!kyGraphStream::take(adapter, value))
        return false;
    flag = value != 0;
    return true;
}
} // namespace

void kyFrame::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // The stored start time is never used: the clock restarts.
    m_startTime = 0.0;
    // The first field the data cannot hold ends the record: no later field
    // is taken from the bytes of an earlier one.
    if (!kyGraphStream::take(adapter, m_frameIndex) || !kyGraphStream::take(adapter, m_nextFrameIndex) ||
        !kyGraphStream::take(adapter, m_startFrame) || !kyGraphStream::take(adapter, m_numberOfFrames) ||
        !kyGraphStream::take(adapter, m_repeatCount) || !kyFrameTakeFlag(adapter, m_running) ||
        !kyFrameTakeFlag(adapter, m_uniformFrames) || !kyFrameTakeFlag(adapter, m_selectChildPerFrame) ||
        !kyFrameTakeFlag(adapter, m_durationSumValid))
        return;
    unsigned long long m = 0;
    // A count the remaining bytes cannot hold ends the record.
    if (!kyGeometryStream::takeVarUInt(adapter, m) || !kyGeometryStream::fits(adapter, m, 4))
        return;
    // Filled separately and swapped in whole. The capacity is rounded up to a multiple of 10, so
    // 12 entries reserve 20.
    kyDynamicArray<float> durations(10);
    durations.setCapacity(static_cast<unsigned int>((m + 9) / 10 * 10));
    durations.setSize(static_cast<unsigned int>(m));
    for (unsigned int i = 0; i < durations.getSize(); ++i)
        kyGraphStream::take(adapter, durations[i]);
    m_durations.swap(durations);
    // Taken into a local only to step over its 8 bytes.
    double startTime = 0.0;
    unsigned int type = 0;
    if (!kyGraphStream::take(adapter, m_frameFraction) || !kyGraphStream::take(adapter, m_durationSum) ||
        !kyGraphStream::take(adapter, startTime) || !kyGraphStream::take(adapter, m_speedFactor) ||
        !kyGraphStream::take(adapter, type))
        return;
    // An unknown value is kept as it is; the advance then takes its default branch and leaves the
    // frame unchanged.
    m_frameType = static_cast<kyFrameType>(type);
}

unsigned int kyFrame::getDataSize(kySerializeAdapter* adapter) const
{
    const unsigned int m = m_durations.getSize();
    // The 48 fixed bytes are five 4-byte counters, four flags, and 24 bytes for fraction, sum,
    // start time (8), speed and type.
    return kyGroup::getDataSize(adapter) + 48u + kyGeometryStream::varUIntSize(m) + 4u * m;
}

namespace {
const bool s_kyFrameFactoryRegistered = (kyObject::registerFactoryObject(new kyFrame), true);
} // namespace
