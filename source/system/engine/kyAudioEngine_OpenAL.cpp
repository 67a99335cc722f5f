// The OpenAL audio engine: OpenAL Soft loaded at activation, the audio layer
// bound by name, the default device and context, the error texts.
#include "kyAudioEngine_OpenAL.h"

#include "kyAudioEntryBinding.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyStringParser.h"
#include "platform/kyPlatformOpenAL.h"

namespace {

// Runs OpenAL through the function pointers of the audio layer, which activate() fills from the
// loaded library and release() uses to take everything down again. Activation goes from library to
// entries, device, context and version check; a step that fails ends it with a message before
// s_currentEngine is set. One engine object is held in s_openALEngine and entered in slot 2 of the
// engine registry, so the create and destroy functions have to keep the two in step.
typedef kyAudioAbstractionLayer A;

const kyMessageLevel KY_AUDIO_BANNER = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL | KY_MESSAGE_NO_TRANSLATION;
const kyMessageLevel KY_AUDIO_REPORT = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;
const kyMessageLevel KY_AUDIO_DISABLED = KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL;

const kyEnum KY_AL_VENDOR_NAME = 0xB001;
const kyEnum KY_AL_VERSION_NAME = 0xB002;
const kyEnum KY_AL_RENDERER_NAME = 0xB003;
const kyEnum KY_AL_EXTENSIONS_NAME = 0xB004;
const kyEnum KY_AL_INVERSE_DISTANCE_CLAMPED_MODEL = 0xD003;

/// The engine banner, made once when the library is loaded.
const kyString s_openALEngineBanner = kyString("Tolvane3D OpenAL engine version ") + kyString(KY_SYSTEM_VERSION_TEXT);

kyString kyOpenALString(kyEnum name)
{
    // A missing entry and a null answer both become an empty string, so callers can hand the
    // result straight to the parser or a message. OpenAL answers these queries for the current
    // context, so activate() makes one current first.
    const char* text = A::imp_kyAudioGetString ? A::imp_kyAudioGetString(name) : nullptr;
    return text ? kyString(text) : kyString();
}

kyAudioEngine_OpenAL* s_openALEngine = nullptr;

} // namespace

kyAudioEngine_OpenAL::~kyAudioEngine_OpenAL()
{
    release();
}

void kyAudioEngine_OpenAL::deactivate()
{
    release();
}

// Shared by deactivate() and the destructor. A second call returns at the first test, because
// m_library is null by then. The order is fixed: a context must not be current when it is
// destroyed, a device must have lost its contexts before it closes, and the library goes last
// because the calls above run code inside it.
void kyAudioEngine_OpenAL::release()
{
    if (!m_library || !A::imp_kyAudioOpenDevice)
        return;
    // A library that lacks an entry (a stand-in, an old one) is never
    // called through an empty entry.
    if (A::imp_kyAudioMakeContextCurrent)
        A::imp_kyAudioMakeContextCurrent(nullptr);
    if (m_context && A::imp_kyAudioDestroyContext)
        A::imp_kyAudioDestroyContext(m_context);
    m_context = nullptr;
    if (m_device && A::imp_kyAudioCloseDevice)
        A::imp_kyAudioCloseDevice(m_device);
    m_device = nullptr;
    // Another engine may have become current in the meantime; its registration is left alone.
    if (s_currentEngine == this)
        s_currentEngine = nullptr;
    kyPlatformOpenALFree(m_library);
    m_library = nullptr;
}

