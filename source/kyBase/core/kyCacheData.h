#ifndef KYCACHEDATA_H
#define KYCACHEDATA_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyRecycleData_kyBase.h"
#include "kyRefData.h"
#include "kyReference.h"
#include "kyString.h"

// One pool of cache buffers for the whole process, kept in the base library.
extern template class KYBASE_EXPORT kyRecycleData_kyBase<kyDynamicArray<unsigned char>>;

/// The reference-counted, recyclable byte buffer of the serialization caches.
/// A buffer taken from the pool comes back emptied but keeps its storage; a
/// new buffer grows in chunks of 1000 bytes. The cache sets the name under
/// which it keeps the buffer.
class KYBASE_EXPORT kyCacheData : public kyRecycleData_kyBase<kyDynamicArray<unsigned char>>, public kyReference
{
public:
    typedef kyRefData<kyString, kyReference> Name;

    kyCacheData();
    /// Releases the name; the reference count check and the return of the
    /// buffer to the pool follow in the base destructors.
    ~kyCacheData() override;

    Name* getName() const { return m_name.get(); }
    void setName(Name* name) { m_name = name; }

protected:
    /// A new buffer grows in chunks of 1000 bytes.
    void onNewItem(kyDynamicArray<unsigned char>& buffer) override;
    /// Empties the buffer; its storage stays.
    void onInitItem(kyDynamicArray<unsigned char>& buffer) override;

private:
    kyCacheData(const kyCacheData&) = delete;
    kyCacheData& operator=(const kyCacheData&) = delete;

    kyRefPointer<Name> m_name;
};

#endif
