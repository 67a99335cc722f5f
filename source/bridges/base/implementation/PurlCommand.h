#ifndef PURLCOMMAND_H
#define PURLCOMMAND_H

// The command objects a host sends and receives as purl frame records:
// requests, data and availability notices about named topics. Each class
// holds its record (net/kyPurlCommandData.h) and forwards the four
// serialisation operations to it. A command has no type record of its own
// and no clone (Reference_clone reports the missing clone).

#include "kyPurlCommandData.h"
#include "kyReference.h"
#include "kySerializeData.h"

class PurlCommand : public kyReference, public kySerializeData
{
public:
    /// The record sent and received as the frame's payload.
    virtual kyPurlTopicRecord& getRecord() = 0;
    const kyPurlTopicRecord& getRecord() const { return const_cast<PurlCommand*>(this)->getRecord(); }

    /// The fields every record has; the value is the parameters of a request
    /// or availability notice and the result of data.
    kyGUID& id() { return getRecord().m_id; }
    kyString& topic() { return getRecord().m_topic; }
    kyDynamicType& value() { return getRecord().m_value; }

    void write(kySerializeAdapter* adapter) override { getRecord().write(adapter); }
    void read(kySerializeAdapter* adapter) override { getRecord().read(adapter); }
    void pushBack(kySerializeAdapter* adapter) override { getRecord().pushBack(adapter); }
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override
    {
        return getRecord().getDataSize(adapter);
    }

protected:
    PurlCommand() = default;
};

/// A request: id, topic, parameters.
class PurlRequestCommand : public PurlCommand
{
public:
    PurlRequestCommand(const kyGUID& id, const kyString& topic, const kyDynamicType& parameters)
        : m_record(id, topic, parameters)
    {
    }
    kyPurlTopicRecord& getRecord() override { return m_record; }

private:
    kyPurlCommandRequestData m_record;
};

/// Data: id, topic, result.
class PurlDataCommand : public PurlCommand
{
public:
    PurlDataCommand(const kyGUID& id, const kyString& topic, const kyDynamicType& result)
        : m_record(id, topic, result)
    {
    }
    kyPurlTopicRecord& getRecord() override { return m_record; }

private:
    kyPurlCommandData m_record;
};

/// An availability notice: id, topic, time, parameters.
class PurlAvailCommand : public PurlCommand
{
public:
    PurlAvailCommand(const kyGUID& id, const kyString& topic, double time)
        : m_record(id, topic, time, kyDynamicType())
    {
    }
    kyPurlTopicRecord& getRecord() override { return m_record; }
    double& time() { return m_record.m_time; }

private:
    kyPurlCommandAvailableData m_record;
};

#endif
