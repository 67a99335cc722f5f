#ifndef KYRECYCLEDBUFFER_H
#define KYRECYCLEDBUFFER_H

#include "kyBaseExport.h"
#include "kyCacheData.h" // declares the byte-array pool, instantiated once in the base library
#include "kyDynamicArray.h"
#include "kyRecycleData_kyBase.h"

/// The byte buffer of the network layer: a byte array (growth chunk 100)
/// taken from the process-wide pool of byte arrays and given back when the
/// buffer goes, so that steady traffic reuses arrays. Reach the array with
/// getData() (or * and ->).
///
/// A reused array keeps the count and bytes its last user left: set the
/// count you need before filling it. On destruction an array holding more
/// than 1,000 bytes is released instead of pooled, so that the pool keeps
/// only small arrays. One buffer is used by one thread at a time.
class KYBASE_EXPORT kyRecycledBuffer : public kyRecycleData_kyBase<kyDynamicArray<unsigned char>>
{
public:
    /// The most bytes an array may hold and still go back to the pool.
    static constexpr unsigned int MAX_RECYCLED_COUNT = 1000;

    kyRecycledBuffer();
    /// Takes over other's array; other then holds none.
    kyRecycledBuffer(kyRecycledBuffer&& other) noexcept = default;
    ~kyRecycledBuffer() override;

protected:
    void onNewItem(kyDynamicArray<unsigned char>& array) override;
    void onInitItem(kyDynamicArray<unsigned char>& array) override;
};

#endif
