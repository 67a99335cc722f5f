/*
 * Checks how kyVideo turns frame numbers and clock times into a current frame and a sequence of
 * hook calls. VideoRecorder replaces the clock with a value the test sets and logs each hook as a
 * string, so that both the calls and their order can be compared. VideoControl logs what the
 * control interface is told and can take a frame over. Within a test the current frame, the start
 * time and the log carry over from step to step, so steps can't be reordered freely, and take()
 * empties the log between them.
 */
#include "kyVideo.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A video on a clock the test sets, recording its hooks in order.
class VideoRecorder : public kyVideo
{
public:
    VideoRecorder()
    {
        // Virtual calls made while kyVideo is being constructed don't reach the now() below.
        // Resetting here takes the start time from the test clock, 1000; the log entry this causes
        // is then dropped.
        reset();
        calls.clear();
    }

    bool onFrame(unsigned int frame) override
    {
        calls.push_back("frame " + (frame == KY_VIDEO_NO_FRAME ? std::string("none") : std::to_string(frame)));
        return frameAnswer;
    }
    void onStart(const double& startTime) override { calls.push_back("start " + std::to_string(startTime)); }
    void onReset(const double& startTime) override { calls.push_back("reset " + std::to_string(startTime)); }
    void onStop() override { calls.push_back("stop"); }
    void onEnd() override { calls.push_back("end"); }

    /// The calls so far, then forgotten.
    std::vector<std::string> take()
    {
        // Swapping with an empty vector hands the log over and empties it in one step.
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    double clock = 1000.0;
    // What onFrame answers; false lets a test play a subclass that does not accept the frame.
    bool frameAnswer = true;
    std::vector<std::string> calls;

protected:
    double now() const override { return clock; }
};

// Formats times as the hooks do, with the six decimals of std::to_string, so 1000 becomes
// "1000.000000" and the strings can be compared directly.
std::string videoAt(double seconds)
{
    return std::to_string(seconds);
}

class VideoControl : public kyVideoControlInterface
{
public:
    void notifyFrame(unsigned int frame) override { notified.push_back(frame); }
    bool controlFrame(unsigned int frame) override
    {
        controlled.push_back(frame);
        return takeOver;
    }
    std::vector<unsigned int> notified, controlled;
    // When true, controlFrame claims the frame and the video doesn't call its own onFrame.
    bool takeOver = false;
};

TEST(kyVideo, StartsRunningWithNoFrameInBgra)
{
    kyRefPointer<kyVideo> video = new kyVideo(kyString("clip"));
    EXPECT_EQ(kyVideo::KY_VIDEO_NO_FRAME, video->getFrameCount());
    EXPECT_EQ(kyVideo::KY_VIDEO_NO_FRAME, video->getCurrentFrame());
    EXPECT_EQ(10u, video->getMaxLagFrames());
    EXPECT_EQ(1.0, video->getFrameDuration());
    EXPECT_EQ(0.0, video->getFramesPerSecond());
    EXPECT_TRUE(video->getRestartOnEnd());
    EXPECT_EQ(KY_IMAGE_FORMAT_BGRA, video->getFormat());
    EXPECT_EQ(KY_COMPONENT_TYPE_UNSIGNED_BYTE, video->getComponentType());
    EXPECT_EQ(4, video->getComponents());
    EXPECT_EQ(4, video->getAlignment());
    EXPECT_EQ(4, video->getVideoComponents());
    EXPECT_FALSE(video->enableVideoThread(true) || video->hasVideoThread());
    EXPECT_FALSE(video->enableAudioThread(true) || video->hasAudioThread());
    EXPECT_TRUE(video->getType()->isDerivedFrom(kyImage::getClassType()));

    // The base shows nothing: a changed frame answers false, the same frame true.
    EXPECT_FALSE(video->setFrame(3, false));
    EXPECT_TRUE(video->setFrame(3, false));

    VideoControl control;
    // The interface is a local object, and the clone is expected to hold the same pointer, so
    // neither video owns it.
    video->setControlInterface(&control);
    video->setFrameCount(40);
    video->setVideoInfo(kyString("h264"));
    kyRefPointer<kyVideo> copy = static_cast<kyVideo*>(video->clone());
    EXPECT_EQ(std::string("kyVideo"), copy->getType()->getName());
    EXPECT_EQ(40u, copy->getFrameCount());
    EXPECT_EQ(3u, copy->getCurrentFrame());
    EXPECT_EQ(&control, copy->getControlInterface());
    EXPECT_EQ("h264", kyTestSupport::text(copy->getVideoInfo()));
}

struct VideoStepCase : kyTestSupport::NamedRow
{
    unsigned int frame;
    // The frame reached after the call, which may lag behind the one asked for.
    unsigned int current;
    std::vector<std::string> calls;
};

TEST(kyVideo, KeepsUpFrameByFrameAndJumpsWhenFarBehind)
{
    VideoRecorder video;
    // Each step starts where the one before ended. The lag limit is 10: frame 8 is 3 ahead of 5,
    // so just the next frame, 6, is shown, while 20 is 14 ahead of 6 and is shown at once. With no
    // current frame, the first one is shown directly.
    const VideoStepCase steps[] = {
        {{"FirstFrame"}, 5, 5, {"frame 5"}},
        {{"ThreeAheadShowsTheNext"}, 8, 6, {"frame 6"}},
        {{"FourteenAheadJumps"}, 20, 20, {"frame 20"}},
        {{"BackwardsResets"}, 3, 3, {"reset " + videoAt(1000), "frame 3"}},
        {{"SameFrameDoesNothing"}, 3, 3, {}},
    };
    for (const VideoStepCase& step : steps) {
        EXPECT_TRUE(video.setFrame(step.frame, false)) << step.name;
        EXPECT_EQ(step.current, video.getCurrentFrame()) << step.name;
        EXPECT_EQ(step.calls, video.take()) << step.name;
    }
}

TEST(kyVideo, WrapsAtTheEndAndMovesTheStart)
{
    VideoRecorder video;
    video.setFrameCount(10);
    video.setFrame(9, false);
    video.take();
    // Frames run from 0 to 9, so 10 wraps to 0. The start time moves on by one sequence, 10 frames
    // of 1 second, from 1000 to 1010.
    video.setFrame(10, false);
    EXPECT_EQ(0u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1010), "frame 0"}), video.take());

    // Far beyond the end: all the sequences at once.
    video.setFrame(1000005, false);
    EXPECT_EQ(5u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1010 + 1000000), "frame 5"}), video.take());

    // Stopped, the start time stays where it is.
    video.stop();
    EXPECT_EQ((std::vector<std::string>{"stop"}), video.take());
    // 25 wraps to 5, but the reset reports the old start time, without the 20 seconds skipped.
    // Frame 5 is shown again although it was current, because the reset clears the current frame.
    video.setFrame(25, false);
    EXPECT_EQ(5u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1010 + 1000000), "frame 5"}), video.take());
}

