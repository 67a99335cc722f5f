#include "kyDistClientMessage.h"

KY_DIST_DEFINE_CLASS_POOL(kyDistClientMessage);

kyDistClientMessage::kyDistClientMessage(unsigned int kind, bool waiting)
    : m_type(nullptr), m_flag(false), m_name(nullptr), m_kind(kind), m_waiting(waiting), m_result(false), m_dropped(false)
{
}

kyDistClientMessage::~kyDistClientMessage()
{
    delete m_name;
}

void kyDistClientMessage::setAttributeName(const kyString& name)
{
    delete m_name;
    m_name = new kyString(name);
}
