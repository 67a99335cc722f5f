/*
 * Carries one request from a client to the manager thread and its result back, with an optional
 * one-attribute update stored in the record itself. setUpdate fills that part, and complete or
 * drop ends the request. clearForReuse then readies the record for another setUpdate.
 */
#include "kyDistClientMessage.h"

#include "kyMemory.h"

#include <cstring>

KY_DIST_DEFINE_CLASS_POOL(kyDistClientMessage);

kyDistClientMessage::kyDistClientMessage(unsigned int kind, bool waiting)
    : m_type(nullptr), m_flag(false), m_reusable(false), m_name(nullptr), m_updateText(nullptr), m_updateLength(0), m_hasUpdate(false),
      m_kind(kind), m_waiting(waiting), m_result(false), m_dropped(false)
{
}

kyDistClientMessage::~kyDistClientMessage()
{
    delete m_name;
    ky_delete(m_updateText);
}

void kyDistClientMessage::setUpdate(const kyString& name, const kyDynamicType& value)
{
    // A reused record keeps the bytes of the same name.
    if (!m_hasUpdate || !isUpdateOf(name)) {
        // An empty name allocates nothing: the pointer stays null and the length 0, which
        // isUpdateOf and getUpdateName both handle.
        ky_delete(m_updateText);
        m_updateText = nullptr;
        m_updateLength = name.length();
        if (m_updateLength) {
            m_updateText = static_cast<char*>(ky_new(m_updateLength + 1u));
            std::memcpy(m_updateText, name.getString(), m_updateLength);
            m_updateText[m_updateLength] = 0;
        }
    }
    m_updateValue = value;
    m_hasUpdate = true;
}

// m_hasUpdate stays set too, so a following setUpdate with an equal name skips the allocation and
// stores only the value.
void kyDistClientMessage::clearForReuse()
{
    m_first = nullptr;
    m_second = nullptr;
    m_updateValue = kyDynamicType();
    m_result.store(false, std::memory_order_relaxed);
    m_dropped.store(false, std::memory_order_relaxed);
    m_waiting.store(false, std::memory_order_relaxed);
}

kyString kyDistClientMessage::getUpdateName() const
{
    return m_updateText ? kyString(m_updateText, m_updateLength) : kyString();
}

void kyDistClientMessage::setAttributeName(const kyString& name)
{
    delete m_name;
    m_name = new kyString(name);
}
