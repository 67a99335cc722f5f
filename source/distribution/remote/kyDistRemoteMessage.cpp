/*
 * Creates and copies the message that other message kinds build on. A copy gets its own fields and
 * its own fragment list, but the list's entries are the same buffers as in the source.
 */
#include "kyDistRemoteMessage.h"

KY_DEFINE_TYPE(kyDistRemoteMessage, kyReference);

kyDistRemoteMessage::kyDistRemoteMessage() : kyDistRemoteMessage(0, 0)
{
}

kyDistRemoteMessage::kyDistRemoteMessage(unsigned char messageClass, unsigned char type)
    : m_class(messageClass), m_type(type), m_priority(0)
{
}

kyDistRemoteMessage::kyDistRemoteMessage(const kyDistRemoteMessage& other)
    : kyReference(other), m_sender(other.m_sender), m_destination(other.m_destination), m_class(other.m_class),
      m_type(other.m_type), m_priority(other.m_priority)
{
    // Appending takes one more reference on each fragment: both messages
    // then share the same buffers.
    for (kyRefList<kyDistSerializeMemoryData>::Node* node = other.m_fragments.getFirstNode(); node;
         node = node->m_next)
        m_fragments.append(node->m_item);
}

kyDistRemoteMessage::~kyDistRemoteMessage()
{
}

kyReference* kyDistRemoteMessage::clone() const
{
    // Goes through the copy constructor, so bytes later written into a shared fragment show in
    // both messages.
    return new kyDistRemoteMessage(*this);
}

bool kyDistRemoteMessage::useDeepCopy() const
{
    return false;
}
