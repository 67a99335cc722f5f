#ifndef KYADAPTERSHAREDDATA_H
#define KYADAPTERSHAREDDATA_H

#include "kyBaseExport.h"
#include "kyReference.h"

/// What a writing object stream remembers about one object, kept in the
/// adapter's kyRefInstanceDictionary under the object's address: the
/// identifier of its full chunk, the chunk size worked out for it and
/// whether the full chunk has been written.
class KYBASE_EXPORT kyAdapterSharedData : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kyAdapterSharedData() : m_objectID(0), m_chunkSize(0), m_written(0) {}
    ~kyAdapterSharedData() override;

    unsigned int m_objectID;
    unsigned int m_chunkSize;
    unsigned char m_written;
};

#endif
