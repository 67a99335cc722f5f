#ifndef KYLIBREFERENCE_H
#define KYLIBREFERENCE_H

#include "kyBaseExport.h"
#include "kyString.h"
#include "kyThreadSafeReference.h"

/// Reference-counted handle of a loaded shared library: while the object
/// lives the library stays loaded, and the destructor (run when the last
/// reference goes) gives the handle back. Copies of a pointer to it share it.
///
/// One reference can be parked process-wide (delayReference), so that a
/// holder may drop its own reference while code of the library still runs
/// (a module destroying itself): the parked library is released by the next
/// delayReference of another reference, by cleanUpDelayedLibReference, or by
/// the clean-up of the base library's references (level 0).
class KYBASE_EXPORT kyLibReference : public kyThreadSafeReference
{
public:
    /// Takes over a handle of a library that is already loaded (null for none).
    explicit kyLibReference(void* handle);
    /// Loads a library by name: a name without "." gets ".so"; the name is
    /// resolved against the search paths (TOLVANE_PATH), tried also with the
    /// "lib" prefix, and left to the loader's own search when no file is
    /// found. The handle is null when loading fails (no message). An error
    /// thrown while the library initialises is reported as a fatal message
    /// ("Thread %d threw exception ('%s') outside library '%s'", or "Thread
    /// %d threw unknown exception outside library '%s'") and leaves the
    /// handle null.
    explicit kyLibReference(kyString name);
    ~kyLibReference() override;

    /// The library handle; null when no library is held.
    void* getHandle() const { return m_handle; }
    /// The object itself: a library reference is always shared, never copied.
    kyReference* clone() const override;

    /// Parks this reference as the delayed library reference (taking one
    /// reference) and releases the one parked before. Nothing when this is
    /// already parked or when its count is 0.
    void delayReference();
    /// Releases the parked reference, if any.
    static void cleanUpDelayedLibReference();
    /// The parked reference (no reference taken); null when none is parked.
    static kyLibReference* getDelayedLibReference();

private:
    kyLibReference(const kyLibReference&) = delete;
    kyLibReference& operator=(const kyLibReference&) = delete;

    void* m_handle;
};

#endif
