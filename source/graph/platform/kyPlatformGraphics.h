#ifndef KYPLATFORMGRAPHICS_H
#define KYPLATFORMGRAPHICS_H

#include "kyGraphExport.h"
#include "kyGraphicsEntryTable.h"
#include "kyString.h"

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
