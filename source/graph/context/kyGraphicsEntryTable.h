#ifndef KYGRAPHICSENTRYTABLE_H
#define KYGRAPHICSENTRYTABLE_H

#include "kyGraphExport.h"

// The OpenGL loader's table of the graphics layer's entries: their names
// (the OpenGL name without "gl") and slots, for the engines that fill
// entries of their own (the system library's OpenGL 1.1 entries).

/// How the loader fills one entry of kyGraphicsAbstractionLayer.
enum kyGraphicsEntryKind : unsigned int {
    /// "gl" + name.
    KY_ENTRY_CORE,
    /// "gl" + name + suffix when the extension is offered, else "gl" + name.
    KY_ENTRY_CORE_OR_EXTENSION,
    /// "gl" + name + suffix when the extension (and the second one, when
    /// named) is offered; otherwise the entry is left as it was.
    KY_ENTRY_EXTENSION,
    /// As KY_ENTRY_EXTENSION, when either of the two extensions is offered.
    KY_ENTRY_EXTENSION_ANY,
    /// As KY_ENTRY_EXTENSION, but a function that does nothing when the
    /// extension is missing.
    KY_ENTRY_EXTENSION_OR_NOTHING,
    /// A function of the loader's own (the error texts).
    KY_ENTRY_OURS,
    /// Left empty (single-precision forms that the library lacks).
    KY_ENTRY_EMPTY,
};

/// One entry of the loader's table, in the layer's declaration order.
struct kyGraphicsEntry
{
    const char* name;
    void** slot;
    const char* suffix;
    const char* extension;
    const char* extension2;
    kyGraphicsEntryKind kind;
    /// Whether the capability flag a caller must test before calling the
    /// entry is on; null for entries without a gate.
    unsigned char (*gate)();
};

/// The loader's table of all kyGraphicsAbstractionLayer entries.
KYGRAPH_EXPORT const kyGraphicsEntry* kyPlatformGraphicsEntries(unsigned int& count);

#endif
