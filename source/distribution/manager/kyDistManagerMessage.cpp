/*
 * Starts each request as pending with a false result, so a polling producer waits until complete
 * runs.
 */
#include "kyDistManagerMessage.h"

kyDistManagerMessage::kyDistManagerMessage(int kind)
    : m_client(nullptr), m_object(nullptr), m_kind(kind), m_value(0), m_callerThread(0),
      m_priority(KY_DIST_SERVER_PRIORITY_NORMAL), m_sendExisting(false), m_global(false), m_pending(true),
      m_result(false)
{
}

kyDistManagerMessage::~kyDistManagerMessage()
{
}
