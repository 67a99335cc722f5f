// Audio engines of the tests: OpenAL Soft loaded at run time and bound
// through the graph's binding, configured to its wave-file driver, and a
// recording audio layer that emulates sources and buffer queues and keeps
// what each buffer receives. Included by one test file of a target.
#ifndef KYAUDIOTESTSUPPORT_H
#define KYAUDIOTESTSUPPORT_H

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyAudioEntryBinding.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

typedef kyAudioAbstractionLayer AudioLayer;

/// The per-process folder of the wave driver's output and its settings.
inline const std::string& audioTestFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kyaudiotest-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        const char* made = ::mkdtemp(buffer.data());
        return std::string(made ? made : "");
    }();
    return folder;
}

/// The file OpenAL Soft's wave driver writes while a device is open.
inline std::string audioTestWaveFile()
{
    return audioTestFolder() + "/out.wav";
}

inline void* audioTestSymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

/// OpenAL Soft through the graph's binding: the library is loaded once per
/// process (it reads its settings at its first call, made here with
/// ALSOFT_CONF naming the test's wave-driver settings, then put back); each
/// activation opens the default device and a current context.
class OpenALTestEngine : public kyAudioEngine
{
public:
    ~OpenALTestEngine() override { release(); }

    static void* library()
    {
        static void* handle = ::dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        return handle;
    }

    void activate() override
    {
        void* handle = library();
        if (!handle)
            return;
        kyPlatformBindAudioEntries(&audioTestSymbol, handle);
        const std::string settings = audioTestFolder() + "/alsoft.conf";
        {
            std::ofstream out(settings);
            out << "[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 44100\n"
                << "hrtf = false\n[wave]\nfile = " << audioTestWaveFile() << "\n";
        }
        const char* old = std::getenv("ALSOFT_CONF");
        const std::string kept = old ? old : "";
        ::setenv("ALSOFT_CONF", settings.c_str(), 1);
        m_device = AudioLayer::imp_kyAudioOpenDevice(nullptr);
        if (old)
            ::setenv("ALSOFT_CONF", kept.c_str(), 1);
        else
            ::unsetenv("ALSOFT_CONF");
        if (!m_device)
            return;
        m_context = AudioLayer::imp_kyAudioCreateContext(m_device, nullptr);
        if (!m_context || !AudioLayer::imp_kyAudioMakeContextCurrent(m_context)) {
            release();
            return;
        }
        s_ky_version = 1.1f;
        s_currentEngine = this;
    }
    void deactivate() override
    {
        release();
        kyAudioEngine::deactivate();
    }

private:
    void release()
    {
        if (m_context) {
            AudioLayer::imp_kyAudioMakeContextCurrent(nullptr);
            AudioLayer::imp_kyAudioDestroyContext(m_context);
        }
        if (m_device)
            AudioLayer::imp_kyAudioCloseDevice(m_device);
        m_context = nullptr;
        m_device = nullptr;
    }

    kyAudioDevice_struct* m_device = nullptr;
    kyAudioContext_struct* m_context = nullptr;
};

/// Selects engine type 2 with an engine in slot 2 and puts the registry and
/// the layer back when it goes.
class AudioEngineSelected
{
public:
    explicit AudioEngineSelected(kyAudioEngine* engine)
    {
        kyAudioEngine::useEngine(-2);
        kyAudioEngine::s_engine[2] = engine;
        kyAudioEngine::useEngine(2);
    }
    ~AudioEngineSelected()
    {
        kyAudioEngine::useEngine(-2);
        kyAudioEngine::s_engine[2] = nullptr;
        AudioLayer::clearEntries();
    }
    AudioEngineSelected(const AudioEngineSelected&) = delete;
    AudioEngineSelected& operator=(const AudioEngineSelected&) = delete;
};

// --- The recording layer -------------------------------------------------------

/// What one buffer received.
struct RecordedBuffer
{
    kyEnum format = 0;
    std::vector<unsigned char> data;
    unsigned int frequency = 0;
};

/// One emulated source: its queue (buffer names), the count played out and
/// its state.
struct RecordedSource
{
    std::deque<unsigned int> queue;
    int processed = 0;
    int state = 0x1011;
};

/// The emulated library state.
struct RecordingState
{
    unsigned int nextName = 1;
    std::map<unsigned int, RecordedSource> sources;
    std::map<unsigned int, RecordedBuffer> buffers;
    /// Buffer names in the order they were queued, per source.
    std::map<unsigned int, std::vector<unsigned int>> queued;
    /// Names of each group play call.
    std::vector<std::vector<unsigned int>> playCalls;
    kyEnum pendingError = 0;
};

