/*
 * Places a string and its text in one block of the installed chunk pool, or returns null so that
 * the caller can pick other storage.
 */
#include "kyPooledString.h"

#include "kyChunkPool.h"

#include <new>

static_assert(sizeof(kyPooledString) == sizeof(kyString));

kyString* kyPooledString::make(const char* text, unsigned short length)
{
    void* block = kyChunkPool::allocateInstalled(blockSize(length));
    return block ? new (block) kyPooledString(text, length) : nullptr;
}

kyString* kyPooledString::make(const kyString& text)
{
    void* block = kyChunkPool::allocateInstalled(blockSize(text.length()));
    return block ? new (block) kyPooledString(text) : nullptr;
}

void kyPooledString::release(kyString* string) noexcept
{
    // The virtual destructor must run while the block still exists.
    string->~kyString();
    kyChunkPool::releaseLink(string);
}
