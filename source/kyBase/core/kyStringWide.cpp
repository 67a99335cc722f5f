// The UTF-8 and 16-bit members of kyString.
#include "implementation/kyUTF8Decode.h"
#include "kyDynamicArray.h"
#include "kyMessage.h"
#include "kyString.h"
#include "kyUTF8.h"

using namespace kyUTF8Implementation;

// True when the bytes are not valid UTF-8. Plain 7-bit text is valid UTF-8 as well and therefore
// gives false.
bool kyString::isAsciiString() const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(getString());
    return !isValid(p, p + m_length);
}

bool kyString::hasEscapedUTF8Chars() const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(getString());
    return hasHighBytes(p, p + m_length);
}

// Counts one unit per sequence and stops at the first faulty one, without a message. It must stop
// where getWideString() stops, because getWideBSTR() sizes its arrays by this count.
unsigned short kyString::getWideStringLength() const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(getString());
    const unsigned char* end = p + m_length;
    unsigned int count = 0;
    while (p < end) {
        unsigned int codePoint = 0;
        const unsigned int size = decode(p, end, codePoint);
        if (size == 0)
            break;
        p += size;
        ++count;
    }
    return static_cast<unsigned short>(count);
}

// The buffer must hold getWideStringLength() units, plus one when terminate is set; no size is
// checked here. The returned count leaves out the terminator.
unsigned short kyString::getWideString(char16_t* buffer, unsigned char terminate) const
{
    if (!buffer)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(getString());
    const unsigned char* end = p + m_length;
    unsigned int count = 0;
    while (p < end) {
        unsigned int codePoint = 0;
        const unsigned int size = decode(p, end, codePoint);
        if (size == 0) {
            kyMessage::message(KY_MESSAGE_WARNING, "Utf encoding on faulty data set");
            break;
        }
        buffer[count++] = static_cast<char16_t>(codePoint);
        p += size;
    }
    if (terminate)
        buffer[count] = 0;
    return static_cast<unsigned short>(count);
}

// The units live in the buffer from kyGetWideStringRingBuffer(), so the caller does not own them.
// A length can only lengthen the result, never cut it: 3 units with length 5 give 6 elements, the
// last three of them zero.
const char16_t* kyString::getWideString(unsigned short length) const
{
    kyDynamicArray<char16_t>& buffer = kyGetWideStringRingBuffer();
    buffer.setSize(0);
    unsigned int n = getWideStringLength();
    if (length != 0 && length > n)
        n = length;
    // setSize grows the capacity to a multiple of the growth chunk.
    buffer.setSize(n + 1);
    char16_t* units = &buffer.get(0);
    const unsigned short written = getWideString(units, 1);
    // A longer requested length leaves the rest zero-filled past the terminator.
    for (unsigned int k = written + 1u; k <= n; ++k)
        units[k] = 0;
    return units;
}
