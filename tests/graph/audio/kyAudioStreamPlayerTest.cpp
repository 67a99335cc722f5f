// The stream player: header checks on files written by Python's wave and
// struct, ticks driven by the test on the recording layer (what each buffer
// receives, byte for byte), and a two-channel tone through OpenAL Soft whose
// wave-file output is measured with a Goertzel filter.
#include "kyAudioListener.h"
#include "kyAudioSource.h"
#include "kyAudioStreamPlayer.h"
#include "kyAudioTestSupport.h"
#include "kyFileTestSupport.h"
#include "kySerializeAdapterMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// Answers an empty vector for a file that can't be opened, so callers see a missing file by its
// size.
std::vector<unsigned char> playerFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Runs the wave script with arguments and answers its output.
std::string playerScript(const std::string& arguments)
{
    // Goes through the shell, so arguments are split at spaces. Only standard output comes back; a
    // nonzero exit status fails the running test, but the output is still returned.
    const std::string command = "python3 " KY_AUDIO_WAVE_SCRIPT " " + arguments;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe))
            output += line;
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    return output;
}

/// The WAVE files of these tests, written by one run of the script (the
/// interpreter's start is the slow part).
const kyTempDirectory& playerFiles()
{
    // Both statics are set up once, at the first call, and in this order, since the lambda fills
    // the folder made just before it. Later calls hand out the same folder, which lives until the
    // program ends.
    static const kyTempDirectory folder;
    static const bool written = [] {
        const kyTempDirectory& f = folder;
        std::string commands;
        // File name, then bits, channels, sample rate and number of frames. stereo.wav has 176400
        // frames at 44100 Hz, which is 4 s.
        const char* waves[][2] = {
            {"8_1.wav", "8 1 8000 100"},         {"8_2.wav", "8 2 11025 100"},  {"16_1.wav", "16 1 22050 100"},
            {"16_2.wav", "16 2 44100 100"},      {"24_2.wav", "24 2 48000 100"}, {"stereo.wav", "16 2 44100 176400"},
            {"mono8.wav", "8 1 8000 1000"},      {"stereo8.wav", "8 2 8000 1000"}, {"odd.wav", "16 2 1000 900"},
        };
        // Each job starts with a plus sign, which lets one command line carry them together to a
        // single run.
        for (const auto& wave : waves)
            commands += " + wave " + (f / wave[0]) + " " + wave[1];
        for (const char* kind : {"empty", "fmt18", "list", "float"})
            commands += " + bad " + (f / (std::string(kind) + ".wav")) + " " + kind;
        commands += " + tone " + (f / "tone.wav") + " 44100 0.5 440 880";
        playerScript(commands);
        return true;
    }();
    (void)written;
    return folder;
}

/// A memory stream that shows at most limit bytes as readable at a time, as
/// a network stream that delivers odd byte counts.
class PlayerTrickleStream : public kySerializeAdapterMemory
{
public:
    PlayerTrickleStream(void* address, unsigned int length, unsigned int limit)
        : kySerializeAdapterMemory(address, length), m_limit(limit)
    {
    }
    unsigned int m_limit;

protected:
    // Caps only the length that is reported; m_limit plays no part in the read itself. A reader
    // that takes what the length offers gets at most m_limit bytes per turn.
    unsigned int length_imp() override { return std::min(kySerializeAdapterMemory::length_imp(), m_limit); }
};

/// The bytes of one channel of interleaved frames.
std::vector<unsigned char> playerChannel(const unsigned char* samples, std::size_t frames, unsigned int frameSize,
                                         unsigned int channel)
{
    // Takes a frame to hold exactly two channels. A frame of 4 bytes gives units of 2, so channel
    // 1 collects bytes 2 and 3, then 6 and 7, and so on.
    const unsigned int unit = frameSize / 2;
    std::vector<unsigned char> out;
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned int b = 0; b < unit; ++b)
            out.push_back(samples[f * frameSize + channel * unit + b]);
    return out;
}

