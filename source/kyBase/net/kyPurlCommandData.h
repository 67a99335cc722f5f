#ifndef KYPURLCOMMANDDATA_H
#define KYPURLCOMMANDDATA_H

#include "kyBaseExport.h"
#include "kyDynamicType.h"
#include "kyGUID.h"
#include "kyPurlCommand.h"
#include "kyString.h"

/// The records of a topic channel over purl frames: requests, data and
/// availability notices about named topics, each with an identifier and one
/// typed value. Their bytes, in order:
///
///   id      16 bytes: the GUID's 32-bit and two 16-bit parts most
///           significant byte first, then its last eight bytes as stored
///   topic   the topic's UTF-8 bytes and a 0 byte
///   time    8 bytes, an IEEE double most significant byte first
///           (availability notices only)
///   value   the kyDynamicType's stream form (tag, length, bytes)
///
/// read takes the id only when 16 bytes are readable, the topic only when
/// one byte is, the time only when 8 are; otherwise the field keeps its
/// value. The value is always read (a short value fails as kyDynamicType's
/// read fails). pushBack gives the fields back so that the next read returns
/// the same record. wholeSize finds the end of the value in received bytes,
/// so kyReceivePurlPayload waits for the record that arrives, whatever the
/// receiving record held before.
class KYBASE_EXPORT kyPurlTopicRecord : public kyPurlCommandRecord
{
public:
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// The value's size + length(topic) + 17, + 8 more with the time.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    unsigned int wholeSize(const unsigned char* bytes, unsigned int count) const override;

    bool hasTime() const { return m_hasTime; }

    kyGUID m_id;
    kyString m_topic;
    /// Only on the stream with hasTime.
    double m_time = 0;
    kyDynamicType m_value;

protected:
    kyPurlTopicRecord(bool hasTime, const kyGUID& id, const kyString& topic, double time, const kyDynamicType& value)
        : m_id(id), m_topic(topic), m_time(time), m_value(value), m_hasTime(hasTime)
    {
    }

private:
    bool m_hasTime;
};

/// Data about a topic: id, topic and the result.
class KYBASE_EXPORT kyPurlCommandData : public kyPurlTopicRecord
{
public:
    kyPurlCommandData() : kyPurlCommandData(kyGUID(), kyString(), kyDynamicType()) {}
    kyPurlCommandData(const kyGUID& id, const kyString& topic, const kyDynamicType& result)
        : kyPurlTopicRecord(false, id, topic, 0, result)
    {
    }
    kyDynamicType& result() { return m_value; }
};

/// A request about a topic: id, topic and the request's parameters; the
/// same bytes as kyPurlCommandData.
class KYBASE_EXPORT kyPurlCommandRequestData : public kyPurlTopicRecord
{
public:
    kyPurlCommandRequestData() : kyPurlCommandRequestData(kyGUID(), kyString(), kyDynamicType()) {}
    kyPurlCommandRequestData(const kyGUID& id, const kyString& topic, const kyDynamicType& parameters)
        : kyPurlTopicRecord(false, id, topic, 0, parameters)
    {
    }
    kyDynamicType& parameters() { return m_value; }
};

/// A notice that a topic is available: id, topic, time and parameters.
class KYBASE_EXPORT kyPurlCommandAvailableData : public kyPurlTopicRecord
{
public:
    kyPurlCommandAvailableData() : kyPurlCommandAvailableData(kyGUID(), kyString(), 0, kyDynamicType()) {}
    kyPurlCommandAvailableData(const kyGUID& id, const kyString& topic, double time, const kyDynamicType& parameters)
        : kyPurlTopicRecord(true, id, topic, time, parameters)
    {
    }
    kyDynamicType& parameters() { return m_value; }
};

#endif
