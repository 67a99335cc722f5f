/*
 * Wraps a command, payload and number in a counted message and posts it to the base master's
 * priority queue. Records wait there until a trigger hands them to matching subscribers on the
 * triggering thread, unless the post forces delivery. One shared manager is built during static
 * initialisation.
 */
#include "kyNotifyManager.h"

#include "kyRefData.h"

#include <cfloat>
#include <cstdint>

KY_DEFINE_TYPE(kyNotifyMessage, kyReference);

// m_lastValidTime reads m_time, so m_time must stay declared first. A validity of 5 at 100 seconds
// gives 105. The sender is a plain pointer and is not kept alive.
kyNotifyMessage::kyNotifyMessage(const kyString& command, const double& validity, kyTypeInterface* sender,
                                 kyReference* data, const double& number)
    : m_command(command), m_sender(sender), m_data(data), m_time(kyTime::now(false)),
      m_lastValidTime(validity != 0 ? m_time.seconds() + validity : DBL_MAX), m_number(number)
{
}

kyNotifyMessage::kyNotifyMessage(const kyNotifyMessage& other)
    : kyReference(other), m_command(other.m_command), m_sender(other.m_sender), m_data(),
      m_time(other.m_time), m_lastValidTime(other.m_lastValidTime), m_number(other.m_number)
{
    kyReference* data = other.m_data.get();
    // Null data stays null; a payload that doesn't ask for deep copies is shared with the
    // original.
    if (data && data->useDeepCopy())
        data = data->clone();
    m_data = data;
}

kyNotifyMessage::~kyNotifyMessage()
{
    m_data = nullptr;
    checkNoReferences();
}

kyReference* kyNotifyMessage::clone() const
{
    return new kyNotifyMessage(*this);
}

kyNotifyInterface::kyNotifyInterface() = default;

kyNotifyInterface::~kyNotifyInterface() = default;

kyNotifyManager::kyNotifyManager()
{
    // The base starts with immediate delivery on, which would make every post trigger.
    setImmediateDelivery(false);
}

kyNotifyManager::~kyNotifyManager()
{
    // Detached here, while this class's own status hook can still be reached.
    detachAllSlaves();
}

void kyNotifyManager::onNotifyStatus(kyNotifyInterface* /*subscriber*/, kyNotifyState /*state*/) {}

void kyNotifyManager::notify(const kyString& command, unsigned int priority, const double& validity,
                             kyTypeInterface* sender, kyReference* data, unsigned int number, bool immediate)
{
    kyRefPointer<kyNotifyMessage> message(
        new kyNotifyMessage(command, validity, sender, data, static_cast<double>(number)));
    // The sender's address becomes the key that subscription filters compare; a null sender gives
    // 0, which only unfiltered subscriptions accept.
    postNotify(message, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(sender)), priority, 0,
               validity, immediate);
}

void kyNotifyManager::notify_kyString(const kyString& command, const kyString& text, kyTypeInterface* sender,
                                      bool immediate)
{
    notify(command, 0, 0.0, sender, new kyRefData<kyString>(text), 0, immediate);
}

kyNotifyManager* kyNotifyManager::getManager()
{
    // Never destroyed: subscribers held in other statics may leave it while
    // the process unloads.
    static kyNotifyManager* s_manager = new kyNotifyManager;
    return s_manager;
}

namespace {
/// Makes the process-wide manager while the library loads.
[[maybe_unused]] const kyNotifyManager* s_loadManager = kyNotifyManager::getManager();
} // namespace
