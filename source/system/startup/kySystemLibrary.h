#ifndef KYSYSTEMLIBRARY_H
#define KYSYSTEMLIBRARY_H

#include "kySystemExport.h"

class kyLibReference;

/// Brings the whole system up. Counted: only the call that finds the use
/// count at 0 works (checks the five libraries against version 2.10.6,
/// creates the OpenGL and OpenAL engine objects at slot 2 without activating
/// them, loads the modules listed under the user keys KY_GRAPHICS_ENGINE and
/// then KY_AUDIO_ENGINE, environment first); every call adds one to the
/// count. A failing version check throws kyFatalError and leaves the count
/// as it was.
KYSYSTEM_EXPORT void kyStartUpTolvane();

/// Takes the system down. Without force the call that finds the count at 1
/// tears down and the others count down (never below 0); with force any
/// non-zero count tears down and becomes 0. The tear-down stops the loader
/// threads, then under the scene-graph edit lock empties the caches and
/// registries (image cache, database and image managers, fonts, intersector,
/// context storage, node interfaces, default format, adapter caches),
/// destroys both engines and deselects them, uninstalls the render-context
/// factory and the dynamic loader's factory, releases the application,
/// stops the deallocator threads after they released their queues and
/// releases the level-1 cleanup references (every level with fullCleanUp).
/// Every call ends by yielding the processor.
KYSYSTEM_EXPORT void kyShutDownTolvane(bool force, bool fullCleanUp);

/// Checks the base, image, graph, database and system libraries, in that
/// order, against one required version; the first failing check throws.
KYSYSTEM_EXPORT void kyCheckLibraryVersion(int major, int minor, int patch);

/// The system library's own check: a later required version throws
/// kyFatalError "Required 'system' library version (%d,%d,%d) is later than
/// current version (%d,%d,%d)"; an earlier one sends the notice "Current
/// 'system' library version (%d,%d,%d) is newer than required version
/// (%d,%d,%d)"; only major * 10000 + minor * 100 + patch counts.
KYSYSTEM_EXPORT void kyCheckLibraryVersion_system(int major, int minor, int patch);

/// A new reference (count 0) that keeps libkySystem64.so loaded while it
/// lives; the caller takes it.
KYSYSTEM_EXPORT kyLibReference* kyGetLibReference_system();

/// The use count of kyStartUpTolvane/kyShutDownTolvane (0 while stopped).
KYSYSTEM_EXPORT int kyGetTolvaneUseCount();

#endif