void kyAudioEngine_OpenAL::activate()
{
    kyMessage::message(KY_AUDIO_BANNER, s_openALEngineBanner.getString());
    if (kyKeyDatabase::getDefaultUserKey(kyString("TOLVANE_DISABLE_OPENAL"), kyString("No")).yesNo()) {
        kyMessage::message(KY_AUDIO_DISABLED, "No OpenAL libs will be installed !!");
        return;
    }
    // A library kept from an earlier activation is used again; its entries are bound anew below
    // either way.
    if (!m_library) {
        m_library = kyPlatformOpenALLoad();
        if (!m_library) {
            kyMessage::message(KY_AUDIO_DISABLED, "No OpenAL libs installed !! Audio support is disabled !!");
            return;
        }
    }
    kyPlatformBindAudioEntries(&kyPlatformOpenALSymbol, m_library);
    // This entry is the program's own function, not one of the library's, so it is set separately
    // from the binding by name.
    A::imp_kyAudioErrorDescription = &kyAudioErrorText;
    if (!A::imp_kyAudioOpenDevice) {
        kyMessage::message(KY_MESSAGE_WARNING, "No OpenAL symbols found !! Audio support is disabled !!");
        return;
    }
    m_device = A::imp_kyAudioOpenDevice(nullptr);
    if (!m_device) {
        kyMessage::message(KY_MESSAGE_WARNING, "Couldn't open default audio device");
        return;
    }
    m_context = A::imp_kyAudioCreateContext(m_device, nullptr);
    if (!m_context) {
        kyMessage::message(KY_MESSAGE_WARNING, "Couldn't create default audio context");
        return;
    }
    A::imp_kyAudioMakeContextCurrent(m_context);

    const kyString version = kyOpenALString(KY_AL_VERSION_NAME);
    unsigned char matched = 0;
    // With a version string such as "1.1 ALSOFT 1.23.1" the first part is "1.1"; the later numbers
    // play no role.
    kyArray<kyString> parts = parse(kyString("%'^0-9'%*%n"), version, &matched, '.');
    // The cast to float matters for the test below: 1.1 becomes exactly 1.1f and passes, while 1.1
    // kept as a double could compare as smaller than 1.1f.
    if (parts.getSize() > 0)
        s_ky_version = static_cast<float>(parts[0].real('.'));
    if (s_ky_version < 1.1f) {
        kyMessage::message(KY_MESSAGE_WARNING, "OpenAL Audio Engine Version:%s is too old", version);
        A::imp_kyAudioMakeContextCurrent(nullptr);
        A::imp_kyAudioDestroyContext(m_context);
        A::imp_kyAudioCloseDevice(m_device);
        // Cleared so that a later release() does not destroy the context or close the device a
        // second time. The library itself stays loaded.
        m_context = nullptr;
        m_device = nullptr;
        return;
    }
    kyMessage::message(KY_AUDIO_REPORT, "OpenAL Audio Engine Version:%s", version);
    kyMessage::message(KY_AUDIO_REPORT, "OpenAL Audio Engine Renderer:%s", kyOpenALString(KY_AL_RENDERER_NAME));
    kyMessage::message(KY_AUDIO_REPORT, "OpenAL Audio Engine Vendor:%s", kyOpenALString(KY_AL_VENDOR_NAME));
    s_ky_extensions = kyOpenALString(KY_AL_EXTENSIONS_NAME);
    A::imp_kyAudioDistanceModel(KY_AL_INVERSE_DISTANCE_CLAMPED_MODEL);
    // Set last, so the engine counts as current only once its context works and its version is
    // accepted.
    s_currentEngine = this;
}

kyString kyAudioErrorText(kyEnum error)
{
    const char* text = nullptr;
    switch (error) {
    case 0xA001: text = "Invalid name parameter"; break;
    case 0xA002: text = "Invalid kyEnum"; break;
    case 0xA003: text = "Invalid value"; break;
    case 0xA004: text = "Invalid operation"; break;
    case 0xA005: text = "Out of memory"; break;
    default: break;
    }
    const kyString sender("TolvaneSDK");
    if (text)
        return kyMessage::translate(sender, kyString(text));
    // The number is added after translation, so one translated text serves all unknown codes:
    // 0xA006 gives "Unknown Error:" followed by 40966.
    return kyMessage::translate(sender, kyString("Unknown Error:")) + kyString::str("%u", error);
}

void kyCreateOpenALEngine()
{
    if (s_openALEngine)
        return;
    s_openALEngine = new kyAudioEngine_OpenAL;
    kyAudioEngine::s_engine[2] = s_openALEngine;
}

void kyDestroyOpenALEngine()
{
    if (!s_openALEngine)
        return;
    kyAudioEngine_OpenAL* engine = s_openALEngine;
    s_openALEngine = nullptr;
    // The slot is cleared only while it still holds this engine, and before the delete, so the
    // registry never points to a deleted object.
    if (kyAudioEngine::s_engine[2] == engine)
        kyAudioEngine::s_engine[2] = nullptr;
    delete engine;
}

kyAudioEngine_OpenAL* kyGetOpenALEngine()
{
    return s_openALEngine;
}
