#ifndef KYAUDIOENTRYBINDING_H
#define KYAUDIOENTRYBINDING_H

#include "kyGraphExport.h"

// The binding of the audio layer by name, done by the graph's platform layer
// and public for the audio engines that load the audio library.

/// Looks up one entry of the loaded audio library by its name ("alSourcePlay",
/// "alcOpenDevice"); null when the library lacks it.
typedef void* (*kyPlatformAudioLookup)(void* library, const char* name);

/// Fills the 91 library entries of kyAudioAbstractionLayer by name through
/// lookup on library, in the audio library's order (alcGetString and
/// alcGetIntegerv twice each, into their two entries). A name the library
/// lacks leaves its entry null. imp_kyAudioErrorDescription is the engine's
/// and is not touched. Returns the number of entries found. For an audio
/// engine's activate.
KYGRAPH_EXPORT unsigned int kyPlatformBindAudioEntries(kyPlatformAudioLookup lookup, void* library);

/// The OpenAL name the entry at index (0 to 90, lookup order) is bound to and
/// its slot; null past the end. For tests that check the binding.
KYGRAPH_EXPORT const char* kyPlatformAudioEntryName(unsigned int index, void*** slot);

#endif
