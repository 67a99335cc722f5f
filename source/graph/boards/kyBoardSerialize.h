#ifndef KYBOARDSERIALIZE_H
#define KYBOARDSERIALIZE_H

// The record routines the boards and the view plane share: single values and
// arrays in a given byte order, the board-object records, and the optionally
// owned buffer description and vector.
//
// Readers trust nothing in the record: a value is read only when the adapter
// still holds all of its bytes, and an array is never sized beyond what the
// bytes left can hold, so a cut or corrupted record leaves the remaining
// members as they were instead of allocating on a made-up count.

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyMath.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyVec.h"

class kyVertexBufferInfo;

/// Reads one value in the given byte order when the adapter still holds its
/// bytes (1 for a flag, 4 for a float, 8, 12 and 16 for the float vectors);
/// otherwise leaves value unchanged and returns false.
template <class T>
bool kyReadSerialized(kySerializeAdapter* adapter, T& value, bool bigEndian)
{
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> field(bigEndian);
    field.read(adapter);
    value = field.m_value;
    return true;
}

/// Reads a kyVarUInt64 count byte by byte while the adapter holds bytes;
/// false when it ends inside the count (every byte there is taken).
inline bool kyReadSerializedCount(kySerializeAdapter* adapter, unsigned long long& count)
{
    count = 0;
    for (unsigned int i = 0; i < kyVarUInt64::MAX_BYTES; ++i) {
        if (adapter->length() == 0)
            return false;
        const unsigned char b = adapter->read();
        count |= static_cast<unsigned long long>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0)
            return true;
    }
    return true;
}

/// Writes one value, byte-swapped when the order differs from the host's.
template <class T>
void kyWriteSerialized(kySerializeAdapter* adapter, const T& value, bool bigEndian)
{
    kySerializeBinary<T>(value, bigEndian).write(adapter);
}

/// Reads a kyVarUInt64 count n and then the elements: one block read when
/// the order is the host's, else element by element. The array is sized to
/// the elements the adapter still holds whole (at most n), so a count larger
/// than the record never allocates; the bytes of a partial last element are
/// skipped with it. False when the array was not there whole (without a
/// whole count the array is left alone).
template <class T>
bool kyReadSerializedArray(kySerializeAdapter* adapter, kyArray<T>& array, bool bigEndian)
{
    unsigned long long count = 0;
    if (!kyReadSerializedCount(adapter, count))
        return false;
    const unsigned long long fits = adapter->length() / sizeof(T);
    const unsigned int n = static_cast<unsigned int>(count < fits ? count : fits);
    array.setSize(n);
    if (n != 0 && bigEndian == kyBigEndian()) {
        adapter->read(reinterpret_cast<unsigned char*>(&array[0]), n * static_cast<unsigned int>(sizeof(T)));
    } else {
        for (unsigned int i = 0; i < n; ++i)
            kyReadSerialized(adapter, array[i], bigEndian);
    }
    // A cut array: its partial last element belongs to it, not to the
    // fields after it.
    if (count > n) {
        adapter->read(nullptr, adapter->length());
        return false;
    }
    return true;
}

/// Writes a kyVarUInt64 count and the elements (one block in the host's order).
template <class T>
void kyWriteSerializedArray(kySerializeAdapter* adapter, const kyArray<T>& array, bool bigEndian)
{
    const unsigned int n = array.getSize();
    kyVarUInt64(n).write(adapter);
    if (n == 0)
        return;
    if (bigEndian == kyBigEndian()) {
        adapter->write(reinterpret_cast<const unsigned char*>(&array.get(0)), n * static_cast<unsigned int>(sizeof(T)));
        return;
    }
    for (unsigned int i = 0; i < n; ++i)
        kyWriteSerialized(adapter, array.get(i), bigEndian);
}

/// The encoded size of an array written by kyWriteSerializedArray.
template <class T>
unsigned int kySerializedArraySize(const kyArray<T>& array)
{
    return kyVarUInt64(array.getSize()).getDataSize() + array.getSize() * static_cast<unsigned int>(sizeof(T));
}

/// Reads board-object records (R: four packed floats, default-constructed to
/// the record's defaults): a kyVarUInt64 count n, then each record's four
/// little-endian floats, a float that is no longer there keeping its default.
/// Only as many records as the bytes left can at least begin are made.
/// False when the records were not there whole; records stay unchanged when
/// not even the count was.
template <class R>
bool kyReadSerializedObjectData(kySerializeAdapter* adapter, kyArray<R>& records)
{
    static_assert(sizeof(R) == 4 * sizeof(float), "a board record is four packed floats");
    unsigned long long count = 0;
    if (!kyReadSerializedCount(adapter, count))
        return false;
    const unsigned long long fits = (static_cast<unsigned long long>(adapter->length()) + sizeof(R) - 1) / sizeof(R);
    const unsigned int n = static_cast<unsigned int>(count < fits ? count : fits);
    kyArray<R> read(n);
    bool whole = count == n;
    for (unsigned int i = 0; i < n; ++i) {
        float* values = read[i].values();
        for (unsigned int k = 0; k < 4; ++k)
            whole = kyReadSerialized(adapter, values[k], false) && whole;
    }
    records.swap(read);
    if (!whole) {
        // The bytes of a partial float belong to the records too.
        adapter->read(nullptr, adapter->length());
        return false;
    }
    return true;
}

/// Writes the count and four little-endian floats a record, one by one.
template <class R>
void kyWriteSerializedObjectData(kySerializeAdapter* adapter, const kyArray<R>& records)
{
    kyVarUInt64(records.getSize()).write(adapter);
    for (unsigned int i = 0; i < records.getSize(); ++i) {
        const float* values = records.get(i).values();
        for (unsigned int k = 0; k < 4; ++k)
            kyWriteSerialized(adapter, values[k], false);
    }
}

/// A copy of source with its per-context records, or null for null.
KYGRAPH_EXPORT kyVertexBufferInfo* kyCopyOwnedVertexBufferInfo(const kyVertexBufferInfo* source);
/// The buffer description held in info, made on first use.
KYGRAPH_EXPORT kyVertexBufferInfo* kyGetVertexBufferInfo(kyVertexBufferInfo*& info);
/// Hands every buffer name of info to its context's deletion list, deletes
/// info and sets it to null; nothing for null.
KYGRAPH_EXPORT void kyDeleteOwnedVertexBufferInfo(kyVertexBufferInfo*& info);
/// A copy of an optionally owned vector, or null for null.
KYGRAPH_EXPORT kyVec3_<float>* kyCopyOwnedVec3(const kyVec3_<float>* source);

#endif
