#ifndef KYAUDIOABSTRACTIONLAYER_H
#define KYAUDIOABSTRACTIONLAYER_H

#include "kyGraphExport.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyString.h"

/// An audio device of the audio library (opaque, owned by the library).
struct kyAudioDevice_struct;
/// An audio context of the audio library (opaque, owned by the library).
struct kyAudioContext_struct;

/// The audio entry points of the libraries: one function-pointer variable per
/// entry of the audio library (AL and ALC 1.1), named imp_kyAudio + the
/// entry's name without "al" or "alc" (the ALC queries that share a name
/// with an AL one carry "Device", "Context" or "Capture"), plus the text of
/// an error code. kyEnum is the library's 32-bit enumerant, booleans are
/// unsigned bytes.
///
/// Nothing in the libraries calls the audio library itself: the active audio
/// engine (kyAudioEngine) fills these entries when it is activated. Every
/// caller first asks kyAudioEngine::hasValidEngine and calls nothing while it
/// is false: the entries start null, and deselecting an engine leaves them
/// as its activation wrote them.
class KYGRAPH_EXPORT kyAudioAbstractionLayer
{
public:
    /// The number of entries bound to library functions (alcGetString and
    /// alcGetIntegerv twice each); imp_kyAudioErrorDescription is the 92nd.
    static constexpr unsigned int LIBRARY_ENTRY_COUNT = 91;

