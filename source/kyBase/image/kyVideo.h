#ifndef KYVIDEO_H
#define KYVIDEO_H

#include "kyImage.h"

class kyVideo;

/// The names of the three interfaces a video can be given.
inline constexpr char kyVideoControlInterfaceName[] = "kyVideoControlInterface";
inline constexpr char kyVideoProgressInterfaceName[] = "kyVideoProgressInterface";
inline constexpr char kyVideoServiceInterfaceName[] = "kyVideoServiceInterface";

/// Watches and steers the frames of a video: setFrame calls notifyFrame with
/// the frame it is about to show, then controlFrame; when that answers true
/// the requested frame becomes current and setFrame answers false at once.
class KYBASE_EXPORT kyVideoControlInterface
{
public:
    virtual ~kyVideoControlInterface() = default;
    virtual void notifyFrame(unsigned int frame) = 0;
    virtual bool controlFrame(unsigned int frame) = 0;
};

/// Told by a decoding subclass how far it got; the video itself never calls it.
class KYBASE_EXPORT kyVideoProgressInterface
{
public:
    virtual ~kyVideoProgressInterface() = default;
    virtual void videoProgress(kyVideo* video, const double& seconds) = 0;
};

/// Services a decoding subclass may ask for; the video itself never calls it.
class KYBASE_EXPORT kyVideoServiceInterface
{
public:
    virtual ~kyVideoServiceInterface() = default;
    virtual bool serviceVideo(kyVideo* video, unsigned int frame) = 0;
};

/// An image whose pixels change over time. It keeps the timing of a frame
/// sequence (start time, frame duration, current frame, optional frame
/// count) and maps time to frames; decoding is left to subclasses through
/// the hooks onFrame, onStart, onReset, onStop and onEnd (empty here). Its
/// stream form is the image's (none of the timing is written). Times are
/// seconds on the scale of kyTime::systemSeconds, read through now(). A
/// video takes no locks: one thread at a time drives it.
///
/// Frames. KY_VIDEO_NO_FRAME as the current frame means none is shown; as
/// the frame count it means the count is not known. While playback keeps
/// up (a requested frame less than the max lag frames ahead), every frame
/// is shown in turn; further ahead, the video jumps. At a known frame count
/// with restart on end, the frame wraps to the start, and the start time
/// moves forward by the whole sequences skipped while running.
class KYBASE_EXPORT kyVideo : public kyImage
{
    KY_DECLARE_TYPE()

public:
    static constexpr unsigned int KY_VIDEO_NO_FRAME = 0xFFFFFFFFu;

    /// A running video started now, with no frame, frame duration 1 s, max
    /// lag 10 frames, no frame count, restart on end, and the image layout
    /// BGRA 8 (alignment 4).
    explicit kyVideo(const kyString& name = kyString());
    /// Copies the image part and every field; the interfaces are shared.
    kyVideo(const kyVideo& other) = default;
    ~kyVideo() override;

    /// A copy of the same class (reference count 0).
    kyReference* clone() const override;

    /// Resumes the time mapping at time (now when 0), so that the current
    /// frame stays where it is; then onStart(start time).
    void start(const double& time = 0.0);
    /// Freezes the time mapping (setTime is then ignored); then onStop().
    void stop();
    /// Asks for the end handling at the next setFrame.
    void end();
    /// Restarts at now with no frame; then onReset(start time).
    void reset();
    /// The frame of time: trunc((time - start) / frame duration) modulo
    /// 2^32 is passed to setFrame; a time at or before the start leaves no
    /// frame. Nothing happens while stopped, or when the frame duration is
    /// not above 0 (no frame can be computed).
    void setTime(const double& time);
    /// Moves to frame (see the class notes); answers true when frame is
    /// already current, else what onFrame answers for the new frame (false
    /// when the control interface takes the frame over).
    bool setFrame(unsigned int frame, bool adjustStart = false);
    /// onFrame(KY_VIDEO_NO_FRAME), and onReset when that answers true; then
    /// onFrame(current frame) when there is one. Answers the frame count.
    unsigned int updateFrameCount();
    unsigned int getCurrentFrame() const { return m_currentFrame; }

    const unsigned int& getFrameCount() const { return m_frameCount; }
    void setFrameCount(const unsigned int& count) { m_frameCount = count; }
    const unsigned int& getMaxLagFrames() const { return m_maxLagFrames; }
    void setMaxLagFrames(const unsigned int& frames) { m_maxLagFrames = frames; }
    const double& getFrameDuration() const { return m_frameDuration; }
    void setFrameDuration(const double& seconds) { m_frameDuration = seconds; }
    /// The start time minus now, as of the last start.
    const double& getRealTimeStartDiff() const { return m_realTimeStartDiff; }
    /// Stored beside the frame duration; only the duration drives the timing.
    const double& getFramesPerSecond() const { return m_framesPerSecond; }
    void setFramesPerSecond(const double& fps) { m_framesPerSecond = fps; }
    const kyString& getVideoInfo() const { return m_videoInfo; }
    void setVideoInfo(const kyString& info) { m_videoInfo = info; }
    const kyString& getAudioInfo() const { return m_audioInfo; }
    void setAudioInfo(const kyString& info) { m_audioInfo = info; }
    const bool& getRestartOnEnd() const { return m_restartOnEnd; }
    void setRestartOnEnd(const bool& restart) { m_restartOnEnd = restart; }

    /// Not owned; the video calls only the control interface.
    kyVideoControlInterface* const& getControlInterface() const { return m_control; }
    void setControlInterface(kyVideoControlInterface* const& control) { m_control = control; }
    kyVideoProgressInterface* const& getProgressInterface() const { return m_progress; }
    void setProgressInterface(kyVideoProgressInterface* const& progress) { m_progress = progress; }
    kyVideoServiceInterface* const& getServiceInterface() const { return m_service; }
    void setServiceInterface(kyVideoServiceInterface* const& service) { m_service = service; }

    /// Shows frame (KY_VIDEO_NO_FRAME from updateFrameCount: refresh the
    /// frame count); the answer is setFrame's. The base answers false.
    virtual bool onFrame(unsigned int frame);
    virtual void onStart(const double& startTime);
    virtual void onReset(const double& startTime);
    virtual void onStop();
    virtual void onEnd();
    /// The components of the decoded frames; the base answers the image's.
    virtual unsigned char getVideoComponents();
    /// Decoding threads of subclasses; the base has none and answers false.
    virtual bool enableAudioThread(bool enable);
    virtual bool enableVideoThread(bool enable);
    virtual bool hasAudioThread();
    virtual bool hasVideoThread();

protected:
    /// The clock: kyTime::systemSeconds(). Subclasses (and tests) may run
    /// the video on a clock of their own.
    virtual double now() const;

private:
    unsigned int m_frameCount;
    unsigned int m_maxLagFrames;
    double m_frameDuration;
    double m_realTimeStartDiff;
    kyVideoControlInterface* m_control;
    kyVideoProgressInterface* m_progress;
    kyVideoServiceInterface* m_service;
    double m_framesPerSecond;
    kyString m_videoInfo;
    kyString m_audioInfo;
    bool m_restartOnEnd;
    double m_startTime;
    bool m_running;
    bool m_endRequested;
    unsigned int m_currentFrame;
};

#endif
