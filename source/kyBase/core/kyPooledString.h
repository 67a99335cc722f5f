#ifndef KYPOOLEDSTRING_H
#define KYPOOLEDSTRING_H

#include "kyBaseExport.h"
#include "kyString.h"

#include <cstddef>

/// A string cut with its text from one block of the kyChunkPool installed on
/// the making thread: one block instead of the string's holder and its text
/// (the names of a paging tree's regions, its loaders' URLs). The text lies
/// after the object (kyString's trailing text); the string's own changes
/// work on it as on an owned buffer, and a change of length moves the text
/// to a buffer as for any string. Such a string is made by make() only,
/// never moved from, and given back with release() on any thread.
class KYBASE_EXPORT kyPooledString final : public kyString
{
public:
    /// A string holding a copy of length (> 0) bytes of text; null when no
    /// pool is installed on this thread (or the block would be too large).
    static kyString* make(const char* text, unsigned short length);
    /// A string holding a copy of text, not empty nor interned, keeping its
    /// hash as a copy does; null as above.
    static kyString* make(const kyString& text);
    /// Destroys a string made by make() (or placed in a pool block given by
    /// kyChunkPool::allocateInstalled) and gives its block back.
    static void release(kyString* string) noexcept;

    ~kyPooledString() override
    {
        if (getString() == trailingText())
            forgetText();
    }
    kyPooledString(const kyPooledString&) = delete;
    kyPooledString& operator=(const kyPooledString&) = delete;

private:
    /// The block's bytes for a text of length bytes.
    static std::size_t blockSize(unsigned short length) { return sizeof(kyString) + 2u + length; }

    kyPooledString(const char* text, unsigned short length) { keepTrailing(text, length); }
    explicit kyPooledString(const kyString& text) { keepTrailing(text); }
};

#endif
