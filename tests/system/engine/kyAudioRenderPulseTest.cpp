// A real capture: a PulseAudio server the test starts (a null sink on a
// private socket) receives a tone the OpenAL engine plays, and kyAudioRender
// records it back from the sink's monitor. No microphone is needed.
#include "kyAudioRender.h"

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyAudioEngine_OpenAL.h"
#include "kyKeyDatabase.h"
#include "kyRefPointer.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kyAudioAbstractionLayer PAL;

/// The power of frequency in samples (a single DFT bin).
double pulseTonePower(const std::vector<short>& samples, double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2.0 * 3.14159265358979 * frequency * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return (re * re + im * im) / static_cast<double>(samples.size());
}

/// The child's side: play a tone into the server's sink through the layer
/// and record it from the sink's monitor.
TEST(kyAudioRenderPulse, DISABLED_CaptureChild)
{
    kyKeyDatabase::removeUserKey(kyString("TOLVANE_DISABLE_OPENAL"));
    kyCreateOpenALEngine();
    kyMessageCapture messages(KY_MESSAGE_WARNING);
    kyAudioEngine::useEngine(2);
    ASSERT_TRUE(kyAudioEngine::hasValidEngine()) << messages.text();
    {
        const unsigned int rate = 44100;
        kyRefPointer<kyAudioRender> render(new kyAudioRender(kyString(), rate, 1));
        ASSERT_TRUE(render->hasDevice());

        std::vector<short> tone(rate * 2);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<short>(12000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
        unsigned int buffer = 0;
        unsigned int source = 0;
        PAL::imp_kyAudioGenBuffers(1, &buffer);
        PAL::imp_kyAudioBufferData(buffer, 0x1101, tone.data(), static_cast<unsigned int>(tone.size() * 2), rate);
        PAL::imp_kyAudioGenSources(1, &source);
        PAL::imp_kyAudioSourcei(source, 0x1009, static_cast<int>(buffer));
        PAL::imp_kyAudioSourcePlay(source);

        // The monitor delivers at the pace of the sound: take what has come
        // until a second of it is in, or time is up.
        std::vector<short> recorded;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (recorded.size() < rate && std::chrono::steady_clock::now() < deadline) {
            if (render->renderAudio()) {
                const unsigned int size = render->getAudioDataSize();
                const std::unique_ptr<unsigned char[]> data(render->getAudioData());
                const std::size_t at = recorded.size();
                recorded.resize(at + size / 2);
                std::memcpy(recorded.data() + at, data.get(), size / 2 * 2);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        PAL::imp_kyAudioSourceStop(source);
        PAL::imp_kyAudioDeleteSources(1, &source);
        PAL::imp_kyAudioDeleteBuffers(1, &buffer);
        ASSERT_GE(recorded.size(), rate / 2);
        // The tone starts somewhere in the recording: look at the loud part.
        std::size_t first = 0;
        while (first < recorded.size() && std::abs(recorded[first]) < 1000)
            ++first;
        ASSERT_LT(first + rate / 10, recorded.size()) << "no tone came back";
        const std::vector<short> part(recorded.begin() + static_cast<std::ptrdiff_t>(first),
                                      recorded.begin() + static_cast<std::ptrdiff_t>(first + rate / 10));
        const double at440 = pulseTonePower(part, 440.0, rate);
        for (const double other : {220.0, 330.0, 660.0, 880.0})
            EXPECT_GT(at440, 10.0 * pulseTonePower(part, other, rate)) << other;
    }
    kyAudioEngine::useEngine(-2);
    kyDestroyOpenALEngine();
    PAL::clearEntries();
}

TEST(kyAudioRenderPulse, ToneComesBackFromTheMonitor)
{
    kyTempDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    {
        std::ofstream configuration(directory / "alsoft.conf");
        configuration << "[general]\ndrivers = pulse\n";
    }
    // The server runs as a daemon of its own with its runtime and state
    // directories in the test's directory; --daemonize returns once it
    // listens, --kill ends that one server through its pid file.
    const std::string environment = "XDG_RUNTIME_DIR='" + directory.path() + "' HOME='" + directory.path() +
                                    "' XDG_CONFIG_HOME='" + directory.path() + "' ";
    const std::string socket = directory / "native";
    const std::string start = environment +
                              "pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 "
                              "--disable-shm=yes --log-target=file:'" + (directory / "server.log") +
                              "' -L 'module-null-sink sink_name=kytest' "
                              "-L 'module-native-protocol-unix socket=" + socket + " auth-anonymous=1'";
    ASSERT_EQ(std::system(start.c_str()), 0) << start;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string child = "PULSE_SERVER='unix:" + socket + "' ALSOFT_CONF='" + (directory / "alsoft.conf") +
                              "' '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_brief=1"
                              " --gtest_filter=kyAudioRenderPulse.DISABLED_CaptureChild > '" +
                              (directory / "child.log") + "' 2>&1";
    const int result = std::system(child.c_str());
    const std::string stop = environment + "pulseaudio --kill";
    EXPECT_EQ(std::system(stop.c_str()), 0);
    const std::vector<unsigned char> log = kyReadWholeFile(directory / "child.log");
    EXPECT_EQ(result, 0) << std::string(log.begin(), log.end());
}

} // namespace
