#ifndef KYMESSAGEFORMAT_H
#define KYMESSAGEFORMAT_H

// Internal to the base library and its tests; not installed.
//
// The message hub's own formatting step: it writes the formatted text
// straight into a byte buffer, without the general formatter's 32-bit work
// units, pooled work record or result string, for the texts that are 7-bit
// throughout (the format, every text argument and every character produced).
// Anything else is left to kyString::format, whose bytes this step matches.

#include "kyArgument.h"
#include "kyBaseExport.h"

#include <cstdlib>

namespace kyMessageImplementation {

/// A growable byte buffer that keeps its storage between uses.
class KYBASE_EXPORT kyMessageTextBuffer
{
public:
    kyMessageTextBuffer() = default;
    ~kyMessageTextBuffer();
    kyMessageTextBuffer(const kyMessageTextBuffer&) = delete;
    kyMessageTextBuffer& operator=(const kyMessageTextBuffer&) = delete;

    char* data() { return m_data; }
    unsigned int size() const { return m_size; }
    void setSize(unsigned int size) { m_size = size; }
    /// Room for extra more bytes behind the current size; returns where they go.
    char* reserve(unsigned int extra)
    {
        if (static_cast<unsigned long long>(m_size) + extra > m_capacity)
            grow(extra);
        return m_data + m_size;
    }
    unsigned int capacity() const { return m_capacity; }
    /// Takes over storage from malloc of capacity bytes (the buffer frees it).
    void adopt(char* data, unsigned int capacity)
    {
        if (m_data)
            std::free(m_data);
        m_data = data;
        m_capacity = data ? capacity : 0;
        m_size = 0;
    }
    /// Gives the storage up to the caller, who frees it or adopts it again.
    char* release(unsigned int& capacity)
    {
        char* data = m_data;
        capacity = m_capacity;
        m_data = nullptr;
        m_size = m_capacity = 0;
        return data;
    }
    /// The text, zero-terminated.
    const char* text()
    {
        *reserve(1) = 0;
        return m_data;
    }

private:
    void grow(unsigned int extra);

    char* m_data = nullptr;
    unsigned int m_size = 0;
    unsigned int m_capacity = 0;
};

/// Formats length bytes of format with the 16 arguments (null entries and
/// empty arguments are missing ones) into out, replacing its contents, with
/// exactly the bytes kyString::format gives. Returns false, having sent no
/// message, when the format, a text argument or a produced character is not
/// 7-bit, or when the general formatter would send a warning: the caller
/// then formats with kyString::format.
KYBASE_EXPORT bool formatSevenBit(kyMessageTextBuffer& out, const char* format, unsigned int length,
                                  const kyArgument* const* args);

} // namespace kyMessageImplementation

#endif
