#ifndef KYLIBREFERENCE_H
#define KYLIBREFERENCE_H

#include "kyBaseExport.h"
#include "kyThreadSafeReference.h"

/// Reference-counted handle of a loaded shared library: while the object
/// lives the library stays loaded, and the destructor (run when the last
/// reference goes) gives the handle back. Copies of a pointer to it share it.
class KYBASE_EXPORT kyLibReference : public kyThreadSafeReference
{
public:
    /// Takes over a handle of a library that is already loaded (null for none).
    explicit kyLibReference(void* handle);
    ~kyLibReference() override;

    /// The library handle; null when no library is held.
    void* getHandle() const { return m_handle; }
    /// The object itself: a library reference is always shared, never copied.
    kyReference* clone() const override;

private:
    kyLibReference(const kyLibReference&) = delete;
    kyLibReference& operator=(const kyLibReference&) = delete;

    void* m_handle;
};

#endif
