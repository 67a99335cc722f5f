#ifndef KYAUDIORENDER_H
#define KYAUDIORENDER_H

#include "kyAudioAbstractionLayer.h"
#include "kyAudioRenderInterface.h"
#include "kySystemExport.h"

#include <vector>

/// A renderer that records from an audio capture device into memory, from
/// which the application takes the 16-bit samples.
///
/// The constructor opens the capture device through the audio layer (mono
/// or stereo 16-bit at the given frequency; an empty name is passed as an
/// empty text) and starts it. The data buffer holds two seconds
/// (frequency x channels x 4 bytes), the staging buffer one second.
/// renderAudio (and refresh) takes what waits on the device, at most one
/// second per call (the rest stays on the device for the next call), once
/// 1024 frames or more wait; a chunk that would fill the data buffer to its
/// capacity or beyond is dropped with the notice "Can't copy audio data -
/// buffer is full!". getAudioData hands out bytes from the front.
///
/// Without a device (no audio engine active, so no audio library loaded; a
/// channel count other than 1 or 2; a device that does not open) the
/// renderer takes nothing and renderAudio answers false; it also takes
/// nothing once the audio engine was deactivated (its library unloaded). The
/// destructor stops the capture and closes the device. One thread at a time
/// may use one renderer.
class KYSYSTEM_EXPORT kyAudioRender : public kyAudioRenderInterface
{
    KY_DECLARE_TYPE()
public:
    kyAudioRender(const kyString& deviceName, unsigned int frequency, unsigned int channels);
    /// A renderer of the same device, frequency and channels with its own
    /// device and empty buffers; none of the source's renderer settings.
    kyAudioRender(const kyAudioRender& other);
    kyAudioRender& operator=(const kyAudioRender&) = delete;
    ~kyAudioRender() override;

    kyReference* clone() const override;
    /// renderAudio's result.
    bool refresh() override;

    /// Takes captured samples into the data buffer; true when bytes were
    /// added.
    virtual bool renderAudio();

    /// Hands out up to length bytes (cut to the data size) from the front of
    /// the data in a new array the caller frees with delete[]; the rest moves
    /// to the front. Returns the length handed out (0: an empty array).
    unsigned int getAudioData(unsigned int length, unsigned char*& data);
    /// All data in a new array the caller frees with delete[] (its length is
    /// getAudioDataSize before the call).
    unsigned char* getAudioData();
    unsigned int getAudioDataSize() const { return m_dataSize; }

    const kyString& getDeviceName() const { return m_deviceName; }
    unsigned int getFrequency() const { return m_frequency; }
    unsigned int getChannels() const { return m_channels; }
    /// The data buffer's size in bytes (two seconds).
    unsigned int getCapacity() const { return m_capacity; }
    /// The staging buffer's size in bytes (one second).
    unsigned int getStagingSize() const { return m_stagingSize; }
    /// Whether a capture device is open.
    bool hasDevice() const { return m_device != nullptr; }

private:
    void openDevice();

    kyString m_deviceName;
    kyAudioDevice_struct* m_device = nullptr;
    unsigned int m_frequency = 0;
    unsigned int m_channels = 0;
    std::vector<unsigned char> m_data;
    unsigned int m_capacity = 0;
    unsigned int m_dataSize = 0;
    std::vector<unsigned char> m_staging;
    unsigned int m_stagingSize = 0;
};

#endif
