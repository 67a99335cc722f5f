#ifndef KYSERIALIZEVALUE_H
#define KYSERIALIZEVALUE_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kySerializeBinary.h"
#include "kyString.h"

class kyGUID;
class kySerializeAdapter;

/// Typed field I/O for record readers and writers. Every function takes the
/// adapter, the variable and a big-endian flag, so that a record passes one
/// flag to all its fields; the flag sets the byte order of plain numbers
/// and is ignored by the GUID, string and byte-array forms, whose layout is
/// fixed.
///
/// A read takes a value only when the adapter still holds enough bytes for
/// it and says so with its result; otherwise the variable keeps its value and
/// nothing is consumed (except the count of a byte array). Record readers rely
/// on this: fields missing from the end of a shorter record keep the values
/// they had.

/// A byte array: its count as a kyVarUInt64, then that many bytes. False
/// when no byte is left, or when fewer bytes than the count follow it (the
/// count stays consumed).
KYBASE_EXPORT bool kyReadValue(kySerializeAdapter* adapter, kyArray<unsigned char>& data, bool bigEndian);
/// A GUID in its 16-byte stream form; false when fewer than 16 bytes are left.
KYBASE_EXPORT bool kyReadValue(kySerializeAdapter* adapter, kyGUID& guid, bool bigEndian);
/// A text up to and including a zero byte, or up to the end of the data;
/// false only when no byte is left.
KYBASE_EXPORT bool kyReadValue(kySerializeAdapter* adapter, kyString& text, bool bigEndian);
/// Four bytes in the flag's byte order; false when fewer than 4 are left.
KYBASE_EXPORT bool kyReadUInt32(kySerializeAdapter* adapter, unsigned int& value, bool bigEndian);

/// A plain 4- or 8-byte value (unsigned 32-bit, double, unsigned 64-bit, a
/// 32-bit enumeration) in the flag's byte order, in one block write.
template <class T>
void kyWriteValue(kySerializeAdapter* adapter, const T& value, bool bigEndian)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "kyWriteValue writes plain values of 4 or 8 bytes");
    kySerializeBinary<T> wrapper(value, bigEndian);
    wrapper.write(adapter);
}

/// The text's bytes and a closing zero byte; the flag is not used.
KYBASE_EXPORT void kyWriteString(kySerializeAdapter* adapter, const kyString& text, bool bigEndian);

#endif
