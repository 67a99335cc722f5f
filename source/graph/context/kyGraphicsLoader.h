#ifndef KYGRAPHICSLOADER_H
#define KYGRAPHICSLOADER_H

#include "kyGraphExport.h"
#include "kyString.h"

// The graph library's OpenGL loader, public for the engines that start from
// it (the system library's OpenGL engine) and apply decisions of their own.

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

/// Puts the loader's adapters into imp_kyBufferData, imp_kyBufferSubData and
/// imp_kyGetBufferSubData, each calling the driver function given (whose
/// sizes and offsets are pointer-sized); a null function leaves its entry
/// null. For engines that look the buffer entries up themselves.
KYGRAPH_EXPORT void kyPlatformAdaptBufferEntries(void* bufferData, void* bufferSubData, void* getBufferSubData);

#endif