TEST(kyVideo, WithoutRestartStaysBeyondTheEnd)
{
    VideoRecorder video;
    video.setRestartOnEnd(false);
    video.setFrameCount(10);
    video.setFrame(9, false);
    video.take();
    video.setFrame(10, false);
    EXPECT_EQ(10u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "frame 10"}), video.take());
    // Every new frame past the end reports the end again, with no reset and no wrapping.
    video.setFrame(11, false);
    EXPECT_EQ((std::vector<std::string>{"end", "frame 11"}), video.take());
}

TEST(kyVideo, FrameCountZeroEndsEveryChange)
{
    VideoRecorder video;
    video.setFrameCount(0);
    // With a count of 0 any frame is past the end, and there is no sequence length to divide by:
    // frame 4 stays 4 and the start stays 1000.
    video.setFrame(4, false);
    EXPECT_EQ(4u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1000), "frame 4"}), video.take());
    video.setFrame(5, false);
    EXPECT_EQ(5u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1000), "frame 5"}), video.take());
}

TEST(kyVideo, EndRequestComesFirst)
{
    VideoRecorder video;
    video.setFrame(7, false);
    video.clock = 1050.0;
    video.end();
    // The one entry is "frame 7" from above: end() only notes the request, and onEnd and the
    // restart follow in the next setFrame.
    EXPECT_TRUE(video.calls.size() == 1);
    video.take();
    video.setFrame(8, false);
    // The restart clears the frame, so 8 is shown directly.
    EXPECT_EQ(8u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"end", "reset " + videoAt(1050), "frame 8"}), video.take());
}

