#ifndef KYLIBRARYLOAD_H
#define KYLIBRARYLOAD_H

#include "kyString.h"

/// Loads a shared library by file name (the extension already added). The
/// name is tried as given and with "lib" before its file part (the name the
/// build gives shared libraries). With searchPaths each is resolved against
/// TOLVANE_PATH first and, when no file is found, left to the loader's own
/// search; without it only the exact files are tried. Null on failure, with
/// the loader's text of the first attempt in errorText (when given).
void* kyLoadLibraryFile(const kyString& fileName, bool searchPaths, kyString* errorText);

/// The extension a library name gets when it has none.
inline const char* kyLibraryExtension()
{
    return ".so";
}

/// Whether the file part of path (after its last "/" or "\\") holds a dot:
/// a dot in a folder name ("~/.cache/", "my.app/") is no extension.
inline bool kyFileNameHasDot(const kyString& path)
{
    const char* text = path.getString();
    bool dot = false;
    for (unsigned int i = 0; i < path.length(); ++i) {
        if (text[i] == '/' || text[i] == '\\')
            dot = false;
        else if (text[i] == '.')
            dot = true;
    }
    return dot;
}

#endif
