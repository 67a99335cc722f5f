#ifndef KYPLATFORMLIBRARY_H
#define KYPLATFORMLIBRARY_H

/// A handle that keeps the shared library holding this code (the base
/// library) loaded until it is given to kyPlatformFreeLibrary; null when the
/// library cannot be found.
void* kyPlatformLoadOwnLibrary();

/// The same for the loaded shared library that holds address (code or data
/// of any library of the process); null when no loaded library holds it.
void* kyPlatformLoadLibraryOf(const void* address);

/// Gives back a handle from kyPlatformLoadOwnLibrary; the library unloads when
/// no other handle holds it. A null handle is ignored.
void kyPlatformFreeLibrary(void* handle);

#endif
