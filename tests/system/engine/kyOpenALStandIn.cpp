// A stand-in for the audio library, found first through LD_LIBRARY_PATH in
// a child process of the engine tests: built once reporting version 1.0
// (KY_STAND_IN_OLD) and once without alcOpenDevice (KY_STAND_IN_NO_OPEN).
// It counts the devices and contexts it has open.

namespace {
int s_standInDevices = 0;
int s_standInContexts = 0;
char s_standInDevice;
char s_standInContext;
}

extern "C" {

__attribute__((visibility("default"))) int kyStandInOpenObjects()
{
    return s_standInDevices + s_standInContexts;
}

#ifdef KY_STAND_IN_OLD
__attribute__((visibility("default"))) void* alcOpenDevice(const char*)
{
    ++s_standInDevices;
    return &s_standInDevice;
}
#endif

__attribute__((visibility("default"))) unsigned char alcCloseDevice(void*)
{
    --s_standInDevices;
    return 1;
}

__attribute__((visibility("default"))) void* alcCreateContext(void*, const int*)
{
    ++s_standInContexts;
    return &s_standInContext;
}

__attribute__((visibility("default"))) void alcDestroyContext(void*)
{
    --s_standInContexts;
}

__attribute__((visibility("default"))) unsigned char alcMakeContextCurrent(void*)
{
    return 1;
}

__attribute__((visibility("default"))) const char* alGetString(int name)
{
    return name == 0xB002 ? "1.0 stand-in" : "stand-in";
}

__attribute__((visibility("default"))) void alDistanceModel(int) {}
}
