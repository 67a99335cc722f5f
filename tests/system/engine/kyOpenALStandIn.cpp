// A stand-in for the audio library, found first through LD_LIBRARY_PATH in
// a child process of the engine tests: built once reporting version 1.0
// (KY_STAND_IN_OLD) and once without alcOpenDevice (KY_STAND_IN_NO_OPEN).
// It counts the devices and contexts it has open.
//
// Each entry has exactly the type the engine calls it through (its opaque
// device and context types, the unsigned 32-bit enumerant): a call through a
// pointer of another function type is undefined, and the sanitizer's
// function check stops the child on it.

struct kyAudioDevice_struct;
struct kyAudioContext_struct;

namespace {
typedef unsigned int kyStandInEnum;

int s_standInDevices = 0;
int s_standInContexts = 0;
char s_standInContext;
}

extern "C" {

__attribute__((visibility("default"))) int kyStandInOpenObjects()
{
    return s_standInDevices + s_standInContexts;
}

#ifdef KY_STAND_IN_OLD
namespace {
char s_standInDevice;
}

__attribute__((visibility("default"))) kyAudioDevice_struct* alcOpenDevice(const char*)
{
    ++s_standInDevices;
    return reinterpret_cast<kyAudioDevice_struct*>(&s_standInDevice);
}
#endif

__attribute__((visibility("default"))) unsigned char alcCloseDevice(kyAudioDevice_struct*)
{
    --s_standInDevices;
    return 1;
}

__attribute__((visibility("default"))) kyAudioContext_struct* alcCreateContext(kyAudioDevice_struct*, const int*)
{
    ++s_standInContexts;
    return reinterpret_cast<kyAudioContext_struct*>(&s_standInContext);
}

__attribute__((visibility("default"))) void alcDestroyContext(kyAudioContext_struct*)
{
    --s_standInContexts;
}

__attribute__((visibility("default"))) unsigned char alcMakeContextCurrent(kyAudioContext_struct*)
{
    return 1;
}

__attribute__((visibility("default"))) const char* alGetString(kyStandInEnum name)
{
    return name == 0xB002 ? "1.0 stand-in" : "stand-in";
}

__attribute__((visibility("default"))) void alDistanceModel(kyStandInEnum) {}
}
