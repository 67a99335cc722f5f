#ifndef KYAUDIOENGINE_OPENAL_H
#define KYAUDIOENGINE_OPENAL_H

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kySystemExport.h"

/// The system's OpenAL audio engine, entered as audio engine type 2.
///
/// activate reports failures as messages and never throws. Unless the user
/// key "TOLVANE_DISABLE_OPENAL" (environment first) is yes, it loads OpenAL
/// Soft once (the library stays loaded until deactivation), binds the 91
/// library entries of kyAudioAbstractionLayer by name and the error texts,
/// opens the default device, makes a context without attributes current,
/// and takes the first number of the version string as s_ky_version.
/// Below 1.1 the context and device are closed again; otherwise the version,
/// renderer and vendor are reported, s_ky_extensions set, the distance model
/// set to inverse distance clamped and the engine made current. deactivate
/// and the destructor release context and device, clear s_currentEngine when
/// it is this engine and unload the library; the layer's entries stay as they
/// are (callers ask kyAudioEngine::hasValidEngine first).
class KYSYSTEM_EXPORT kyAudioEngine_OpenAL : public kyAudioEngine
{
public:
    kyAudioEngine_OpenAL() = default;
    ~kyAudioEngine_OpenAL() override;

    void activate() override;
    void deactivate() override;

    /// Whether the library is loaded.
    bool isLibraryLoaded() const { return m_library != nullptr; }
    kyAudioDevice_struct* getDevice() const { return m_device; }
    kyAudioContext_struct* getContext() const { return m_context; }

private:
    void release();

    void* m_library = nullptr;
    kyAudioDevice_struct* m_device = nullptr;
    kyAudioContext_struct* m_context = nullptr;
};

/// The text of an OpenAL error code, translated for the library's messages:
/// 0xA001 "Invalid name parameter", 0xA002 "Invalid kyEnum", 0xA003 "Invalid
/// value", 0xA004 "Invalid operation", 0xA005 "Out of memory"; any other code
/// "Unknown Error:" followed by the code in decimal.
KYSYSTEM_EXPORT kyString kyAudioErrorText(kyEnum error);

/// Creates the process's OpenAL engine and enters it as audio engine type 2,
/// when there is none yet.
KYSYSTEM_EXPORT void kyCreateOpenALEngine();
/// Deletes the process's OpenAL engine and clears its registry slot, so that
/// selecting type 2 before the next kyCreateOpenALEngine is "not implemented"
/// instead of reaching a deleted object.
KYSYSTEM_EXPORT void kyDestroyOpenALEngine();
/// The process's OpenAL engine; null outside kyCreateOpenALEngine and
/// kyDestroyOpenALEngine.
KYSYSTEM_EXPORT kyAudioEngine_OpenAL* kyGetOpenALEngine();

#endif
