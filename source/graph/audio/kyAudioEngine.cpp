/*
 * Holds the engine table and switches engines: the old one is deactivated and the shared data
 * cleared before the new one is activated.
 */
#include "kyAudioEngine.h"

#include "kyError.h"

kyAudioEngine* kyAudioEngine::s_engine[kyAudioEngine::ENGINE_SLOTS] = {};
kyAudioEngineType kyAudioEngine::s_engineType = -2;
std::atomic<kyAudioEngine*> kyAudioEngine::s_currentEngine{nullptr};
float kyAudioEngine::s_ky_version = 0.0f;
kyString kyAudioEngine::s_ky_extensions;

kyAudioEngine::~kyAudioEngine()
{
    kyAudioEngine* self = this;
    // The exchange clears the pointer only while it names this engine, so destroying an idle
    // engine leaves the active one selected.
    s_currentEngine.compare_exchange_strong(self, nullptr);
}

void kyAudioEngine::deactivate()
{
    kyAudioEngine* self = this;
    s_currentEngine.compare_exchange_strong(self, nullptr);
}

void kyAudioEngine::useEngine(kyAudioEngineType type)
{
    if (type == s_engineType)
        return;
    if (kyAudioEngine* current = s_currentEngine.load())
        current->deactivate();
    s_currentEngine = nullptr;
    s_ky_version = 0.0f;
    s_ky_extensions = kyString();
    if (type >= 0) {
        if (type >= ENGINE_SLOTS || !s_engine[type])
            kyExceptionThrows::kyThrowFatal("Audio Engine %d is not implemented", type);
        s_engine[type]->activate();
    }
    // A throw above skips this line, so a later call with the same refused type tries again.
    s_engineType = type;
}

kyAudioEngine* kyAudioEngine::getEngine()
{
    if (s_engineType < 0 || s_engineType >= ENGINE_SLOTS)
        return nullptr;
    return s_engine[s_engineType];
}
