// The audio capture renderer: an OpenAL capture device read into memory.
#include "kyAudioRender.h"

#include "kyAudioEngine.h"
#include "kyMessage.h"

#include <algorithm>
#include <cstring>

namespace {

// Records from an OpenAL capture device in two stages: renderAudio() pulls waiting frames into
// m_staging and appends them to m_data, and getAudioData() takes bytes from the front of m_data.
// The counter m_dataSize ties the two together, marking both the end of the valid bytes and the
// place for the next chunk. Calls to the device first ask for a valid audio engine, because the
// layer's pointers stay set after the library is unloaded.
typedef kyAudioAbstractionLayer A;

const kyEnum KY_AL_FORMAT_MONO16_VALUE = 0x1101;
const kyEnum KY_AL_FORMAT_STEREO16_VALUE = 0x1103;
const kyEnum KY_ALC_CAPTURE_SAMPLES_NAME = 0x312;
/// Fewer waiting frames than this are left on the device.
const int KY_AUDIO_CAPTURE_MINIMUM = 1024;

} // namespace

KY_DEFINE_TYPE(kyAudioRender, kyAudioRenderInterface);

// At 44100 Hz stereo the staging buffer gets 176400 bytes and the data buffer 352800. Both are
// sized before openDevice() starts the capture.
kyAudioRender::kyAudioRender(const kyString& deviceName, unsigned int frequency, unsigned int channels)
    : m_deviceName(deviceName), m_frequency(frequency), m_channels(channels),
      m_capacity(frequency * channels * 4), m_stagingSize(frequency * channels * 2)
{
    m_data.resize(m_capacity);
    m_staging.resize(m_stagingSize);
    openDevice();
}

// The copy opens the device by name again instead of sharing the handle, so each destructor closes
// only its own. m_dataSize is not copied and starts at 0.
kyAudioRender::kyAudioRender(const kyAudioRender& other)
    : kyAudioRenderInterface(), m_deviceName(other.m_deviceName), m_frequency(other.m_frequency),
      m_channels(other.m_channels), m_capacity(other.m_capacity), m_stagingSize(other.m_stagingSize)
{
    m_data.resize(m_capacity);
    m_staging.resize(m_stagingSize);
    openDevice();
}

kyAudioRender::~kyAudioRender()
{
    // After the audio library was unloaded the device went with it.
    if (m_device && kyAudioEngine::hasValidEngine()) {
        if (A::imp_kyAudioCaptureStop)
            A::imp_kyAudioCaptureStop(m_device);
        if (A::imp_kyAudioCaptureCloseDevice)
            A::imp_kyAudioCaptureCloseDevice(m_device);
    }
}

void kyAudioRender::openDevice()
{
    // The entries of an unloaded library are left in the layer: only an
    // active audio engine's are called.
    if ((m_channels != 1 && m_channels != 2) || !kyAudioEngine::hasValidEngine())
        return;
    // These entries are required here so that renderAudio() can call them without testing. The
    // stop and close entries are not, which is why the destructor tests them itself.
    if (!A::imp_kyAudioCaptureOpenDevice || !A::imp_kyAudioCaptureStart || !A::imp_kyAudioCaptureGetIntegerv ||
        !A::imp_kyAudioCaptureSamples)
        return;
    const kyEnum format = m_channels == 1 ? KY_AL_FORMAT_MONO16_VALUE : KY_AL_FORMAT_STEREO16_VALUE;
    // OpenAL counts this last argument in sample frames, not bytes.
    m_device = A::imp_kyAudioCaptureOpenDevice(m_deviceName.getString(), m_frequency, format, m_stagingSize);
    if (m_device)
        A::imp_kyAudioCaptureStart(m_device);
}

kyReference* kyAudioRender::clone() const
{
    return new kyAudioRender(*this);
}

bool kyAudioRender::refresh()
{
    return renderAudio();
}

bool kyAudioRender::renderAudio()
{
    if (!m_device || !kyAudioEngine::hasValidEngine())
        return false;
    int waiting = 0;
    A::imp_kyAudioCaptureGetIntegerv(m_device, KY_ALC_CAPTURE_SAMPLES_NAME, 1, &waiting);
    if (waiting < KY_AUDIO_CAPTURE_MINIMUM)
        return false;
    // At most the staging buffer's second; the rest waits for the next call.
    const unsigned int frames = std::min(static_cast<unsigned int>(waiting), m_frequency);
    // This removes the frames from the device, so a chunk that does not fit below is lost, not
    // retried.
    A::imp_kyAudioCaptureSamples(m_device, m_staging.data(), frames);
    const unsigned int bytes = m_channels * frames * 2;
    // The comparison is strict: at 44100 Hz stereo, a second full chunk of 176400 bytes would
    // reach exactly 352800 and is refused.
    if (m_dataSize + bytes < m_capacity) {
        std::memcpy(m_data.data() + m_dataSize, m_staging.data(), bytes);
        m_dataSize += bytes;
        return true;
    }
    kyMessage::message(KY_MESSAGE_NOTICE, "Can't copy audio data - buffer is full!");
    return false;
}

unsigned int kyAudioRender::getAudioData(unsigned int length, unsigned char*& data)
{
    length = std::min(length, m_dataSize);
    data = new unsigned char[length];
    if (length > 0)
        std::memcpy(data, m_data.data(), length);
    if (length == m_dataSize) {
        m_dataSize = 0;
    } else {
        // memmove, because the ranges can overlap: taking 300 of 1000 bytes moves the remaining
        // 700 down by 300.
        std::memmove(m_data.data(), m_data.data() + length, m_dataSize - length);
        m_dataSize -= length;
    }
    return length;
}

unsigned char* kyAudioRender::getAudioData()
{
    unsigned char* data = nullptr;
    // m_dataSize is passed by value, so the callee can reset it to 0 without changing the
    // requested length.
    getAudioData(m_dataSize, data);
    return data;
}
