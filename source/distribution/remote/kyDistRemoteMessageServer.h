#ifndef KYDISTREMOTEMESSAGESERVER_H
#define KYDISTREMOTEMESSAGESERVER_H

#include "kyDistInstanceID.h"
#include "kyDistRemoteMessage.h"
#include "kyDistributionExport.h"
#include "kyString.h"

class kyDistSerializeAdapterMemory;

/// A replicated server's message (class 1). Its payload is one fragment
/// that the channel writes from the fields and reads back into them:
///
///     offset 0    status of the sender's server     1 byte
///     offset 1    priority of the sender's server   1 byte
///     offset 2    process id of the sender          u32, most significant first
///     offset 6    machine id of the sender          u32, most significant first
///     offset 10   server name                       UTF-8 bytes and a 0 byte
///
/// (offsets from the payload's start, behind the header gap). Copies share
/// the fragments.
class KYDISTRIBUTION_EXPORT kyDistRemoteMessageServer : public kyDistRemoteMessage
{
    KY_DECLARE_TYPE()

public:
    /// Class 1 and type; status, priority and instance 0, name empty.
    explicit kyDistRemoteMessageServer(unsigned char type = 0);
    kyDistRemoteMessageServer(const kyDistRemoteMessageServer& other);
    ~kyDistRemoteMessageServer() override;

    kyReference* clone() const override;

    unsigned char getStatus() const { return m_status; }
    void setStatus(unsigned char status) { m_status = status; }
    /// The sending server's priority (not the message's priority flag).
    unsigned char getServerPriority() const { return m_serverPriority; }
    void setServerPriority(unsigned char priority) { m_serverPriority = priority; }
    const kyDistInstanceID& getInstance() const { return m_instance; }
    void setInstance(const kyDistInstanceID& instance) { m_instance = instance; }
    const kyString& getName() const { return m_name; }
    void setName(const kyString& name) { m_name = name; }

    /// Writes the server payload from the fields at the adapter's position.
    void writePayload(kyDistSerializeAdapterMemory& adapter) const;
    /// Reads the server payload into the fields. False, with the adapter's
    /// error "Server payload is incomplete", when the data ends before the
    /// name (the fields read so far are kept); the name ends at its 0 byte
    /// or at the end of the data.
    bool readPayload(kyDistSerializeAdapterMemory& adapter);

private:
    kyDistRemoteMessageServer& operator=(const kyDistRemoteMessageServer&) = delete;

    unsigned char m_status;
    unsigned char m_serverPriority;
    kyDistInstanceID m_instance;
    kyString m_name;
};

#endif