// The tests call onTick themselves, so the steps follow the test and not a clock. The recording
// engine notes buffers, their data and play calls, and playOut moves playback forward by hand.
class kyAudioStreamPlayerTicks : public ::testing::Test
{
protected:
    void SetUp() override { m_selected = std::make_unique<AudioEngineSelected>(&m_engine); }
    void TearDown() override { m_selected.reset(); }

    /// A file written by the script, held in memory.
    kyRefPointer<kySerializeAdapterMemory> stream(const std::string& name)
    {
        m_bytes.push_back(playerFileBytes(playerFiles() / name));
        return new kySerializeAdapterMemory(m_bytes.back().data(), static_cast<unsigned int>(m_bytes.back().size()));
    }
    /// The buffers queued on a source, in order.
    static std::vector<RecordedBuffer> queued(kyAudioSource* source)
    {
        // Buffers that were played out stay in this list as long as they aren't taken off the
        // queue, so a test can compare the full history at its end. A source that was never fed
        // answers an empty list.
        std::vector<RecordedBuffer> out;
        for (const unsigned int name : recording().queued[source->getSourceName()])
            out.push_back(recording().buffers[name]);
        return out;
    }
    /// Marks one queued buffer of the source as played out.
    static void playOut(kyAudioSource* source) { recording().sources[source->getSourceName()].processed += 1; }

    RecordingAudioEngine m_engine;
    std::unique_ptr<AudioEngineSelected> m_selected;
    // A deque, because push_back leaves references to its existing elements valid: tests hold
    // references and pointers into these bytes, and a test may load more than one file.
    std::deque<std::vector<unsigned char>> m_bytes;
    kyRefPointer<kyAudioSource> m_first{new kyAudioSource("first")};
    kyRefPointer<kyAudioSource> m_second{new kyAudioSource("second")};
};

TEST_F(kyAudioStreamPlayerTicks, AcceptsPcmLayoutsWithTheFormatTable)
{
    // The 24-bit row shows that setStream can answer true and report the rate while the format
    // stays unplayable, so callers have to look at the format too.
    const struct
    {
        unsigned int bits, channels, rate;
        kyAudioSourceFormat format;
    } rows[] = {
        {8, 1, 8000, KY_AUDIO_FORMAT_MONO8},     {8, 2, 11025, KY_AUDIO_FORMAT_STEREO8},
        {16, 1, 22050, KY_AUDIO_FORMAT_MONO16},  {16, 2, 44100, KY_AUDIO_FORMAT_STEREO16},
        {24, 2, 48000, KY_AUDIO_FORMAT_UNPLAYABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bits << " bits, " << row.channels << " channels");
        kyRefPointer<kySerializeAdapterMemory> file =
            stream(std::to_string(row.bits) + "_" + std::to_string(row.channels) + ".wav");
        kyAudioStreamPlayer player(m_first.get(), nullptr);
        EXPECT_EQ(player.getFormat(), KY_AUDIO_FORMAT_UNPLAYABLE);
        EXPECT_EQ(player.getFrequency(), 0u);
        ASSERT_TRUE(player.setStream(file.get()));
        EXPECT_EQ(player.getFormat(), row.format);
        EXPECT_EQ(player.getFrequency(), row.rate);
        EXPECT_FALSE(player.isEnabled());
        // The stream stands at the first sample.
        EXPECT_EQ(file->getCurrentPos(), 44u);
    }
}

