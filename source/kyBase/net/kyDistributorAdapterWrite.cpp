/*
 * Gathers written bytes in a queue and turns them into one file-data record at destruction, using
 * the target that setTarget stored before.
 */
#include "kyDistributorAdapterWrite.h"

#include "kyDistributorCommand.h"
#include "kyMessage.h"

#include "implementation/kySdkSender.h"

kyDistributorAdapterWrite::kyDistributorAdapterWrite() : kySerializeAdapterQueue(KY_QUEUE_FIFO, 100000), m_flags(0)
{
}

kyDistributorAdapterWrite::~kyDistributorAdapterWrite()
{
    kyDistributorCommandFileData record;
    getQueueData(record.data);
    record.url = m_url;
    record.flags = m_flags;
    record.storeToFile = 1;
    // The record is encoded before the call returns, and the pending frames hold the connection,
    // so both may go here while the writer thread still has the frame to write.
    if (!m_connection.valid() || !m_connection->isActive() ||
        !kySendDistributorCommand(m_connection.get(), KY_DISTRIBUTOR_FILE_DATA, &record))
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Remote file %s not sent: no connection", m_url);
    m_connection = nullptr;
}

void kyDistributorAdapterWrite::setTarget(kySerializeAdapter* connection, const kyString& url, unsigned long long flags)
{
    m_connection = connection;
    m_url = url;
    m_flags = flags;
}
