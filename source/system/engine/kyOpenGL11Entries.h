#ifndef KYOPENGL11ENTRIES_H
#define KYOPENGL11ENTRIES_H

#include "kyGraphicsAbstractionLayer.h"
#include "kyString.h"
#include "kySystemExport.h"

/// Fills the graphics layer's 130 OpenGL 1.1 entries (imp_kyBegin to
/// imp_kyFinish, named and placed as the graph's loader table names them)
/// with the functions of the linked OpenGL library, then
/// imp_kyGraphicsErrorDescription with kyGraphicsErrorText. glPolygonOffset
/// is not among them: the engine adds it after its version test. The
/// functions act on the context current on the calling thread, GLX or EGL.
/// Returns the number of OpenGL entries filled (130).
KYSYSTEM_EXPORT unsigned int kyInstallOpenGL11Entries();

/// The text of a graphics error code, translated for the library's messages
/// ("TolvaneSDK"): 0x0500 "Invalid kyEnum", 0x0501 "Invalid value", 0x0502
/// "Invalid operation", 0x0503 "Stack overflow", 0x0504 "Stack underflow",
/// 0x0505 "Out of memory", 0x0506 "Invalid framebuffer operation"; any other
/// code "Unknown Error:" followed by the code in decimal (0 too).
KYSYSTEM_EXPORT kyString kyGraphicsErrorText(unsigned int code);

/// Range drawing where the library has none: draws with imp_kyDrawElements
/// from mode, count, type and indices; start and end are not needed.
KYSYSTEM_EXPORT void kyDrawRangeElementsFallback(kyEnum mode, unsigned int start, unsigned int end, int count,
                                                 kyEnum type, const void* indices);

#endif
