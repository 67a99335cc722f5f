#include "kyDbManager.h"

#include "kyBodyGuard.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "implementation/kyGraphHold.h"

#include <string>
#include <utility>
#include <vector>

KY_DEFINE_TYPE(kyDbManager, kyReference);

namespace {

struct kyDbManagerRegistry
{
    kyMutex m_mutex;
    /// (extension, manager) in registration order.
    std::vector<std::pair<std::string, kyGraphHold<kyDbManager>>> m_entries;
};

kyMemCheck<kyDbManagerRegistry> s_dbManagerRegistry;

} // namespace

kyDbManager::~kyDbManager() = default;

bool kyDbManager::saveDB(kyNode*, kySerializeAdapter*)
{
    return false;
}

void kyDbManager::registerManager(kyDbManager* manager)
{
    if (!manager)
        return;
    const kyGraphHold<kyDbManager> hold(manager);
    const std::string extensions(manager->getExtensions().getString());
    kyBodyGuard guard(s_dbManagerRegistry.m_mutex);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = extensions.find(':', start);
        const std::string extension = extensions.substr(start, end == std::string::npos ? end : end - start);
        if (!extension.empty())
            s_dbManagerRegistry.m_entries.emplace_back(extension, hold);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void kyDbManager::unregisterManager(kyDbManager* manager)
{
    std::vector<kyGraphHold<kyDbManager>> released;
    kyBodyGuard guard(s_dbManagerRegistry.m_mutex);
    auto& entries = s_dbManagerRegistry.m_entries;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.get() == manager) {
            released.push_back(it->second);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void kyDbManager::unregisterManagers()
{
    if (!s_dbManagerRegistry.isValidMemory())
        return;
    kyBodyGuard guard(s_dbManagerRegistry.m_mutex);
    s_dbManagerRegistry.m_entries.clear();
}

bool kyDbManager::saveDB(kyNode* node, const kyString& url, kyString extension, unsigned long long flags,
                         unsigned int, const kyString& text)
{
    std::vector<kyGraphHold<kyDbManager>> writers;
    {
        kyBodyGuard guard(s_dbManagerRegistry.m_mutex);
        for (const auto& entry : s_dbManagerRegistry.m_entries) {
            if (!extension.isEmpty() && entry.first != extension.getString())
                continue;
            bool listed = false;
            for (const kyGraphHold<kyDbManager>& writer : writers)
                listed = listed || writer.get() == entry.second.get();
            if (!listed)
                writers.push_back(entry.second);
        }
    }
    if (writers.empty()) {
        kyMessage::message(KY_MESSAGE_WARNING, "No registered writer for '%s' DB format", extension);
        return false;
    }
    // A file being replaced keeps its old contents until the new ones are all written.
    kyGraphHold<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, flags | KY_ADAPTER_FLAG_REPLACE_WHOLE, text));
    if (!adapter.get())
        return false;
    for (const kyGraphHold<kyDbManager>& writer : writers) {
        if (writer->saveDB(node, adapter.get()))
            return true;
    }
    return false;
}
