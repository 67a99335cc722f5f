/*
 * Turns clock time into frame numbers and hands them to hooks that a decoding subclass overrides.
 * setTime divides the time since the start time by the frame duration and passes the result to
 * setFrame, which settles end requests, lag, the control interface and wrapping before it calls
 * onFrame. Hooks run inside these calls and may change the timing state, so values read before a
 * hook can be stale after it.
 */
#include "kyVideo.h"

#include "kyTime.h"

#include <cmath>

KY_DEFINE_TYPE(kyVideo, kyImage);

kyVideo::kyVideo(const kyString& name)
    : kyImage(name),
      m_frameCount(KY_VIDEO_NO_FRAME),
      m_maxLagFrames(10),
      m_frameDuration(1.0),
      m_realTimeStartDiff(0.0),
      m_control(nullptr),
      m_progress(nullptr),
      m_service(nullptr),
      m_framesPerSecond(0.0),
      m_restartOnEnd(true),
      // A virtual clock of a subclass is not there yet while this runs.
      m_startTime(kyTime::systemSeconds()),
      m_running(true),
      m_endRequested(false),
      m_currentFrame(KY_VIDEO_NO_FRAME)
{
    setAlignment(4);
    setFormat(KY_IMAGE_FORMAT_BGRA);
    setComponentType(KY_COMPONENT_TYPE_UNSIGNED_BYTE);
    setComponents(4);
    setBytesPerComponent(1.0f);
}

kyVideo::~kyVideo() = default;

kyReference* kyVideo::clone() const
{
    return new kyVideo(*this);
}

double kyVideo::now() const
{
    return kyTime::systemSeconds();
}

void kyVideo::start(const double& time)
{
    double startTime = time != 0.0 ? time : now();
    // Back-dates the start by the frames already passed: at time 100 with frame 5 and duration 0.5
    // it becomes 97.5, and setTime(100) yields 5 again.
    if (m_currentFrame != KY_VIDEO_NO_FRAME)
        startTime -= static_cast<double>(m_currentFrame) * m_frameDuration;
    m_startTime = startTime;
    m_running = true;
    m_realTimeStartDiff = m_startTime - now();
    onStart(m_startTime);
}

void kyVideo::stop()
{
    // The start time and current frame stay; start needs that frame to resume.
    m_running = false;
    onStop();
}

void kyVideo::end()
{
    m_endRequested = true;
}

void kyVideo::reset()
{
    // m_running is left alone, so a stopped video stays stopped.
    m_startTime = now();
    m_currentFrame = KY_VIDEO_NO_FRAME;
    onReset(m_startTime);
}

void kyVideo::setTime(const double& time)
{
    if (!m_running)
        return;
    // Negated so that a NaN time also ends here with no frame.
    if (!(time > m_startTime)) {
        m_currentFrame = KY_VIDEO_NO_FRAME;
        return;
    }
    // A duration of 0 (or below, or NaN) maps no time to a frame.
    if (!(m_frameDuration > 0.0))
        return;
    const double frames = std::floor((time - m_startTime) / m_frameDuration);
    if (!std::isfinite(frames))
        return;
    // Modulo 2^32, without converting a double beyond the range of the type.
    const double wrapped = std::fmod(frames, 4294967296.0);
    setFrame(static_cast<unsigned int>(static_cast<unsigned long long>(wrapped)), false);
}

bool kyVideo::setFrame(unsigned int frame, bool adjustStart)
{
    if (adjustStart)
        m_startTime = now() - static_cast<double>(frame) * m_frameDuration;
    if (m_endRequested) {
        // Cleared before onEnd, so that an end() called from the hook waits for the next setFrame.
        m_endRequested = false;
        onEnd();
        if (m_restartOnEnd) {
            m_startTime = now();
            m_currentFrame = KY_VIDEO_NO_FRAME;
            onReset(m_startTime);
        }
    }
    if (frame == m_currentFrame)
        return true;
    if (frame < m_currentFrame && m_currentFrame != KY_VIDEO_NO_FRAME)
        onReset(m_startTime); // playback went backwards

    // onReset may have moved the current frame: read it again.
    const unsigned int current = m_currentFrame;
    // No frame is the largest unsigned value, so a first request is taken directly here. With lag
    // 10 and current 5, a request for 8 moves to 6, while 15 jumps to 15.
    if (frame <= current)
        m_currentFrame = frame;
    else if (frame - current < m_maxLagFrames)
        m_currentFrame = current + 1; // keeping up: every frame is shown
    else
        m_currentFrame = frame;

    if (m_control) {
        m_control->notifyFrame(m_currentFrame);
        if (m_control->controlFrame(m_currentFrame)) {
            m_currentFrame = frame;
            return false;
        }
    }

    if (m_frameCount != KY_VIDEO_NO_FRAME && m_currentFrame >= m_frameCount) {
        // The zero test guards the division. Count 10, frame 25 and duration 1 give 2 sequences,
        // frame 5 and a start 20 s later, so the same time still maps to 5.
        if (m_frameCount != 0 && m_restartOnEnd) {
            // All the sequences passed at once, however far beyond the end.
            const unsigned int sequences = m_currentFrame / m_frameCount;
            m_currentFrame %= m_frameCount;
            if (m_running)
                m_startTime += static_cast<double>(sequences) * static_cast<double>(m_frameCount) * m_frameDuration;
        }
        onEnd();
        if (m_restartOnEnd)
            onReset(m_startTime);
    }
    return onFrame(m_currentFrame);
}

unsigned int kyVideo::updateFrameCount()
{
    if (onFrame(KY_VIDEO_NO_FRAME))
        onReset(m_startTime);
    if (m_currentFrame != KY_VIDEO_NO_FRAME)
        onFrame(m_currentFrame);
    // An onFrame override has to store the count through setFrameCount; the base leaves it
    // unchanged.
    return m_frameCount;
}

bool kyVideo::onFrame(unsigned int)
{
    return false;
}

void kyVideo::onStart(const double&) {}

void kyVideo::onReset(const double&) {}

void kyVideo::onStop() {}

void kyVideo::onEnd() {}

unsigned char kyVideo::getVideoComponents()
{
    return getComponents();
}

bool kyVideo::enableAudioThread(bool)
{
    return false;
}

bool kyVideo::enableVideoThread(bool)
{
    return false;
}

bool kyVideo::hasAudioThread()
{
    return false;
}

bool kyVideo::hasVideoThread()
{
    return false;
}
