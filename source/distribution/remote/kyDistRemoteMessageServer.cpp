/*
 * Turns a server message's status, priority, instance and name into payload bytes and back.
 * writePayload and readPayload pass through the adapter in the same order; the bytes carry no
 * field tags, so a change to one needs the same change in the other.
 */
#include "kyDistRemoteMessageServer.h"

#include "kyDistSerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

KY_DEFINE_TYPE(kyDistRemoteMessageServer, kyDistRemoteMessage);

kyDistRemoteMessageServer::kyDistRemoteMessageServer(unsigned char type)
    : kyDistRemoteMessage(KY_DIST_REMOTE_MESSAGE_SERVER, type), m_status(0), m_serverPriority(0)
{
}

kyDistRemoteMessageServer::kyDistRemoteMessageServer(const kyDistRemoteMessageServer& other)
    : kyDistRemoteMessage(other), m_status(other.m_status), m_serverPriority(other.m_serverPriority),
      m_instance(other.m_instance), m_name(other.m_name)
{
}

kyDistRemoteMessageServer::~kyDistRemoteMessageServer()
{
}

kyReference* kyDistRemoteMessageServer::clone() const
{
    return new kyDistRemoteMessageServer(*this);
}

void kyDistRemoteMessageServer::writePayload(kyDistSerializeAdapterMemory& adapter) const
{
    adapter.write(m_status);
    adapter.write(m_serverPriority);
    kySerializeBinary<unsigned int>(m_instance.getProcessID(), true).write(&adapter);
    kySerializeBinary<unsigned int>(m_instance.getMachineID(), true).write(&adapter);
    kySerializeString(m_name).write(&adapter);
}

bool kyDistRemoteMessageServer::readPayload(kyDistSerializeAdapterMemory& adapter)
{
    // The fixed part is 1 + 1 + 4 + 4 = 10 bytes. Testing it before the first read means a 9-byte
    // payload leaves every field unchanged, while one of exactly 10 goes on to the name.
    if (!adapter.hasData(10)) {
        adapter.setError(kyString("Server payload is incomplete"));
        return false;
    }
    m_status = adapter.read();
    m_serverPriority = adapter.read();
    kySerializeBinary<unsigned int> processID(true);
    kySerializeBinary<unsigned int> machineID(true);
    processID.read(&adapter);
    machineID.read(&adapter);
    m_instance = kyDistInstanceID(processID, machineID);
    kySerializeString name;
    name.read(&adapter);
    m_name = name;
    // An error while reading the name gives false with the fields already overwritten.
    return !adapter.hasError();
}
