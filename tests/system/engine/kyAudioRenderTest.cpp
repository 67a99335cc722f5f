// The audio capture renderer against a capture table the test fills: the
// device calls it makes, the thresholds and capacities, the buffer-full
// notice and the hand-out of the data.
#include "kyAudioRender.h"

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyRefPointer.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the capture renderer against plain functions installed in the layer's static entries, so no
// sound hardware takes part. Set-up makes an engine current and points the entries at these
// functions, which share one script through s_capture. A case sets the number of waiting frames,
// lets the renderer take them and checks the sizes, the samples and the call log. The script, the
// entries and the current engine must last until the case's renderers are gone, because their
// destructors still call stop and close.
typedef kyAudioAbstractionLayer AL;

/// The scripted capture device: frames waiting, samples counting up from
/// where the last read stopped, and the calls made.
struct CaptureScript
{
    // Counted in frames, not samples or bytes; captureSamples lowers it by what it hands out.
    int waiting = 0;
    // Wraps after 65535, so a sample's value gives its place in the stream only within the first
    // 65536 samples.
    unsigned short next = 0;
    std::vector<std::string> calls;
    std::string openedName;
    unsigned int openedFrequency = 0;
    kyEnum openedFormat = 0;
    unsigned int openedBufferSize = 0;
    // Must equal the renderer's channel count, since a read passes only frames. Left at 2 for a
    // mono renderer, captureSamples would write twice the samples asked for.
    unsigned int channels = 2;
    int openDevices = 0;
};
// The entries are plain function pointers without a context argument, so they reach the running
// case's script through this pointer.
CaptureScript* s_capture = nullptr;
// Only the addresses matter, as distinct non-null handles; the bytes are not read.
char s_captureDevices[4];

kyAudioDevice_struct* captureOpen(const char* name, unsigned int frequency, kyEnum format, unsigned int bufferSize)
{
    s_capture->calls.push_back("open");
    // A null name is recorded as a text of its own, so a case can tell it from an empty name.
    s_capture->openedName = name ? name : "(null)";
    s_capture->openedFrequency = frequency;
    s_capture->openedFormat = format;
    s_capture->openedBufferSize = bufferSize;
    // The number of open devices picks the handle: the first four opened together differ, a fifth
    // would share the first one's address.
    return reinterpret_cast<kyAudioDevice_struct*>(&s_captureDevices[s_capture->openDevices++ % 4]);
}
unsigned char captureClose(kyAudioDevice_struct*)
{
    s_capture->calls.push_back("close");
    --s_capture->openDevices;
    return 1;
}
void captureStart(kyAudioDevice_struct*) { s_capture->calls.push_back("start"); }
void captureStop(kyAudioDevice_struct*) { s_capture->calls.push_back("stop"); }
// Answers just the query for waiting frames with room for one value; otherwise the caller's
// variable stays as it was.
void captureGetIntegerv(kyAudioDevice_struct*, kyEnum name, int size, int* values)
{
    if (name == 0x312 && size == 1)
        *values = s_capture->waiting;
}
// A frame holds one sample per channel, so 1024 stereo frames write 2048 shorts. The count is not
// checked against the waiting frames.
void captureSamples(kyAudioDevice_struct*, void* buffer, unsigned int frames)
{
    s_capture->calls.push_back("samples " + std::to_string(frames));
    auto* samples = static_cast<unsigned short*>(buffer);
    for (unsigned int i = 0; i < frames * s_capture->channels; ++i)
        samples[i] = s_capture->next++;
    s_capture->waiting -= static_cast<int>(frames);
}

/// The active audio engine of the capture cases: it only says so.
class CaptureTableEngine : public kyAudioEngine
{
public:
    void activate() override { s_currentEngine = this; }
};

class kyAudioRenderCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engine.activate();
        s_capture = &m_script;
        AL::imp_kyAudioCaptureOpenDevice = &captureOpen;
        AL::imp_kyAudioCaptureCloseDevice = &captureClose;
        AL::imp_kyAudioCaptureStart = &captureStart;
        AL::imp_kyAudioCaptureStop = &captureStop;
        AL::imp_kyAudioCaptureGetIntegerv = &captureGetIntegerv;
        AL::imp_kyAudioCaptureSamples = &captureSamples;
    }
    // Locals of the test body are destroyed before this runs, so their stop and close calls still
    // find the entries and the script.
    void TearDown() override
    {
        m_engine.deactivate();
        AL::clearEntries();
        s_capture = nullptr;
    }
    CaptureTableEngine m_engine;
    CaptureScript m_script;
};

