#include "kyPurlCommandData.h"

#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kySerializeValue.h"

namespace {

// --- Finding the end of a record -----------------------------------------------------

/// The end of a 0-terminated text starting at at; 0 when it is not all there.
unsigned int topicRecordTextEnd(const unsigned char* bytes, unsigned int count, unsigned int at)
{
    while (at < count && bytes[at] != 0)
        ++at;
    return at < count ? at + 1 : 0;
}

/// The end of a kyDynamicType's stream form starting at at (tag: an interned
/// mark with its 16-bit index, the escape 0xFFFF followed by a text, or a
/// text; then the variable-length byte count and the bytes); 0 when it is
/// not all there.
unsigned int topicRecordValueEnd(const unsigned char* bytes, unsigned int count, unsigned int at)
{
    constexpr unsigned char internedMark = 0xfc;
    if (at >= count)
        return 0;
    if (bytes[at] == internedMark) {
        if (count - at < 3)
            return 0;
        const bool escaped = bytes[at + 1] == 0xff && bytes[at + 2] == 0xff;
        at += 3;
        if (escaped && (at = topicRecordTextEnd(bytes, count, at)) == 0)
            return 0;
    } else if ((at = topicRecordTextEnd(bytes, count, at)) == 0) {
        return 0;
    }
    unsigned long long length = 0;
    for (unsigned int i = 0;; ++i) {
        if (at >= count)
            return 0;
        const unsigned char b = bytes[at++];
        if (i < kyVarUInt64::MAX_BYTES)
            length |= static_cast<unsigned long long>(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0 || i + 1 == kyVarUInt64::MAX_BYTES)
            break;
    }
    if (length > count - at)
        return 0;
    return at + static_cast<unsigned int>(length);
}

/// The whole size of id, topic, timeBytes and a value at the front of bytes.
unsigned int topicRecordWholeSize(const unsigned char* bytes, unsigned int count, unsigned int timeBytes)
{
    if (count < 16)
        return 0;
    unsigned int at = topicRecordTextEnd(bytes, count, 16);
    if (at == 0 || count - at < timeBytes)
        return 0;
    return topicRecordValueEnd(bytes, count, at + timeBytes);
}

} // namespace

// --- kyPurlTopicRecord ----------------------------------------------------------------------

void kyPurlTopicRecord::write(kySerializeAdapter* adapter)
{
    kySerializeGUID(m_id).write(adapter);
    kyWriteString(adapter, m_topic, true);
    if (m_hasTime)
        kyWriteValue(adapter, m_time, true);
    m_value.write(adapter);
}

void kyPurlTopicRecord::read(kySerializeAdapter* adapter)
{
    kyReadValue(adapter, m_id, true);
    kyReadValue(adapter, m_topic, true);
    if (m_hasTime && adapter->length() >= 8) {
        kySerializeBinary<double> time(m_time, true);
        time.read(adapter);
        m_time = time.getValue();
    }
    m_value.read(adapter);
}

void kyPurlTopicRecord::pushBack(kySerializeAdapter* adapter)
{
    m_value.pushBack(adapter);
    if (m_hasTime)
        kySerializeBinary<double>(m_time, true).pushBack(adapter);
    kySerializeString(m_topic, 0).pushBack(adapter);
    kySerializeGUID(m_id).pushBack(adapter);
}

unsigned int kyPurlTopicRecord::getDataSize(kySerializeAdapter* adapter) const
{
    return m_value.getDataSize(adapter) + m_topic.length() + (m_hasTime ? 25u : 17u);
}

unsigned int kyPurlTopicRecord::wholeSize(const unsigned char* bytes, unsigned int count) const
{
    return topicRecordWholeSize(bytes, count, m_hasTime ? 8 : 0);
}