TEST(kyVideo, TimeMapsToFrames)
{
    VideoRecorder video;
    video.setFrameDuration(0.5);
    video.setTime(1000.0);
    EXPECT_EQ(kyVideo::KY_VIDEO_NO_FRAME, video.getCurrentFrame());
    // 3.6 seconds at 0.5 per frame is 7.2, rounded down to 7. It is shown directly because no
    // frame was current.
    video.setTime(1003.6);
    EXPECT_EQ(7u, video.getCurrentFrame());
    video.setTime(999.0);
    EXPECT_EQ(kyVideo::KY_VIDEO_NO_FRAME, video.getCurrentFrame());
    video.setTime(1003.6);
    video.take();

    // Stopped, time is ignored; started again, the frame stays where it is.
    video.stop();
    video.setTime(1010.0);
    EXPECT_EQ(7u, video.getCurrentFrame());
    video.clock = 2000.0;
    // The start time is set back by the 7 frames already played, 2000 - 7 x 0.5 = 1996.5, so time
    // 2000 maps to frame 7 again.
    video.start();
    EXPECT_EQ(-3.5, video.getRealTimeStartDiff());
    video.setTime(2000.0);
    EXPECT_EQ(7u, video.getCurrentFrame());
    video.setTime(2001.0); // two frames ahead: the next one first
    EXPECT_EQ(8u, video.getCurrentFrame());
    video.setTime(2001.0);
    EXPECT_EQ(9u, video.getCurrentFrame());
    // The same rule with a given time and frame 9 current: 500 - 9 x 0.5 = 495.5.
    video.start(500.0);
    EXPECT_EQ((std::vector<std::string>{"stop", "start " + videoAt(1996.5), "frame 8", "frame 9",
                                        "start " + videoAt(500 - 4.5)}),
              video.take());

    // A duration of 0 maps no time to a frame (nothing is divided by it).
    video.setFrameDuration(0.0);
    video.setTime(3000.0);
    EXPECT_EQ(9u, video.getCurrentFrame());
    EXPECT_TRUE(video.take().empty());
}

TEST(kyVideo, AdjustedStartAndReset)
{
    VideoRecorder video;
    video.setFrameDuration(2.0);
    video.setFrame(4, true); // start = 1000 - 8
    // Counted from 992, 8.5 seconds at 2 per frame is 4.25, so frame 4 stays. Without the
    // adjustment, 0.5 seconds would fall in frame 0.
    video.setTime(1000.5);
    EXPECT_EQ(4u, video.getCurrentFrame());
    video.setTime(1002.5);
    EXPECT_EQ(5u, video.getCurrentFrame());
    video.take();
    video.clock = 1100.0;
    // Forgets the frame and takes the new clock value as the start, undoing the adjustment above.
    video.reset();
    EXPECT_EQ(kyVideo::KY_VIDEO_NO_FRAME, video.getCurrentFrame());
    EXPECT_EQ((std::vector<std::string>{"reset " + videoAt(1100)}), video.take());
}

TEST(kyVideo, ControlInterfaceCanTakeTheFrameOver)
{
    VideoRecorder video;
    VideoControl control;
    video.setControlInterface(&control);
    video.setFrame(2, false);
    EXPECT_EQ((std::vector<unsigned int>{2}), control.notified);
    EXPECT_EQ((std::vector<unsigned int>{2}), control.controlled);
    video.take();

    // Keeping up would show 3, but the control takes 6 over: no onFrame.
    control.takeOver = true;
    // The interface is notified of 3, the next frame in line, while the current frame becomes the
    // 6 asked for.
    EXPECT_FALSE(video.setFrame(6, false));
    EXPECT_EQ(6u, video.getCurrentFrame());
    EXPECT_EQ((std::vector<unsigned int>{2, 3}), control.notified);
    EXPECT_TRUE(video.take().empty());
}

TEST(kyVideo, UpdateFrameCountAsksTheSubclass)
{
    VideoRecorder video;
    video.setFrameCount(12);
    // The subclass is asked through onFrame with no frame. As it answers true, the video resets;
    // the count set above is returned unchanged.
    EXPECT_EQ(12u, video.updateFrameCount());
    EXPECT_EQ((std::vector<std::string>{"frame none", "reset " + videoAt(1000)}), video.take());
    video.setFrame(3, false);
    video.take();
    video.frameAnswer = false;
    // On the answer false there is no reset, and frame 3, current before the call, is shown again.
    video.updateFrameCount();
    EXPECT_EQ((std::vector<std::string>{"frame none", "frame 3"}), video.take());
}

} // namespace
