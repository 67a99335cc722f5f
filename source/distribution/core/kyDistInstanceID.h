#ifndef KYDISTINSTANCEID_H
#define KYDISTINSTANCEID_H

#include "kyDistributionExport.h"
#include "kySerializeData.h"
#include "kyString.h"

/// The identity of a process taking part in distribution: a 32-bit process
/// id and a 32-bit machine id (kyDistGetCurrentInstanceID gives this
/// process's). Both 0 is the null identity, which also stands for "every
/// instance" as a destination. Identities are only compared: peers read
/// nothing else into the numbers.
///
/// Stored form, 8 bytes: the process id, then the machine id, each as 4
/// bytes most significant first. (Inside a stored kyDistClientID the order
/// is the other way round; see there.)
class KYDISTRIBUTION_EXPORT kyDistInstanceID : public kySerializeData
{
public:
    /// The null identity.
    kyDistInstanceID() : m_processID(0), m_machineID(0) {}
    kyDistInstanceID(unsigned int processID, unsigned int machineID) : m_processID(processID), m_machineID(machineID)
    {
    }
    /// The process id from the high 32 bits, the machine id from the low 32.
    explicit kyDistInstanceID(unsigned long long value)
        : m_processID(static_cast<unsigned int>(value >> 32)), m_machineID(static_cast<unsigned int>(value))
    {
    }
    ~kyDistInstanceID() override;

    unsigned int getProcessID() const { return m_processID; }
    unsigned int getMachineID() const { return m_machineID; }
    void setProcessID(unsigned int processID) { m_processID = processID; }
    void setMachineID(unsigned int machineID) { m_machineID = machineID; }

    /// The process id in the high 32 bits, the machine id in the low 32.
    unsigned long long asULongLong() const
    {
        return (static_cast<unsigned long long>(m_processID) << 32) | m_machineID;
    }

    bool operator==(const kyDistInstanceID& other) const
    {
        return m_processID == other.m_processID && m_machineID == other.m_machineID;
    }
    bool operator!=(const kyDistInstanceID& other) const { return !(*this == other); }
    /// Ordered by machine id first, then by process id (both unsigned).
    bool operator<(const kyDistInstanceID& other) const
    {
        return m_machineID != other.m_machineID ? m_machineID < other.m_machineID : m_processID < other.m_processID;
    }
    bool operator>(const kyDistInstanceID& other) const { return other < *this; }

    bool isNull() const { return m_processID == 0 && m_machineID == 0; }
    void setNull()
    {
        m_processID = 0;
        m_machineID = 0;
    }

    /// The empty text for the null identity; otherwise the process id and
    /// the machine id in upper-case hexadecimal without leading zeros, joined
    /// by ":" when compact, else by " : " ("1F:A2", "1F : A2").
    kyString asString(bool compact = false) const;

    /// The 8 bytes of the stored form.
    void write(kySerializeAdapter* adapter) override;
    /// Each id in turn, only when 4 bytes remain for it: an id for which
    /// fewer remain keeps its value and nothing is consumed for it.
    void read(kySerializeAdapter* adapter) override;
    /// Pushes the stored form back, so that the next read yields this identity.
    void pushBack(kySerializeAdapter* adapter) override;
    /// 8.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    unsigned int m_processID;
    unsigned int m_machineID;
};

#endif
