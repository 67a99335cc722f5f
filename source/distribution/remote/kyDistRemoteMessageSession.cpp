#include "kyDistRemoteMessageSession.h"

#include "kyDistSerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <utility>

KY_DEFINE_TYPE(kyDistRemoteMessageSession, kyDistRemoteMessage);
KY_DIST_DEFINE_CLASS_POOL(kyDistRemoteMessageSession);

kyDistRemoteMessageSession::kyDistRemoteMessageSession(unsigned char type)
    : kyDistRemoteMessage(KY_DIST_REMOTE_MESSAGE_SESSION, type), m_bodyPosition(0)
{
}

kyDistRemoteMessageSession::kyDistRemoteMessageSession(const kyString& sessionName, unsigned char messageClass,
                                                       unsigned char type)
    : kyDistRemoteMessage(messageClass, type), m_sessionName(sessionName), m_bodyPosition(0)
{
}

kyDistRemoteMessageSession::kyDistRemoteMessageSession(const kyDistRemoteMessageSession& other)
    : kyDistRemoteMessage(other), kyMemBaseAlloc_kyDistRemoteMessageSession(), m_sessionName(other.m_sessionName),
      m_name(other.m_name), m_client(other.m_client), m_bodyPosition(other.m_bodyPosition)
{
}

kyDistRemoteMessageSession::~kyDistRemoteMessageSession()
{
}

kyReference* kyDistRemoteMessageSession::clone() const
{
    return new kyDistRemoteMessageSession(*this);
}

namespace {

/// Writes text as kySerializeString does (its bytes and a 0 terminator),
/// without the copy of the text that a kySerializeString would hold.
void writeText(kySerializeAdapter& adapter, const kyString& text)
{
    adapter.write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    adapter.write(static_cast<unsigned char>(0));
}

} // namespace

void kyDistRemoteMessageSession::writePrefix(kyDistSerializeAdapterMemory& adapter) const
{
    writeText(adapter, m_sessionName);
    writeText(adapter, m_name);
    writeText(adapter, m_client.getName());
    kySerializeBinary<unsigned int>(m_client.getInstance().getProcessID(), true).write(&adapter);
    kySerializeBinary<unsigned int>(m_client.getInstance().getMachineID(), true).write(&adapter);
}

bool kyDistRemoteMessageSession::readPrefix(kyDistSerializeAdapterMemory& adapter)
{
    // The texts read move into the fields: each read sets the reader's text
    // afresh.
    kySerializeString text;
    text.read(&adapter);
    m_sessionName = std::move(static_cast<kyString&>(text));
    text.read(&adapter);
    m_name = std::move(static_cast<kyString&>(text));
    text.read(&adapter);
    m_client.setName(text);
    // Both ids or neither: a short instance is a truncated message.
    if (!adapter.hasData(8)) {
        adapter.setError(kyString("Session prefix is incomplete"));
        return false;
    }
    kySerializeBinary<unsigned int> processID(true);
    kySerializeBinary<unsigned int> machineID(true);
    processID.read(&adapter);
    machineID.read(&adapter);
    m_client.setInstance(kyDistInstanceID(processID, machineID));
    m_bodyPosition = adapter.getPosition();
    return !adapter.hasError();
}