inline RecordingState& recording()
{
    static RecordingState state;
    return state;
}

// Every entry has exactly the type of the layer pointer it is stored in.
inline void recGenSources(unsigned int n, unsigned int* names)
{
    for (unsigned int i = 0; i < n; ++i) {
        names[i] = recording().nextName++;
        recording().sources[names[i]];
    }
}
inline void recGenBuffers(unsigned int n, unsigned int* names)
{
    for (unsigned int i = 0; i < n; ++i) {
        names[i] = recording().nextName++;
        recording().buffers[names[i]];
    }
}
inline void recDeleteNames(unsigned int, const unsigned int*) {}
inline void recBufferData(unsigned int buffer, kyEnum format, const void* data, unsigned int size, unsigned int frequency)
{
    RecordedBuffer& b = recording().buffers[buffer];
    b.format = format;
    b.frequency = frequency;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    b.data.assign(bytes, bytes + size);
}
inline void recQueueBuffers(unsigned int source, unsigned int n, const unsigned int* buffers)
{
    for (unsigned int i = 0; i < n; ++i) {
        recording().sources[source].queue.push_back(buffers[i]);
        recording().queued[source].push_back(buffers[i]);
    }
}
inline void recUnqueueBuffers(unsigned int source, unsigned int n, unsigned int* buffers)
{
    RecordedSource& s = recording().sources[source];
    for (unsigned int i = 0; i < n && !s.queue.empty(); ++i) {
        buffers[i] = s.queue.front();
        s.queue.pop_front();
        --s.processed;
    }
}
inline void recGetSourcei(unsigned int source, kyEnum name, int* value)
{
    const RecordedSource& s = recording().sources[source];
    if (name == 0x1015)
        *value = static_cast<int>(s.queue.size());
    else if (name == 0x1016)
        *value = s.processed;
    else if (name == 0x1010)
        *value = s.state;
}
inline void recSourcei(unsigned int, kyEnum, int) {}
inline void recSourcef(unsigned int, kyEnum, float) {}
inline void recSource3f(unsigned int, kyEnum, float, float, float) {}
inline void recSourcefv(unsigned int, kyEnum, const float*) {}
inline void recSourceOne(unsigned int) {}
inline void recSourcePlayv(unsigned int n, const unsigned int* names)
{
    recording().playCalls.emplace_back(names, names + n);
    for (unsigned int i = 0; i < n; ++i)
        recording().sources[names[i]].state = 0x1012;
}
inline void recSourceMany(unsigned int, const unsigned int*) {}
inline kyEnum recGetError()
{
    const kyEnum error = recording().pendingError;
    recording().pendingError = 0;
    return error;
}

/// An engine that fills the layer with the recording entries.
class RecordingAudioEngine : public kyAudioEngine
{
public:
    void activate() override
    {
        recording() = RecordingState();
        AudioLayer::imp_kyAudioGenSources = &recGenSources;
        AudioLayer::imp_kyAudioDeleteSources = &recDeleteNames;
        AudioLayer::imp_kyAudioGenBuffers = &recGenBuffers;
        AudioLayer::imp_kyAudioDeleteBuffers = &recDeleteNames;
        AudioLayer::imp_kyAudioBufferData = &recBufferData;
        AudioLayer::imp_kyAudioSourceQueueBuffers = &recQueueBuffers;
        AudioLayer::imp_kyAudioSourceUnqueueBuffers = &recUnqueueBuffers;
        AudioLayer::imp_kyAudioGetSourcei = &recGetSourcei;
        AudioLayer::imp_kyAudioSourcei = &recSourcei;
        AudioLayer::imp_kyAudioSourcef = &recSourcef;
        AudioLayer::imp_kyAudioSource3f = &recSource3f;
        AudioLayer::imp_kyAudioSourcefv = &recSourcefv;
        AudioLayer::imp_kyAudioSourcePlay = &recSourceOne;
        AudioLayer::imp_kyAudioSourceStop = &recSourceOne;
        AudioLayer::imp_kyAudioSourcePause = &recSourceOne;
        AudioLayer::imp_kyAudioSourcePlayv = &recSourcePlayv;
        AudioLayer::imp_kyAudioSourceStopv = &recSourceMany;
        AudioLayer::imp_kyAudioSourcePausev = &recSourceMany;
        AudioLayer::imp_kyAudioGetError = &recGetError;
        s_currentEngine = this;
    }
};

} // namespace

#endif