TEST_F(kyAudioStreamPlayerTicks, RefusedHeadersAreReadFromTheStartAgain)
{
    for (const char* kind : {"empty", "fmt18", "list", "float"}) {
        SCOPED_TRACE(kind);
        kyRefPointer<kySerializeAdapterMemory> file = stream(std::string(kind) + ".wav");
        const std::vector<unsigned char>& bytes = m_bytes.back();
        kyAudioStreamPlayer player(m_first.get(), nullptr);
        EXPECT_FALSE(player.setStream(file.get()));
        // Checking a header moves the stream, so a refusal has to put it back: the length and
        // content from the current position must be those of the whole file.
        ASSERT_EQ(file->length(), bytes.size());
        std::vector<unsigned char> again(bytes.size());
        EXPECT_EQ(file->read(again.data(), static_cast<unsigned int>(again.size())), bytes.size());
        EXPECT_EQ(again, bytes);
        // Without a stream a tick stops the player.
        player.setTickInterval(0);
        // Enabled first, so the disabled state after the tick is the tick's own doing. It also
        // shows that the refused stream was not kept.
        player.enableThreadTicker();
        player.onTick();
        EXPECT_FALSE(player.isEnabled());
        EXPECT_TRUE(recording().queued.empty());
    }
}

TEST_F(kyAudioStreamPlayerTicks, StereoChunksAreSplitAndAtMostTwoQueued)
{
    // 4 seconds of 16-bit stereo: two full chunks and a shorter last one.
    kyRefPointer<kySerializeAdapterMemory> file = stream("stereo.wav");
    const unsigned char* samples = m_bytes.back().data() + 44;
    kyAudioStreamPlayer player(m_first.get(), m_second.get());
    ASSERT_TRUE(player.setStream(file.get()));
    // This is 1.5 s of sound: 44100 frames of 4 bytes are 176400 bytes a second, and 1.5 times
    // that is 264600 bytes or 66150 frames.
    EXPECT_EQ(kyAudioStreamPlayer::getChunkSize(KY_AUDIO_FORMAT_STEREO16, 44100), 264600u);
    player.setTickInterval(0);
    player.enableThreadTicker();

    player.onTick();
    ASSERT_NE(m_second->getSourceName(), 0u);
    ASSERT_EQ(recording().playCalls.size(), 1u);
    // One call starts both sources, so the two channels begin together.
    EXPECT_EQ(recording().playCalls[0],
              (std::vector<unsigned int>{m_first->getSourceName(), m_second->getSourceName()}));
    player.onTick();
    player.onTick(); // two chunks queued: nothing more
    EXPECT_EQ(m_first->getPendingBuffers(), 2);
    EXPECT_EQ(m_second->getPendingBuffers(), 2);
    // One played-out buffer brings the pending count from 2 to 1, which makes room for the last
    // chunk. The player stays enabled after it, since it finds the end of the stream only on the
    // following tick.
    playOut(m_first.get());
    playOut(m_second.get());
    player.onTick(); // the last 1 second
    EXPECT_TRUE(player.isEnabled());
    playOut(m_first.get());
    playOut(m_second.get());
    player.onTick(); // the end of the stream
    EXPECT_FALSE(player.isEnabled());
    // Playback was started on the first tick; later chunks join the queues without another start.
    EXPECT_EQ(recording().playCalls.size(), 1u);

    const std::size_t frames[] = {66150, 66150, 44100};
    for (unsigned int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<RecordedBuffer> buffers = queued(channel ? m_second.get() : m_first.get());
        ASSERT_EQ(buffers.size(), 3u);
        // Counted in frames, so it is multiplied by 4 bytes to find the chunk in the stereo data.
        // Each mono buffer holds 2 bytes a frame, 132300 for a full chunk.
        std::size_t start = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(buffers[i].format, KY_AUDIO_FORMAT_MONO16);
            EXPECT_EQ(buffers[i].frequency, 44100u);
            EXPECT_EQ(buffers[i].data.size(), 2 * frames[i]);
            EXPECT_TRUE(buffers[i].data == playerChannel(samples + start * 4, frames[i], 4, channel)) << i;
            start += frames[i];
        }
    }
}

