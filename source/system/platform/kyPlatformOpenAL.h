#ifndef KYPLATFORMOPENAL_H
#define KYPLATFORMOPENAL_H

/// Loads the audio library (OpenAL Soft's libopenal.so.1, found the way the
/// dynamic linker finds libraries); null when it cannot be loaded.
void* kyPlatformOpenALLoad();
/// The address of name in library; null when it lacks it.
void* kyPlatformOpenALSymbol(void* library, const char* name);
/// Unloads library.
void kyPlatformOpenALFree(void* library);

#endif
