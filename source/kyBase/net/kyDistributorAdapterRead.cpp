#include "kyDistributorAdapterRead.h"

#include "kyDistributor.h"

kyDistributorAdapterRead::kyDistributorAdapterRead() : kySerializeAdapterMemory(nullptr, 0) {}

kyDistributorAdapterRead::~kyDistributorAdapterRead()
{
    // The memory adapter never owns the block: the bytes go with the file.
    m_file = nullptr;
}

void kyDistributorAdapterRead::setFileData(kyDistributorFileData* file)
{
    m_file = file;
    if (file && file->m_data.getSize())
        reset(&file->m_data[0], file->m_data.getSize());
    else
        reset(nullptr, 0);
}
