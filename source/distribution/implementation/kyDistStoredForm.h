#ifndef KYDISTSTOREDFORM_H
#define KYDISTSTOREDFORM_H

// The common parts of the stored forms of attributes, object attributes,
// objects, events and transactions: the u16 counts with their limits, and
// restoring that never throws.

#include "kyError.h"
#include "kySerializeAdapter.h"

namespace kyDistStoredForm {

/// The least number of bytes that one stored entry takes: a restore refuses
/// a count whose entries cannot fit into the bytes left. An attribute takes
/// a name (at least 1 byte) and a value (a tag and a length, at least 1 byte
/// each); an owner entry a name and two u32 ids.
constexpr unsigned int MIN_ATTRIBUTE_BYTES = 2;
constexpr unsigned int MIN_OWNER_BYTES = 9;
/// The largest count a stored u16 holds.
constexpr unsigned int MAX_COUNT = 65535;

/// Writes count as a u16 most significant byte first. A count above 65,535
/// writes nothing, sets the adapter's error "Can not store %d %s: a stored
/// count holds at most 65535" (what names the entries: "attributes",
/// "owners") and returns false.
bool writeCount(kySerializeAdapter* adapter, unsigned int count, const char* what);

/// Reads a u16 count (through the base library's binary wrapper, which
/// throws on a stream that ends inside it). A count whose entries of at
/// least minBytes each cannot fit into the bytes left sets the adapter's
/// error "Stored count of %d %s exceeds the %d bytes left" and returns false.
bool readCount(kySerializeAdapter* adapter, unsigned int minBytes, const char* what, unsigned int& count);

/// Runs read(), which may throw where a stream ends inside a value read
/// through the base library's wrappers; an error thrown becomes the
/// adapter's error text unless the adapter holds one already. Answers
/// whether the adapter is free of errors afterwards.
template <class Read>
bool guarded(kySerializeAdapter* adapter, Read&& read)
{
    try {
        read();
    } catch (const kyBaseError& error) {
        if (!adapter->hasError())
            adapter->setError(error.getErrorString());
    }
    return !adapter->hasError();
}

} // namespace kyDistStoredForm

#endif