    static void (*imp_kyAudioEnable)(kyEnum capability);
    static void (*imp_kyAudioDisable)(kyEnum capability);
    static unsigned char (*imp_kyAudioIsEnabled)(kyEnum capability);
    static const char* (*imp_kyAudioGetString)(kyEnum name);
    static const char* (*imp_kyAudioContextGetString)(void* device, kyEnum name);
    static void (*imp_kyAudioGetBooleanv)(kyEnum name, unsigned char* values);
    static void (*imp_kyAudioGetIntegerv)(kyEnum name, int* values);
    static void (*imp_kyAudioGetFloatv)(kyEnum name, float* values);
    static void (*imp_kyAudioGetDoublev)(kyEnum name, double* values);
    static unsigned char (*imp_kyAudioGetBoolean)(kyEnum name);
    static int (*imp_kyAudioGetInteger)(kyEnum name);
    static float (*imp_kyAudioGetFloat)(kyEnum name);
    static double (*imp_kyAudioGetDouble)(kyEnum name);
    static kyEnum (*imp_kyAudioGetError)();
    static kyEnum (*imp_kyAudioGetEnumValue)(const char* name);
    static void (*imp_kyAudioListenerf)(kyEnum name, float value);
    static void (*imp_kyAudioListener3f)(kyEnum name, float v1, float v2, float v3);
    static void (*imp_kyAudioListenerfv)(kyEnum name, const float* values);
    static void (*imp_kyAudioListeneri)(kyEnum name, int value);
    static void (*imp_kyAudioListener3i)(kyEnum name, int v1, int v2, int v3);
    static void (*imp_kyAudioListeneriv)(kyEnum name, const int* values);
    static void (*imp_kyAudioGetListenerf)(kyEnum name, float* value);
    static void (*imp_kyAudioGetListener3f)(kyEnum name, float* v1, float* v2, float* v3);
    static void (*imp_kyAudioGetListenerfv)(kyEnum name, float* values);
    static void (*imp_kyAudioGetListeneri)(kyEnum name, int* value);
    static void (*imp_kyAudioGetListener3i)(kyEnum name, int* v1, int* v2, int* v3);
    static void (*imp_kyAudioGetListeneriv)(kyEnum name, int* values);
    static void (*imp_kyAudioGenSources)(unsigned int n, unsigned int* names);
    static void (*imp_kyAudioDeleteSources)(unsigned int n, const unsigned int* names);
    static unsigned char (*imp_kyAudioIsSource)(unsigned int name);
    static void (*imp_kyAudioSourcef)(unsigned int source, kyEnum name, float value);
    static void (*imp_kyAudioSource3f)(unsigned int source, kyEnum name, float v1, float v2, float v3);
    static void (*imp_kyAudioSourcefv)(unsigned int source, kyEnum name, const float* values);
    static void (*imp_kyAudioSourcei)(unsigned int source, kyEnum name, int value);
    static void (*imp_kyAudioSource3i)(unsigned int source, kyEnum name, int v1, int v2, int v3);
    static void (*imp_kyAudioSourceiv)(unsigned int source, kyEnum name, const int* values);
    static void (*imp_kyAudioGetSourcef)(unsigned int source, kyEnum name, float* value);
    static void (*imp_kyAudioGetSource3f)(unsigned int source, kyEnum name, float* v1, float* v2, float* v3);
    static void (*imp_kyAudioGetSourcefv)(unsigned int source, kyEnum name, float* values);
    static void (*imp_kyAudioGetSourcei)(unsigned int source, kyEnum name, int* value);
    static void (*imp_kyAudioGetSource3i)(unsigned int source, kyEnum name, int* v1, int* v2, int* v3);
    static void (*imp_kyAudioGetSourceiv)(unsigned int source, kyEnum name, int* values);
    static void (*imp_kyAudioSourcePlayv)(unsigned int n, const unsigned int* names);
    static void (*imp_kyAudioSourceStopv)(unsigned int n, const unsigned int* names);
    static void (*imp_kyAudioSourceRewindv)(unsigned int n, const unsigned int* names);
    static void (*imp_kyAudioSourcePausev)(unsigned int n, const unsigned int* names);
    static void (*imp_kyAudioSourcePlay)(unsigned int name);
    static void (*imp_kyAudioSourceStop)(unsigned int name);
    static void (*imp_kyAudioSourceRewind)(unsigned int name);
    static void (*imp_kyAudioSourcePause)(unsigned int name);
    static void (*imp_kyAudioSourceQueueBuffers)(unsigned int source, unsigned int n, const unsigned int* buffers);
    static void (*imp_kyAudioSourceUnqueueBuffers)(unsigned int source, unsigned int n, unsigned int* buffers);
    static void (*imp_kyAudioGenBuffers)(unsigned int n, unsigned int* names);
    static void (*imp_kyAudioDeleteBuffers)(unsigned int n, const unsigned int* names);
    static unsigned char (*imp_kyAudioIsBuffer)(unsigned int name);
    static void (*imp_kyAudioBufferData)(unsigned int buffer, kyEnum format, const void* data, unsigned int size, unsigned int frequency);
    static void (*imp_kyAudioBufferf)(unsigned int buffer, kyEnum name, float value);
    static void (*imp_kyAudioBuffer3f)(unsigned int buffer, kyEnum name, float v1, float v2, float v3);
    static void (*imp_kyAudioBufferfv)(unsigned int buffer, kyEnum name, const float* values);
    static void (*imp_kyAudioBufferi)(unsigned int buffer, kyEnum name, int value);
    static void (*imp_kyAudioBuffer3i)(unsigned int buffer, kyEnum name, int v1, int v2, int v3);
    static void (*imp_kyAudioBufferiv)(unsigned int buffer, kyEnum name, const int* values);
    static void (*imp_kyAudioGetBufferf)(unsigned int buffer, kyEnum name, float* value);
    static void (*imp_kyAudioGetBuffer3f)(unsigned int buffer, kyEnum name, float* v1, float* v2, float* v3);
    static void (*imp_kyAudioGetBufferfv)(unsigned int buffer, kyEnum name, float* values);
    static void (*imp_kyAudioGetBufferi)(unsigned int buffer, kyEnum name, int* value);
    static void (*imp_kyAudioGetBuffer3i)(unsigned int buffer, kyEnum name, int* v1, int* v2, int* v3);
    static void (*imp_kyAudioGetBufferiv)(unsigned int buffer, kyEnum name, int* values);
    static void (*imp_kyAudioDopplerFactor)(float value);
    static void (*imp_kyAudioDopplerVelocity)(float value);
    static void (*imp_kyAudioSpeedOfSound)(float value);
    static void (*imp_kyAudioDistanceModel)(kyEnum model);
    static kyAudioContext_struct* (*imp_kyAudioCreateContext)(kyAudioDevice_struct* device, const int* attributes);
    static unsigned char (*imp_kyAudioMakeContextCurrent)(kyAudioContext_struct* context);
    static void (*imp_kyAudioProcessContext)(kyAudioContext_struct* context);
    static void (*imp_kyAudioSuspendContext)(kyAudioContext_struct* context);
    static void (*imp_kyAudioDestroyContext)(kyAudioContext_struct* context);
    static kyAudioContext_struct* (*imp_kyAudioGetCurrentContext)();
    static kyAudioDevice_struct* (*imp_kyAudioGetContextsDevice)(kyAudioContext_struct* context);
    static kyAudioDevice_struct* (*imp_kyAudioOpenDevice)(const char* name);
    static unsigned char (*imp_kyAudioCloseDevice)(kyAudioDevice_struct* device);
    static kyEnum (*imp_kyAudioDeviceGetError)(kyAudioDevice_struct* device);
    static kyEnum (*imp_kyAudioDeviceGetEnumValue)(kyAudioDevice_struct* device, const char* name);
    static const char* (*imp_kyAudioDeviceGetString)(kyAudioDevice_struct* device, kyEnum name);
    static void (*imp_kyAudioDeviceGetIntegerv)(kyAudioDevice_struct* device, kyEnum name, unsigned int size, int* values);
    static kyAudioDevice_struct* (*imp_kyAudioCaptureOpenDevice)(const char* name, unsigned int frequency, kyEnum format, unsigned int bufferSize);
    static unsigned char (*imp_kyAudioCaptureCloseDevice)(kyAudioDevice_struct* device);
    static void (*imp_kyAudioCaptureStart)(kyAudioDevice_struct* device);
    static void (*imp_kyAudioCaptureStop)(kyAudioDevice_struct* device);
    static void (*imp_kyAudioCaptureSamples)(kyAudioDevice_struct* device, void* buffer, unsigned int samples);
    static void (*imp_kyAudioCaptureGetIntegerv)(kyAudioDevice_struct* device, kyEnum name, int size, int* values);

    /// The text of an audio error code: the engine's own function.
    static kyString (*imp_kyAudioErrorDescription)(kyEnum error);

    /// Sets every entry back to null (for shut-down and for tests that
    /// restore the process as they found it).
    static void clearEntries();
};

#endif
