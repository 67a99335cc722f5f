#ifndef KYADAPTERSHAREDDATA_H
#define KYADAPTERSHAREDDATA_H

#include "kyBaseExport.h"
#include "kyReference.h"

/// A record of what a writer remembers about one object, for entries of the
/// adapter's kyRefInstanceDictionary under the object's address: the
/// identifier of its full chunk, the chunk size worked out for it and
/// whether the full chunk has been written. (The object stream itself keeps
/// these in the dictionary's numbers, kyRefInstanceDictionary::Number.)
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