TEST_F(kyAudioRenderCapture, OpensStartsAndSizesItsBuffers)
{
    {
        kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 44100, 2));
        // One second is 44100 frames x 2 channels x 2 bytes = 176,400 bytes. The capacity holds
        // two seconds and the staging buffer one; 8000 Hz mono gives 8000 x 2 x 2 = 32,000.
        EXPECT_EQ(render->getCapacity(), 352800u);
        EXPECT_EQ(render->getStagingSize(), 176400u);
        EXPECT_EQ(m_script.openedName, "");
        EXPECT_EQ(m_script.openedFrequency, 44100u);
        EXPECT_EQ(m_script.openedFormat, 0x1103u);
        EXPECT_EQ(m_script.openedBufferSize, 176400u);
        kyRefPointer<kyAudioRender> mono(new kyAudioRender(kyString("Monitor"), 8000, 1));
        EXPECT_EQ(m_script.openedName, "Monitor");
        EXPECT_EQ(m_script.openedFormat, 0x1101u);
        EXPECT_EQ(mono->getCapacity(), 32000u);
    }
    // Each destructor stops and closes its device.
    EXPECT_EQ(m_script.calls, (std::vector<std::string>{"open", "start", "open", "start", "stop", "close", "stop",
                                                        "close"}));
    EXPECT_EQ(m_script.openDevices, 0);
}

TEST_F(kyAudioRenderCapture, TakesFromThe1024thFrame)
{
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 44100, 2));
    // One frame below the threshold: the frames must stay in the device for a later call.
    m_script.waiting = 1023;
    EXPECT_FALSE(render->renderAudio());
    EXPECT_EQ(m_script.waiting, 1023);
    EXPECT_EQ(render->getAudioDataSize(), 0u);
    m_script.waiting = 1024;
    // refresh takes data just as renderAudio does.
    EXPECT_TRUE(render->refresh());
    EXPECT_EQ(m_script.waiting, 0);
    EXPECT_EQ(render->getAudioDataSize(), 1024u * 2 * 2);
}

TEST_F(kyAudioRenderCapture, RefusesAChunkThatFillsTheBuffer)
{
    kyMessageCapture messages;
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 44100, 2));
    // One second per call: the second call would make the data exactly the
    // capacity (352,800 bytes) long.
    m_script.waiting = 44100;
    EXPECT_TRUE(render->renderAudio());
    EXPECT_EQ(render->getAudioDataSize(), 176400u);
    m_script.waiting = 44100;
    // 176,400 + 176,400 equals the capacity, and reaching it already counts as full; the data held
    // before stays untouched.
    EXPECT_FALSE(render->renderAudio());
    EXPECT_EQ(render->getAudioDataSize(), 176400u);
    EXPECT_EQ(messages.linesWith("Can't copy audio data - buffer is full!").size(), 1u);
    EXPECT_EQ(messages.lines().back().level, 0x3000u);
    // One frame less fits.
    m_script.waiting = 44099;
    // 44099 frames are 176,396 bytes, which ends four bytes below the capacity.
    EXPECT_TRUE(render->renderAudio());
    EXPECT_EQ(render->getAudioDataSize(), 352796u);
}

TEST_F(kyAudioRenderCapture, TakesAtMostOneSecondPerCall)
{
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 8000, 1));
    m_script.channels = 1;
    m_script.waiting = 8000 * 3;
    // Of 24,000 waiting frames one call takes 8000, and the other 16,000 wait for later calls.
    EXPECT_TRUE(render->renderAudio());
    EXPECT_EQ(m_script.calls.back(), "samples 8000");
    EXPECT_EQ(m_script.waiting, 16000);
    EXPECT_EQ(render->getAudioDataSize(), 16000u);
}

