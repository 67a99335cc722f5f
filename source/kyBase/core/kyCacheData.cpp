#include "kyCacheData.h"

template class kyRecycleData_kyBase<kyDynamicArray<unsigned char>>;

kyCacheData::kyCacheData() : m_name() {}

kyCacheData::~kyCacheData()
{
    m_name = nullptr;
}

void kyCacheData::onNewItem(kyDynamicArray<unsigned char>& buffer)
{
    // The buffer is new and empty: replacing it costs nothing and sets the chunk.
    buffer = kyDynamicArray<unsigned char>(1000);
}

void kyCacheData::onInitItem(kyDynamicArray<unsigned char>& buffer)
{
    buffer.setSize(0);
}
