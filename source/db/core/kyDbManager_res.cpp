/*
 * Answers repeated loads of one resource from a shared dictionary. A load looks its key up under
 * the mutex, lets the mutex go while the base class reads the file, then locks again and looks a
 * second time before it enters the new group.
 */
#include "kyDbManager_res.h"

#include "kyBodyGuard.h"
#include "kyDbManagerResourceAdapter.h"
#include "kyResourceGroup.h"
#include "kySerializeAdapter.h"

kyDbManager_res::kyDbManager_res() : m_mutex(true), m_cache(10, false)
{
}

kyDbManager_res::~kyDbManager_res()
{
    kyBodyGuard guard(m_mutex);
    m_cache.clear();
}

kyString kyDbManager_res::getExtensions() const
{
    return kyString("res");
}

unsigned int kyDbManager_res::getVersion(const kyString& /*extension*/) const
{
    return 1;
}

unsigned int kyDbManager_res::getCachedCount() const
{
    kyBodyGuard guard(m_mutex);
    return m_cache.getSize();
}

kyNode* kyDbManager_res::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const kyString key = adapter->getDefaultPath() + adapter->getName();
    {
        kyBodyGuard guard(m_mutex);
        if (kyNode* cached = m_cache.find(key))
            return cached;
    }

    kyString extension;
    if (adapter->isOfType(kyDbManagerResourceAdapter::getClassType()))
        extension = static_cast<kyDbManagerResourceAdapter*>(adapter)->getRealExtension();
    // The stored real extension selects the actual format for this inner load; any other adapter
    // type leaves it empty.
    kyNode* node = kyDbManager::loadDB(key, extension, adapter->getAdapterFlags(), 0, adapter->getPassword(),
                                       adapter->getAssociatedData().get());
    if (!node)
        return nullptr;

    kyResourceGroup* group = new kyResourceGroup(kyString("Cached Resource"));
    group->addNode(node, -1);
    kyBodyGuard guard(m_mutex);
    // Two threads that missed together: the group entered first is kept.
    if (kyNode* first = m_cache.find(key)) {
        // Nothing owns the new group yet, so raising and dropping its count deletes it and
        // releases the node it wraps.
        group->ref();
        group->unref();
        return first;
    }
    m_cache.enter(key, group);
    return group;
}
