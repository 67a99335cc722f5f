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

/// Loads the shared library at path (all symbols bound now, its own symbols
/// kept local). A path without "/" that names a file of the working directory
/// loads that file; other bare names go through the loader's own search.
/// Null on failure, with the loader's text for kyPlatformLibraryError.
void* kyPlatformLoadLibrary(const char* path);

/// The address of the exported symbol name of a loaded library; null when the
/// library does not export it.
void* kyPlatformGetSymbol(void* handle, const char* name);

/// The loader's text for the calling thread's last failed
/// kyPlatformLoadLibrary; empty when there was none.
const char* kyPlatformLibraryError();

/// Whether a regular file exists at path.
bool kyPlatformLibraryFileExists(const char* path);

#endif
