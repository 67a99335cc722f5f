#ifndef KYPLATFORMDEBUGINFO_H
#define KYPLATFORMDEBUGINFO_H

/// Source files and lines of code addresses, read from the debug information
/// of the images loaded in this process: an image's own debug sections, or a
/// separate debug file found beside it, in its ".debug" directory, under
/// /usr/lib/debug, or in a directory of the search path (by the image's
/// debug link name or by its build id, ".build-id/xx/rest.debug"). A
/// separate file is used only when its build id matches the image's (or,
/// for an image without one, when the checksum of its debug link matches).
/// Nothing is fetched over the network.
///
/// Addresses are frames of a stack: the first may be the exact address of a
/// faulting instruction, the others are return addresses, which are looked
/// up one byte earlier so that they name the line of the call.

/// Receives the source position of the frame at index; called at most once
/// per frame, in frame order, only for frames whose debug information names
/// a file and a line above 0.
typedef void (*kyPlatformLineSink)(void* user, unsigned int index, const char* file, unsigned int line);

/// A reading session over the loaded images; it keeps what it has read for
/// later lookups. Used by one thread at a time.
struct kyPlatformDebugSession;

/// Opens a session. searchPath lists directories separated by ";" that are
/// searched for separate debug files after the standard places (relative
/// ones from the current directory); null or empty for none. Null when the
/// images of the process cannot be listed.
kyPlatformDebugSession* kyPlatformOpenDebugSession(const char* searchPath);
void kyPlatformCloseDebugSession(kyPlatformDebugSession* session);

/// Looks up count frames in the session, which first takes note of images
/// loaded or unloaded since its last lookup. For use outside fault handlers:
/// the reading allocates. False when the images cannot be listed.
bool kyPlatformLookUpLines(kyPlatformDebugSession* session, void* const* frames, unsigned int count,
                           bool firstIsExact, kyPlatformLineSink sink, void* user);

/// The same for a fault handler. The debug information is read in a child
/// process made for this lookup, with a fresh session, at most
/// maximumMilliseconds of time and a bounded amount of memory, and the
/// results come back through a pipe: this process allocates nothing, takes
/// no lock and reads no image, so neither a lock the faulting thread holds
/// (the allocator's, say) nor damaged debug information can stop or fault
/// it. A child that hangs is ended when the time is up; frames it did not
/// answer stay unknown. False when no child could be made.
bool kyPlatformLookUpLinesIsolated(const char* searchPath, void* const* frames, unsigned int count,
                                   bool firstIsExact, unsigned int maximumMilliseconds, kyPlatformLineSink sink,
                                   void* user);

#endif
