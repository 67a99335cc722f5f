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
    kySerializeBinary<unsigned short> stored(true);
    stored.read(adapter);
    count = stored.m_value;
    const unsigned int left = adapter->length();
    if (static_cast<unsigned long long>(count) * minBytes > left) {
        adapter->setError(kyString::formatString("Stored count of %d %s exceeds the %d bytes left",
                                                 count, what, left));
        return false;
    }
    return true;
}

} // namespace kyDistStoredForm
