#ifndef KYREFINSTANCEDICTIONARY_H
#define KYREFINSTANCEDICTIONARY_H

#include "kyBaseExport.h"
#include "kyCompareInterface.h"
#include "kyDynamicArray.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"

/// The writing side of an object stream's numbering: object address to the
/// record the stream keeps for that object. 100 buckets, no automatic growth,
/// last-found cache on; entered items are referenced, removed ones released.
class KYBASE_EXPORT kyRefInstanceDictionary : public kyRefDict<kyInstanceCompareInterface, kyReference>
{
public:
    static constexpr unsigned int DEFAULT_HASH_SIZE = 100;

    explicit kyRefInstanceDictionary(unsigned int hashSize = DEFAULT_HASH_SIZE)
        : kyRefDict<kyInstanceCompareInterface, kyReference>(hashSize, false)
    {
    }
    /// Follows the copy rules of kyRefDict (items that ask for deep copies are cloned).
    kyRefInstanceDictionary(const kyRefInstanceDictionary& other) = default;
    ~kyRefInstanceDictionary() override;

    /// Makes this dictionary hold the other's entries in the same buckets and
    /// order, referencing the same objects (never cloning them).
    void shareEntriesOf(const kyRefInstanceDictionary& other);
    /// Empties the dictionary and gives it hashSize (> 0) buckets: what
    /// assigning a new kyRefInstanceDictionary(hashSize) leaves, without
    /// building and copying a second table.
    void reset(unsigned int hashSize);
};

/// The reading side: element i references the object read with number i.
/// Starts empty with growth chunk 100.
class KYBASE_EXPORT kyRefInstanceArray : public kyDynamicArray<kyRefPointer<kyReference>>
{
public:
    static constexpr unsigned int DEFAULT_CHUNK = 100;

    kyRefInstanceArray() : kyDynamicArray<kyRefPointer<kyReference>>(DEFAULT_CHUNK) {}
    kyRefInstanceArray(const kyRefInstanceArray& other) = default;
    kyRefInstanceArray& operator=(const kyRefInstanceArray& other) = default;
    ~kyRefInstanceArray();
};

#endif
