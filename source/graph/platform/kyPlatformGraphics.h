#ifndef KYPLATFORMGRAPHICS_H
#define KYPLATFORMGRAPHICS_H

#include "kyGraphExport.h"
#include "kyGraphicsEntryTable.h"
#include "kyGraphicsLoader.h"
#include "kyString.h"

/// True when name is one of the space-separated words of extensions.
KYGRAPH_EXPORT bool kyPlatformHasExtension(const char* extensions, const char* name);

/// The text of a graphics-library error code ("GL_INVALID_ENUM", ...; other
/// codes as "Unknown graphics error 0x%04x").
KYGRAPH_EXPORT kyString kyPlatformGraphicsErrorDescription(unsigned int code);

#endif
