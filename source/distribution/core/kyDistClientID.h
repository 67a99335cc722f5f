#ifndef KYDISTCLIENTID_H
#define KYDISTCLIENTID_H

#include "kyDistInstanceID.h"
#include "kyDistributionExport.h"
#include "kySerializeData.h"
#include "kyString.h"

#include <utility>

/// The identity of a distribution client: its name and the instance (process)
/// it lives in. Null when the name is empty and the instance is null; an
/// unnamed client of a real instance, or a named one of the null instance,
/// is not null.
///
/// Stored form, n + 17 bytes for a name of n bytes: the name's bytes and one
/// 0 byte, then a 16-byte block holding the machine id and the process id
/// (4 bytes each, most significant first; machine id first, unlike a stored
/// kyDistInstanceID) and 8 filler bytes (written as zeros, never read).
class KYDISTRIBUTION_EXPORT kyDistClientID : public kySerializeData
{
public:
    /// Empty name, null instance.
    kyDistClientID();
    /// The name in this process (kyDistGetCurrentInstanceID).
    explicit kyDistClientID(const kyString& name);
    kyDistClientID(const kyString& name, const kyDistInstanceID& instance);
    kyDistClientID(const kyString& name, unsigned int processID, unsigned int machineID);
    kyDistClientID(const kyDistClientID& other);
    kyDistClientID& operator=(const kyDistClientID& other);
    ~kyDistClientID() override;

    const kyString& getName() const { return m_name; }
    void setName(const kyString& name) { m_name = name; }
    void setName(kyString&& name) { m_name = std::move(name); }
    /// The name itself, for a reader that sets it in place (a text of the
    /// same length keeps the name's buffer).
    kyString& nameForUpdate() { return m_name; }
    const kyDistInstanceID& getInstance() const { return m_instance; }
    void setInstance(const kyDistInstanceID& instance) { m_instance = instance; }

    /// Same machine id, process id and name.
    bool operator==(const kyDistClientID& other) const
    {
        return m_instance == other.m_instance && m_name == other.m_name;
    }
    bool operator!=(const kyDistClientID& other) const { return !(*this == other); }
    /// The name's hash XOR the process id XOR the machine id.
    unsigned int hash() const
    {
        return m_name.hash() ^ m_instance.getProcessID() ^ m_instance.getMachineID();
    }

    bool isNull() const { return m_name.length() == 0 && m_instance.isNull(); }
    void setNull()
    {
        m_name.clear();
        m_instance.setNull();
    }

    /// The empty text for the null client; otherwise the name, " @ " and the
    /// instance's text ("name @ 1F : A2"; "name @ " for the null instance).
    kyString asString() const;

    void write(kySerializeAdapter* adapter) override;
    /// The name when at least 1 byte remains (bytes up to the 0 byte or the
    /// end of the data), then the 16-byte block when 16 bytes remain; with
    /// fewer the instance keeps its value and nothing more is consumed.
    void read(kySerializeAdapter* adapter) override;
    /// Pushes the stored form back, so that the next read yields this client id.
    void pushBack(kySerializeAdapter* adapter) override;
    /// The name's length plus 17.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

private:
    /// The 16-byte block of the stored form.
    void instanceBlock(unsigned char* bytes) const;

    kyString m_name;
    kyDistInstanceID m_instance;
};

#endif
