#ifndef KYPLATFORMGRAPHICS_H
#define KYPLATFORMGRAPHICS_H

#include "kyGraphExport.h"
#include "kyString.h"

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

/// Fills kyGraphicsAbstractionLayer and the capability data of
/// kyGraphicsEngine (version, shading version, renderer, vendor, extensions,
/// maximum texture size, texture units, flags) from the OpenGL context current
/// on the calling thread, through EGL's procedure lookup (libEGL.so.1, loaded
/// at run time and kept loaded). Flags come from the version and extension
/// strings, never from a lookup's result: a lookup may hand out a stub for a
/// name the driver does not know. The sizes and offsets of BufferData,
/// BufferSubData and GetBufferSubData are widened by adapters. Returns false
/// with the reason in failure when EGL cannot be loaded or no context is
/// current; nothing is changed then. For an engine's activate.
KYGRAPH_EXPORT bool kyPlatformLoadGraphics(kyString& failure);

/// True when name is one of the space-separated words of extensions.
KYGRAPH_EXPORT bool kyPlatformHasExtension(const char* extensions, const char* name);

/// The text of a graphics-library error code ("GL_INVALID_ENUM", ...; other
/// codes as "Unknown graphics error 0x%04x").
KYGRAPH_EXPORT kyString kyPlatformGraphicsErrorDescription(unsigned int code);

#endif
