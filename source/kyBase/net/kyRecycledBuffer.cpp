/*
 * Keeps large arrays out of the shared byte-array pool by releasing those over the limit on
 * destruction.
 */
#include "kyRecycledBuffer.h"

kyRecycledBuffer::kyRecycledBuffer() = default;

kyRecycledBuffer::~kyRecycledBuffer()
{
    if (holdsData() && peekData().getSize() > MAX_RECYCLED_COUNT)
        releaseOnDestruction();
}

void kyRecycledBuffer::onNewItem(kyDynamicArray<unsigned char>& /*array*/) {}

void kyRecycledBuffer::onInitItem(kyDynamicArray<unsigned char>& /*array*/) {}