TEST_F(kyAudioRenderCapture, HandsOutFromTheFront)
{
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 8000, 1));
    m_script.channels = 1;
    m_script.waiting = 1024;
    ASSERT_TRUE(render->renderAudio());
    ASSERT_EQ(render->getAudioDataSize(), 2048u);

    unsigned char* data = nullptr;
    // Even a request for nothing allocates an array, which the caller has to delete.
    EXPECT_EQ(render->getAudioData(0, data), 0u);
    EXPECT_NE(data, nullptr);
    delete[] data;
    EXPECT_EQ(render->getAudioDataSize(), 2048u);

    // Six bytes are the three mono samples 0, 1 and 2. The pointer is overwritten with a new
    // array, so each hand-out needs its own owner.
    EXPECT_EQ(render->getAudioData(6, data), 6u);
    const std::unique_ptr<unsigned char[]> front(data);
    unsigned short samples[3];
    std::memcpy(samples, data, 6);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[2], 2);
    EXPECT_EQ(render->getAudioDataSize(), 2042u);

    // More than there is: the rest, which starts where the last hand-out
    // stopped.
    EXPECT_EQ(render->getAudioData(100000, data), 2042u);
    const std::unique_ptr<unsigned char[]> rest(data);
    std::memcpy(samples, data, 2);
    EXPECT_EQ(samples[0], 3);
    EXPECT_EQ(render->getAudioDataSize(), 0u);

    m_script.waiting = 1024;
    ASSERT_TRUE(render->renderAudio());
    // The form without arguments hands out all the data. Sample 1024 comes first because the first
    // read used up 0 to 1023.
    const std::unique_ptr<unsigned char[]> all(render->getAudioData());
    std::memcpy(samples, all.get(), 2);
    EXPECT_EQ(samples[0], 1024);
    EXPECT_EQ(render->getAudioDataSize(), 0u);
}

TEST_F(kyAudioRenderCapture, CopyAndCloneOpenTheirOwnDevice)
{
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString("Mic"), 22050, 1));
    m_script.channels = 1;
    m_script.waiting = 2000;
    ASSERT_TRUE(render->renderAudio());
    // The source holds 4000 bytes by now, yet a copy takes over only the settings and starts
    // empty.
    kyRefPointer<kyAudioRender> copy(new kyAudioRender(*render));
    kyRefPointer<kyReference> clone(render->clone());
    ASSERT_NE(dynamic_cast<kyAudioRender*>(clone.get()), nullptr);
    for (const kyAudioRender* made : {static_cast<const kyAudioRender*>(copy.get()), static_cast<const kyAudioRender*>(clone.get())}) {
        EXPECT_STREQ(made->getDeviceName().getString(), "Mic");
        EXPECT_EQ(made->getFrequency(), 22050u);
        EXPECT_EQ(made->getChannels(), 1u);
        EXPECT_EQ(made->getCapacity(), render->getCapacity());
        EXPECT_EQ(made->getAudioDataSize(), 0u);
        EXPECT_TRUE(made->hasDevice());
    }
    EXPECT_EQ(m_script.openDevices, 3);
}

TEST_F(kyAudioRenderCapture, WithoutADeviceTakesNothing)
{
    // Three channels open nothing; neither does the layer of an engine that
    // is not active (its library is not loaded), nor an empty layer.
    kyRefPointer<kyAudioRender> three(new kyAudioRender(kyString(), 44100, 3));
    EXPECT_FALSE(three->hasDevice());
    m_engine.deactivate();
    kyRefPointer<kyAudioRender> inactive(new kyAudioRender(kyString(), 44100, 2));
    EXPECT_FALSE(inactive->hasDevice());
    // Active again, so that the next renderer fails on the empty layer alone.
    m_engine.activate();
    AL::clearEntries();
    kyRefPointer<kyAudioRender> unloaded(new kyAudioRender(kyString(), 44100, 2));
    EXPECT_FALSE(unloaded->hasDevice());
    // Well above the 1024-frame threshold, so too few frames cannot be the reason for the
    // refusals.
    m_script.waiting = 4096;
    EXPECT_FALSE(three->renderAudio());
    EXPECT_FALSE(inactive->renderAudio());
    EXPECT_FALSE(unloaded->refresh());
    EXPECT_TRUE(m_script.calls.empty());
}

TEST_F(kyAudioRenderCapture, TakesNothingOnceTheEngineIsDeactivated)
{
    kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), 8000, 1));
    ASSERT_TRUE(render->hasDevice());
    m_engine.deactivate();
    // Drops the open and start calls, leaving just what comes after the deactivation.
    m_script.calls.clear();
    m_script.waiting = 4096;
    EXPECT_FALSE(render->renderAudio());
    // Releases the last reference here, so the destructor runs before the log is checked and while
    // the engine is still inactive.
    render = static_cast<kyAudioRender*>(nullptr);
    // Nothing reaches the unloaded library, the destructor's calls neither.
    EXPECT_TRUE(m_script.calls.empty());
}

} // namespace
