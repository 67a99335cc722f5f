#ifndef KYGRAPHLIBRARY_H
#define KYGRAPHLIBRARY_H

#include "kyGraphExport.h"

class kyLibReference;

/// Checks the version a caller was built for against this library's own
/// (major * 10000 + minor * 100 + patch, compared unsigned): a later one
/// throws kyFatalError "Required 'graph' library version (%d,%d,%d) is later
/// than current version (%d,%d,%d)"; an earlier one sends the notice
/// "Current 'graph' library version (%d,%d,%d) is newer than required
/// version (%d,%d,%d)"; an equal one does nothing.
KYGRAPH_EXPORT void kyCheckLibraryVersion_graph(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkyGraph64.so loaded while it
/// lives; the caller takes it.
KYGRAPH_EXPORT kyLibReference* kyGetLibReference_graph();

/// Registers the object-stream factories of the node classes (kyNode,
/// kyGroup, kyDummyBoundary, kyResourceGroup, kyNodeGuidDict, kyScene, the
/// transforms and origins), of kyState, the state attributes (kyMaterial,
/// kyTexEnv, kyTexGen, kyTexture) and of kyGFXProgram again, replacing the
/// prototypes (for a program that removed them). Each class registers its
/// own when the library is loaded.
KYGRAPH_EXPORT void kyRegisterGraphFactoryObjects();

#endif
