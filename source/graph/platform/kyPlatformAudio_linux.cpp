// The binding of the audio layer by name: the table of the audio library's
// entries in lookup order with the layer slot each one fills.
#include "kyAudioEntryBinding.h"

#include "kyAudioAbstractionLayer.h"

namespace {

// Connects the audio layer's function pointers to entries of a library it does not link, looking
// each one up by its text name. A constant table pairs a library name with the address of the
// layer's pointer, so a write through a row's slot changes the layer itself. The binding function
// walks the table with a lookup supplied by the caller and counts what it found, while the name
// function lets a caller inspect one row by index. Both work on the same rows in the same order,
// and the table itself is not altered by binding.
struct kyAudioEntry
{
    // Name handed to the lookup. It need not be unique: alcGetString and alcGetIntegerv each stand
    // in two rows, because two layer pointers are filled from the same library function.
    const char* name;
    // Address of the layer's pointer, not its value, so the row stays valid before and after
    // binding.
    void** slot;
};

// Pastes the argument onto the imp_kyAudio prefix, so KY_AUDIO_SLOT(Enable) yields the address of
// imp_kyAudioEnable. The cast drops the function's signature, which means the compiler cannot
// notice a name paired with a pointer of another type; check each new row by hand.
#define KY_AUDIO_SLOT(name) reinterpret_cast<void**>(&kyAudioAbstractionLayer::imp_kyAudio##name)

// Row order is visible outside, since kyPlatformAudioEntryName takes an index into this table.
// Moving a row changes which entry an index names.
const kyAudioEntry s_audioEntries[] = {
    {"alEnable", KY_AUDIO_SLOT(Enable)},
    {"alDisable", KY_AUDIO_SLOT(Disable)},
    {"alIsEnabled", KY_AUDIO_SLOT(IsEnabled)},
    {"alGetString", KY_AUDIO_SLOT(GetString)},
    {"alcGetString", KY_AUDIO_SLOT(ContextGetString)},
    {"alGetBooleanv", KY_AUDIO_SLOT(GetBooleanv)},
    {"alGetIntegerv", KY_AUDIO_SLOT(GetIntegerv)},
    {"alGetFloatv", KY_AUDIO_SLOT(GetFloatv)},
    {"alGetDoublev", KY_AUDIO_SLOT(GetDoublev)},
    {"alGetBoolean", KY_AUDIO_SLOT(GetBoolean)},
    {"alGetInteger", KY_AUDIO_SLOT(GetInteger)},
    {"alGetFloat", KY_AUDIO_SLOT(GetFloat)},
    {"alGetDouble", KY_AUDIO_SLOT(GetDouble)},
    {"alGetError", KY_AUDIO_SLOT(GetError)},
    {"alGetEnumValue", KY_AUDIO_SLOT(GetEnumValue)},
    {"alListenerf", KY_AUDIO_SLOT(Listenerf)},
    {"alListener3f", KY_AUDIO_SLOT(Listener3f)},
    {"alListenerfv", KY_AUDIO_SLOT(Listenerfv)},
    {"alListeneri", KY_AUDIO_SLOT(Listeneri)},
    {"alListener3i", KY_AUDIO_SLOT(Listener3i)},
    {"alListeneriv", KY_AUDIO_SLOT(Listeneriv)},
    {"alGetListenerf", KY_AUDIO_SLOT(GetListenerf)},
    {"alGetListener3f", KY_AUDIO_SLOT(GetListener3f)},
    {"alGetListenerfv", KY_AUDIO_SLOT(GetListenerfv)},
    {"alGetListeneri", KY_AUDIO_SLOT(GetListeneri)},
    {"alGetListener3i", KY_AUDIO_SLOT(GetListener3i)},
    {"alGetListeneriv", KY_AUDIO_SLOT(GetListeneriv)},
    {"alGenSources", KY_AUDIO_SLOT(GenSources)},
    {"alDeleteSources", KY_AUDIO_SLOT(DeleteSources)},
    {"alIsSource", KY_AUDIO_SLOT(IsSource)},
    {"alSourcef", KY_AUDIO_SLOT(Sourcef)},
    {"alSource3f", KY_AUDIO_SLOT(Source3f)},
    {"alSourcefv", KY_AUDIO_SLOT(Sourcefv)},
    {"alSourcei", KY_AUDIO_SLOT(Sourcei)},
    {"alSource3i", KY_AUDIO_SLOT(Source3i)},
    {"alSourceiv", KY_AUDIO_SLOT(Sourceiv)},
    {"alGetSourcef", KY_AUDIO_SLOT(GetSourcef)},
    {"alGetSource3f", KY_AUDIO_SLOT(GetSource3f)},
    {"alGetSourcefv", KY_AUDIO_SLOT(GetSourcefv)},
    {"alGetSourcei", KY_AUDIO_SLOT(GetSourcei)},
    {"alGetSource3i", KY_AUDIO_SLOT(GetSource3i)},
    {"alGetSourceiv", KY_AUDIO_SLOT(GetSourceiv)},
    {"alSourcePlayv", KY_AUDIO_SLOT(SourcePlayv)},
    {"alSourceStopv", KY_AUDIO_SLOT(SourceStopv)},
    {"alSourceRewindv", KY_AUDIO_SLOT(SourceRewindv)},
    {"alSourcePausev", KY_AUDIO_SLOT(SourcePausev)},
    {"alSourcePlay", KY_AUDIO_SLOT(SourcePlay)},
    {"alSourceStop", KY_AUDIO_SLOT(SourceStop)},
    {"alSourceRewind", KY_AUDIO_SLOT(SourceRewind)},
    {"alSourcePause", KY_AUDIO_SLOT(SourcePause)},
    {"alSourceQueueBuffers", KY_AUDIO_SLOT(SourceQueueBuffers)},
    {"alSourceUnqueueBuffers", KY_AUDIO_SLOT(SourceUnqueueBuffers)},
    {"alGenBuffers", KY_AUDIO_SLOT(GenBuffers)},
    {"alDeleteBuffers", KY_AUDIO_SLOT(DeleteBuffers)},
    {"alIsBuffer", KY_AUDIO_SLOT(IsBuffer)},
    {"alBufferData", KY_AUDIO_SLOT(BufferData)},
    {"alBufferf", KY_AUDIO_SLOT(Bufferf)},
    {"alBuffer3f", KY_AUDIO_SLOT(Buffer3f)},
    {"alBufferfv", KY_AUDIO_SLOT(Bufferfv)},
    {"alBufferi", KY_AUDIO_SLOT(Bufferi)},
    {"alBuffer3i", KY_AUDIO_SLOT(Buffer3i)},
    {"alBufferiv", KY_AUDIO_SLOT(Bufferiv)},
    {"alGetBufferf", KY_AUDIO_SLOT(GetBufferf)},
    {"alGetBuffer3f", KY_AUDIO_SLOT(GetBuffer3f)},
    {"alGetBufferfv", KY_AUDIO_SLOT(GetBufferfv)},
    {"alGetBufferi", KY_AUDIO_SLOT(GetBufferi)},
    {"alGetBuffer3i", KY_AUDIO_SLOT(GetBuffer3i)},
    {"alGetBufferiv", KY_AUDIO_SLOT(GetBufferiv)},
    {"alDopplerFactor", KY_AUDIO_SLOT(DopplerFactor)},
    {"alDopplerVelocity", KY_AUDIO_SLOT(DopplerVelocity)},
    {"alSpeedOfSound", KY_AUDIO_SLOT(SpeedOfSound)},
    {"alDistanceModel", KY_AUDIO_SLOT(DistanceModel)},
    {"alcCreateContext", KY_AUDIO_SLOT(CreateContext)},
    {"alcMakeContextCurrent", KY_AUDIO_SLOT(MakeContextCurrent)},
    {"alcProcessContext", KY_AUDIO_SLOT(ProcessContext)},
    {"alcSuspendContext", KY_AUDIO_SLOT(SuspendContext)},
    {"alcDestroyContext", KY_AUDIO_SLOT(DestroyContext)},
    {"alcGetCurrentContext", KY_AUDIO_SLOT(GetCurrentContext)},
    {"alcGetContextsDevice", KY_AUDIO_SLOT(GetContextsDevice)},
    {"alcOpenDevice", KY_AUDIO_SLOT(OpenDevice)},
    {"alcCloseDevice", KY_AUDIO_SLOT(CloseDevice)},
    {"alcGetError", KY_AUDIO_SLOT(DeviceGetError)},
    {"alcGetEnumValue", KY_AUDIO_SLOT(DeviceGetEnumValue)},
    {"alcGetString", KY_AUDIO_SLOT(DeviceGetString)},
    {"alcGetIntegerv", KY_AUDIO_SLOT(DeviceGetIntegerv)},
    {"alcCaptureOpenDevice", KY_AUDIO_SLOT(CaptureOpenDevice)},
    {"alcCaptureCloseDevice", KY_AUDIO_SLOT(CaptureCloseDevice)},
    {"alcCaptureStart", KY_AUDIO_SLOT(CaptureStart)},
    {"alcCaptureStop", KY_AUDIO_SLOT(CaptureStop)},
    {"alcCaptureSamples", KY_AUDIO_SLOT(CaptureSamples)},
    {"alcGetIntegerv", KY_AUDIO_SLOT(CaptureGetIntegerv)},
};

#undef KY_AUDIO_SLOT

// Compares the number of rows only, not their names or order. The bounds check in
// kyPlatformAudioEntryName depends on this equality, because it tests the layer's constant rather
// than the array size.
static_assert(sizeof(s_audioEntries) / sizeof(s_audioEntries[0]) == kyAudioAbstractionLayer::LIBRARY_ENTRY_COUNT,
              "one row per library entry of the audio layer");

} // namespace

// Rewrites every slot on each call, so a name that is not found clears a pointer left by an
// earlier binding. A null lookup therefore unbinds the whole table and returns 0.
unsigned int kyPlatformBindAudioEntries(kyPlatformAudioLookup lookup, void* library)
{
    unsigned int found = 0;
    for (const kyAudioEntry& entry : s_audioEntries) {
        *entry.slot = lookup ? lookup(library, entry.name) : nullptr;
        // Counts rows, not distinct names: a library that offers alcGetString adds two to the
        // result.
        if (*entry.slot)
            ++found;
    }
    return found;
}

// Returns null for an index past the end and then leaves the caller's slot variable untouched.
// Callers can walk the table by counting up from 0 until null comes back.
const char* kyPlatformAudioEntryName(unsigned int index, void*** slot)
{
    if (index >= kyAudioAbstractionLayer::LIBRARY_ENTRY_COUNT)
        return nullptr;
    // The slot is optional; pass null when just the name is wanted.
    if (slot)
        *slot = s_audioEntries[index].slot;
    return s_audioEntries[index].name;
}
