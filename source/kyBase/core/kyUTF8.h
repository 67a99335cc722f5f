#ifndef KYUTF8_H
#define KYUTF8_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

// UTF-8 in this system is the original six-byte form: lead bytes 0xC0-0xFD
// followed by 1 to 5 continuation bytes (0x80-0xBF). A text that does not
// decode this way is taken as 8-bit code-page text by the callers.

/// Bytes of the UTF-8 form of a code point (1 to 6); 0 with the warning
/// "Utf decoding on faulty data input" for 2^31 and above.
KYBASE_EXPORT unsigned int kyUTF8Size(unsigned int codePoint);
/// Size of the UTF-8 sequence starting at text (1 to 6), or 0 when it is not a
/// whole sequence (continuation byte as lead, 0xFE, 0xFF, or a continuation
/// byte missing, the terminator included). No message.
KYBASE_EXPORT unsigned int kyUTF8Size(const char* text);
/// Writes the UTF-8 form (1 to 6 bytes, no terminator) and returns its size;
/// for 2^31 and above nothing is written, the warning is sent and 0 returned.
KYBASE_EXPORT unsigned int kyUInt32ToUTF8(char* out, unsigned int codePoint);
/// Decodes the sequence at text and stores its size (1 to 6) when size is not
/// null. A faulty sequence stores 0, returns 0 and sends the warning
/// "Utf encoding on faulty data set".
KYBASE_EXPORT unsigned int kyUTF8ToULong(const char* text, unsigned char* size);

/// Copies at most size - 1 bytes of source and a terminator; size 0 writes
/// nothing, a null source gives an empty text.
KYBASE_EXPORT void strcpy_safe(char* destination, const char* source, unsigned short size);
/// Bytes before the first zero byte, at most max; 0 for null.
KYBASE_EXPORT unsigned short strlen_safe(const char* text, unsigned short max);
/// Units before the first zero unit, at most 65,535; 0 for null.
KYBASE_EXPORT int kywcslen(const char16_t* text);

/// The calling thread's next wide-text ring buffer (a ring of 10 per thread,
/// growth chunk 100 units). A buffer stays the caller's until the same thread
/// has taken 10 more; callers set its size before they write.
KYBASE_EXPORT kyDynamicArray<char16_t>& kyGetWideStringRingBuffer();
/// Drops every thread's ring; each thread gets a fresh ring on its next request.
KYBASE_EXPORT void kyReleaseWideStringRingBuffers();

#endif