TEST_F(kyAudioStreamPlayerTicks, OneChannelAndMissingSources)
{
    const struct
    {
        const char* name;
        const char* file;
        bool first, second;
        /// Expected buffers on each source, and whether the play call lists
        /// the first, the second source.
        std::size_t firstBuffers, secondBuffers;
        // The number 1 stands for the first source, any other for the second.
        std::vector<int> played;
    } rows[] = {
        // One channel: only the first source is fed; the second, which never
        // got a library source, is left out of the group start.
        {"mono, two sources", "mono8.wav", true, true, 1, 0, {1}},
        {"stereo, first only", "stereo8.wav", true, false, 1, 0, {1}},
        // A null first source ends the group start at once.
        {"stereo, null first", "stereo8.wav", false, true, 0, 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before recorded, so buffer and play call counts start from none.
        recording() = RecordingState();
        kyRefPointer<kyAudioSource> first = row.first ? new kyAudioSource : nullptr;
        kyRefPointer<kyAudioSource> second = row.second ? new kyAudioSource : nullptr;
        kyRefPointer<kySerializeAdapterMemory> file = stream(row.file);
        const unsigned char* samples = m_bytes.back().data() + 44;
        kyAudioStreamPlayer player(first.get(), second.get());
        ASSERT_TRUE(player.setStream(file.get()));
        // The tick works here without enableThreadTicker, and one is enough because the 1000
        // frames fit in a single buffer.
        player.onTick();
        const bool stereo = player.getFormat() == KY_AUDIO_FORMAT_STEREO8;
        if (first) {
            const std::vector<RecordedBuffer> buffers = queued(first.get());
            ASSERT_EQ(buffers.size(), row.firstBuffers);
            // The buffer is one channel even when the file is stereo: 1000 frames of 2 bytes leave
            // 1000 bytes for each side.
            EXPECT_EQ(buffers[0].format, KY_AUDIO_FORMAT_MONO8);
            EXPECT_TRUE(buffers[0].data == (stereo ? playerChannel(samples, 1000, 2, 0)
                                                   : std::vector<unsigned char>(samples, samples + 1000)));
        }
        if (second) {
            const std::vector<RecordedBuffer> buffers = queued(second.get());
            ASSERT_EQ(buffers.size(), row.secondBuffers);
            if (!buffers.empty()) {
                EXPECT_TRUE(buffers[0].data == playerChannel(samples, 1000, 2, 1));
            }
        }
        // Built after the tick, because a source has no library name until it is first fed.
        std::vector<unsigned int> expected;
        for (const int which : row.played)
            expected.push_back(which == 1 ? first->getSourceName() : second->getSourceName());
        // No play call and a call with an empty list both count as starting nothing.
        if (expected.empty()) {
            EXPECT_TRUE(recording().playCalls.empty() || recording().playCalls[0].empty());
        } else {
            ASSERT_EQ(recording().playCalls.size(), 1u);
            EXPECT_EQ(recording().playCalls[0], expected);
        }
    }
}

TEST_F(kyAudioStreamPlayerTicks, OddByteCountsNeverShiftChannels)
{
    kyRefPointer<kySerializeAdapterMemory> file = stream("odd.wav");
    std::vector<unsigned char>& bytes = m_bytes.back();
    kyRefPointer<PlayerTrickleStream> trickle =
        new PlayerTrickleStream(bytes.data(), static_cast<unsigned int>(bytes.size()), 1001);
    kyAudioStreamPlayer player(m_first.get(), m_second.get());
    ASSERT_TRUE(player.setStream(trickle.get()));
    player.setTickInterval(0);
    player.enableThreadTicker();
    // Each tick sees 1001 bytes and takes 250 whole frames; the rest waits.
    for (int tick = 0; tick < 8 && player.isEnabled(); ++tick) {
        player.onTick();
        // Played out after each tick, so the limit of two pending buffers doesn't hold back the
        // next one.
        playOut(m_first.get());
        playOut(m_second.get());
    }
    // Four ticks read data and a fifth finds the end. The loop's bound of 8 makes this check fail,
    // rather than the test hang, if the player doesn't stop.
    EXPECT_FALSE(player.isEnabled());
    for (unsigned int channel = 0; channel < 2; ++channel) {
        // 900 frames are 3600 bytes, taken as 1000, 1000, 1000 and 600, hence the 4 buffers
        // checked below. A leftover byte taken too early would start the next tick in the middle
        // of a frame, and the joined channel would differ from the plain split.
        std::vector<unsigned char> joined;
        for (const RecordedBuffer& buffer : queued(channel ? m_second.get() : m_first.get()))
            joined.insert(joined.end(), buffer.data.begin(), buffer.data.end());
        EXPECT_TRUE(joined == playerChannel(bytes.data() + 44, 900, 4, channel)) << channel;
    }
    EXPECT_EQ(queued(m_first.get()).size(), 4u);
}

TEST(kyAudioStreamPlayerTone, ChannelsComeOutOnTheirSides)
{
    if (!OpenALTestEngine::library())
        GTEST_SKIP() << "libopenal.so.1 not loadable";
    std::vector<unsigned char> bytes = playerFileBytes(playerFiles() / "tone.wav");
    ASSERT_GT(bytes.size(), 44u);
    {
        // At the end of this block the player, the nodes and last the engine are destroyed, in
        // reverse order of declaration, before the output is measured.
        OpenALTestEngine engine;
        AudioEngineSelected selected(&engine);
        ASSERT_TRUE(kyAudioEngine::hasValidEngine());
        kyRefPointer<kyAudioListener> listener = new kyAudioListener;
        ASSERT_TRUE(listener->setPosition(kyVec3_<float>(0, 0, 0), 1));
        // Looking along -z with +y up puts +x on the right, so the sources at x = -1 and x = 1 are
        // heard left and right. Looking along +z, as an unset listener does, would swap the sides.
        ASSERT_TRUE(listener->setDirection(kyVec3_<float>(0, 0, -1), 0, kyVec3_<float>(0, 1, 0), 1));
        kyRefPointer<kyAudioSource> left = new kyAudioSource("left");
        kyRefPointer<kyAudioSource> right = new kyAudioSource("right");
        ASSERT_TRUE(left->setPosition(kyVec3_<float>(-1, 0, 0), 1));
        ASSERT_TRUE(right->setPosition(kyVec3_<float>(1, 0, 0), 1));
        kyRefPointer<kySerializeAdapterMemory> file =
            new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size()));
        kyAudioStreamPlayer player(left.get(), right.get());
        ASSERT_TRUE(player.setStream(file.get()));
        player.onTick();
        EXPECT_EQ(left->getAudioSourceState(), KY_AUDIO_STATE_PLAYING);
        // The driver mixes in real time: wait for both sources to play out.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The deadline of 10 s keeps a stalled driver from hanging the test; the state check after
        // the loop then fails if the left source is still playing.
        while ((left->getAudioSourceState() == KY_AUDIO_STATE_PLAYING ||
                right->getAudioSourceState() == KY_AUDIO_STATE_PLAYING) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(left->getAudioSourceState(), KY_AUDIO_STATE_STOPPED);
    }
    // The device is closed: the wave file is complete.
    std::istringstream powers(playerScript("goertzel " + audioTestWaveFile() + " 440 880"));
    // The script answers one group for each side, left first: the name, then the power at 440 Hz
    // and at 880 Hz.
    std::string side;
    double p440 = 0, p880 = 0;
    ASSERT_TRUE(powers >> side >> p440 >> p880);
    EXPECT_EQ(side, "left");
    // A ratio, so the result doesn't depend on the output level, and a little of the other tone
    // may be present on each side.
    EXPECT_GT(p440, 10 * p880);
    ASSERT_TRUE(powers >> side >> p440 >> p880);
    EXPECT_EQ(side, "right");
    EXPECT_GT(p880, 10 * p440);
}

} // namespace
