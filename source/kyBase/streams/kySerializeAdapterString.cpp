/*
 * Lets a text be loaded into a byte queue and the queue be emptied into a text.
 */
#include "kySerializeAdapterString.h"

KY_DEFINE_TYPE(kySerializeAdapterString, kySerializeAdapterQueue);

kySerializeAdapterString::kySerializeAdapterString(const kyString* text) : kySerializeAdapterQueue(KY_QUEUE_FIFO, 100)
{
    if (text)
        write_imp(reinterpret_cast<const unsigned char*>(text->getString()), text->length());
}

kySerializeAdapterString::~kySerializeAdapterString() = default;

kySerializeAdapterString& kySerializeAdapterString::operator=(const kyString& text)
{
    clear();
    write_imp(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    return *this;
}

kySerializeAdapterString::operator kyString()
{
    unsigned int count = length_imp();
    // The text takes its length as an unsigned short: with 70,000 bytes pending, 65,535 are taken
    // and 4,465 stay.
    if (count > kyString::MAX_LENGTH)
        count = kyString::MAX_LENGTH;
    // The queue reads in writing order, so the pending bytes are contiguous.
    kyString text(reinterpret_cast<const char*>(getAddress()), static_cast<unsigned short>(count));
    // Removes the bytes only after the text was built from their address in the queue.
    read_imp(nullptr, count);
    return text;
}
