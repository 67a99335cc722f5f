#ifndef KYDISTRIBUTORADAPTERREAD_H
#define KYDISTRIBUTORADAPTERREAD_H

#include "kyBaseExport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

class kyDistributorFileData;

/// What a "remote:" read gives: a memory adapter over a file the server
/// sent, holding the received bytes while it reads them.
class KYBASE_EXPORT kyDistributorAdapterRead : public kySerializeAdapterMemory
{
public:
    /// An adapter over no memory.
    kyDistributorAdapterRead();
    /// Releases the file data, then the memory adapter.
    ~kyDistributorAdapterRead() override;

    /// Holds file and reads its bytes from the start.
    void setFileData(kyDistributorFileData* file);

private:
    kyRefPointer<kyDistributorFileData> m_file;
};

#endif
