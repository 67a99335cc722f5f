#ifndef KYAUDIOENGINE_H
#define KYAUDIOENGINE_H

#include "kyGraphExport.h"
#include "kyString.h"

#include <atomic>

/// Audio engine slot of the registry: 0 to 9 index kyAudioEngine::s_engine (2
/// is OpenAL); a negative value means that no engine is wanted (-2: none was
/// ever selected).
typedef int kyAudioEngineType;

/// The audio engine registry and the data of the active audio engine.
///
/// The graph library holds only the statics below; an engine is an object of
/// a subclass (the system library's OpenAL engine) that its owner enters into
/// s_engine. Selecting it with useEngine resets the data and calls activate,
/// which fills kyAudioAbstractionLayer and, on success only, sets
/// s_currentEngine. Every user of the audio layer asks hasValidEngine first.
/// The statics are not locked: engines are selected on the application
/// thread before audio is played. s_currentEngine alone is atomic, because
/// stream players' pool threads and render traversals read it while an
/// application thread may select engines.
class KYGRAPH_EXPORT kyAudioEngine
{
public:
    /// Number of registry slots.
    static constexpr int ENGINE_SLOTS = 10;

    kyAudioEngine() = default;
    kyAudioEngine(const kyAudioEngine&) = delete;
    kyAudioEngine& operator=(const kyAudioEngine&) = delete;
    /// Clears s_currentEngine when it is this engine.
    virtual ~kyAudioEngine();

    /// Loads and binds the audio library, fills the layer, sets s_ky_version
    /// and s_ky_extensions and, on success, s_currentEngine.
    virtual void activate() = 0;
    /// Releases the engine's device and context; clears s_currentEngine when
    /// it is this engine.
    virtual void deactivate();

    /// Selects the engine of type. The same type again does nothing (even
    /// after a failed activation). Otherwise the current engine is
    /// deactivated, s_currentEngine, s_ky_version and s_ky_extensions are
    /// reset, and for a type of 0 or more the registered engine activated;
    /// then s_engineType = type. A type of 10 or more, or an empty slot,
    /// throws kyFatalError "Audio Engine %d is not implemented" after the
    /// reset, and s_engineType keeps its old value.
    static void useEngine(kyAudioEngineType type);
    /// The registered engine of the selected type (also when its activation
    /// failed); null for a negative or too large type and for an empty slot.
    static kyAudioEngine* getEngine();
    static kyAudioEngineType getEngineType() { return s_engineType; }
    /// True exactly when an engine activated successfully.
    static bool hasValidEngine() { return s_currentEngine.load() != nullptr; }
    static float getVersion() { return s_ky_version; }
    static kyString getExtensions() { return s_ky_extensions; }

    /// Engines registered by type; the table does not own them.
    static kyAudioEngine* s_engine[ENGINE_SLOTS];
    static kyAudioEngineType s_engineType;
    static std::atomic<kyAudioEngine*> s_currentEngine;
    static float s_ky_version;
    static kyString s_ky_extensions;
};

#endif
