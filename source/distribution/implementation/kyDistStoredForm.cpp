#include "implementation/kyDistStoredForm.h"

#include "kySerializeBinary.h"
#include "kyString.h"

namespace kyDistStoredForm {

bool writeCount(kySerializeAdapter* adapter, unsigned int count, const char* what)
{
    if (count > MAX_COUNT) {
        adapter->setError(kyString::formatString("Can not store %d %s: a stored count holds at most 65535",
                                                 count, what));
        return false;
    }
    const unsigned char bytes[2] = {static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    adapter->write(bytes, 2);
    return true;
}

bool readCount(kySerializeAdapter* adapter, unsigned int minBytes, const char* what, unsigned int& count)
{
    // Both bytes in the adapter's direct window (the usual case) are read
    // there, as the wrapper's two reads would.
    unsigned int window = 0;
    const unsigned char* bytes = adapter->peekDirectBytes(window);
    if (bytes && window >= 2) {
        count = (static_cast<unsigned int>(bytes[0]) << 8) | bytes[1];
        adapter->skipDirectBytes(2);
    } else {
        kySerializeBinary<unsigned short> stored(true);
        stored.read(adapter);
        count = stored.m_value;
    }
    // At most 65,535 entries of a few bytes each: no overflow. The bytes
    // left are only counted when the window does not hold the entries.
    if (!adapter->lengthAtLeast(count * minBytes)) {
        const unsigned int left = adapter->length();
        adapter->setError(kyString::formatString("Stored count of %d %s exceeds the %d bytes left",
                                                 count, what, left));
        return false;
    }
    return true;
}

} // namespace kyDistStoredForm
