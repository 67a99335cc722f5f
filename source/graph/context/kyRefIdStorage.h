#ifndef KYREFIDSTORAGE_H
#define KYREFIDSTORAGE_H

#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyQueue.h"
#include "kyReference.h"

/// Graphics-library names (textures, display lists, buffers, frame buffers)
/// waiting to be deleted in one render context, used as a stack: the name
/// appended last is taken first; the storage grows in steps of 1000.
///
/// An object that owns names in a context keeps a reference to the context's
/// storage of the matching kind and appends its names when it is released,
/// possibly on a deallocator thread, while the render thread takes them: the
/// queue is locked and the reference count is atomic, so the storage may
/// outlive its context.
class KYGRAPH_EXPORT kyRefIdStorage : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kyRefIdStorage();
    ~kyRefIdStorage() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// Appends one name.
    void addID(unsigned int id);
    /// Appends count names from ids (nothing for a null array).
    void addIDs(const unsigned int* ids, unsigned int count);
    /// Takes the newest name into id; false (id untouched) when empty.
    bool getID(unsigned int& id);
    /// Moves every waiting name into names (newest first) and empties the
    /// storage; returns how many there were.
    unsigned int takeAll(kyDynamicArray<unsigned int>& names);
    unsigned int getSize() const;
    bool isEmpty() const { return getSize() == 0; }

private:
    kyRefIdStorage(const kyRefIdStorage&);
    kyRefIdStorage& operator=(const kyRefIdStorage&);

    kyMutex m_mutex;
    kyQueue<unsigned int> m_ids;
};

#endif
